#!/usr/bin/env python3
"""Sums the cases of a ctest run from each test program's own "Totals:" line and says why cases skipped."""

# Usage: test_report.py JUNIT_XML TESTS_JSON TOTALS_OUT [--no-shared PATH]
#   JUNIT_XML   ctest --output-junit, written with the whole output of every program
#   TESTS_JSON  ctest --show-only=json-v1, for the programs' labels
#   TOTALS_OUT  gets "PASSED FAILED SKIPPED PROGRAMS" for the caller's last line
# Prints the summary; exits 1 when a case failed or a program's cases cannot be counted.
# Qt Test ends with "Totals: N passed, M failed, K skipped[, B blacklisted, T ms]"; the other
# test programs print the same line. A program that ends without one (a crash, a timeout) counts
# as one failed case, since what it did cannot be known.

import collections
import json
import re
import sys
import xml.etree.ElementTree as ET

TOTALS = re.compile(r"^Totals: (\d+) passed, (\d+) failed, (\d+) skipped(?:, (\d+) blacklisted)?")
QT_SKIP = re.compile(r"^SKIP\s+:\s+\S+?\(.*?\)\s+(.*)$")
OTHER_SKIP = re.compile(r"^SKIP\b[^:]*:\s*(.*)$")
QT_FAIL = re.compile(r"^FAIL!\s+:\s+(.*)$")


class Program:
    def __init__(self, name, status, output, labels):
        self.name, self.status, self.labels = name, status, labels
        self.counted = False
        self.passed = self.failed = self.skipped = self.blacklisted = 0
        self.skip_reasons, self.failures = [], []
        for line in output.splitlines():
            line = line.rstrip()
            m = TOTALS.match(line)
            if m:
                # A program that runs another may echo its totals: its own come last.
                self.counted = True
                self.passed, self.failed, self.skipped = (int(m.group(i)) for i in (1, 2, 3))
                self.blacklisted = int(m.group(4) or 0)
                continue
            m = QT_SKIP.match(line) or OTHER_SKIP.match(line)
            if m:
                self.skip_reasons.append(m.group(1).strip() or "no reason given")
                continue
            m = QT_FAIL.match(line)
            if m:
                self.failures.append(m.group(1).strip())
        self.problem = None
        if not self.counted:
            self.problem = "printed no totals" + ("" if status == "run" else f" (ctest: {status})")
            self.failed = 1
        elif status == "fail" and self.failed == 0:
            # Totals said all held, yet the program failed: a sanitizer or exit fault after them.
            self.problem = "failed after its totals said every case held"
            self.failed = 1

    def reasons(self):
        """One reason for each skipped case: the last reason stands for those that print none."""
        reasons = self.skip_reasons[: self.skipped]
        if len(reasons) < self.skipped:
            reasons += [reasons[-1] if reasons else "no reason given"] * (self.skipped - len(reasons))
        return reasons


def labels_of(tests_json):
    with open(tests_json) as f:
        data = json.load(f)
    out = {}
    for test in data.get("tests", []):
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                out[test["name"]] = list(prop.get("value", []))
    return out


def read_programs(junit, labels):
    programs = []
    for case in ET.parse(junit).getroot().iter("testcase"):
        name = case.get("name")
        out = case.find("system-out")
        programs.append(Program(name, case.get("status", ""), out.text if out is not None and out.text else "",
                                labels.get(name, [])))
    return programs


def main(argv):
    args = argv[1:]
    no_shared = None
    if "--no-shared" in args:
        i = args.index("--no-shared")
        no_shared = args[i + 1]
        del args[i : i + 2]
    if len(args) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    junit, tests_json, totals_out = args
    programs = read_programs(junit, labels_of(tests_json))
    passed = sum(p.passed for p in programs)
    failed = sum(p.failed for p in programs)
    skipped = sum(p.skipped for p in programs)

    for p in programs:
        if p.problem:
            print(f"tests: FAILED: {p.name} {p.problem}")
        elif p.failed:
            print(f"tests: FAILED: {p.name}: {p.failed} of {p.passed + p.failed + p.skipped} cases")
        for failure in p.failures[:5]:
            print(f"         {failure}")
        if p.blacklisted:
            print(f"tests: {p.name}: {p.blacklisted} blacklisted cases, counted by Qt Test apart")

    by_reason = collections.Counter()
    programs_of = collections.defaultdict(collections.Counter)
    for p in programs:
        for reason in p.reasons():
            by_reason[reason] += 1
            programs_of[reason][p.name] += 1
    if by_reason:
        print(f"tests: why {skipped} cases skipped:")
        for reason, count in by_reason.most_common():
            where = ", ".join(f"{name} {n}" for name, n in programs_of[reason].most_common(4))
            more = len(programs_of[reason]) - 4
            print(f"  {count:5d}  {reason[:110]}  [{where}{f', {more} more' if more > 0 else ''}]")
    if no_shared is not None:
        in_shared = sum(p.skipped for p in programs if "shared" in p.labels)
        print(f"tests: NO SHARED FOLDER at {no_shared}: the Jet fixtures and independent readers are "
              f"missing; {skipped} cases skipped, {in_shared} of them in the programs labelled 'shared'")

    print(f"tests: {len(programs)} programs: {passed} cases passed, {failed} failed, {skipped} skipped")
    with open(totals_out, "w") as f:
        f.write(f"{passed} {failed} {skipped} {len(programs)}\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
