#!/usr/bin/env python3
"""Two PCs on one data folder over real network mounts (sshfs, smbnetfs), driving torvale-db as a user would."""

# PC1 runs in this program's own network, mount, PID and UTS namespaces; PC2 in a further PID,
# UTS and mount namespace with a host name of its own, each PC with its own mount of one folder.
# Exit status: 0 every scenario held, 1 a scenario failed, 77 skipped (what is missing is named).
# The last line counts the scenarios of both kinds as Qt Test counts its cases ("Totals: ..."),
# for the test run's summary.
# TORVALE_SHARING_LONG=1: five large saves instead of two, and the killed save at full size.

import argparse
import csv
import ctypes
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
HERE = os.path.abspath(__file__)
DB_NAME = "torvale.mdb"
LDB_NAME = "torvale.ldb"
JET_USER_LOCK = 0x10000001  # the first slot's user lock in the lock file
PR_SET_PDEATHSIG = 1

NEEDS = {
    "sshfs": ["sshd", "ssh-keygen", "sshfs", "fusermount3"],
    "smb": ["smbd", "smbpasswd", "smbnetfs", "fusermount3"],
}
PACKAGES = {"sshfs": "openssh-server sshfs fuse3", "smb": "samba smbnetfs"}


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------- outer: prerequisites, one run per kind


def missing_for(kind):
    gone = [tool for tool in NEEDS[kind] + ["unshare", "nsenter", "ip"] if shutil.which(tool) is None]
    return gone


def planned(kind, only):
    """The scenarios one kind of mount runs, by letter; sshfs runs the Jet user's twice."""
    names = ["a", "b", "c", "d"] + (["d"] if kind == "sshfs" else [])
    return [n for n in names if not only or n in only]


class Tally:
    def __init__(self):
        self.passed = self.failed = self.skipped = 0

    def line(self):
        return f"Totals: {self.passed} passed, {self.failed} failed, {self.skipped} skipped"


def outer(args, tally):
    kinds = args.kinds.split(",")
    everything = sum(len(planned(kind, args.only)) for kind in kinds)
    tally.skipped = everything
    if os.geteuid() != 0:
        log("SKIP: needs root (FUSE mounts, namespaces, sshd and smbd of the test's own)")
        return SKIP
    if not os.path.exists("/dev/fuse"):
        log("SKIP: no /dev/fuse on this machine: FUSE mounts cannot be made")
        return SKIP
    if not os.access(args.tool, os.X_OK):
        log(f"FAIL: no torvale-db at {args.tool}")
        tally.skipped, tally.failed = 0, everything
        return 1
    probe = subprocess.run(["unshare", "--net", "--mount", "--pid", "--fork", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        log(f"SKIP: namespaces cannot be made here: {probe.stderr.strip()}")
        return SKIP

    results = {}
    tally.skipped = 0
    for kind in kinds:
        gone = missing_for(kind)
        if gone:
            log(f"SKIP {kind}: missing {' '.join(gone)} (packages: {PACKAGES[kind]})")
            results[kind] = SKIP
            tally.skipped += len(planned(kind, args.only))
            continue
        log(f"==== {kind}: two PCs, each with its own {kind} mount of one folder")
        started = time.monotonic()
        tmp = tempfile.mkdtemp(prefix="torvale-sharing-")
        inner = [sys.executable, HERE, "--inner", kind, "--tmp", tmp, "--rows", str(args.rows), "--rounds",
                 str(args.rounds), "--turns", str(args.turns), "--kill-rows", str(args.kill_rows),
                 "--backups", str(args.backups), "--reads", str(args.reads), "--only", args.only, args.tool]
        # Everything the run starts lives in these namespaces: should this program be killed,
        # the kernel ends every process in them and the mounts go with their namespace.
        cmd = ["unshare", "--net", "--mount", "--uts", "--pid", "--fork", "--kill-child",
               "--mount-proc", "--propagation", "private"] + inner
        try:
            results[kind] = subprocess.run(cmd, preexec_fn=die_with_parent).returncode
            held = read_held(tmp)
            scenarios = len(planned(kind, args.only))
            # A run cut off before it said what held counts every scenario it did not prove.
            held = min(held, scenarios) if results[kind] == 0 else min(held, scenarios - 1)
            tally.passed += held
            tally.failed += scenarios - held
        finally:
            # The mounts lived in the inner namespaces only, so nothing here leads off the folder.
            shutil.rmtree(tmp, ignore_errors=True)
        log(f"==== {kind}: {verdict_word(results[kind])} in {time.monotonic() - started:.1f} s")

    if any(rc not in (0, SKIP) for rc in results.values()):
        return 1
    if all(rc == SKIP for rc in results.values()):
        return SKIP
    # A kind that could not run is not proven: say so rather than pass on half the shares.
    return SKIP if any(rc == SKIP for rc in results.values()) else 0


def read_held(tmp):
    try:
        with open(os.path.join(tmp, "held")) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


def die_with_parent():
    # Should ctest end this program, unshare goes too, and --kill-child takes the rest with it.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def verdict_word(rc):
    return {0: "passed", SKIP: "skipped"}.get(rc, "FAILED")


# ---------------------------------------------------------------- inner: the two PCs


class Run:
    def __init__(self, rc, out, seconds):
        self.rc, self.out, self.seconds = rc, out, seconds

    def last_line(self):
        lines = [line for line in self.out.splitlines() if line.strip()]
        return lines[-1] if lines else f"(no output, exit {self.rc})"


class Pc:
    """One computer: a name, a way to start processes on it, and where it sees the data folder."""

    def __init__(self, name, prefix, env):
        self.name, self.prefix, self.env = name, prefix, env
        self.mount = None  # where this PC sees the served folder
        self.data = None  # where it sees the folder of the scenario under way

    def popen(self, argv, **kw):
        return subprocess.Popen(self.prefix + argv, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, **kw)

    def run(self, argv, input_text=None, timeout=600):
        started = time.monotonic()
        p = subprocess.run(self.prefix + argv, env=self.env, input=input_text,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=timeout)
        return Run(p.returncode, p.stdout, time.monotonic() - started)

    def db(self, *argv, timeout=600):
        return self.run([TOOL] + list(argv), timeout=timeout)

    def path(self, name=DB_NAME):
        return os.path.join(self.data, name)


class Share:
    """The served folder, the servers, the two mounts; ends all of them whatever happens."""

    def __init__(self, kind, root):
        self.kind, self.root = kind, root
        self.served = os.path.join(root, "served")
        self.current = self.served  # the folder of the scenario under way
        self.serial = 0
        self.procs = []  # (name, Popen) ended in reverse order
        self.unmounts = []  # argv lists, run before the processes end
        os.makedirs(self.served)

    def start(self, name, argv, **kw):
        kw.setdefault("start_new_session", True)
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=open(
            os.path.join(self.root, name + ".log"), "w"), **kw)
        self.procs.append((name, p))
        return p

    def close(self):
        for argv in reversed(self.unmounts):
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _, p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def log_tail(self, name):
        try:
            with open(os.path.join(self.root, name + ".log")) as f:
                return f.read()[-2000:]
        except OSError:
            return ""


def wait_for(what, test, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if test():
            return
        time.sleep(0.1)
    raise RuntimeError(f"timed out waiting for {what}")


def start_pc2(share):
    """A second computer: PID, UTS and mount namespaces of its own, host name pc2."""
    p = share.start("pc2", ["unshare", "--uts", "--pid", "--fork", "--mount-proc", "sh", "-c",
                            "hostname pc2 && exec sleep 1000000"])
    init = []

    def found():
        init[:] = children(p.pid)
        return bool(init) and read_link(f"/proc/{init[0]}/exe").endswith("sleep")

    wait_for("the second PC's namespaces", found)
    prefix = ["nsenter", "-t", str(init[0]), "--uts", "--pid", "--mount", "--"]
    return prefix


def read_link(path):
    try:
        return os.readlink(path)
    except OSError:
        return ""


def children(pid):
    """The processes whose parent is pid, from /proc (no helper that matches names)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def mounted(pc, mnt):
    return pc.run(["mountpoint", "-q", mnt]).rc == 0


def set_up_sshfs(share, pc1, pc2):
    root = share.root
    os.makedirs("/run/sshd", exist_ok=True)
    host_key, user_key = os.path.join(root, "host_key"), os.path.join(root, "user_key")
    for key in (host_key, user_key):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
    shutil.copy(user_key + ".pub", os.path.join(root, "authorized_keys"))
    conf = os.path.join(root, "sshd_config")
    with open(conf, "w") as f:
        f.write(f"Port 22\nListenAddress 127.0.0.1\nHostKey {host_key}\n"
                f"AuthorizedKeysFile {root}/authorized_keys\nPermitRootLogin prohibit-password\n"
                f"StrictModes no\nUsePAM no\nPidFile {root}/sshd.pid\n"
                "Subsystem sftp internal-sftp\n")
    share.start("sshd", [shutil.which("sshd"), "-D", "-e", "-f", conf])
    time.sleep(0.3)
    opts = (f"IdentityFile={user_key},StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
            "cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0")
    for pc, name in ((pc1, "pc1"), (pc2, "pc2")):
        mnt = os.path.join(root, "mnt-" + name)
        os.makedirs(mnt)
        share.start("sshfs-" + name, pc.prefix + ["sshfs", "-f", "-p", "22", "-o", opts,
                                                  f"root@127.0.0.1:{share.served}", mnt])
        share.unmounts.append(pc.prefix + ["fusermount3", "-u", "-z", mnt])
        wait_for(f"the sshfs mount of {name}", lambda: mounted(pc, mnt))
        pc.mount = mnt


def set_up_smb(share, pc1, pc2):
    root = share.root
    state = os.path.join(root, "samba")
    for sub in ("pid", "lock", "state", "cache", "private", "ncalrpc", "log"):
        os.makedirs(os.path.join(state, sub))
    conf = os.path.join(root, "smb.conf")
    with open(conf, "w") as f:
        f.write(f"""[global]
smb ports = 445
interfaces = 127.0.0.1
bind interfaces only = yes
disable netbios = yes
server role = standalone server
workgroup = WORKGROUP
pid directory = {state}/pid
lock directory = {state}/lock
state directory = {state}/state
cache directory = {state}/cache
private dir = {state}/private
ncalrpc dir = {state}/ncalrpc
log file = {state}/log/smbd.log
passdb backend = tdbsam:{state}/private/passdb.tdb
[share]
path = {share.served}
read only = no
""")
    password = os.urandom(12).hex()
    subprocess.run(["smbpasswd", "-c", conf, "-a", "-s", "root"], input=f"{password}\n{password}\n",
                   text=True, check=True, stdout=subprocess.DEVNULL)
    share.start("smbd", ["smbd", "-F", "--no-process-group", "-s", conf])
    wait_for("smbd on port 445", lambda: port_open(445))
    for pc, name in ((pc1, "pc1"), (pc2, "pc2")):
        home = os.path.join(root, "home-" + name)
        os.makedirs(os.path.join(home, ".smb"))
        with open(os.path.join(home, ".smb", "smb.conf"), "w") as f:
            f.write("[global]\nworkgroup = WORKGROUP\nclient min protocol = SMB2\n")
        with open(os.path.join(home, ".smb", "smbnetfs.conf"), "w") as f:
            f.write(f'auth "root" "{password}"\nhost 127.0.0.1 visible=true\n'
                    "smb_query_browsers false\n")
        os.chmod(os.path.join(home, ".smb", "smbnetfs.conf"), 0o600)
        mnt = os.path.join(root, "mnt-" + name)
        os.makedirs(mnt)
        env = dict(os.environ, HOME=home)
        share.start("smbnetfs-" + name, pc.prefix + ["smbnetfs", mnt, "-f"], env=env)
        share.unmounts.append(pc.prefix + ["fusermount3", "-u", "-z", mnt])
        wait_for(f"the smbnetfs mount of {name}", lambda: mounted(pc, mnt))
        data = os.path.join(mnt, "127.0.0.1", "share")
        wait_for(f"the share under {name}'s mount",
                 lambda: pc.run(["test", "-d", data]).rc == 0, seconds=30)
        pc.mount = data


def port_open(port):
    import socket
    s = socket.socket()
    try:
        s.settimeout(0.5)
        s.connect(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


# ---------------------------------------------------------------- the rows and what the file holds


def visits_csv(path, tag, count, shop):
    """Visits whose RO# says which run made them ("TAG-00001"), one per line."""
    with open(path, "w", newline="") as f:
        f.write("Date of service,Car name,RO#,Shop,Task1,$T1\n")
        for i in range(count):
            f.write(f"2024-03-05,Car {shop},{tag}-{i:05d},{shop},Oil change,12.50\n")
    return path


def stored_ros(pc, path=None):
    """Every RO# in the file, or None with the reason when export fails."""
    r = pc.db("export", path or pc.path(), "Visits", "--csv")
    if r.rc != 0:
        return None, r.last_line()
    rows = csv.DictReader(io.StringIO(r.out))
    ros = [row["RO#"] for row in rows]
    return ros, ""


def check_clean(pc):
    r = pc.db("check", pc.path())
    return r.rc == 0 and r.out.rstrip().endswith(": ok"), r


def import_done(run, count):
    return run.rc == 0 and f"imported {count} rows" in run.out


def fresh_folder(share, pcs, faults, name):
    """A new folder made through PC1's mount, holding the three files made there by init.

    A new folder each time, as clients cache names and sizes of files removed under them."""
    share.serial += 1
    sub = f"{name}{share.serial}"
    for pc in pcs:
        pc.data = os.path.join(pc.mount, sub)
    share.current = os.path.join(share.served, sub)
    made = pcs[0].run(["mkdir", pcs[0].data])
    if made.rc != 0:
        raise RuntimeError(f"cannot make a folder through {pcs[0].name}'s mount: {made.last_line()}")
    r = pcs[0].db("init", pcs[0].data)
    if share.serial == 1:
        log(f"  init through {pcs[0].name}'s mount leaves: {', '.join(sorted(os.listdir(share.current)))}")
    if r.rc != 0 or not os.path.exists(os.path.join(share.current, DB_NAME)):
        faults.append(f"{name}: init through {pcs[0].name}'s mount failed: {r.last_line()}")
        # The other scenarios still say what they find, on files made beside the server.
        shutil.rmtree(share.current)
        os.mkdir(share.current)
        subprocess.run([TOOL, "init", share.current], stdout=subprocess.DEVNULL, check=True)


def classify_check(run):
    if run.rc == 0:
        return "ok"
    text = run.out.lower()
    return "damage" if "damage" in text or "damaged" in text else "refused"


# ---------------------------------------------------------------- scenarios


def scenario_big_save(share, pcs, rows, rounds, tmp):
    """a. one PC saves ROWS visits while the other only checks the file, again and again."""
    faults = []
    for rnd in range(rounds):
        writer, checker = pcs[rnd % 2], pcs[(rnd + 1) % 2]
        fresh_folder(share, pcs, faults, "a")
        tag = f"a{rnd}"
        src = visits_csv(os.path.join(tmp, f"{tag}.csv"), tag, rows, writer.name)
        started = time.monotonic()
        w = writer.popen([TOOL, "import", writer.path(), "Visits", "--csv", src])
        checks = {"ok": 0, "refused": 0, "damage": 0}
        sample = {}
        while w.poll() is None:
            c = checker.db("check", checker.path())
            kind = classify_check(c)
            checks[kind] += 1
            sample.setdefault(kind, c.last_line())
        out = w.stdout.read()
        took = time.monotonic() - started
        done = import_done(Run(w.returncode, out, took), rows)
        ros, why = stored_ros(checker)
        found = None if ros is None else sum(1 for ro in ros if ro.startswith(tag + "-"))
        clean, chk = check_clean(checker)
        last = out.strip().splitlines()[-1] if out.strip() else f"exit {w.returncode}"
        log(f"  a round {rnd + 1}: {writer.name} saves {rows}, {checker.name} checks: import "
            f"{'done' if done else 'FAILED'} in {took:.1f} s ({last}); rows found "
            f"{found if found is not None else 'unreadable: ' + why}; checks meanwhile "
            f"ok {checks['ok']}, refused {checks['refused']}, damage {checks['damage']}; "
            f"check after: {'clean' if clean else chk.last_line()}")
        for kind in ("refused", "damage"):
            if kind in sample:
                log(f"    a check {kind}: {sample[kind]}")
        if done and found != rows:
            faults.append(f"a round {rnd + 1}: import reported done, file holds {found} of {rows}")
        if not done and found:
            faults.append(f"a round {rnd + 1}: import reported failed, file holds {found} of its rows")
        if checks["damage"]:
            faults.append(f"a round {rnd + 1}: {checks['damage']} checks during the save said damaged")
        if not clean:
            faults.append(f"a round {rnd + 1}: check after the save: {chk.last_line()}")
    return faults


def scenario_turns(share, pcs, turns, tmp):
    """b. both PCs import 2 visits TURNS times at once; every reported save must be there."""
    faults = []
    fresh_folder(share, pcs, faults, "b")
    outcome = {pc.name: [] for pc in pcs}

    def loop(pc):
        for t in range(turns):
            tag = f"b-{pc.name}-{t:02d}"
            src = visits_csv(os.path.join(tmp, tag + ".csv"), tag, 2, pc.name)
            r = pc.db("import", pc.path(), "Visits", "--csv", src)
            outcome[pc.name].append((tag, import_done(r, 2), r))

    started = time.monotonic()
    threads = [threading.Thread(target=loop, args=(pc,)) for pc in pcs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - started
    ros, why = stored_ros(pcs[0])
    if ros is None:
        return faults + [f"b: export after the imports failed: {why}"]
    clean, chk = check_clean(pcs[1])
    for pc in pcs:
        done = [o for o in outcome[pc.name] if o[1]]
        lost = [tag for tag, ok, _ in done if sum(ro.startswith(tag + "-") for ro in ros) != 2]
        stored_failed = [tag for tag, ok, _ in outcome[pc.name]
                         if not ok and any(ro.startswith(tag + "-") for ro in ros)]
        log(f"  b {pc.name}: {len(done)} of {turns} imports done, {turns - len(done)} failed; "
            f"done but not whole in the file: {len(lost)}; failed but stored: {len(stored_failed)}")
        failures = sorted({r.last_line() for _, ok, r in outcome[pc.name] if not ok})
        for text in failures[:4]:
            log(f"    failed: {text}")
        if lost:
            faults.append(f"b {pc.name}: {len(lost)} imports reported done are not whole in the "
                          f"file ({', '.join(lost[:5])})")
        if stored_failed:
            faults.append(f"b {pc.name}: {len(stored_failed)} imports reported failed are stored")
        if len(done) * 2 <= turns:
            faults.append(f"b {pc.name}: only {len(done)} of {turns} imports done")
    if len(ros) != len(set(ros)):
        faults.append("b: some visits are stored twice")
    log(f"  b: {len(ros)} visits in the file after {took:.1f} s; check "
        f"{'clean' if clean else chk.last_line()}")
    if not clean:
        faults.append(f"b: check after the imports: {chk.last_line()}")
    return faults


def scenario_backup(share, pcs, backups, tmp):
    """e. PC2 backs the file up BACKUPS times while PC1 imports 3 visits at a time in a loop: every
    copy checks clean and holds whole imports only, as of one committed save."""
    faults = []
    fresh_folder(share, pcs, faults, "e")
    writer, taker = pcs
    stop = threading.Event()
    saves = []

    def loop():
        t = 0
        while not stop.is_set():
            tag = f"e{t:04d}"
            src = visits_csv(os.path.join(tmp, tag + ".csv"), tag, 3, writer.name)
            saves.append(import_done(writer.db("import", writer.path(), "Visits", "--csv", src), 3))
            t += 1

    thread = threading.Thread(target=loop)
    thread.start()
    taken, sizes = 0, set()
    try:
        for i in range(backups):
            dest = os.path.join(tmp, f"e-backup-{i}.mdb")
            r = taker.db("backup", taker.path(), dest)
            if r.rc != 0:
                log(f"    e backup {i}: {r.last_line()}")
                if "check clean" in r.out:
                    faults.append(f"e backup {i}: the copy does not check clean")
                continue
            taken += 1
            ros, why = stored_ros(taker, dest)
            if ros is None:
                faults.append(f"e backup {i}: export of the copy failed: {why}")
                continue
            tags = {}
            for ro in ros:
                tags[ro.split("-")[0]] = tags.get(ro.split("-")[0], 0) + 1
            if any(n != 3 for n in tags.values()):
                faults.append(f"e backup {i}: holds part of an import ({len(ros)} visits)")
            sizes.add(len(ros))
            os.remove(dest)
    finally:
        stop.set()
        thread.join()
    log(f"  e: {taken} of {backups} backups taken while {sum(saves)} imports were saved; "
        f"visits in the copies: {sorted(sizes)[:3]}..{sorted(sizes)[-3:] if sizes else []}")
    if taken * 2 < backups:
        faults.append(f"e: only {taken} of {backups} backups taken")
    if len(sizes) < 2:
        faults.append("e: the backups did not fall between different saves")
    return faults


def scenario_reads(share, pcs, reads, tmp):
    """f. PC2 reads the file READS times, export and check in turn, while PC1 imports 20 visits at
    a time in a loop, so that most saves grow the file: every read is whole (an export holds whole
    imports only, a check finds no damage), or it is refused with the message that the file was
    saved meanwhile."""
    faults = []
    fresh_folder(share, pcs, faults, "f")
    writer, reader = pcs
    stop, first = threading.Event(), threading.Event()
    saves, failed = [], []

    def loop():
        t = 0
        while not stop.is_set():
            tag = f"f{t:04d}"
            src = visits_csv(os.path.join(tmp, tag + ".csv"), tag, 20, writer.name)
            r = writer.db("import", writer.path(), "Visits", "--csv", src)
            saves.append(import_done(r, 20))
            if not saves[-1] and not failed:
                failed.append(r.last_line())
            first.set()
            t += 1

    thread = threading.Thread(target=loop)
    thread.start()
    # The reads begin once a save has been made, so that they fall between saves.
    first.wait(120)
    counts = {"whole": 0, "refused": 0}
    sizes = set()
    try:
        for i in range(reads):
            if i % 2 == 0:
                r = reader.db("export", reader.path(), "Visits", "--csv")
                what = "export"
            else:
                r = reader.db("check", reader.path())
                what = "check"
            if r.rc != 0:
                if "saved on another computer" in r.out or "being saved on" in r.out:
                    counts["refused"] += 1
                else:
                    faults.append(f"f read {i} ({what}): {r.last_line()}")
                continue
            if what == "check":
                if not r.out.rstrip().endswith(": ok"):
                    faults.append(f"f read {i} (check): {r.last_line()}")
                    continue
            else:
                tags = {}
                for row in csv.DictReader(io.StringIO(r.out)):
                    tag = row["RO#"].split("-")[0]
                    tags[tag] = tags.get(tag, 0) + 1
                if any(n != 20 for n in tags.values()):
                    faults.append(f"f read {i} (export): holds part of an import "
                                  f"({sum(tags.values())} visits)")
                    continue
                sizes.add(sum(tags.values()))
            counts["whole"] += 1
    finally:
        stop.set()
        thread.join()
    log(f"  f: {counts['whole']} of {reads} reads whole, {counts['refused']} refused as saved "
        f"meanwhile, while {sum(saves)} imports were saved; visits in the exports: "
        f"{sorted(sizes)[:3]}..{sorted(sizes)[-3:] if sizes else []}")
    if failed:
        faults.append(f"f: an import failed: {failed[0]}")
    if counts["whole"] * 2 < reads:
        faults.append(f"f: only {counts['whole']} of {reads} reads whole")
    if len(sizes) < 2:
        faults.append("f: the exports did not fall between different saves")
    return faults


def writing_began(share, size0):
    """Pages are going into the file once it grows; a journal beside it comes just before."""
    try:
        if os.stat(os.path.join(share.current, DB_NAME)).st_size != size0:
            return "file grown"
    except OSError:
        pass
    names = os.listdir(share.current)
    return "journal made" if any(n.startswith(DB_NAME) and "journal" in n for n in names) else None


def scenario_killed(share, pcs, rows, tmp):
    """c. a writer killed mid-save is rolled back from the other PC."""
    faults = []
    for rnd, (writer, other) in enumerate(((pcs[0], pcs[1]), (pcs[1], pcs[0]))):
        fresh_folder(share, pcs, faults, "c")
        tag = f"c{rnd}"
        src = visits_csv(os.path.join(tmp, tag + ".csv"), tag, rows, writer.name)
        size0 = os.stat(os.path.join(share.current, DB_NAME)).st_size
        started = time.monotonic()
        w = writer.popen([TOOL, "import", writer.path(), "Visits", "--csv", src])
        victim = [w.pid]
        if writer.prefix:
            # The import is nsenter's child, in the second PC's namespaces.
            wait_for("the import on the second PC", lambda: children(w.pid) or w.poll() is not None)
            victim = children(w.pid)
        # Killed once pages reach the file itself, or soon after its journal appears.
        seen, state = None, None
        while w.poll() is None:
            state = writing_began(share, size0)
            if state == "file grown" or (seen and time.monotonic() - seen > 0.2):
                break
            if state and not seen:
                seen = time.monotonic()
            time.sleep(0.01)
        killed_at = time.monotonic() - started
        if w.poll() is None:
            for pid in victim:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        w.wait()
        out = w.stdout.read()
        if w.returncode not in (-signal.SIGKILL, 128 + signal.SIGKILL):
            faults.append(f"c round {rnd + 1}: the import ended by itself after {killed_at:.1f} s, "
                          f"before it could be killed: {out.strip().splitlines()[-1:] or w.returncode}")
            continue
        beside = sorted(n for n in os.listdir(share.current) if n.startswith(DB_NAME) and n != DB_NAME)
        # The next window there reads first: it may show the file as before the killed save or
        # refuse, naming the computer, while the dead writer's lease runs out or its journal
        # waits for a writer to roll it back; it never shows a row of the killed save.
        first, first_why = stored_ros(other)
        # Then the user saves there, again while refused: that save rolls the journal back.
        nxt_src = visits_csv(os.path.join(tmp, tag + "-next.csv"), tag + "n", 2, other.name)
        opened = time.monotonic()
        refusals, refusal = 0, ""
        while True:
            nxt = other.db("import", other.path(), "Visits", "--csv", nxt_src)
            if import_done(nxt, 2) or time.monotonic() - opened > 120:
                break
            refusals += 1
            refusal = refusal or nxt.last_line()
            time.sleep(1)
        waited = time.monotonic() - opened
        ros, why = stored_ros(other)
        clean, chk = check_clean(other)
        after = sorted(os.listdir(share.current))
        journals = [n for n in after if "journal" in n]
        killed_rows = None if ros is None else sum(ro.startswith(tag + "-") for ro in ros)
        next_rows = None if ros is None else sum(ro.startswith(tag + "n-") for ro in ros)
        first_text = (f"{sum(ro.startswith(tag + '-') for ro in first)} of its rows" if first is not None
                      else f"refused: {first_why}")
        log(f"  c round {rnd + 1}: {writer.name} killed {killed_at:.1f} s into its import, "
            f"{state or 'nothing seen yet'} (beside the file then: {', '.join(beside) or 'nothing'}); "
            f"{other.name}'s first read: {first_text}; its import "
            f"{'done' if import_done(nxt, 2) else 'FAILED: ' + nxt.last_line()} after {waited:.1f} s "
            f"and {refusals} refusals{' (' + refusal + ')' if refusals else ''}; then rows of the "
            f"killed import {killed_rows}, of the next {next_rows}; check "
            f"{'clean' if clean else chk.last_line()}; left in the folder: "
            f"{', '.join(n for n in after if n not in ('torvale.mdb', 'vmr.mdb', 'Vehicle Data.mdb')) or 'nothing'}")
        if first is not None and any(ro.startswith(tag + "-") for ro in first):
            faults.append(f"c round {rnd + 1}: the first read on {other.name} shows rows of the killed import")
        for text in ([first_why] if first is None else []) + ([refusal] if refusals else []):
            if writer.name not in text:
                faults.append(f"c round {rnd + 1}: a refusal does not name {writer.name}: {text}")
        if not import_done(nxt, 2):
            faults.append(f"c round {rnd + 1}: the next import on {other.name} failed after "
                          f"{waited:.0f} s: {nxt.last_line()}")
        if ros is None:
            faults.append(f"c round {rnd + 1}: the file cannot be read afterwards: {why}")
        elif killed_rows or next_rows != 2:
            faults.append(f"c round {rnd + 1}: afterwards {killed_rows} rows of the killed import "
                          f"and {next_rows} of 2 of the next are in the file")
        if not clean:
            faults.append(f"c round {rnd + 1}: check after the rollback: {chk.last_line()}")
        if journals:
            faults.append(f"c round {rnd + 1}: left behind: {', '.join(journals)}")
    return faults


HOLDER = r"""
import fcntl, os, sys
path, lock_at = sys.argv[1], int(sys.argv[2])
fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
slot = b"JETPC".ljust(32, b"\0") + b"Admin".ljust(32, b"\0")
os.pwrite(fd, slot, 0)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, lock_at, os.SEEK_SET)
print("locked", flush=True)
sys.stdin.readline()
fcntl.lockf(fd, fcntl.LOCK_UN, 1, lock_at, os.SEEK_SET)
os.close(fd)
if sys.argv[3] == "leave":
    os.unlink(path)
print("released", flush=True)
sys.stdin.readline()
"""


def scenario_jet_user(share, pcs, tmp, where, local):
    """d. a Jet user on PC2: a slot "JETPC"/"Admin" and its user lock held; PC1 imports.

    Through the mounts, whose locks do not reach the other PC, the Jet user leaves as its last
    user does, removing the lock file; on a local folder it only releases its lock."""
    faults = []
    fresh_folder(share, pcs, faults, "d")
    writer, holder_pc = pcs
    db_file = os.path.join(share.current, DB_NAME)
    target = db_file if local else writer.path()
    ldb = os.path.join(share.current, LDB_NAME) if local else holder_pc.path(LDB_NAME)
    with open(db_file, "rb") as f:
        before = f.read()
    holder = holder_pc.popen([sys.executable, "-c", HOLDER, ldb, str(JET_USER_LOCK),
                              "stay" if local else "leave"], stdin=subprocess.PIPE)
    try:
        line = holder.stdout.readline().strip()
        if line != "locked":
            return [f"d {where}: the Jet user could not take its lock: {line}"]
        src = visits_csv(os.path.join(tmp, "d.csv"), "d", 1, writer.name)
        refused = writer.db("import", target, "Visits", "--csv", src)
        with open(db_file, "rb") as f:
            same = f.read() == before
        named = "JETPC" in refused.out
        holder.stdin.write("\n")
        holder.stdin.flush()
        holder.stdout.readline()
        after = visits_csv(os.path.join(tmp, "d-after.csv"), "d-after", 1, writer.name)
        freed = writer.db("import", target, "Visits", "--csv", after)
        ros, why = stored_ros(writer, target)
        stored = ros is not None and ros.count("d-after-00000") == 1
        log(f"  d {where}: with the Jet user: import {'refused' if refused.rc else 'DONE'} "
            f"({refused.last_line()}); file {'byte-identical' if same else 'CHANGED'}; computer "
            f"{'named' if named else 'NOT named'}; after it left: import "
            f"{'done' if import_done(freed, 1) and stored else 'FAILED: ' + freed.last_line()}")
        if refused.rc == 0:
            faults.append(f"d {where}: import wrote while a Jet user holds its slot's lock")
        if not same:
            faults.append(f"d {where}: the file changed while a Jet user was in it")
        if not named:
            faults.append(f"d {where}: the refusal does not name the computer JETPC")
        if not (import_done(freed, 1) and stored):
            faults.append(f"d {where}: after the Jet user left, import failed: {freed.last_line()}")
    finally:
        holder.stdin.close()
        holder.wait()
    return faults


def inner(args):
    global TOOL
    TOOL = args.tool
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["hostname", "pc1"], check=True)
    tmp = args.tmp
    share = Share(args.inner, os.path.join(tmp, "share"))
    signal.signal(signal.SIGTERM, lambda sig, frame: sys.exit(f"ended by signal {sig}"))
    faults, status, held = [], 0, 0
    try:
        env = dict(os.environ)
        pc1 = Pc("pc1", [], env)
        pc2 = Pc("pc2", start_pc2(share), env)
        try:
            (set_up_sshfs if args.inner == "sshfs" else set_up_smb)(share, pc1, pc2)
        except (RuntimeError, subprocess.CalledProcessError) as e:
            for name, _ in share.procs:
                tail = share.log_tail(name)
                if tail:
                    log(f"  {name}: {tail}")
            log(f"FAIL: could not set up the {args.inner} mounts: {e}")
            return 1
        pcs = [pc1, pc2]
        steps = [  # in the order of planned()
            ("a", lambda: scenario_big_save(share, pcs, args.rows, args.rounds, tmp)),
            ("b", lambda: scenario_turns(share, pcs, args.turns, tmp)),
            ("c", lambda: scenario_killed(share, pcs, args.kill_rows or args.rows, tmp)),
            ("d", lambda: scenario_jet_user(share, pcs, tmp, "through the mounts", False)),
            ("e", lambda: scenario_backup(share, pcs, args.backups, tmp)),
            ("f", lambda: scenario_reads(share, pcs, args.reads, tmp)),
        ]
        if args.inner == "sshfs":
            # On one computer the user lock is seen: released, the slot alone no longer refuses.
            steps.append(("d", lambda: scenario_jet_user(share, pcs, tmp, "on a local folder", True)))
        for name, step in steps:
            if args.only and name not in args.only:
                continue
            started = time.monotonic()
            found = step()
            log(f"  {name}: {'FAILED' if found else 'held'} in {time.monotonic() - started:.1f} s")
            for fault in found:
                log(f"  FAULT {fault}")
            faults += found
            if not found:
                held += 1
                with open(os.path.join(tmp, "held"), "w") as f:
                    f.write(str(held))
        status = 1 if faults else 0
    finally:
        share.close()
        for _ in range(50):
            if not any(os.path.ismount(os.path.join(share.root, m))
                       for m in ("mnt-pc1", "mnt-pc2")):
                break
            time.sleep(0.1)
        else:
            log("  mounts still there after the end; the namespace's end removes them")
            return 1
    return status


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("tool", help="the torvale-db to drive")
    ap.add_argument("--inner", choices=list(NEEDS), help=argparse.SUPPRESS)
    ap.add_argument("--tmp", help=argparse.SUPPRESS)
    ap.add_argument("--kinds", default="sshfs,smb")
    long_mode = os.environ.get("TORVALE_SHARING_LONG") == "1"
    ap.add_argument("--rows", type=int, default=30000, help="visits in each large save")
    ap.add_argument("--rounds", type=int, default=5 if long_mode else 2,
                    help="large saves beside checks, alternating the PCs")
    ap.add_argument("--kill-rows", type=int, default=0 if long_mode else 10000,
                    help="visits in the save that is killed (0: --rows)")
    ap.add_argument("--turns", type=int, default=15)
    ap.add_argument("--backups", type=int, default=100 if long_mode else 10,
                    help="backups taken while the other PC saves")
    ap.add_argument("--reads", type=int, default=400 if long_mode else 30,
                    help="exports and checks while the other PC saves")
    ap.add_argument("--only", default="", help="the scenarios to run, such as 'ab'")
    args = ap.parse_args()
    args.tool = os.path.abspath(args.tool)
    if args.inner:
        return inner(args)
    tally = Tally()
    try:
        return outer(args, tally)
    finally:
        log(tally.line())


TOOL = None
if __name__ == "__main__":
    sys.exit(main())
