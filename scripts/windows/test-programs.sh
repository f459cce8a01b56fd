#!/usr/bin/env bash
# Windows side of the test command: cross-builds the Windows programs, their
# installation folder and the Windows suites with mingw-w64 against the
# libraries of scripts/windows-deps.sh, and runs them under Wine: the suites
# through CTest, then the programs as a player sees them (tests/windows/
# player-view.sh). Wine's state lives in <build>/wineprefix, so runs never
# touch ~/.wine. Not yet part of the test command (see README, "Windows").
#
#   scripts/windows/test-programs.sh [ctest arguments]
#   VELTRA_WINDOWS_BUILD_DIR=...   build folder (default build/windows)
#   VELTRA_SERVICE_BIN=...         the native reference service program
#                                  (default: built in build/test when missing)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELTRA_WINDOWS_BUILD_DIR:-$top/build/windows}
"$top"/scripts/setup.sh
started=$SECONDS
timing() { printf 'windows: %-28s %4d s\n' "$1" $((SECONDS - started)); }

deps=$("$top"/scripts/windows-deps.sh | tail -n1)
timing "libraries ready"

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw-w64.cmake" -DVELTRA_WINDOWS_DEPS="$deps" >/dev/null
cmake --build "$build" -j"$(nproc)"
timing "programs and suites built"

# The native reference service the Windows programs talk to over loopback
# (its program comes from the Linux build).
service=${VELTRA_SERVICE_BIN:-$top/build/test/bin/veltra-service}
if [ ! -x "$service" ]; then
  cmake -S "$top" -B "$top/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRA_SANITIZE=ON >/dev/null
  cmake --build "$top/build/test" -j"$(nproc)" --target veltra-service
fi
export VELTRA_SERVICE_BIN=$service
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}

# Debian's wine64 keeps its loader and server in /usr/lib/wine.
export PATH="$PATH:/usr/lib/wine"
# shellcheck source=../windows/wineenv.sh
source "$top/scripts/windows/wineenv.sh"
veltra_wine_prefix "$build/wineprefix"
timing "Wine prefix ready"
# Only this prefix's server is stopped, whatever happens below.
trap 'veltra_wineserver -k >/dev/null 2>&1 || true; [ -z "${service_pid:-}" ] || kill "$service_pid" 2>/dev/null || true' EXIT

# The service with its demo account, a throw-away CA, and a second CA that
# did not issue its certificate.
export VELTRA_TEST_SERVICE_DIR=$build/service VELTRA_DEMO_PASSWORD=windows-test-pass
rm -rf "$VELTRA_TEST_SERVICE_DIR" && mkdir -p "$VELTRA_TEST_SERVICE_DIR"
"$top/scripts/service-demo.sh" --folder "$VELTRA_TEST_SERVICE_DIR" --bin "$(dirname "$service")" \
  --http 127.0.0.1:0 --https 127.0.0.1:0 >"$VELTRA_TEST_SERVICE_DIR/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 1 300); do grep -q '^https=' "$VELTRA_TEST_SERVICE_DIR/ports" 2>/dev/null && break; sleep 0.1; done
grep -q '^https=' "$VELTRA_TEST_SERVICE_DIR/ports" 2>/dev/null || { cat "$VELTRA_TEST_SERVICE_DIR/service.log" >&2; exit 1; }
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Other CA" \
  -keyout "$VELTRA_TEST_SERVICE_DIR/other-ca.key" -out "$VELTRA_TEST_SERVICE_DIR/other-ca.pem" 2>/dev/null
VELTRA_WINDOWS_TEST_SERVICE=$(veltra_wine winepath -w "$VELTRA_TEST_SERVICE_DIR" 2>/dev/null | tr -d '\r')
export VELTRA_WINDOWS_TEST_SERVICE

# The toolchain file makes Wine the tests' emulator. DDE talks through
# hidden windows, which Wine creates only with a display: a virtual one. The
# prefix's server is stopped before that display goes away.
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  rc=0
  ctest --test-dir "$0" --output-on-failure -j2 "${@:2}" || rc=$?
  source "$1"/scripts/windows/wineenv.sh
  veltra_wineserver -k >/dev/null 2>&1 || true
  exit $rc' "$build" "$top" "$@"
timing "suites passed"

bash "$top/tests/windows/player-view.sh" "$build"
timing "player's view passed"
