#!/usr/bin/env python3
"""Names every test that a CTest run skipped and fails when there is one.

Reads the JUnit file of the run (ctest --output-junit): a test that CTest did not run or counted
as skipped, and a Google Test case that a program run reported as skipped or disabled (a program
that runs many cases passes CTest with some of them skipped, and a disabled case is only counted
at the end of the program's output). The one skip allowed is the independent card peer whose
optional program is not installed. A run without any test fails too: a label that selects
nothing must not pass for a clean run.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

ALLOWED = {
    # vicc (package vsmartcard-vpicc) is an optional second opinion beside our own card stack.
    "IndependentPeerTest.ViccAnswersSelectAndReadBinaryAsExpected",
}
# Coloured output (GTEST_COLOR=yes) puts escape codes around the line heads; CTest writes the
# escape character, which XML cannot hold, as a text of its own.
COLOUR = re.compile(r"(?:\x1b|\[NON-XML-CHAR-0x1B\])\[[0-9;]*m")
CASE_SKIPPED = re.compile(r"^\[  SKIPPED \] ([\w/]+\.[\w/]+)", re.MULTILINE)
CASE_DISABLED = re.compile(r"^\[ DISABLED \] ([\w/]+\.[\w/]+)", re.MULTILINE)
DISABLED_COUNT = re.compile(r"^\s*YOU HAVE (\d+) DISABLED TESTS?\s*$", re.MULTILINE)


def not_run(junit_path):
    """(kind, case, test) for every test or case that did not run; None when no test is listed."""
    found = []
    cases = list(ElementTree.parse(junit_path).getroot().iter("testcase"))
    if not cases:
        return None
    for case in cases:
        name = case.get("name", "")
        if case.get("status") not in ("run", "fail") or case.find("skipped") is not None:
            found.append(("skipped", name, name))
        output = COLOUR.sub("", case.findtext("system-out") or "")
        for skipped in CASE_SKIPPED.findall(output):
            found.append(("skipped", skipped, name))
        disabled = CASE_DISABLED.findall(output)
        for case_name in disabled:
            found.append(("disabled", case_name, name))
        # Older Google Test versions name no disabled case, they only count them.
        counted = sum(int(n) for n in DISABLED_COUNT.findall(output))
        if counted > len(disabled):
            found.append(("disabled", f"{counted - len(disabled)} unnamed case(s)", name))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check-skips.py CTEST-JUNIT-FILE")
    found = not_run(sys.argv[1])
    if found is None:
        sys.exit("no test ran: the run selected no test")
    refused = 0
    seen = set()
    for kind, case, test in found:
        if (kind, case, test) in seen:
            continue
        seen.add((kind, case, test))
        allowed = kind == "skipped" and case in ALLOWED
        refused += not allowed
        where = "" if case == test else f" (in {test})"
        print(f"{kind}{' (allowed)' if allowed else ''}: {case}{where}")
    if refused:
        sys.exit(f"{refused} test(s) skipped or disabled: every test must run")


if __name__ == "__main__":
    main()
