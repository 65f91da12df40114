#!/usr/bin/python3
"""Drives the installed Torvale as a person would: finds controls in the accessibility tree,
clicks and types with the X server's mouse and keyboard, reads back what the windows show."""
import datetime
import json
import os
import signal
import subprocess
import sys
import time

import pyatspi

PREFIX, OUT = sys.argv[1], sys.argv[2]
LAUNCHER = os.path.join(PREFIX, "bin", "torvale-launcher")
LOG = "Torvale Automotive Repair Tracking Software"
step_number = 0
# While two copies run, the process whose windows are looked for; None: the only one.
driven = None


def log(text):
    print("e2e: " + text, flush=True)


def shot(name):
    """A screenshot of the whole screen, kept with the test's output."""
    global step_number
    step_number += 1
    path = os.path.join(OUT, "%02d-%s.png" % (step_number, name))
    subprocess.run(["import", "-window", "root", path], check=True)


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)


def wait(what, find, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        found = find()
        if found:
            return found
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name and a.name.lower() == "torvale" and (
                driven is None or a.get_process_id() == driven):
            return a
    return None


def frames():
    a = app()
    if a is None:
        return []
    return [a.getChildAtIndex(i) for i in range(a.childCount)]


def labels_of(node):
    found = pyatspi.findAllDescendants(node, lambda n: n.getRole() == pyatspi.ROLE_LABEL)
    return "\n".join(n.name for n in found)


def window(title, seconds=20):
    def find():
        for f in frames():
            if f is None:
                continue
            if f.name == title:
                return f
            # A message nobody waits for is a failure of the step before; say what it says.
            if f.name == "Torvale" and title != "Torvale":
                shot("unexpected-message")
                raise AssertionError("unexpected message: " + labels_of(f))
        return None
    return wait("the window '%s'" % title, find, seconds)


def gone(title):
    wait("the window '%s' to close" % title,
         lambda: all(f is None or f.name != title for f in frames()))


def to_front(frame):
    """Raises a window as a click on its title bar would, so that clicks land in it."""
    if frame.getState().contains(pyatspi.STATE_ACTIVE):
        return
    which = ["--pid", str(driven)] if driven is not None else []
    subprocess.run(["xdotool", "search", *which, "--name", "^%s$" % frame.name, "windowactivate",
                    "--sync"], check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait("'%s' to become active" % frame.name,
         lambda: frame.getState().contains(pyatspi.STATE_ACTIVE), 5)


def control(root, name, roles=None):
    if root.getRole() == pyatspi.ROLE_FRAME:
        to_front(root)
    def match(node):
        return (node is not None and node.name == name and
                (roles is None or node.getRole() in roles) and
                not node.getState().contains(pyatspi.STATE_DEFUNCT))
    found = pyatspi.findDescendant(root, match)
    if found is None:
        raise AssertionError("no control named '%s' in '%s'" % (name, root.name))
    return found


def centre(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2


def click(node):
    x, y = centre(node)
    xdo("mousemove", str(x), str(y), "click", "1")
    time.sleep(0.3)


def type_into(root, name, text):
    box = control(root, name, [pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY])
    click(box)
    xdo("key", "ctrl+a", "BackSpace")
    if text:
        xdo("type", "--delay", "15", text)
    time.sleep(0.1)


def text_of(root, name):
    box = control(root, name, [pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY])
    return box.queryText().getText(0, -1)


def expect(what, got, want):
    if got != want:
        raise AssertionError("%s: '%s', expected '%s'" % (what, got, want))
    log("%s: '%s'" % (what, got))


def message(title):
    """The text of an open message box, closed with Return as a person would."""
    box = window(title)
    text = labels_of(box)
    shot("message-" + title.replace(" ", "-").replace("#", ""))
    xdo("key", "Return")
    gone(title)
    return text


def start():
    global driven
    process = subprocess.Popen([LAUNCHER])
    if driven is not None:
        driven = process.pid
    main = window("Vehicle Maintenance Reminder", 60)
    time.sleep(0.5)
    return process, main


# Typed in the form every regional setting reads; shown after a restart in the short date of
# the C.UTF-8 settings that run.sh sets.
BOARD = {
    "Tire and fluids check, vehicle 1": ("2030-01-15", "15 Jan 2030"),
    "Oil change, vehicle 1": ("2030-03-02", "2 Mar 2030"),
    "Brake check, vehicle 2": ("2031-06-30", "30 Jun 2031"),
    "Safety or emissions inspection, vehicle 3": ("2032-12-01", "1 Dec 2032"),
}
CARD = {"Year:": "2019", "Make:": "Volvo", "Model:": "V60", "VIN:": "YV1ZW72UXK1234567"}
VISIT = {"Date of service:": "2025-03-14", "RO#:": "RO-4471", "Shop:": "Harbor Garage",
         "Service 1": "Oil and filter", "Service 1 amount": "49.95",
         "Service 2": "Rotate tires", "Service 2 amount": "20.00",
         "Part 1": "Oil filter", "Part 1 amount": "12.50", "Grand total:": "82.45"}


def first_run():
    process, main = start()
    shot("started-empty")
    for name, (date, _) in BOARD.items():
        type_into(main, name, date)
    click(control(main, "Update", [pyatspi.ROLE_PUSH_BUTTON]))
    shot("board-typed-and-stored")

    click(control(main, "How long before the services are due?", [pyatspi.ROLE_PUSH_BUTTON]))
    for vehicle in (1, 2, 3):
        text = message("Vehicle #%d" % vehicle)
        log("report of vehicle %d: %s" % (vehicle, text.replace("\n", " | ")))
        if "no date entered" not in text:
            raise AssertionError("the report of vehicle %d names no empty box" % vehicle)
        if vehicle == 1:
            for service, iso in (("Tire and fluids check", "2030-01-15"), ("Oil change", "2030-03-02")):
                days = (datetime.date.fromisoformat(iso) - datetime.date.today()).days
                line = "%s due %d days from today." % (service, days)
                if line not in text:
                    raise AssertionError("vehicle 1's report lacks '%s': %s" % (line, text))

    click(control(main, "Vehicle Information", [pyatspi.ROLE_PUSH_BUTTON]))
    cards = window("Vehicles")
    click(control(cards, "Add", [pyatspi.ROLE_PUSH_BUTTON]))
    for name, value in CARD.items():
        type_into(cards, name, value)
    click(control(cards, "Update", [pyatspi.ROLE_PUSH_BUTTON]))
    shot("card-stored")
    click(control(cards, "Close", [pyatspi.ROLE_PUSH_BUTTON]))
    gone("Vehicles")

    click(control(main, "Vehicle Maintenance Log", [pyatspi.ROLE_PUSH_BUTTON]))
    log_window = window("Torvale Automotive Repair Tracking Software")
    click(control(log_window, "Add", [pyatspi.ROLE_PUSH_BUTTON]))
    for name, value in VISIT.items():
        type_into(log_window, name, value)
    click(control(log_window, "Update", [pyatspi.ROLE_PUSH_BUTTON]))
    shot("visit-stored")

    click(control(log_window, "Print", [pyatspi.ROLE_MENU, pyatspi.ROLE_MENU_ITEM]))
    click(wait("the Print Current Record entry",
               lambda: control(log_window, "Print Current Record", [pyatspi.ROLE_MENU_ITEM])))
    click(control(main, "Print the oil change check list", [pyatspi.ROLE_PUSH_BUTTON]))
    shot("printed")

    # Exit closes the main window only; the log stays open and the process goes on.
    click(control(main, "Exit", [pyatspi.ROLE_PUSH_BUTTON]))
    gone("Vehicle Maintenance Reminder")
    window("Torvale Automotive Repair Tracking Software")
    if process.poll() is not None:
        raise AssertionError("the process ended with the repair log still open")
    shot("main-window-closed-log-open")
    click(control(log_window, "Close", [pyatspi.ROLE_PUSH_BUTTON]))
    expect("exit code after the last window", process.wait(20), 0)


def second_run():
    process, main = start()
    shot("started-again")
    shown_now = {name: text_of(main, name) for name in BOARD}
    log("board after restart: %s" % shown_now)
    for name, (_, shown) in BOARD.items():
        expect(name, shown_now[name], shown)
    click(control(main, "Vehicle Information", [pyatspi.ROLE_PUSH_BUTTON]))
    cards = window("Vehicles")
    for name, value in CARD.items():
        expect("card " + name, text_of(cards, name), value)
    click(control(main, "Vehicle Maintenance Log", [pyatspi.ROLE_PUSH_BUTTON]))
    log_window = window("Torvale Automotive Repair Tracking Software")
    shot("stored-records-again")
    expect("visit date", text_of(log_window, "Date of service:"), "14-Mar-2025")
    for name in ("RO#:", "Shop:", "Service 1", "Service 2", "Part 1"):
        expect("visit " + name, text_of(log_window, name), VISIT[name])
    expect("visit amount", text_of(log_window, "Service 1 amount"), "49.95")
    expect("visit total", text_of(log_window, "Grand total:"), "82.45")
    for title, node in ((t, w) for t, w in (("Vehicles", cards),
                                          ("Torvale Automotive Repair Tracking Software",
                                           log_window))):
        click(control(node, "Close", [pyatspi.ROLE_PUSH_BUTTON]))
        gone(title)
    click(control(main, "Exit", [pyatspi.ROLE_PUSH_BUTTON]))
    expect("exit code of the second run", process.wait(20), 0)


def assistive_typing_and_sigterm():
    """Text set through the accessibility interface, as dictation or an on-screen keyboard sets
    it, is typing; SIGTERM then ends the program as Exit does, storing it and leaving no
    journal."""
    process, main = start()
    box = control(main, "Brake check, vehicle 1", [pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY])
    box.queryEditableText().setTextContents("2033-04-04")
    time.sleep(0.3)
    process.send_signal(signal.SIGTERM)
    expect("exit code after SIGTERM", process.wait(20), 0)
    data = os.path.join(os.environ["XDG_DATA_HOME"], "torvale")
    left = sorted(f for f in os.listdir(data) if "journal" in f or f.startswith("unsaved typing"))
    expect("files beside the data after SIGTERM", left, [])
    process, main = start()
    expect("a date set by an assistive tool", text_of(main, "Brake check, vehicle 1"),
           "4 Apr 2033")
    click(control(main, "Exit", [pyatspi.ROLE_PUSH_BUTTON]))
    expect("exit code of the last run", process.wait(20), 0)


def stored_shops():
    data = os.path.join(os.environ["XDG_DATA_HOME"], "torvale")
    out = subprocess.run([os.path.join(PREFIX, "bin", "torvale-db"), "export",
                          os.path.join(data, "torvale.mdb"), "Visits", "--json"],
                         check=True, capture_output=True, text=True).stdout
    return sorted(json.loads(line)["Shop"] for line in out.splitlines() if line.strip())


def two_copies():
    """Copy B stores the visit's shop after copy A showed it. A's Update is refused with the
    conflict message, and so is every move after it: nothing A typed lands on B's change."""
    global driven
    driven = 0
    a, main_a = start()
    click(control(main_a, "Vehicle Maintenance Log", [pyatspi.ROLE_PUSH_BUTTON]))
    log_a = window(LOG)
    b, main_b = start()
    click(control(main_b, "Vehicle Maintenance Log", [pyatspi.ROLE_PUSH_BUTTON]))
    log_b = window(LOG)
    type_into(log_b, "Shop:", "ShopB10")
    click(control(log_b, "Update", [pyatspi.ROLE_PUSH_BUTTON]))
    click(control(log_b, "Close", [pyatspi.ROLE_PUSH_BUTTON]))
    gone(LOG)
    click(control(main_b, "Exit", [pyatspi.ROLE_PUSH_BUTTON]))
    expect("exit code of copy B", b.wait(20), 0)

    driven = a.pid
    type_into(log_a, "Shop:", "ShopA10")
    click(control(log_a, "Update", [pyatspi.ROLE_PUSH_BUTTON]))
    moves = (("Update", None), ("PgDown", lambda: xdo("key", "Next")),
             ("Next", lambda: click(control(log_a, "Next record", [pyatspi.ROLE_PUSH_BUTTON]))))
    for what, move in moves:
        if move:
            move()
        text = message("Torvale")
        if "changed by another program" not in text:
            raise AssertionError("%s after B's store: no conflict message: %s" % (what, text))
        expect("A's typing after %s" % what, text_of(log_a, "Shop:"), "ShopA10")
        expect("shops stored after A's %s" % what, stored_shops(), ["ShopB10"])
    click(control(log_a, "Refresh", [pyatspi.ROLE_PUSH_BUTTON]))
    expect("A's shop after Refresh", text_of(log_a, "Shop:"), "ShopB10")
    shot("conflict-refreshed")
    click(control(log_a, "Close", [pyatspi.ROLE_PUSH_BUTTON]))
    gone(LOG)
    click(control(main_a, "Exit", [pyatspi.ROLE_PUSH_BUTTON]))
    expect("exit code of copy A", a.wait(20), 0)
    expect("shops stored at the end", stored_shops(), ["ShopB10"])
    driven = None


first_run()
second_run()
assistive_typing_and_sigterm()
two_copies()
log("done")
