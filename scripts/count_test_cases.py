#!/usr/bin/env python3
"""Counts test cases in a ctest JUnit report (ctest --output-junit), so that one
line can say how many passed and failed whatever framework a program uses.

- A QtTest program counts its functions, one per data row, from its closing
  "Totals: N passed, M failed, K skipped" line; initTestCase and cleanupTestCase
  are set-up, not cases, and are left out.
- A GoogleTest program counts its cases from "[  PASSED  ] N tests" and
  "[  FAILED  ] N tests" (gtest_discover_tests makes one ctest entry per case).
- Anything else (a shell check) counts as one case.
A program that ctest reports failed but whose own count shows no failure (a
crash, a leak report, an exit code) adds one failed case. Entries ctest did not
run count as failed, except those skipped on purpose (SKIP_RETURN_CODE,
DISABLED). Prints "N passed, M failed (...)".
"""
import re
import sys
import xml.etree.ElementTree as ET

QT_START = re.compile(r"^\*{9} Start testing of ", re.M)
QT_TOTALS = re.compile(r"^Totals: (\d+) passed, (\d+) failed, (\d+) skipped", re.M)
QT_SETUP_PASS = re.compile(r"^PASS   : \S+::(initTestCase|cleanupTestCase)\(\)$", re.M)
QT_PASS = re.compile(r"^PASS   : ", re.M)
GT_PASSED = re.compile(r"^\[  PASSED  \] (\d+) tests?\.", re.M)
GT_FAILED = re.compile(r"^\[  FAILED  \] (\d+) tests?, listed below", re.M)
GT_SKIPPED = re.compile(r"^\[  SKIPPED \] (\d+) tests?, listed below", re.M)


def own_count(out):
    """(passed, failed, skipped) as the program itself reports them, or None."""
    if QT_START.search(out):
        setup = len(QT_SETUP_PASS.findall(out))
        totals = QT_TOTALS.findall(out)
        if not totals:  # ended before its summary: what passed so far
            return len(QT_PASS.findall(out)) - setup, 0, 0
        p, f, s = (sum(int(t[i]) for t in totals) for i in range(3))
        return p - setup, f, s
    passed = GT_PASSED.findall(out)
    if passed:
        failed = GT_FAILED.findall(out)
        skipped = GT_SKIPPED.findall(out)
        return int(passed[-1]), int(failed[-1]) if failed else 0, int(skipped[-1]) if skipped else 0
    return None


def count(case):
    """(passed, failed, skipped) for one ctest entry."""
    status = case.get("status")
    if status in ("notrun", "disabled"):
        skip = case.find("skipped")
        message = skip.get("message", "") if skip is not None else ""
        on_purpose = status == "disabled" or message.startswith(("SKIP_RETURN_CODE", "SKIP_REGULAR", "Disabled"))
        return (0, 0, 1) if on_purpose else (0, 1, 0)
    out = case.findtext("system-out") or ""
    own = own_count(out)
    ok = status == "run"
    if own is None:
        return (1, 0, 0) if ok else (0, 1, 0)
    p, f, s = own
    if not ok and f == 0:
        f = 1
    return p, f, s


def main(path):
    totals = [0, 0, 0]
    entries = 0
    for case in ET.parse(path).getroot().iter("testcase"):
        entries += 1
        for i, n in enumerate(count(case)):
            totals[i] += n
    passed, failed, skipped = totals
    extra = f", {skipped} skipped" if skipped else ""
    print(f"{passed} passed, {failed} failed (test cases: GoogleTest cases, QtTest functions "
          f"per data row, one per script check{extra}; {entries} ctest entries)")


if __name__ == "__main__":
    main(sys.argv[1])
