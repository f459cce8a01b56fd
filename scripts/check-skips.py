#!/usr/bin/env python3
"""Fails when a test case of a CTest run skipped itself, naming each case and
the reason it gave. Suites that were handed what they need (a reference
service, a proxy, the test road's own Wine prefix) must run every case: a
skip there means the hand-off broke, and would otherwise pass unseen.

A skip whose reason contains one of the --allow texts is a limit of the
system the suites run on, not of the hand-off; it is listed, not failed.

Usage: check-skips.py LAST_TEST_LOG [--allow TEXT]...
"""

import re
import sys

SKIPPED_CASE = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)$")
SKIP_LOCATION = re.compile(r"^.*:\d+: Skipped$")


def skipped_cases(lines):
    """(case, reason) for every case that skipped itself."""
    reason_lines, collecting = [], False
    for line in lines:
        line = line.rstrip("\r\n")
        if line.startswith("[ RUN      ]"):
            reason_lines, collecting = [], False
        elif SKIP_LOCATION.match(line):
            reason_lines, collecting = [], True
        else:
            match = SKIPPED_CASE.match(line)
            if match:
                yield match.group(1), " ".join(reason_lines).strip() or "(no reason given)"
                reason_lines, collecting = [], False
            elif collecting:
                reason_lines.append(line.strip())


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    log, allowed = argv[1], []
    rest = argv[2:]
    while rest:
        if rest[0] != "--allow" or len(rest) < 2:
            print(__doc__, file=sys.stderr)
            return 2
        allowed.append(rest[1])
        rest = rest[2:]
    with open(log, encoding="utf-8", errors="replace") as source:
        cases = list(skipped_cases(source))
    faults = 0
    for case, reason in cases:
        if any(text in reason for text in allowed):
            print(f"check-skips: {case} skipped, allowed: {reason}")
            continue
        faults += 1
        print(f"check-skips: {case} skipped although its suite was given what it needs: {reason}", file=sys.stderr)
    if faults:
        print(f"check-skips: {faults} case(s) skipped (log: {log})", file=sys.stderr)
        return 1
    print(f"check-skips: no case skipped for want of a hand-off ({len(cases)} allowed skip(s))")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
