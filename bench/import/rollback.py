#!/usr/bin/env python3
"""Peak memory of the open that rolls back an import killed part way, and whether it restores.

An import of SIZE visits (53 fields) into a data folder fresh from `torvale-db init` is killed
once its journal has grown past a third of the CSV's size; `torvale-db tables` then opens the
file, which rolls the journal back. Prints the journal's size, the open's time and peak RSS, and
whether the file is again byte for byte what it was before the import.

    bench/import/rollback.py [SIZE]      (default 1000000; BUILD=build-bench)
"""
import filecmp
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("BUILD", os.path.join(ROOT, "build-bench"))


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    tool = os.path.join(BUILD, "torvale-db")
    maker = os.path.join(BUILD, "bench", "import", "bench_import")
    work = tempfile.mkdtemp(prefix="import-rollback-", dir=BUILD)
    try:
        csv_path = os.path.join(work, "visits.csv")
        subprocess.run([maker, "--csv", csv_path, str(size)], check=True)
        folder = os.path.join(work, "ours")
        subprocess.run([tool, "init", folder], check=True, stdout=subprocess.DEVNULL)
        db = os.path.join(folder, "torvale.mdb")
        before = os.path.join(work, "before.mdb")
        shutil.copyfile(db, before)
        journal = db + "-journal"
        child = subprocess.Popen([tool, "import", db, "ByDate", "--csv", csv_path],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        goal = os.path.getsize(csv_path) // 3
        while child.poll() is None:
            if os.path.exists(db) and os.path.getsize(db) > goal:
                break
            time.sleep(0.05)
        if child.poll() is not None:
            sys.exit("the import ended before it could be killed")
        child.send_signal(signal.SIGKILL)
        child.wait()
        grown = os.path.getsize(db)
        journal_size = os.path.getsize(journal)
        start = time.monotonic()
        # GNU time, where there is one: a child of this interpreter starts its peak at ours.
        timer = [shutil.which("time"), "-f", "peak %M"] if shutil.which("time") else []
        opener = subprocess.Popen(timer + [tool, "tables", db], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        _, status, usage = os.wait4(opener.pid, 0)
        seconds = time.monotonic() - start
        err = opener.stderr.read().decode(errors="replace")
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("the open failed: " + err)
        peaks = [line for line in err.splitlines() if line.startswith("peak ")]
        peak = int(peaks[-1].split()[1]) if timer and peaks else usage.ru_maxrss
        print("killed at %.1f MiB of file, journal %.1f MiB; the open: %.2f s, peak %.1f MiB; "
              "journal left: %s; file as before: %s" % (
                  grown / 2**20, journal_size / 2**20, seconds, peak / 1024,
                  os.path.exists(journal), filecmp.cmp(db, before, shallow=False)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
