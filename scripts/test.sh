#!/usr/bin/env bash
# The test command: installs what is needed, builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test under a
# virtual display. Tests start the servers they talk to themselves.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTRA_TEST_BUILD_DIR:-$top/build/test}
"$top"/scripts/setup.sh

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

# A failed test gets one more run: now and then a window test's toolkit
# cannot open the virtual display at start (seen once in many runs, before
# any test code ran). A test that fails twice fails the command.
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --repeat until-pass:2 "$@"

for extra in "$top"/scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $(basename "$extra")"
  bash "$extra"
done
