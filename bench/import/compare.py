#!/usr/bin/env python3
"""Side by side: torvale-db import against sqlite3's .import of the same CSV, on the same disk.

Two CSVs of the repair log at each size: all 53 fields in export's own forms, and its first 10
fields with dates as a spreadsheet writes them ("2024-03-05"). sqlite3 imports into a table of
the same columns, all TEXT, with its default journal and synchronous settings; torvale-db into
the ByDate record source of a data folder fresh from `torvale-db init`. Runs alternate between
the two and the median is reported, with peak memory.

    bench/import/compare.py [SIZE ...]      (default 100000 1000000; RUNS=3, BUILD=build-bench)
"""
import csv
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("BUILD", os.path.join(ROOT, "build-bench"))
RUNS = int(os.environ.get("RUNS", "3"))


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DTORVALE_BENCH=ON", "-DTORVALE_TESTS=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", "3", "--target", "bench_import",
                    "torvale-db"], check=True, stdout=subprocess.DEVNULL)


# A child forked from this interpreter starts its peak RSS at the interpreter's (Linux keeps it
# across exec), which hides anything smaller: where GNU time is there, it reports the peak instead.
TIME = shutil.which("time")


def timed(argv, cwd=None):
    """Wall time and peak RSS (KiB) of one process; stops the bench if it fails."""
    if TIME:
        argv = [TIME, "-f", "peak %M"] + argv
    start = time.monotonic()
    child = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv), err))
    peaks = [line for line in err.splitlines() if line.startswith("peak ")]
    return seconds, int(peaks[-1].split()[1]) if TIME and peaks else usage.ru_maxrss


def ours(tool, work, csv_path):
    folder = os.path.join(work, "ours")
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run([tool, "init", folder], check=True, stdout=subprocess.DEVNULL)
    return timed([tool, "import", os.path.join(folder, "torvale.mdb"), "ByDate", "--csv",
                  csv_path])


def theirs(work, csv_path):
    db = os.path.join(work, "sqlite.db")
    for leftover in (db, db + "-journal"):
        if os.path.exists(leftover):
            os.remove(leftover)
    with open(csv_path, newline="", encoding="utf-8") as f:
        header = next(csv.reader(f))
    columns = ", ".join('"%s" TEXT' % name.replace('"', '""') for name in header)
    return timed(["sqlite3", db, "-cmd", "CREATE TABLE Visits (%s);" % columns,
                  ".import --csv --skip 1 '%s' Visits" % csv_path])


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [100000, 1000000]
    if not shutil.which("sqlite3"):
        sys.exit("sqlite3 is not installed (scripts/deps.sh bench)")
    build()
    tool = os.path.join(BUILD, "torvale-db")
    maker = os.path.join(BUILD, "bench", "import", "bench_import")
    # Beside the build, not in /tmp: both imports write to the same disk as a user's data.
    work = tempfile.mkdtemp(prefix="import-compare-", dir=BUILD)
    try:
        print("%-34s %9s %9s %8s %9s %8s %6s" % ("CSV", "visits", "ours s", "MiB", "sqlite s",
                                                 "MiB", "ratio"))
        for size in sizes:
            for kind, flags in (("53 fields, export's forms", []),
                                ("10 fields, spreadsheet dates", ["--spreadsheet"])):
                csv_path = os.path.join(work, "visits.csv")
                subprocess.run([maker, "--csv", csv_path, str(size)] + flags, check=True)
                a, b = [], []
                for _ in range(RUNS):
                    a.append(ours(tool, work, csv_path))
                    b.append(theirs(work, csv_path))
                mine = statistics.median(s for s, _ in a)
                other = statistics.median(s for s, _ in b)
                print("%-34s %9d %9.3f %8.1f %9.3f %8.1f %5.2fx" % (
                    kind, size, mine, max(k for _, k in a) / 1024, other,
                    max(k for _, k in b) / 1024, mine / other), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
