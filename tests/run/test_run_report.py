#!/usr/bin/env python3
"""The test run's summary counts what the test programs said they did, and nothing else."""

# Each case is a small ctest result file of a few programs; the report's counts, its exit status
# and the lines it prints about failures, skips and a missing shared folder are checked.

import json
import os
import subprocess
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape

REPORT = None


def junit(*programs):
    """programs: (name, ctest status, output) as ctest --output-junit writes them."""
    cases = "".join(f'<testcase name="{n}" classname="{n}" time="1" status="{s}">'
                    f'<system-out>{escape(o)}</system-out></testcase>' for n, s, o in programs)
    return f'<?xml version="1.0" encoding="UTF-8"?><testsuite name="t" tests="{len(programs)}">{cases}</testsuite>'


def qt(passed, failed, skipped, lines=()):
    totals = f"Totals: {passed} passed, {failed} failed, {skipped} skipped, 0 blacklisted, 3ms"
    return "\n".join(list(lines) + [totals, ""])


def run(programs, labels=None, no_shared=None):
    with tempfile.TemporaryDirectory() as tmp:
        xml, tests, totals = (os.path.join(tmp, f) for f in ("j.xml", "t.json", "totals"))
        with open(xml, "w") as f:
            f.write(junit(*programs))
        with open(tests, "w") as f:
            json.dump({"tests": [{"name": n, "properties": [{"name": "LABELS", "value": l}]}
                                 for n, l in (labels or {}).items()]}, f)
        cmd = [sys.executable, REPORT, xml, tests, totals] + (["--no-shared", no_shared] if no_shared else [])
        p = subprocess.run(cmd, capture_output=True, text=True)
        counts = None
        if os.path.exists(totals):
            with open(totals) as f:
                counts = f.read().split()
        return p.returncode, p.stdout, counts


class Report(unittest.TestCase):
    def test_counts_are_the_programs_own(self):
        cases = [
            # name, programs, (passed, failed, skipped, programs), exit status
            ("all held", [("a", "run", qt(5, 0, 1)), ("b", "run", qt(3, 0, 0))], ["8", "0", "1", "2"], 0),
            ("a case failed", [("a", "fail", qt(4, 1, 0, ["FAIL!  : T::f() Compared values are not the same"]))],
             ["4", "1", "0", "1"], 1),
            # A crash or a timeout ends the program before its totals: one failed case, not none.
            ("crashed", [("a", "run", qt(2, 0, 0)),
                         ("b", "fail", "PASS   : T::f()\nAddressSanitizer: heap-use-after-free\n")],
             ["2", "1", "0", "2"], 1),
            # Leaks are reported after the totals, which then still say every case held.
            ("failed after totals", [("a", "fail", qt(3, 0, 0) + "ERROR: LeakSanitizer: detected memory leaks\n")],
             ["3", "1", "0", "1"], 1),
            ("passed without totals", [("a", "run", "all good\n")], ["0", "1", "0", "1"], 1),
            ("skipped by exit status", [("s", "notrun", "SKIP: needs root\nTotals: 0 passed, 0 failed, 9 skipped\n")],
             ["0", "0", "9", "1"], 0),
            # A program that echoes another's totals is counted by its own, the last.
            ("echoed totals", [("a", "run", qt(1, 0, 0) + qt(7, 0, 2))], ["7", "0", "2", "1"], 0),
        ]
        for name, programs, counts, status in cases:
            with self.subTest(name):
                rc, out, got = run(programs)
                self.assertEqual(got, counts, out)
                self.assertEqual(rc, status, out)

    def test_names_what_failed(self):
        rc, out, _ = run([("t_ok", "run", qt(1, 0, 0)),
                          ("t_bad", "fail", qt(1, 1, 0, ["FAIL!  : T::g(row) wrong total"])),
                          ("t_gone", "fail", "Segmentation fault\n")])
        self.assertIn("FAILED: t_bad: 1 of 2 cases", out)
        self.assertIn("T::g(row) wrong total", out)
        self.assertIn("FAILED: t_gone printed no totals", out)
        self.assertNotIn("t_ok", out)

    def test_groups_skips_by_reason(self):
        fixtures = "needs the Jet fixtures of the shared folder"
        rc, out, _ = run([
            ("t1", "run", qt(1, 0, 2, [f"SKIP   : T::a(x y) {fixtures}", "   Loc: [t.cpp(1)]",
                                       f"SKIP   : T::a(z) {fixtures}"])),
            ("t2", "run", qt(0, 0, 1, [f"SKIP   : U::initTestCase() {fixtures}"])),
            ("t3", "run", qt(4, 0, 1, ["SKIP   : V::b() needs root"])),
        ])
        self.assertEqual(rc, 0, out)
        lines = out.splitlines()
        at = lines.index("tests: why 4 cases skipped:")
        self.assertRegex(lines[at + 1], rf"^\s+3\s+{fixtures}\s+\[t1 2, t2 1\]$")
        self.assertRegex(lines[at + 2], r"^\s+1\s+needs root\s+\[t3 1\]$")

    def test_says_when_the_shared_folder_is_missing(self):
        programs = [("jet", "run", qt(2, 0, 5)), ("gui", "run", qt(3, 0, 1))]
        rc, out, _ = run(programs, labels={"jet": ["shared"], "gui": []}, no_shared="/x/shared")
        self.assertIn("NO SHARED FOLDER at /x/shared", out)
        self.assertIn("6 cases skipped, 5 of them in the programs labelled 'shared'", out)
        _, out, _ = run(programs, labels={"jet": ["shared"]})
        self.assertNotIn("NO SHARED FOLDER", out)


if __name__ == "__main__":
    REPORT = sys.argv.pop(1)
    result = unittest.main(exit=False, verbosity=1).result
    # A failed subtest is reported on its own; count the test it belongs to once.
    failed = len({getattr(t, "test_case", t).id() for t, _ in result.failures + result.errors})
    print(f"Totals: {result.testsRun - failed - len(result.skipped)} passed, {failed} failed, "
          f"{len(result.skipped)} skipped")
    sys.exit(1 if failed else 0)
