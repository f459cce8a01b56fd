#!/usr/bin/env bash
# A save folder of 200 files and 20 MiB (half compressible text, half random
# bytes) uploaded and downloaded through the save data manager's workers
# (savedata_transfer_driver) against the reference service on loopback,
# beside Info-ZIP plus curl doing the same transfer: `zip -r` then
# `curl --data-binary` to the upload address, and `curl -o` of an archive of
# the same size then `unzip` (into an empty folder, and over the files of the
# last run as the workers' download replaces a save folder). Both sides go
# over HTTPS to the service's HTTPS listener (the workers' requests carry the
# session key). The curl side fetches a plain file; the workers' request has
# the service read the package from its database and check its digest. Wall time and peak memory from
# /usr/bin/time -v, RUNS rounds each (default 3), the median shown.
#
#   bench/savedata/transfer_bench.sh BUILD_DIR [RUNS]
#
# BUILD_DIR needs veltra-service and bench/savedata_transfer_driver; use an
# optimised build without sanitizers for figures, for example
#   cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_BUILD_BENCH=ON
#   cmake --build build/run --target veltra-service savedata_transfer_driver
# The workers run twice: with no minimum duration (the transfer itself) and
# with the product's 3000 ms (what the player waits).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/service-ports.sh"
build=$(cd "$1" && pwd) runs=${2:-3}
driver=$build/bench/savedata_transfer_driver
[ -x "$driver" ] || { echo "no $driver (see the comment at the top)" >&2; exit 2; }
for tool in zip unzip curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/veltra-transfer-bench-XXXXXX")
cleanup() {
  [[ -n ${service_pid:-} ]] && kill "$service_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# A private home: registry roots and data folders.
export VELTRA_REGISTRY_HKCU=$work/home/registry-user VELTRA_REGISTRY_HKLM=$work/home/registry-machine
export XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_STATE_HOME=$work/home/state
export VELTRA_DEMO_PASSWORD=bench-password-1

# The service with the demo account, on free loopback ports.
mkdir -p "$work/service"
"$here/scripts/service-demo.sh" --folder "$work/service" --bin "$build/bin" \
  --http 127.0.0.1:0 --https 127.0.0.1:0 >"$work/service/service.log" 2>&1 &
service_pid=$!
service_wait_ports "$work/service/ports" "$service_pid" 20 || { cat "$work/service/service.log" >&2; exit 1; }
export VELTRA_SERVICE_HOST=127.0.0.1
VELTRA_SERVICE_HTTP_PORT=$(service_port "$work/service/ports" http)
VELTRA_SERVICE_HTTPS_PORT=$(service_port "$work/service/ports" https)
export VELTRA_SERVICE_HTTP_PORT VELTRA_SERVICE_HTTPS_PORT
printf '%s\n' "$VELTRA_DEMO_PASSWORD" > "$work/password"
mkdir -p "$VELTRA_REGISTRY_HKLM"
VELTRA_REGISTRY_HKLM=$VELTRA_REGISTRY_HKLM "$build/bin/veltractl" machine set AppKey "$(cat "$work/service/app.key")"
"$build/bin/veltractl" store set LastSignInUser demo >/dev/null

# The save folder of user "demo": 10 folders, 120 text files (10 MiB), 80 random (10 MiB).
save=$("$build/bin/veltractl" userdir demo)/save
set +o pipefail # head ends od's output early
for i in $(seq 0 199); do
  dir="$save/slot$((i % 10))"
  mkdir -p "$dir"
  if [ "$i" -lt 120 ]; then
    od -An -tu2 -v -N 43690 /dev/urandom | head -c 87381 > "$dir/record$i.txt"
  else
    head -c 131072 /dev/urandom > "$dir/data$i.bin"
  fi
done
set -o pipefail
echo "save folder: $(find "$save" -type f | wc -l) files, $(du -sb "$save" | cut -f1) bytes"
# The eight save numbers: a package with them and an archive without entries.
printf '\202\244data\266PK\005\006' > "$work/numbers.pkg"
head -c 18 /dev/zero >> "$work/numbers.pkg"
printf '\247reg_key\2571,2,3,4,5,6,7,8' >> "$work/numbers.pkg"
"$build/bin/veltractl" save restore "$work/numbers.pkg" "$work/unused"
"$build/bin/veltractl" save pack "$save" "$work/package.bin"
echo "package: $(stat -c %s "$work/package.bin") bytes"

# name command...: one timed run; appends "seconds rss_kib" to $work/name.
measure() {
  local name=$1; shift
  /usr/bin/time -v -o "$work/time" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "$name failed:"; cat "$work/out.txt" "$work/err.txt" "$work/time"; exit 1; }
  local seconds rss
  seconds=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" | awk -F: '{print ($1*60)+$2}')
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  echo "$seconds $rss $(cat "$work/out.txt" | tr '\n' ' ')" >>"$work/$name"
}
median() { # file column
  sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR]=$c} END{print v[int((NR+1)/2)]}'
}

upload_url="https://127.0.0.1:$VELTRA_SERVICE_HTTPS_PORT/products/12/save_data/upload.mpac"
archive_url="https://127.0.0.1:$VELTRA_SERVICE_HTTPS_PORT/patches/files/save.zip"
cacert=$work/service/ca.pem
mkdir -p "$work/service/patches"
for _ in $(seq "$runs"); do
  measure upload0 "$driver" upload "$save" 0 "$work/service/ca.pem" "$work/password"
  measure download0 "$driver" download "$save" 0 "$work/service/ca.pem" "$work/password"
  measure upload3000 "$driver" upload "$save" 3000 "$work/service/ca.pem" "$work/password"
  measure download3000 "$driver" download "$save" 3000 "$work/service/ca.pem" "$work/password"
  # The same transfer with the well-known tools: archive and post it; then
  # fetch the archive (served as a plain file) and unpack it.
  rm -f "$work/save.zip"
  measure zip-curl-up sh -c "cd '$save' && zip -q -r '$work/save.zip' . && curl -s --cacert '$cacert' -o /dev/null --data-binary @'$work/save.zip' '$upload_url'"
  cp "$work/save.zip" "$work/service/patches/save.zip"
  # Into an empty folder, and over the last run's files as the workers'
  # download replaces an existing save folder (unzip -o replaces each file).
  rm -rf "$work/restored"
  measure curl-unzip-down sh -c "curl -sf --cacert '$cacert' -o '$work/down.zip' '$archive_url' && unzip -q -o '$work/down.zip' -d '$work/restored'"
  measure curl-unzip-over sh -c "curl -sf --cacert '$cacert' -o '$work/down.zip' '$archive_url' && unzip -q -o '$work/down.zip' -d '$work/restored'"
done
echo "zip archive: $(stat -c %s "$work/save.zip") bytes"
# The download still restored every file.
diff -r "$save" "$work/restored" >/dev/null && echo "unzip restored the same tree"

# The driver also prints the worker's own time, from its start to its
# result (column 4): the transfer without process start and sign-in; and the
# memory of the idle, signed-in driver (column 7) and the peak the transfer
# added to it (column 8). "x pkg" is a peak over the package's size.
package_kib=$(( $(stat -c %s "$work/package.bin") / 1024 ))
printf '%-16s %9s %12s %6s %9s %9s %13s %6s\n' step seconds "peak RSS MiB" "x pkg" "worker s" "idle MiB" "transfer MiB" "x pkg"
for name in upload0 download0 upload3000 download3000 zip-curl-up curl-unzip-down curl-unzip-over; do
  worker=- idle=- transfer=- transfer_ratio=-
  case $name in up*|down*)
    worker=$(median "$work/$name" 4)
    idle=$(awk -v k="$(median "$work/$name" 7)" 'BEGIN{printf "%.1f", k/1024}')
    transfer=$(awk -v k="$(median "$work/$name" 8)" 'BEGIN{printf "%.1f", k/1024}')
    transfer_ratio=$(awk -v k="$(median "$work/$name" 8)" -v p="$package_kib" 'BEGIN{printf "%.2f", k/p}') ;;
  esac
  rss=$(median "$work/$name" 2)
  printf '%-16s %9.3f %12.1f %6.2f %9s %9s %13s %6s\n' "$name" "$(median "$work/$name" 1)" \
    "$(awk -v k="$rss" 'BEGIN{print k/1024}')" "$(awk -v k="$rss" -v p="$package_kib" 'BEGIN{print k/p}')" \
    "$worker" "$idle" "$transfer" "$transfer_ratio"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
