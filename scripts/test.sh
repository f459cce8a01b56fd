#!/usr/bin/env bash
# The test command: installs what is needed, builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test under a
# virtual display. Tests start the servers they talk to themselves.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTRA_TEST_BUILD_DIR:-$top/build/test}
"$top"/scripts/setup.sh
# Compiler cache entries are shared between checkouts in other folders.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRA_SANITIZE=ON
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export NO_AT_BRIDGE=1
# Every test runs with its own temporary folders; keep the user's own
# settings out of reach all the same.
export XDG_CONFIG_HOME="$build/test-home/config" XDG_DATA_HOME="$build/test-home/data" \
       XDG_STATE_HOME="$build/test-home/state" XDG_CACHE_HOME="$build/test-home/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"

# -noreset keeps the virtual display up between tests: by default Xvfb resets
# itself whenever its last client leaves, and a window test that started
# during that reset could not open the display. A test that fails gets one
# more run, by name, and is listed: one that failed because its toolkit never
# started (no test code ran) as a display failure, every other one as a
# finding in $build/tests-failed-once.txt, to be mended. A test that fails
# twice fails the command.
display_args="-screen 0 1280x1024x24 -noreset"
rm -f "$build/tests-failed-once.txt"
if ! xvfb-run -a -s "$display_args" \
     ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"; then
  failed_log=$build/Testing/Temporary/LastTestsFailed.log
  output_log=$build/Testing/Temporary/LastTest.log
  mapfile -t failed < <(sed 's/^[0-9]*://' "$failed_log")
  for name in "${failed[@]}"; do
    # The test's own section of the log: did its toolkit fail to start?
    if awk -v head="Testing: $name" '
         !inside && substr($0, length($0) - length(head) + 1) == head {inside = 1; next}
         inside && /end time:/ {exit}
         inside && /cannot start the toolkit on display/ {found = 1}
         END {exit !found}' "$output_log"; then
      echo "== the virtual display did not open for $name; running it again"
    else
      echo "== FAILED ONCE (a finding): $name; running it again"
      echo "$name" >> "$build/tests-failed-once.txt"
    fi
    pattern=$(printf '%s' "$name" | sed 's/[][\.^$*+?(){}|/]/\\&/g')
    xvfb-run -a -s "$display_args" ctest --test-dir "$build" --output-on-failure -R "^${pattern}\$"
  done
fi

for extra in "$top"/scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $(basename "$extra")"
  bash "$extra"
done
