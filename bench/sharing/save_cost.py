#!/usr/bin/env python3
"""The cost of a one-visit save on an sshfs mount beside a local folder: medians of repeated imports."""

# Each run is a whole `torvale-db import` of one visit, as a user's save is; the same import
# with --dry-run (open, read, no write) is timed beside it, so that the difference is the save.
# Runs as root, in namespaces of its own (the sshd and mounts of the sharing test).

import argparse
import importlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.abspath(__file__)
SHARING = os.path.join(os.path.dirname(HERE), "..", "..", "tests", "sharing", "share_test.py")


def load_sharing():
    sys.dont_write_bytecode = True  # no cache files left in the source tree
    sys.path.insert(0, os.path.dirname(SHARING))
    return importlib.import_module("share_test")


def timed(argv):
    started = time.monotonic()
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: {p.stdout.strip()}")
    return (time.monotonic() - started) * 1000


def measure(st, folder, runs, tmp):
    subprocess.run([st.TOOL, "init", folder], stdout=subprocess.DEVNULL, check=True)
    db = os.path.join(folder, st.DB_NAME)
    saves, dry = [], []
    for i in range(runs):
        src = st.visits_csv(os.path.join(tmp, f"bench-{i}.csv"), f"s{i}", 1, "bench")
        dry.append(timed([st.TOOL, "import", db, "Visits", "--csv", src, "--dry-run"]))
        saves.append(timed([st.TOOL, "import", db, "Visits", "--csv", src]))
    return statistics.median(saves), statistics.median(dry)


def inner(args):
    st = load_sharing()
    st.TOOL = args.tool
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    share = st.Share("sshfs", os.path.join(args.tmp, "share"))
    try:
        env = dict(os.environ)
        pc1 = st.Pc("pc1", [], env)
        pc2 = st.Pc("pc2", st.start_pc2(share), env)
        st.set_up_sshfs(share, pc1, pc2)
        local = os.path.join(share.served, "local")
        os.mkdir(local)
        remote = os.path.join(pc1.mount, "remote")
        os.mkdir(remote)
        rows = [("local folder", *measure(st, local, args.runs, args.tmp)),
                ("sshfs mount", *measure(st, remote, args.runs, args.tmp))]
    finally:
        share.close()
    print(f"one-visit save, medians of {args.runs} runs of torvale-db ({args.tool})")
    print(f"{'where':<14}{'import ms':>11}{'dry run ms':>12}{'save ms':>9}")
    for where, save, dry in rows:
        print(f"{where:<14}{save:>11.1f}{dry:>12.1f}{save - dry:>9.1f}")
    print(f"sshfs / local, whole import: {rows[1][1] / rows[0][1]:.1f}x; "
          f"save alone: {(rows[1][1] - rows[1][2]) / max(rows[0][1] - rows[0][2], 0.1):.1f}x")
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("tool", help="the torvale-db to time (a release build gives the figures)")
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--tmp", help=argparse.SUPPRESS)
    args = ap.parse_args()
    args.tool = os.path.abspath(args.tool)
    if args.inner:
        return inner(args)
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse") or not shutil.which("sshfs"):
        print("needs root, /dev/fuse, sshd and sshfs (scripts/deps.sh test)")
        return 77
    tmp = tempfile.mkdtemp(prefix="torvale-savecost-")
    try:
        return subprocess.run(["unshare", "--net", "--mount", "--uts", "--pid", "--fork",
                               "--kill-child", "--mount-proc", "--propagation", "private",
                               sys.executable, HERE, "--inner", "--tmp", tmp, "--runs",
                               str(args.runs), args.tool]).returncode
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
