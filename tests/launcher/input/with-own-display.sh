#!/usr/bin/env bash
# Runs a test program on a virtual display of its own (a private Xvfb), so
# that tests which press keys and move the input focus never reach the
# windows of tests running beside them. Listing the tests needs no display.
set -euo pipefail
for arg in "$@"; do
  case "$arg" in --gtest_list_tests*) exec "$@" ;; esac
done
work=$(mktemp -d)
# -displayfd picks a free display number itself (no race between parallel
# tests) and writes it once the server accepts connections.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
"$@"
