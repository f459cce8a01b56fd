#!/usr/bin/env python3
"""Fails when a case of the named CTest suites skipped itself, naming each
case and the reason it gave. Suites that were handed what they need (a
reference service, a proxy, the test road's own Wine prefix) must run every
case: a skip there means the hand-off broke, and would otherwise pass
unseen. Other suites of the run may skip (a case for another system).

A skip whose reason contains one of the --allow texts is a limit of the
system the suites run on, not of the hand-off; it is listed, not failed.

Usage: check-skips.py LAST_TEST_LOG --suite NAME... [--allow TEXT]...
"""

import re
import sys

SKIPPED_CASE = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)$")
SECTION_START = re.compile(r"^\d+/\d+ Testing: (\S+)$")


def sections(lines, suites):
    """The output lines of the named suites, each section of LastTest.log
    from its "Testing: NAME" line to its end time."""
    inside = None
    for line in lines:
        line = line.rstrip("\r\n")
        start = SECTION_START.match(line)
        if start:
            inside = start.group(1) if start.group(1) in suites else None
        elif inside and line.startswith(f'"{inside}" end time:'):
            inside = None
        elif inside:
            yield line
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
    log, options = argv[1], {"--allow": [], "--suite": []}
    rest = argv[2:]
    while rest:
        if rest[0] not in options or len(rest) < 2:
            print(__doc__, file=sys.stderr)
            return 2
        options[rest[0]].append(rest[1])
        rest = rest[2:]
    allowed, suites = options["--allow"], set(options["--suite"])
    if not suites:
        print(__doc__, file=sys.stderr)
        return 2
    with open(log, encoding="utf-8", errors="replace") as source:
        cases = list(skipped_cases(sections(source, suites)))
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
    print(f"check-skips: no case of {', '.join(sorted(suites))} skipped for want of a hand-off"
          f" ({len(cases)} allowed skip(s))")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
