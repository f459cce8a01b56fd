#!/usr/bin/env bash
# The patch download beside the stages it is made of, each alone, on a 1 GiB
# patch over loopback from the reference service:
#   curl     `curl -o /dev/null` of the patch (receiving)
#   md5sum   the MD5 of the patch file
#   b2sum    its BLAKE2b-512 digest (the signature's digest)
#   dd       writing 1 GiB in 1 MiB blocks
#   updater  the updater's download (FileDownLoadThread in a small driver):
#            resume on, signature checked, so the BLAKE2b digest runs on
#            its own thread beside the MD5 and the write
# Each runs RUNS times (median), after `sync` and a short settle. The limit
# is max(the slowest stage alone, the stages' CPU time / 2 cores): a
# download that overlaps its stages perfectly on two cores takes that long.
# Printed: each median, the limit, the updater's ratio (limit / its time;
# target >= 0.9) and its peak memory (target < 64 MiB), and the load.
#
#   bench/updater/download_bench.sh BUILD_DIR [SIZE] [RUNS]   (SIZE for truncate, default 1G; RUNS 5)
# Use a Release build without sanitizers, on a machine with a load below 1.5.
set -euo pipefail
build=$(cd "$1" && pwd) size=${2:-1G} runs=${3:-5}
. "$(dirname "$0")/../../scripts/service-ports.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/veltra-download-bench-XXXXXX")
cleanup() {
  [[ -n ${service_pid:-} ]] && kill "$service_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
load=$(cut -d' ' -f1 /proc/loadavg)
if awk -v l="$load" 'BEGIN{exit !(l >= 1.5)}'; then
  echo "warning: load average $load (>= 1.5): other work distorts the figures" >&2
fi
mkdir -p "$work/patches" "$work/out"
# A sparse file: no disk space, the server reads zeros.
truncate -s "$size" "$work/patches/big.exe"
bytes=$(stat -c %s "$work/patches/big.exe")
md5=$(md5sum "$work/patches/big.exe" | cut -d' ' -f1)
from=$(printf '%032d' 0)
minisign -G -W -f -p "$work/key.pub" -s "$work/key.key" >/dev/null
minisign -S -s "$work/key.key" -m "$work/patches/big.exe" \
  -t "veltra-patch version=9 from=$from size=$bytes" >/dev/null

"$build/bin/veltra-service" init --db "$work/db" >/dev/null
"$build/bin/veltra-service" serve --no-statements --db "$work/db" --http 127.0.0.1:0 --patch-dir "$work/patches" \
  --port-file "$work/ports" 2>"$work/service.log" &
service_pid=$!
service_wait_ports "$work/ports" "$service_pid" 10 || { cat "$work/service.log" >&2; exit 1; }
url="http://127.0.0.1:$(service_port "$work/ports" http)/patches/files/big.exe"

# measure NAME COMMAND...: one run; appends "wall cpu peakKiB" to NAME.runs.
measure() {
  local name=$1; shift
  sync; sleep 2
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" \
    || { echo "$name failed:"; cat "$work/err" "$work/time"; exit 1; }
  tail -1 "$work/time" | awk '{printf "%s %.3f %s\n", $1, $2 + $3, $4}' >>"$work/$name.runs"
  rm -f "$work/out/"*
}
for _ in $(seq "$runs"); do
  measure curl curl -s -o /dev/null "$url"
  measure md5sum md5sum "$work/patches/big.exe"
  measure b2sum b2sum "$work/patches/big.exe"
  measure dd dd if=/dev/zero of="$work/out/dd.bin" bs=1M count=$((bytes / 1048576))
  measure updater "$build/bench/updater_download_driver" "$url" "$work/out" "$md5" "$work/key.pub" 9 "$from"
done

median() { # NAME COLUMN
  sort -n -k"$2" "$work/$1.runs" | awk -v c="$2" '{v[NR]=$c} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'
}
printf '%-8s %9s %9s %10s %10s\n' stage 'wall s' 'cpu s' 'MiB/s' 'peak MiB'
for name in curl md5sum b2sum dd updater; do
  wall=$(median "$name" 1) cpu=$(median "$name" 2) peak=$(median "$name" 3)
  printf '%-8s %9.3f %9.3f %10.1f %10.1f\n' "$name" "$wall" "$cpu" \
    "$(awk -v b="$bytes" -v s="$wall" 'BEGIN{print b/1048576/s}')" "$(awk -v k="$peak" 'BEGIN{print k/1024}')"
done
slowest=0 cpu=0
for name in curl md5sum b2sum dd; do
  slowest=$(awk -v a="$slowest" -v b="$(median "$name" 1)" 'BEGIN{print (b > a) ? b : a}')
  cpu=$(awk -v a="$cpu" -v b="$(median "$name" 2)" 'BEGIN{print a + b}')
done
awk -v s="$slowest" -v c="$cpu" -v u="$(median updater 1)" -v m="$(median updater 3)" -v l="$load" -v r="$runs" \
  'BEGIN{limit = (s > c/2) ? s : c/2;
         printf "limit %.3f s (slowest stage %.3f s, stages CPU %.3f s / 2 cores); updater %.3f s, ratio %.2f (target >= 0.90); updater peak %.1f MiB (target < 64); medians of %d runs; load at start %s\n",
                limit, s, c, u, limit/u, m/1024, r, l}'
