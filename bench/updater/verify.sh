#!/usr/bin/env bash
# The verify of an installation against its manifest beside what the machine
# can do at best: reading every file (`cat`) and digesting them on every core
# (`sha256sum` under `xargs -P`). Files stay in the page cache (each command
# runs once before it is timed).
#
#   bench/updater/verify.sh VELTRACTL [GIB] [RUNS]
#
# GIB (default 1) of files in 2,000 files from 1 KiB to 256 MiB, made once in
# $VELTRA_BENCH_DIR (default /tmp/veltra-verify-bench-<GIB>); the runs of the
# three commands are taken in turns and each command's median is printed,
# with the verify's ratio to the better of the two others.
set -euo pipefail
veltractl=$(realpath "${1:?usage: verify.sh VELTRACTL [GIB] [RUNS]}")
gib=${2:-1}
runs=${3:-5}
folder=${VELTRA_BENCH_DIR:-/tmp/veltra-verify-bench-$gib}
cores=$(nproc)

make_installation() {
  [ -f "$folder/.made" ] && return 0
  rm -rf "$folder"
  mkdir -p "$folder/install/game"
  printf 'the game' >"$folder/install/game/game.exe"
  python3 - "$folder/install" "$gib" <<'PY'
import math, os, random, sys
root, gib = sys.argv[1], int(sys.argv[2])
total, count = gib << 30, 2000
rng = random.Random(20270104)
# Sizes spread evenly on a log scale from 1 KiB to 256 MiB, then scaled so
# that they add up to the total (the largest kept at 256 MiB at most).
sizes = [int(math.exp(rng.uniform(math.log(1 << 10), math.log(256 << 20)))) for _ in range(count)]
scale = total / sum(sizes)
sizes = [max(1 << 10, min(256 << 20, int(s * scale))) for s in sizes]
block = os.urandom(1 << 20)
for index, size in enumerate(sizes):
    folder = os.path.join(root, "data", "%02d" % (index % 40))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%04d.bin" % index), "wb") as out:
        left = size
        while left:
            piece = block[: min(left, len(block))]
            out.write(piece)
            left -= len(piece)
PY
  "$veltractl" install manifest "$folder/install" --version 1.0 >"$folder/manifest"
  find "$folder/install" -type f >"$folder/files"
  touch "$folder/.made"
}

# The median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

seconds_of() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

run_verify() { "$veltractl" install verify "$folder/install" "$folder/manifest"; }
run_cat() { xargs -a "$folder/files" cat; }
run_digests() { xargs -a "$folder/files" -P "$cores" -n 16 sha256sum; }

make_installation
bytes=$(du -sb "$folder/install" | cut -f1)
run_verify >/dev/null; run_cat >/dev/null; run_digests >/dev/null
declare -A times=([verify]="" [cat]="" [digests]="")
for ((run = 0; run < runs; run++)); do
  for what in verify cat digests; do
    times[$what]+="$(seconds_of "run_$what") "
  done
done
printf '%s bytes in %s files, %s cores, %s runs each (medians)\n' "$bytes" "$(wc -l <"$folder/files")" "$cores" "$runs"
for what in verify cat digests; do
  m=$(printf '%s\n' ${times[$what]} | median)
  declare "median_$what=$m"
  printf '  %-8s %8.3f s  %8.1f MiB/s\n' "$what" "$m" "$(echo "$bytes / $m / 1048576" | bc -l)"
done
best=$(echo "if ($median_cat > $median_digests) $median_cat else $median_digests" | bc -l)
printf '  verify rate / min(cat, digests on every core): %.2f\n' "$(echo "$best / $median_verify" | bc -l)"
