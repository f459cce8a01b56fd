#!/usr/bin/env bash
# 1 GiB patch over loopback from the reference service: the updater's
# download (FileDownLoadThread in a small driver, streaming to disk with the
# digest computed on the way), the same with the patch's minisign signature
# checked (its BLAKE2b-512 digest beside the MD5), and `curl -o` of the same
# file from the same server, three rounds each, with peak memory from
# /usr/bin/time -v.
#
#   bench/updater/download_bench.sh BUILD_DIR [SIZE]     (SIZE for truncate, default 1G)
# Use a Release build without sanitizers for figures.
set -euo pipefail
build=$(cd "$1" && pwd) size=${2:-1G}
. "$(dirname "$0")/../../scripts/service-ports.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/veltra-download-bench-XXXXXX")
cleanup() {
  [[ -n ${service_pid:-} ]] && kill "$service_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/patches" "$work/out"
# A sparse file: no disk space, the server reads zeros.
truncate -s "$size" "$work/patches/big.exe"
md5=$(md5sum "$work/patches/big.exe" | cut -d' ' -f1)
from=$(printf '%032d' 0)
minisign -G -W -f -p "$work/key.pub" -s "$work/key.key" >/dev/null
minisign -S -s "$work/key.key" -m "$work/patches/big.exe" \
  -t "veltra-patch version=9 from=$from size=$(stat -c %s "$work/patches/big.exe")" >/dev/null

"$build/bin/veltra-service" init --db "$work/db" >/dev/null
"$build/bin/veltra-service" serve --db "$work/db" --http 127.0.0.1:0 --patch-dir "$work/patches" \
  --port-file "$work/ports" 2>"$work/service.log" &
service_pid=$!
service_wait_ports "$work/ports" "$service_pid" 10 || { cat "$work/service.log" >&2; exit 1; }
url="http://127.0.0.1:$(service_port "$work/ports" http)/patches/files/big.exe"

measure() { # name command...
  local name=$1; shift
  /usr/bin/time -v -o "$work/time" "$@" >"$work/out.txt"
  local seconds rss
  seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" | awk -F: '{print ($1*60)+$2}')
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  printf '%-8s %7.3f s  %8.1f MiB/s  peak RSS %6.1f MiB\n' "$name" "$seconds" \
    "$(awk -v b="$(stat -c %s "$work/patches/big.exe")" -v s="$seconds" 'BEGIN{print b/1048576/s}')" \
    "$(awk -v k="$rss" 'BEGIN{print k/1024}')"
  echo "$seconds" >>"$work/$name.times"
  rm -f "$work/out/"*
}
for round in 1 2 3; do
  measure updater "$build/bench/updater_download_driver" "$url" "$work/out" "$md5"
  measure signed "$build/bench/updater_download_driver" "$url" "$work/out" "$md5" "$work/key.pub" 9 "$from"
  measure curl curl -s -o "$work/out/big.exe" "$url"
done
best() { sort -n "$work/$1.times" | head -1; }
awk -v u="$(best updater)" -v s="$(best signed)" -v c="$(best curl)" 'BEGIN{printf "best of 3: updater %.3f s, signed %.3f s (%.2fx), curl %.3f s, throughput ratio updater/curl %.2f\n", u, s, s/u, c, c/u}'
