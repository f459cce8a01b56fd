#!/usr/bin/env bash
# Data patches beside the zstd program: the size of each file's delta against
# `zstd --patch-from=OLD NEW -19 --long=31`, and the time and peak memory of
# building every new file against `zstd -d --long=31 --memory=2048MB
# --patch-from` over the same files (one zstd process a file, one process of
# ours for all of them).
#
#   bench/updater/delta.sh BUILD [MIB] [RUNS]
#
# BUILD is a build folder with bin/veltra-service and bench/updater_datapatch_apply
# (an optimised one). The release is made once in $VELTRA_BENCH_DIR (default
# /tmp/veltra-delta-bench-<MIB>) by a fixed pseudo-random script: MIB (default
# 512) of files from 64 KiB to 256 MiB, each changed by insertions and
# deletions of 64 KiB runs over 1-5 % of it, 3 renamed, 5 new, 2 removed.
set -euo pipefail
build=$(realpath "${1:?usage: delta.sh BUILD [MIB] [RUNS]}")
mib=${2:-512}
runs=${3:-3}
folder=${VELTRA_BENCH_DIR:-/tmp/veltra-delta-bench-$mib}

make_versions() {
  [ -f "$folder/.made" ] && return 0
  rm -rf "$folder" && mkdir -p "$folder"
  python3 - "$folder" "$mib" <<'PY'
import os, random, sys
root, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(4242)
run = 64 << 10
def noise(n):
    return rng.randbytes(n)
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
sizes, total = [], mib << 20
while sum(sizes) < total:
    sizes.append(min(256 << 20, int(2 ** rng.uniform(16, 28))))
files = {"data/f%03d.bin" % i: noise(s) for i, s in enumerate(sizes)}
old = dict(files)
old["game/game.exe"] = noise(1 << 20)
new = {}
for path, data in old.items():
    data = bytearray(data)
    share = rng.uniform(0.01, 0.05)
    for _ in range(max(1, int(len(data) * share / run / 2))):
        at = rng.randrange(0, max(1, len(data) - run))
        if rng.random() < 0.5:
            data[at:at] = noise(run)
        else:
            del data[at:at + run]
    new[path] = bytes(data)
paths = sorted(p for p in new if p.startswith("data/"))
for path in paths[:3]:
    new["moved/" + os.path.basename(path)] = new.pop(path)
for path in paths[3:5]:
    del new[path]
for i in range(5):
    new["data/new%d.bin" % i] = noise(rng.randrange(64 << 10, 8 << 20))
for path, data in old.items():
    write(os.path.join(root, "old", path), data)
for path, data in new.items():
    write(os.path.join(root, "new", path), data)
PY
  "$build/bin/veltra-service" make-release --from "$folder/old" --to "$folder/new" --version 2 \
    --out "$folder/release" >"$folder/make-release.log"
  touch "$folder/.made"
}

# The head of the data patch: "kind newsize newsha oldsize oldsha offset length path[\told]" lines.
patch_file() { ls "$folder"/release/*.datapatch; }
entries() { sed -n '/^delta /p;/^whole /p;/^end$/q' "$(patch_file)"; }

compare_sizes() {
  local kind size sha osize osha offset length rest path old ours theirs worst=0
  echo "file                         ours (bytes)  zstd -19 --long=31  ratio"
  while IFS=' ' read -r kind size sha osize osha offset length rest; do
    [ "$kind" = delta ] || continue
    path=${rest%%$'\t'*}; old=${rest#*$'\t'}; [ "$old" = "$rest" ] && old=$path
    ours=$length
    theirs=$(zstd -q -19 --long=31 --patch-from="$folder/old/$old" -c "$folder/new/$path" | wc -c)
    printf '%-28s %13s %19s  %.3f\n' "$path" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
  done < <(entries)
}

make_zstd_deltas() {
  mkdir -p "$folder/zstd"
  local kind size sha osize osha offset length rest path old
  : >"$folder/zstd/list"
  while IFS=' ' read -r kind size sha osize osha offset length rest; do
    [ "$kind" = delta ] || continue
    path=${rest%%$'\t'*}; old=${rest#*$'\t'}; [ "$old" = "$rest" ] && old=$path
    zstd -q -f -19 --long=31 --patch-from="$folder/old/$old" "$folder/new/$path" \
      -o "$folder/zstd/$(echo "$path" | tr / _).zst"
    echo "$folder/old/$old $folder/zstd/$(echo "$path" | tr / _).zst" >>"$folder/zstd/list"
  done < <(entries)
}

apply_ours() { rm -rf "$folder/out"; "$build/bench/updater_datapatch_apply" "$(patch_file)" "$folder/old" "$folder/out" deltas; }
apply_zstd() {
  rm -rf "$folder/out-zstd" && mkdir -p "$folder/out-zstd"
  while read -r old delta; do
    zstd -q -d -f --long=31 --memory=2048MB --patch-from="$old" "$delta" -o "$folder/out-zstd/$(basename "$delta" .zst)"
  done <"$folder/zstd/list"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
timed() { /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -n1; }

make_versions
compare_sizes
make_zstd_deltas
apply_ours; apply_zstd
ours_times="" zstd_times="" ours_peak=0
for ((run = 0; run < runs; run++)); do
  read -r seconds peak < <(timed bash -c "$(declare -f apply_ours); folder='$folder' build='$build'; $(declare -f patch_file); apply_ours")
  ours_times+="$seconds " ; [ "$peak" -gt "$ours_peak" ] && ours_peak=$peak
  read -r seconds peak < <(timed bash -c "$(declare -f apply_zstd); folder='$folder'; apply_zstd")
  zstd_times+="$seconds "
done
ours=$(printf '%s\n' $ours_times | median); theirs=$(printf '%s\n' $zstd_times | median)
printf 'apply, every delta: ours %.2f s, zstd %.2f s (%.2fx), our peak memory %d MiB\n' \
  "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)" $((ours_peak / 1024))
