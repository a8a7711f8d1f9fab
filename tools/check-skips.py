#!/usr/bin/env python3
"""Names every test that a CTest run skipped and fails when there is one.

Reads the JUnit file of the run (ctest --output-junit): a test that CTest did not run or counted
as skipped, and a Google Test case that a program run reported as skipped (a program that runs
many cases passes CTest with some of them skipped). The one skip allowed is the independent card
peer whose optional program is not installed.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

ALLOWED = {
    # vicc (package vsmartcard-vpicc) is an optional second opinion beside our own card stack.
    "IndependentPeerTest.ViccAnswersSelectAndReadBinaryAsExpected",
}
CASE_SKIPPED = re.compile(r"^\[  SKIPPED \] ([\w/]+\.[\w/]+)", re.MULTILINE)


def skipped_tests(junit_path):
    found = []
    for case in ElementTree.parse(junit_path).getroot().iter("testcase"):
        name = case.get("name", "")
        if case.get("status") not in ("run", "fail") or case.find("skipped") is not None:
            found.append((name, name))
        for skipped in CASE_SKIPPED.findall(case.findtext("system-out") or ""):
            found.append((skipped, name))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check-skips.py CTEST-JUNIT-FILE")
    refused = 0
    seen = set()
    for case, test in skipped_tests(sys.argv[1]):
        if (case, test) in seen:
            continue
        seen.add((case, test))
        allowed = case in ALLOWED
        refused += not allowed
        where = "" if case == test else f" (in {test})"
        print(f"skipped{' (allowed)' if allowed else ''}: {case}{where}")
    if refused:
        sys.exit(f"{refused} test(s) skipped: every test must run")


if __name__ == "__main__":
    main()
