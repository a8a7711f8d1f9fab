#!/usr/bin/env python3
"""The skip checker against JUnit files of CTest runs: every way a test can stay unrun fails the
run and is named; a clean run and the one allowed skip pass."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "..", "..", "tools", "check-skips.py")

VICC = "IndependentPeerTest.ViccAnswersSelectAndReadBinaryAsExpected"
# (fixture, passes, the lines the checker prints before its verdict)
ROWS = [
    ("clean.xml", True, []),
    # A failure is CTest's verdict to give; it ran, so the checker names nothing.
    ("failed-not-skipped.xml", True, []),
    ("vicc-allowed.xml", True, [f"skipped (allowed): {VICC} (in test_card_device)"]),
    ("vicc-beside-another-skip.xml", False,
     [f"skipped (allowed): {VICC} (in test_card_device)",
      "skipped: IndependentPeerTest.TheOtherPeer (in test_card_device)"]),
    ("skipped-in-passing-program.xml", False,
     ["skipped: UpdkitFileList.SplitsAtEveryComma (in test_updkit_unit)"]),
    ("skipped-by-ctest.xml", False,
     ["skipped: PxTlv.ReadsNestedObjects", "skipped: PxTlv.Later"]),
    ("disabled-in-one-process.xml", False,
     ["disabled: PcscReaderTest.DISABLED_SeesTheCardLeave (in test_card_device)"]),
    ("disabled-only-counted.xml", False,
     ["disabled: 1 unnamed case(s) (in test_updkit_unit)"]),
    ("coloured-skip.xml", False,
     ["skipped: UpdkitFileList.SplitsAtEveryComma (in test_updkit_unit)"]),
    ("coloured-disabled-count.xml", False,
     ["disabled: 1 unnamed case(s) (in test_updkit_unit)"]),
    ("no-test.xml", False, []),
]


def main():
    failures = 0
    for fixture, passes, lines in ROWS:
        run = subprocess.run([sys.executable, CHECKER, os.path.join(HERE, "skips", fixture)],
                             capture_output=True, text=True, timeout=60)
        problems = []
        if (run.returncode == 0) != passes:
            problems.append(f"exit status {run.returncode}, wanted {'0' if passes else 'not 0'}")
        if run.stdout.splitlines() != lines:
            problems.append(f"printed {run.stdout.splitlines()}, wanted {lines}")
        if not passes and not run.stderr.strip():
            problems.append("no verdict on standard error")
        if "Traceback" in run.stderr:
            problems.append("the checker crashed")
        for problem in problems:
            print(f"{fixture}: {problem}\n{run.stderr}", end="")
        failures += bool(problems)
    print(f"{len(ROWS) - failures} of {len(ROWS)} rows as wanted")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
