#!/usr/bin/env bash
# Windows side of the test command: cross-builds the platform layer and its
# tests with mingw-w64 and runs them against Wine's Windows API. Wine's state
# lives in <build>/wineprefix, so runs never touch ~/.wine. Any failure fails
# the script (and with it scripts/test.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELTRA_WINDOWS_BUILD_DIR:-$top/build/windows}
"$top"/scripts/setup.sh

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRA_PLATFORM_ONLY=ON \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw-w64.cmake"
cmake --build "$build" -j"$(nproc)"

# Debian's wine64 keeps its loader and server in /usr/lib/wine.
export PATH="$PATH:/usr/lib/wine"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
wine=$(command -v wine64 || command -v wine)
# Only this prefix's server is stopped, whatever happens below.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix $WINEPREFIX"
  # wineboot asks for a 32-bit rundll32 that a 64-bit-only Wine lacks; the
  # prefix is complete without it.
  "$wine" wineboot --init >/dev/null 2>&1 || true
  wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot did not create $WINEPREFIX" >&2; exit 1; }
fi

# The toolchain file makes Wine the tests' emulator. DDE talks through
# hidden windows, which Wine creates only with a display: a virtual one. The
# prefix's server is stopped before that display goes away.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  rc=0
  ctest --test-dir "$0" --output-on-failure -j"$(nproc)" "${@}" || rc=$?
  wineserver -k >/dev/null 2>&1 || true
  exit $rc' "$build" "$@"

# "config.ini" between the platforms, both ways.
bash "$top/scripts/windows/ini-exchange.sh" "$build" "$wine"
