#!/usr/bin/env bash
# The Windows programs as a player sees them, under Wine on a virtual screen,
# with a screenshot of each stage in <build>/player-view/:
#   01-installation-error  launcher.exe outside an installation: the box, OK ends it
#   02-signin-dialog       inside the demo installation: the sign-in dialog, filled in
#   03-main-signed-in      signed in over HTTPS (test CA in Doc/cacert.pem); the
#                          notice pane shows the installed notice as text (the web
#                          view has no MSHTML engine and shows no page)
#   04-newer-version       installed 1.0, the service offers 1.1 and 1.2
#   05-updater-running     updater.exe runs both stand-in patches
#   06-after-update        updater.exe started launcher.exe again; Version is 1.2
#
#   tests/windows/player-view.sh BUILD_DIR
# Needs the native reference service program in $VELTRA_SERVICE_BIN.
set -euo pipefail
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
bin=$build/bin
shots=$build/player-view
service=${VELTRA_SERVICE_BIN:?the native veltra-service program}
export PATH="$PATH:/usr/lib/wine"
# shellcheck source=../../scripts/windows/wineenv.sh
source "$top/scripts/windows/wineenv.sh"
. "$top/scripts/service-ports.sh"
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
# The programs find their installation from their own folder.
unset VELTRA_INSTALL_DIR

rm -rf "$shots" && mkdir -p "$shots"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  veltra_wineserver -k >/dev/null 2>&1 || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
fail() {
  echo "player-view: $*" >&2
  import -window root "$shots/failed.png" 2>/dev/null && echo "player-view: screen in $shots/failed.png" >&2
  exit 1
}
say() { printf 'player-view: %s\n' "$*"; }

display=:$((200 + RANDOM % 300))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 1 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
veltra_wine_fonts || fail "the prefix's font settings could not be applied"

# Prints the id of the first visible window whose title matches.
wait_window() {
  local pattern=$1 seconds=${2:-60} id
  for _ in $(seq 1 $((seconds * 5))); do
    id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  fail "no window '$pattern' within ${seconds}s"
}
shot() {
  sleep "${2:-1}"
  import -window root "$shots/$1.png"
  say "screenshot $shots/$1.png"
}
# Waits for a process to end; fails after the time given.
wait_gone() {
  local pid=$1 seconds=${2:-30}
  for _ in $(seq 1 $((seconds * 5))); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.2
  done
  fail "process $pid still running after ${seconds}s"
}
# Wine never offers its HTML engine: MSHTML is disabled.
no_wine_engine_offer() {
  ! xdotool search --onlyvisible --name 'Gecko' >/dev/null 2>&1 || fail "Wine offered to install Gecko"
}
ctl() { veltra_wine "$bin/veltractl.exe" "$@"; }
# Presses Return in a window as a player does: the window is activated and
# the key goes through the X server (press and release). A key sent to the
# window alone (XSendEvent) is lost with the window it closes: its release
# never arrives, and Wine's server, which outlives the program, then feeds a
# held Return to the next program's windows (the launcher of the next stage
# answered its own progress display and stop question with it).
press_return() {
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" 2>/dev/null || true
  xdotool key Return
}
# Waits until the top of the main window's notice pane (right of the 300
# pixel side picture) holds more than one colour: text, not a blank page.
wait_notice_text() {
  local window=$1 seconds=$2 x y spread
  for _ in $(seq 1 "$seconds"); do
    eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null | grep -E '^[XY]=')"
    x=${X:-0} y=${Y:-0}
    spread=$(import -window root -crop "480x60+$((x + 320))+$((y + 5))" -colorspace gray \
      -format '%[fx:standard_deviation*1000]' info: 2>/dev/null || echo 0)
    [ "${spread%.*}" -gt 20 ] 2>/dev/null && return 0
    sleep 1
  done
  fail "the notice pane shows no text after ${seconds}s"
}

# --- 1. Outside an installation: the installation-error box; OK ends it.
outside=$build/player-outside
rm -rf "$outside" && mkdir -p "$outside"
cp "$bin/launcher.exe" "$outside/"
(cd "$outside" && exec "$wine" launcher.exe) &
launcher=$!
pids+=("$launcher")
box=$(wait_window '^正常にゲームがインストールされていません$' 90)
shot 01-installation-error
press_return "$box"
wait_gone "$launcher" 30
say "the installation-error box ended launcher.exe"

# --- The reference service on loopback, with the demo account.
svc=$build/player-service
rm -rf "$svc" && mkdir -p "$svc"
export VELTRA_DEMO_PASSWORD=player-view-pass
"$top/scripts/service-demo.sh" --folder "$svc" --bin "$(dirname "$service")" \
  --http 127.0.0.1:0 --https 127.0.0.1:0 >"$svc/service.log" 2>&1 &
pids+=($!)
service_wait_ports "$svc/ports" "${pids[-1]}" 30 || { cat "$svc/service.log" >&2; fail "the service did not start"; }
export VELTRA_SERVICE_HOST=localhost
VELTRA_SERVICE_HTTP_PORT=$(service_port "$svc/ports" http)
VELTRA_SERVICE_HTTPS_PORT=$(service_port "$svc/ports" https)
export VELTRA_SERVICE_HTTP_PORT VELTRA_SERVICE_HTTPS_PORT

# --- The demo installation, as the game's installer leaves it.
install=$build/player-install
rm -rf "$install" && mkdir -p "$install/Doc" "$install/game"
cp "$bin/launcher.exe" "$bin/updater.exe" "$install/"
cp "$bin/game.exe" "$install/game/game.exe"
cp "$svc/ca.pem" "$install/Doc/cacert.pem"
cp "$top/resources/notice.html" "$install/Doc/notice.html"
# The update key the build's dist/ trusts; its secret half signs the patches.
updatekey=$build/update-key/update-key
cp "$updatekey.pub" "$install/Doc/update-keys.pub"
ctl machine set Version 1.0.0 >/dev/null
ctl machine set AppKey "$(cat "$svc/app.key")" >/dev/null
"$service" set-current --db "$svc/service.db" --md5 "$(md5sum "$install/game/game.exe" | cut -d' ' -f1)"

# --- 2. Sign in over HTTPS; the signed-in main window.
(cd "$install" && exec "$wine" launcher.exe) &
launcher=$!
pids+=("$launcher")
dialog=$(wait_window '^サインイン$' 120)
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
sleep 1
xdotool type --delay 40 demo@example.com
xdotool key Tab
xdotool type --delay 40 "$VELTRA_DEMO_PASSWORD"
shot 02-signin-dialog
xdotool key Return
main=$(wait_window 'でサインイン' 120)
# Without an engine the web view finishes no load: after the notice page's
# wait (10 s) and the local notice's (5 s) the pane shows the local notice
# as text.
wait_notice_text "$main" 60
shot 03-main-signed-in 1
no_wine_engine_offer
kill "$launcher" 2>/dev/null || true
wait_gone "$launcher" 30
veltra_wineserver -k >/dev/null 2>&1 || true

# --- 3. The update chain 1.0 -> 1.1 -> 1.2; the updater starts the launcher again.
patches=$svc/patches
work=$build/player-patchwork
rm -rf "$work" && mkdir -p "$patches" "$work"
cp "$install/game/game.exe" "$work/game.exe"
from=$(md5sum "$work/game.exe" | cut -d' ' -f1)
base="http://127.0.0.1:$VELTRA_SERVICE_HTTP_PORT/patches/files"
for version in 1.1 1.2; do
  cp "$bin/veltra_patch_change.exe" "$patches/patch-$version.exe"
  (cd "$work" && "$wine" "$patches/patch-$version.exe" >/dev/null)
  minisign -S -s "$updatekey.key" -m "$patches/patch-$version.exe" \
    -t "veltra-patch version=$version from=$from" >/dev/null
  "$service" publish-patch --db "$svc/service.db" --from-md5 "$from" \
    --patch-file "$patches/patch-$version.exe" --version "$version" --url "$base/patch-$version.exe" \
    --signature "$patches/patch-$version.exe.minisig" --key-file "$updatekey.pub" >/dev/null
  from=$(md5sum "$work/game.exe" | cut -d' ' -f1)
done
"$service" set-current --db "$svc/service.db" --md5 "$from" >/dev/null
ctl machine set Version 1.0 >/dev/null
export VELTRA_UPDATER_CLOSE_WHEN_DONE=3000

(cd "$install" && exec "$wine" launcher.exe) &
launcher=$!
pids+=("$launcher")
box=$(wait_window '^新しいバージョンが見つかりました$' 120)
shot 04-newer-version
press_return "$box"
wait_window 'のアップデート$' 120 >/dev/null
shot 05-updater-running 2
wait_window '^サインイン$' 180 >/dev/null
shot 06-after-update 2
version=$(ctl machine get Version | tr -d '\r')
[ "$version" = 1.2 ] || fail "installed version after the update is '$version', not 1.2"
[ "$(md5sum "$install/game/game.exe" | cut -d' ' -f1)" = "$from" ] || fail "game.exe is not the 1.2 one"
say "updated to $version; game.exe has the digest of 1.2"
