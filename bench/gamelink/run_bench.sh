#!/usr/bin/env bash
# Game link figures from a Release build: each benchmark case in a process of
# its own under /usr/bin/time, so its peak memory (maximum resident set) is
# its own.
#   bench/gamelink/run_bench.sh [build folder]   (default build/release)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build/release}
if [ ! -x "$build/bench/gamelink_pool_bench" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target gamelink_pool_bench gamelink_poke_bench veltra_game
fi
for case in BM_SavePool BM_LoadPool BM_PoolPackOnly BM_PoolDecodeOnly BM_PlainMsgpackPack BM_PlainMsgpackUnpack; do
  /usr/bin/time -f "$case peak RSS %M KiB" "$build/bench/gamelink_pool_bench" \
    --benchmark_filter="^$case/" --benchmark_min_time=1 2>&1 | grep -E "^BM_|peak RSS"
done
"$build/bench/gamelink_poke_bench" 2>&1 | grep -E "^BM_"
