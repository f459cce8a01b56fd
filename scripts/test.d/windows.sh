#!/usr/bin/env bash
# Windows side of the test command: the whole installation cross-built with
# mingw-w64 against the libraries of scripts/windows-deps.sh (built once per
# machine, then taken from its cache) and run under Wine: the suites, the
# "config.ini" exchange with the Linux build and the programs as a player
# sees them. Any failure fails the script (and with it scripts/test.sh).
# Budget: 28 minutes (the Windows libraries built cold, about 20 of them on two
# idle cores; with the libraries cached about 9).
set -euo pipefail
exec bash "$(dirname "$0")/../windows/test-programs.sh" "$@"
