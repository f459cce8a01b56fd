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
# during that reset could not open the display. Every test runs once: a test
# that fails fails the command. The one exception is a window test whose
# toolkit never started on the virtual display (no test code ran): it runs
# once more, by name, and the command says which test needed that.
display_args="-screen 0 1280x1024x24 -noreset"
if ! xvfb-run -a -s "$display_args" \
     ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"; then
  failed_log=$build/Testing/Temporary/LastTestsFailed.log
  output_log=$build/Testing/Temporary/LastTest.log
  mapfile -t failed < <(sed 's/^[0-9]*://' "$failed_log" 2>/dev/null)
  if [ ${#failed[@]} -eq 0 ]; then
    echo "== the tests did not run (no list of failed tests)" >&2
    exit 1
  fi
  failures=()
  for name in "${failed[@]}"; do
    # The test's own section of the log: did its toolkit fail to start?
    if awk -v head="Testing: $name" '
         !inside && substr($0, length($0) - length(head) + 1) == head {inside = 1; next}
         inside && /end time:/ {exit}
         inside && /cannot start the toolkit on display/ {found = 1}
         END {exit !found}' "$output_log"; then
      echo "== the virtual display did not open for $name: running it again"
      pattern=$(printf '%s' "$name" | sed 's/[][\.^$*+?(){}|/]/\\&/g')
      xvfb-run -a -s "$display_args" ctest --test-dir "$build" --output-on-failure -R "^${pattern}\$" ||
        failures+=("$name")
    else
      failures+=("$name")
    fi
  done
  if [ ${#failures[@]} -gt 0 ]; then
    printf '== FAILED: %s\n' "${failures[@]}" >&2
    exit 1
  fi
fi

for extra in "$top"/scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $(basename "$extra")"
  bash "$extra"
done
