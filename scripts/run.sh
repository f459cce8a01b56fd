#!/usr/bin/env bash
# The main job: builds the programs and opens the launcher.
# --headless runs it under Xvfb and saves screenshots in build/run/shots.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTRA_RUN_BUILD_DIR:-$top/build/run}
"$top"/scripts/setup.sh
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_BUILD_TESTS=OFF -DVELTRA_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)"
exec "$build"/bin/launcher
