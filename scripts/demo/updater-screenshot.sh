#!/usr/bin/env bash
# A screenshot of the updater in the middle of a download, under Xvfb:
# a throw-away installation and registry, the reference service handing out
# a large sparse patch file, the real updater, and `import` of the screen.
#
#   updater-screenshot.sh BIN_DIR OUT.png [SECONDS_BEFORE_SHOT]
set -euo pipefail
[[ $# -ge 2 ]] || { sed -n 2,6p "$0" >&2; exit 2; }
bin=$(cd "$1" && pwd) out=$2 wait=${3:-6}
work=$(mktemp -d)
. "$(dirname "$0")/../service-ports.sh"
cleanup() {
  [[ -n ${updater_pid:-} ]] && kill "$updater_pid" 2>/dev/null || true
  [[ -n ${service_pid:-} ]] && kill "$service_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config
export VELTRA_REGISTRY_HKCU=$work/hkcu VELTRA_REGISTRY_HKLM=$work/hklm TMPDIR=$work/tmp
mkdir -p "$work/install/Doc" "$work/tmp" "$work/patches" "$VELTRA_REGISTRY_HKLM/software/tarnholme/veltra"
printf 'stand-in game 1.0\n' > "$work/install/game.exe"
: > "$work/install/Doc/cacert.pem"
printf 'veltra-registry-value 1\ntext\nVersion\n1.0' \
  > "$VELTRA_REGISTRY_HKLM/software/tarnholme/veltra/version.v"
truncate -s 1536M "$work/patches/big.exe"

"$bin/veltra-service" init --db "$work/service.db" >/dev/null
"$bin/veltra-service" serve --no-statements --db "$work/service.db" --http 127.0.0.1:0 \
  --patch-dir "$work/patches" --port-file "$work/ports" 2>"$work/service.log" &
service_pid=$!
service_wait_ports "$work/ports" "$service_pid" 10 || { cat "$work/service.log" >&2; exit 1; }
port=$(service_port "$work/ports" http)
"$bin/veltra-service" publish-patch --db "$work/service.db" \
  --from-md5 "$(md5sum "$work/install/game.exe" | cut -d' ' -f1)" \
  --patch-md5 0123456789abcdef0123456789abcdef --version 1.1 \
  --url "http://127.0.0.1:$port/patches/files/big.exe" --allow-unsigned --no-preflight >/dev/null
export VELTRA_SERVICE_HOST=127.0.0.1 VELTRA_SERVICE_HTTP_PORT=$port

(cd "$work/install" && VELTRA_INSTALL_DIR=$work/install exec "$bin/updater_hermetic") &
updater_pid=$!
sleep "$wait"
import -window root "$out"
echo "saved $out"
