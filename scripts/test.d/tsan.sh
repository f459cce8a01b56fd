#!/usr/bin/env bash
# The suites that open no window, built with ThreadSanitizer (build/tsan) and
# run once: platform, documents and store, the service client (loopback stubs
# and the reference service), save data, the game link without windows and
# the updater's download worker. Any race report fails the step. Reports from
# inside libraries we do not build are listed, with the reason, in
# tests/tsan/suppressions.txt; nothing of our own code is suppressed.
# Budget: 6 minutes (its own build of the suites, then one run).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELTRA_TSAN_BUILD_DIR:-$top/build/tsan}
suites=(platform_tests platform_socket_tests platform_process_tests documents_tests store_tests
        client_transport_tests client_worker_tests client_service_tests
        savedata_tests veltractl_save_tests savedata_request_tests gamelink_tests download_worker_tests)

export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1
# -O1 -g1: line tables are all the reports need, and the build stays small.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DVELTRA_TSAN=ON -DVELTRA_BUILD_BENCH=OFF >/dev/null
# The suites and the programs they start.
cmake --build "$build" -j"$(nproc)" --target "${suites[@]}" veltra-service veltra_game veltractl

# halt_on_error: the first report ends the test that caused it, so the test
# fails with the report in its output.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$top/tests/tsan/suppressions.txt"
unset ASAN_OPTIONS
# Only the suites above were built: the tests of every other program are
# "_NOT_BUILT" placeholders here, and the "config.ini" exchange needs a tool
# this build leaves out.
# setarch -R: ThreadSanitizer cannot map its shadow memory on kernels that
# randomise addresses with more bits than it expects.
setarch "$(uname -m)" -R ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -E '_NOT_BUILT|^IniExchange[.]' "$@"
