#!/usr/bin/env bash
# Fuzzes every parser of outside bytes with libFuzzer (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) for SECONDS each (default 60):
#
#   scripts/fuzz.sh [SECONDS] [TARGET ...]      # targets: see tests/fuzz/CMakeLists.txt
#
# Builds build/fuzz (only the fuzz targets), makes the starting inputs with
# the system's own writers (build/fuzz/corpus-start), replays the saved
# regressions (tests/fuzz/regressions/<target>/) and keeps what each run
# learns in build/fuzz/corpus/<target>. A crash leaves its input in
# build/fuzz/findings/<target>/ and fails the command: once mended, copy the
# input into tests/fuzz/regressions/<target>/ so every later run replays it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTRA_FUZZ_BUILD_DIR:-$top/build/fuzz}
seconds=${1:-60}
shift || true

"$top"/scripts/setup.sh
export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_FUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target veltra_fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/fuzz/fuzz_*; do
    targets+=("$(basename "$program" | sed 's/^fuzz_//')")
  done
fi

# Made again whenever the writers changed (two runs at once share them).
if [ "$build/fuzz/veltra_fuzz_corpus" -nt "$build/corpus-start/.made" ]; then
  rm -rf "$build/corpus-start.new"
  "$build"/fuzz/veltra_fuzz_corpus "$build/corpus-start.new"
  touch "$build/corpus-start.new/.made"
  rm -rf "$build/corpus-start"
  mv "$build/corpus-start.new" "$build/corpus-start"
fi

# The targets that write files (registry values, save folders) flush them to
# disk as the product does: in memory that costs nothing.
if [ -z "${VELTRA_FUZZ_TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  VELTRA_FUZZ_TMPDIR=/dev/shm
fi
export TMPDIR=${VELTRA_FUZZ_TMPDIR:-${TMPDIR:-/tmp}}
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
printf '%-16s %12s %8s %s\n' target executions corpus result
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target findings=$build/findings/$target
  regressions=$top/tests/fuzz/regressions/$target
  mkdir -p "$corpus" "$findings" "$build/corpus-start/$target" "$build/logs"
  log=$build/logs/$target.log
  inputs=("$corpus" "$build/corpus-start/$target")
  [ -d "$regressions" ] && inputs+=("$regressions")
  # -timeout: one input running this long counts as a finding (a hang).
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$findings/" "${inputs[@]}" >"$log" 2>&1; then
    result=ok
  else
    result="FINDING (see $log and $findings)"
    failed+=("$target")
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-16s %12s %8s %s\n' "$target" "${executions:-?}" "$(ls "$corpus" | wc -l)" "$result"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
