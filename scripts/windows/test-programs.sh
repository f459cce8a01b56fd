#!/usr/bin/env bash
# The Windows programs' road, the last step of the test command
# (scripts/test.d/windows.sh). Cross-builds the whole installation
# (launcher.exe, updater.exe, veltractl.exe, the stand-in game.exe and
# patches, dist/ and its zip) and every Windows suite with mingw-w64 against
# the libraries of scripts/windows-deps.sh, then runs under Wine:
#   1. the CTest suites of the build (platform layer, toolkit suites, the game
#      link on real DDEML, the client against the native reference service);
#   2. the "config.ini" exchange between the Linux and the Windows build;
#   3. the programs as a player sees them (tests/windows/player-view.sh).
# Wine's state lives in <build>/wineprefix, so runs never touch ~/.wine. Every
# wait is bounded; any failure fails the script.
#
#   scripts/windows/test-programs.sh [ctest arguments]
#   VELTRA_WINDOWS_BUILD_DIR=...   build folder (default build/windows)
#   VELTRA_TEST_BUILD_DIR=...      the native build whose veltra-service and
#                                  ini_exchange the road uses (default: the
#                                  test command's build/test); a program it
#                                  lacks is built there, with a line saying so
#   VELTRA_SERVICE_BIN=...         the native reference service program
#   VELTRA_WINDOWS_DEPS=...        a prefix of Windows libraries to use instead
#                                  of scripts/windows-deps.sh's
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELTRA_WINDOWS_BUILD_DIR:-$top/build/windows}
host=${VELTRA_TEST_BUILD_DIR:-$top/build/test}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# Debian's wine64 keeps its loader and server in /usr/lib/wine.
export PATH="$PATH:/usr/lib/wine"
# shellcheck source=../windows/wineenv.sh
source "$top/scripts/windows/wineenv.sh"
. "$top/scripts/service-ports.sh"

started=$SECONDS
timing() { printf 'windows: %-30s %5d s\n' "$1" $((SECONDS - started)); }

# The Windows programs and suites, against the cached libraries.
build_windows_programs() {
  local deps=${VELTRA_WINDOWS_DEPS:-}
  if [ -z "$deps" ]; then
    deps=$("$top"/scripts/windows-deps.sh | tail -n1)
  fi
  timing "libraries ready"
  # VELTRA_PLATFORM_ONLY=OFF: a build folder an older checkout configured for
  # the platform layer alone builds everything again.
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRA_PLATFORM_ONLY=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw-w64.cmake" -DVELTRA_WINDOWS_DEPS="$deps" >/dev/null
  cmake --build "$build" -j"$(nproc)"
  timing "programs and suites built"
}

# native_program TARGET PATH: PATH, the native program of TARGET, built in
# the native build only when it is missing there (the test command has built
# it already; a road run on its own may not have).
native_program() {
  local target=$1 path=$2
  if [ ! -x "$path" ]; then
    echo "windows: $path is missing: building $target in $host" >&2
    cmake -S "$top" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRA_SANITIZE=ON >/dev/null || return 1
    cmake --build "$host" -j"$(nproc)" --target "$target" >&2 || return 1
  fi
  printf '%s\n' "$path"
}

# The reference service with its demo account, a throw-away CA, and a second
# CA that did not issue its certificate; exports what the suites read.
service_pid=
start_reference_service() {
  export VELTRA_TEST_SERVICE_DIR=$build/service VELTRA_DEMO_PASSWORD=windows-test-pass
  rm -rf "$VELTRA_TEST_SERVICE_DIR" && mkdir -p "$VELTRA_TEST_SERVICE_DIR"
  "$top/scripts/service-demo.sh" --folder "$VELTRA_TEST_SERVICE_DIR" --bin "$(dirname "$VELTRA_SERVICE_BIN")" \
    --http 127.0.0.1:0 --https 127.0.0.1:0 >"$VELTRA_TEST_SERVICE_DIR/service.log" 2>&1 &
  service_pid=$!
  service_wait_ports "$VELTRA_TEST_SERVICE_DIR/ports" "$service_pid" 30 || {
    echo "windows: the reference service did not start:" >&2; cat "$VELTRA_TEST_SERVICE_DIR/service.log" >&2; return 1; }
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Other CA" \
    -keyout "$VELTRA_TEST_SERVICE_DIR/other-ca.key" -out "$VELTRA_TEST_SERVICE_DIR/other-ca.pem" 2>/dev/null
  bash "$top/tests/windows/signing-fixtures.sh" "$VELTRA_TEST_SERVICE_DIR/signing"
  VELTRA_WINDOWS_TEST_SERVICE=$(timeout 60 "$(veltra_wine_program)" winepath -w \
    "$VELTRA_TEST_SERVICE_DIR" 2>/dev/null | tr -d '\r')
  export VELTRA_WINDOWS_TEST_SERVICE
  start_test_proxy
}

# A tinyproxy of our own (never the system's service) on a free port, for the
# suites that set the proxy in the user's settings; its log shows what went
# through it.
proxy_pid=
start_test_proxy() {
  local folder=$VELTRA_TEST_SERVICE_DIR/proxy port
  mkdir -p "$folder"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'Port %s\nListen 127.0.0.1\nTimeout 30\nLogFile "%s"\nLogLevel Info\nMaxClients 10\nAllow 127.0.0.1\nDisableViaHeader Yes\n' \
    "$port" "$folder/tinyproxy.log" >"$folder/tinyproxy.conf"
  tinyproxy -d -c "$folder/tinyproxy.conf" >"$folder/tinyproxy.out" 2>&1 &
  proxy_pid=$!
  for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
  export VELTRA_WINDOWS_TEST_PROXY_PORT=$port
  VELTRA_WINDOWS_TEST_PROXY_LOG=$(timeout 60 "$(veltra_wine_program)" winepath -w \
    "$folder/tinyproxy.log" 2>/dev/null | tr -d '\r')
  export VELTRA_WINDOWS_TEST_PROXY_LOG
}

stop_reference_service() {
  if [ -n "$proxy_pid" ]; then
    kill "$proxy_pid" 2>/dev/null || true
    wait "$proxy_pid" 2>/dev/null || true
    proxy_pid=
  fi
  [ -n "$service_pid" ] || return 0
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
}

# On the virtual display (this script runs itself there, see below): Wine's
# server, its services and the desktop process (explorer.exe) live on after
# the program that started them and keep that program's output open; CTest,
# which waits for a test's output to close, would then wait for the last
# Wine program of the run (seen as suites that "never end" although every
# case had passed). They are started here first, writing nowhere. The
# prefix's server is stopped before the display goes away. One suite at a
# time: the suites share the prefix's registry, and each test home clears the
# application's keys there (tests/support/testhome.cpp).
suites_on_display() {
  local wine rc=0
  wine=$(veltra_wine_program)
  # A server the prefix's set-up left running answers instead: not an error.
  veltra_wineserver -p </dev/null >/dev/null 2>&1 || true
  timeout 120 "$wine" wineboot </dev/null >/dev/null 2>&1 || true
  (timeout 7200 "$wine" explorer.exe /desktop </dev/null >/dev/null 2>&1 &)
  ctest --test-dir "$build" --output-on-failure -j1 "$@" || rc=$?
  veltra_wineserver -k >/dev/null 2>&1 || true
  # The suites of the service were handed it, its proxy and this prefix: a
  # case of theirs that skips itself all the same means a hand-off broke.
  # Wine's own limits are the one exception.
  if [ -n "${VELTRA_WINDOWS_TEST_SERVICE:-}" ]; then
    python3 "$top/scripts/check-skips.py" "$build/Testing/Temporary/LastTest.log" \
      --suite windows_client_tests --suite windows_updater_tests --suite windows_savedatamanager_tests \
      --allow "Wine keeps no access lists" || rc=1
  fi
  return $rc
}

# DDE talks through hidden windows, which Wine creates only with a display:
# the suites run on a virtual one (the toolchain file makes Wine the tests'
# emulator).
run_suites() {
  start_reference_service
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --suites-on-display "$@"
  stop_reference_service
  timing "suites passed"
}

if [ "${1:-}" = "--suites-on-display" ]; then
  shift
  suites_on_display "$@"
  exit
fi

"$top"/scripts/setup.sh
build_windows_programs
if [ -z "${VELTRA_SERVICE_BIN:-}" ]; then
  VELTRA_SERVICE_BIN=$(native_program veltra-service "$host/bin/veltra-service")
fi
export VELTRA_SERVICE_BIN
native_ini_exchange=$(native_program ini_exchange "$host/bin/ini_exchange")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}

# Only this prefix's server and our own service are stopped, whatever happens.
trap 'veltra_wineserver -k >/dev/null 2>&1 || true; stop_reference_service' EXIT
veltra_wine_prefix "$build/wineprefix"
timing "Wine prefix ready"

# 1. The suites.
run_suites "$@"

# 2. "config.ini" between the platforms, both ways.
bash "$top/scripts/windows/ini-exchange.sh" "$build" "$(veltra_wine_program)" "$native_ini_exchange"
timing "config.ini exchange passed"

# 3. The programs as a player sees them, with screenshots.
bash "$top/tests/windows/player-view.sh" "$build"
timing "player's view passed"
