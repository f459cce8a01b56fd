#!/bin/sh
# Packs and restores a save folder of 200 files and 20 MiB (half compressible
# text, half random bytes) with `veltractl save pack/restore` and, side by side
# on the same folder, with Info-ZIP's `zip -r` and `unzip`.
#
#   bench/savedata/run.sh [VELTRACTL] [RUNS]
#
# VELTRACTL defaults to build/savedata-release/bin/veltractl; make it with
#   cmake -S . -B build/savedata-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
#         -DVELTRA_SANITIZE=OFF -DVELTRA_BUILD_TESTS=OFF -DVELTRA_BUILD_BENCH=OFF
#   cmake --build build/savedata-release --target veltractl
# Each step runs RUNS times (default 5); the best and the median are shown.
set -eu

here=$(cd "$(dirname "$0")/../.." && pwd)
veltractl=${1:-$here/build/savedata-release/bin/veltractl}
runs=${2:-5}
[ -x "$veltractl" ] || { echo "no veltractl at $veltractl (see the comment at the top)" >&2; exit 2; }
command -v zip >/dev/null && command -v unzip >/dev/null || { echo "needs zip and unzip" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/veltra-save-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# A private registry root, so the save numbers never touch the user's own.
export VELTRA_REGISTRY_HKCU="$work/registry" XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"

# --- the save folder: 10 folders, 120 text files (10 MiB), 80 random (10 MiB)
save="$work/save"
i=0
while [ $i -lt 200 ]; do
    dir="$save/スロット$((i % 10))"
    mkdir -p "$dir"
    if [ $i -lt 120 ]; then
        # Decimal dumps of random numbers: text that deflate roughly halves.
        od -An -tu2 -v -N 43690 /dev/urandom | head -c 87381 > "$dir/記録$i.txt"
    else
        head -c 131072 /dev/urandom > "$dir/data$i.bin"
    fi
    i=$((i + 1))
done
echo "save folder: $(find "$save" -type f | wc -l) files, $(du -sb "$save" | cut -f1) bytes"

# The eight save numbers, set by restoring a package that holds them and an
# archive without entries (which leaves every folder alone).
numbers="$work/numbers.pkg"
printf '\202\244data\266PK\005\006' > "$numbers"
head -c 18 /dev/zero >> "$numbers"
printf '\247reg_key\2570,0,0,0,0,0,0,0' >> "$numbers"
"$veltractl" save restore "$numbers" "$work/unused"

now() { date +%s.%N; }

# Runs "$@" RUNS times after running $prepare untimed each time; prints
# "best median" in seconds.
measure() {
    prepare=$1; shift
    times=""
    n=0
    while [ $n -lt "$runs" ]; do
        eval "$prepare"
        start=$(now)
        "$@" >/dev/null
        end=$(now)
        times="$times $(echo "$start $end" | awk '{ printf "%.4f", $2 - $1 }')"
        n=$((n + 1))
    done
    echo $times | tr ' ' '\n' | sort -n | awk '{ t[NR] = $1 } END { printf "%.3f %.3f\n", t[1], t[int((NR + 1) / 2)] }'
}

pkg="$work/save.pkg"
zipfile="$work/save.zip"
pack=$(measure "rm -f '$pkg'" "$veltractl" save pack "$save" "$pkg")
zip=$(measure "rm -f '$zipfile'" sh -c "cd '$save' && zip -q -r '$zipfile' ." )
restore=$(measure "rm -rf '$work/out1'" "$veltractl" save restore "$pkg" "$work/out1")
unzip=$(measure "rm -rf '$work/out2'" unzip -q "$zipfile" -d "$work/out2")

diff -r "$save" "$work/out1" >/dev/null || { echo "restored folder differs from the original" >&2; exit 1; }
diff -r "$save" "$work/out2" >/dev/null || { echo "unzipped folder differs from the original" >&2; exit 1; }

ratio() { echo "$1 $2" | awk '{ printf "%.2f", $1 / $2 }'; }
echo "package $(stat -c %s "$pkg") bytes, zip $(stat -c %s "$zipfile") bytes; $runs runs each, seconds best/median"
printf '%-28s %s\n' "veltractl save pack" "$pack" "zip -r" "$zip" \
    "veltractl save restore" "$restore" "unzip" "$unzip"
echo "pack/zip (best): $(ratio "${pack% *}" "${zip% *}")   restore/unzip (best): $(ratio "${restore% *}" "${unzip% *}")"
