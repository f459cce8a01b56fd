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
#   06-refused-elsewhere   dist/'s updater.exe (the players' build) started from
#                          a forged installation with every override naming the
#                          forger, without a key file there and with the
#                          forger's key: it refuses with 0x6a and asks nothing
#   07-savedata-manager    "データ管理": the manager for the signed-in demo user,
#                          the cloud empty, the backup button disabled
#   08-savedata-uploaded   the upload's success box
#   09-savedata-question   a download over saves changed since: the question
#   10-savedata-downloaded the download's success box; the files are back
#   11-savedata-backups    "バックアップから復元": the list of backups
#   12-localmove-input     "別ユーザーデータの移動": the name typed
#   13-localmove-done      the move's success box; bob's folder is demo's now
#   14-settings            "ゲーム設定": the settings dialog
#   15-key-binding         the binding page, the "↑" row's keyboard field focused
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
# The player's hand on a window's controls (tests/windows/wincontrol.cpp).
winctl() { veltra_wine "$bin/veltra_wincontrol.exe" "$@"; }
# Presses a button of a window, waiting for both to be there.
press() {
  local title=$1 label=$2 seconds=${3:-60}
  for _ in $(seq 1 $((seconds * 5))); do
    winctl click "$title" "$label" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  fail "no button '$label' in the window '$title' within ${seconds}s"
}
# Waits until a window shows a control with this text.
wait_text() {
  local title=$1 text=$2 seconds=${3:-60}
  for _ in $(seq 1 $((seconds * 5))); do
    winctl texts "$title" 2>/dev/null | tr -d '\r' | grep -qxF -- "$text" && return 0
    sleep 0.2
  done
  winctl texts "$title" >&2 || true
  fail "the window '$title' shows no '$text' within ${seconds}s"
}
unix_path() { veltra_wine winepath -u "$1" 2>/dev/null | tr -d '\r'; }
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

# --- The reference service on loopback, with the demo account; the update
# key the build's dist/ trusts certifies the key it signs its answers with.
svc=$build/player-service
rm -rf "$svc" && mkdir -p "$svc"
export VELTRA_DEMO_PASSWORD=player-view-pass
"$top/scripts/service-demo.sh" --folder "$svc" --bin "$(dirname "$service")" \
  --http 127.0.0.1:0 --https 127.0.0.1:0 --maker-key "$build/update-key/update-key" >"$svc/service.log" 2>&1 &
pids+=($!)
service_wait_ports "$svc/ports" "${pids[-1]}" 30 || { cat "$svc/service.log" >&2; fail "the service did not start"; }
export VELTRA_SERVICE_HOST=localhost
VELTRA_SERVICE_HTTP_PORT=$(service_port "$svc/ports" http)
VELTRA_SERVICE_HTTPS_PORT=$(service_port "$svc/ports" https)
export VELTRA_SERVICE_HTTP_PORT VELTRA_SERVICE_HTTPS_PORT

# --- The demo installation, as the game's installer leaves it, with the
# hermetic twins of the programs: they take the service from the settings
# above.
install=$build/player-install
rm -rf "$install" && mkdir -p "$install/Doc" "$install/game"
cp "$bin/launcher_hermetic.exe" "$install/launcher.exe"
cp "$bin/updater_hermetic.exe" "$install/updater.exe"
cp "$bin/game.exe" "$install/game/game.exe"
cp "$svc/ca.pem" "$install/Doc/cacert.pem"
cp "$top/resources/notice.html" "$install/Doc/notice.html"
# The toolkit's Japanese texts, as the build's dist/ ships them.
mkdir -p "$install/ja" && cp "$build/dist/ja/wxstd-3.2.mo" "$install/ja/"
# The update key the build's dist/ trusts; its secret half signs the patches.
updatekey=$build/update-key/update-key
cp "$updatekey.pub" "$install/Doc/update-keys.pub"
ctl machine set Version 1.0.0 >/dev/null
ctl machine set AppKey "$(cat "$svc/app.key")" >/dev/null
"$service" set-current --db "$svc/service.db" --md5 "$(md5sum "$install/game/game.exe" | cut -d' ' -f1)"

# Starts launcher.exe in the installation and signs in as the demo user;
# with a name, a screenshot of the filled-in dialog first.
start_and_sign_in() {
  local dialog
  (cd "$install" && exec "$wine" launcher.exe) &
  launcher=$!
  pids+=("$launcher")
  dialog=$(wait_window '^サインイン$' 120)
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  sleep 1
  xdotool type --delay 40 demo@example.com
  xdotool key Tab
  xdotool type --delay 40 "$VELTRA_DEMO_PASSWORD"
  [ -z "${1:-}" ] || shot "$1"
  xdotool key Return
}

# --- 2. Sign in over HTTPS; the signed-in main window.
start_and_sign_in 02-signin-dialog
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
declare -A release_from
for version in 1.1 1.2; do
  release_from[$version]=$from
  cp "$bin/veltra_patch_change.exe" "$patches/patch-$version.exe"
  (cd "$work" && "$wine" "$patches/patch-$version.exe" >/dev/null)
  minisign -S -s "$updatekey.key" -m "$patches/patch-$version.exe" \
    -t "veltra-patch version=$version from=$from" >/dev/null
  "$service" publish-patch --db "$svc/service.db" --from-md5 "$from" \
    --patch-file "$patches/patch-$version.exe" --version "$version" --url "$base/patch-$version.exe" \
    --signature "$patches/patch-$version.exe.minisig" --key-file "$updatekey.pub" \
    --percent 100 --no-preflight >/dev/null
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
# The updater made the install id and reported each patch it installed
# (sent behind the player's back: a moment may pass).
install_id=$(ctl machine get InstallId | tr -d '\r')
[[ $install_id =~ ^[0-9a-f]{32}$ ]] || fail "no install id after the update ('$install_id')"
for version in 1.1 1.2; do
  reported=
  for _ in $(seq 1 60); do
    if "$service" rollout-status --db "$svc/service.db" --from-md5 "${release_from[$version]}" \
        --version "$version" | grep -qx 'succeeded 1'; then
      reported=yes
      break
    fi
    sleep 0.5
  done
  [ -n "$reported" ] || fail "no report of $version reached the service"
done
say "the updater made install id $install_id and reported both patches"
kill "$launcher" 2>/dev/null || true
wait_gone "$launcher" 30
veltra_wineserver -k >/dev/null 2>&1 || true

# --- The players' updater.exe of dist/, in a hostile environment: its
# overrides name a forged installation (the 1.0 game, which the service
# offers a patch for) and the service, and it is started from there. It
# refuses in its window, asks the service nothing and changes nothing.
forged=$build/player-forged
rm -rf "$forged" && mkdir -p "$forged/Doc" "$forged/game"
cp "$install/Doc/cacert.pem" "$forged/Doc/cacert.pem"
cp "$bin/game.exe" "$forged/game/game.exe"
# Once without a key file there, once with the forger's own key.
minisign -G -W -f -p "$forged/forger.pub" -s "$forged/forger.key" >/dev/null
for key in none forger; do
  rm -f "$forged/Doc/update-keys.pub"
  [ "$key" = none ] || cp "$forged/forger.pub" "$forged/Doc/update-keys.pub"
  asked=$(grep -c 'next.mpac' "$svc/service.log" || true)
  [ "$asked" -gt 0 ] || fail "the service's log shows no version check of the stages before"
  (cd "$forged" && VELTRA_INSTALL_DIR=$(veltra_wine winepath -w "$forged" 2>/dev/null | tr -d '\r') \
    exec "$wine" "$build/dist/updater.exe") &
  updater=$!
  pids+=("$updater")
  wait_window 'のアップデート$' 120 >/dev/null
  wait_text 'MireholtVantorのアップデート' '更新に失敗しました。 ERROR : 0x6a' 60
  [ "$key" = forger ] || shot 06-refused-elsewhere
  wait_gone "$updater" 30
  [ "$(grep -c 'next.mpac' "$svc/service.log" || true)" = "$asked" ] || fail "the players' updater asked the service ($key)"
  [ ! -e "$forged/updates" ] && [ ! -e "$build/dist/updates" ] || fail "the players' updater made a download folder ($key)"
  [ "$(ctl machine get Version | tr -d '\r')" = 1.2 ] || fail "the players' updater changed Version ($key)"
  cmp -s "$bin/game.exe" "$forged/game/game.exe" || fail "the forged installation's game changed ($key)"
  say "dist/updater.exe refused the forged installation and asked nothing (key file: $key)"
done
veltra_wineserver -k >/dev/null 2>&1 || true

# --- 4. Save data: the manager, an upload, a download over changed saves,
# the backup list, the move of another user's data; then the settings
# dialog and its binding page.
kill "$launcher" 2>/dev/null || true
wait_gone "$launcher" 30
veltra_wineserver -k >/dev/null 2>&1 || true
# The launcher's user folders: %APPDATA%\TARNHOLME\Veltra\<MD5 of the name>
# (veltractl, whose application name is its own, would name another folder).
appdata=$(unix_path "$(veltra_wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')")
[ -d "$appdata" ] || fail "no %APPDATA% folder in the prefix"
demo_dir=$appdata/TARNHOLME/Veltra/$(printf demo | md5sum | cut -d' ' -f1)
bob_dir=$appdata/TARNHOLME/Veltra/$(printf bob | md5sum | cut -d' ' -f1)
[ -n "$demo_dir" ] && [ -n "$bob_dir" ] || fail "no user folders for demo and bob"
rm -rf "$demo_dir" "$bob_dir"
# The local folder (backups, the last synchronisation) from an earlier run goes too.
localappdata=$(unix_path "$(veltra_wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')")
demo_local=$localappdata/TARNHOLME/Veltra/$(printf demo | md5sum | cut -d' ' -f1)
if [ -n "$localappdata" ] && [ -d "$demo_local" ]; then rm -rf "$demo_local"; fi
mkdir -p "$demo_dir/save/セーブ" "$bob_dir/save"
printf 'system' >"$demo_dir/save/system.dat"
printf 'あ' >"$demo_dir/save/セーブ/日本語.sav"
printf 'bob' >"$bob_dir/save/b.sav"
for n in 0 1 2 3 4 5 6 7; do
  veltra_wine reg add "HKCU\\SOFTWARE\\TARNHOLME\\Veltra\\Save$n" /v value /t REG_DWORD /d $((40 + n)) /f \
    >/dev/null 2>&1 || fail "save number $n could not be written"
done

start_and_sign_in
wait_window 'でサインイン' 120 >/dev/null
press '~でサインイン' 'データ管理'
wait_window '^データ管理$' 60 >/dev/null
wait_text 'データ管理' '*クラウドにデータはありません。*' 60
shot 07-savedata-manager

press 'データ管理' 'クラウドアップロード'
press 'アップロードの確認' 'はい|Yes'
wait_window '^アップロードに成功しました$' 60 >/dev/null
shot 08-savedata-uploaded
press 'アップロードに成功しました' 'OK'
wait_text 'データ管理' 'クラウドダウンロード' 30

# The player plays on here: the download asks before it overwrites that.
printf 'played on' >"$demo_dir/save/system.dat"
press 'データ管理' 'クラウドダウンロード'
press 'ダウンロードの確認' 'はい|Yes'
wait_window '^ローカルのセーブデータが変更されています$' 60 >/dev/null
shot 09-savedata-question
press 'ローカルのセーブデータが変更されています' 'はい|Yes'
wait_window '^ダウンロードに成功しました$' 60 >/dev/null
shot 10-savedata-downloaded
press 'ダウンロードに成功しました' 'OK'
[ "$(cat "$demo_dir/save/system.dat")" = system ] || fail "the download did not bring system.dat back"
[ "$(cat "$demo_dir/save/セーブ/日本語.sav")" = あ ] || fail "the download lost the Japanese-named file"
say "upload and download: every file back"

press 'データ管理' 'バックアップから復元'
wait_window '^バックアップから復元$' 30 >/dev/null
shot 11-savedata-backups
# The toolkit's own chooser, in Japanese from its catalogue (ja/wxstd-3.2.mo).
press 'バックアップから復元' 'キャンセル'

press 'データ管理' '別ユーザーデータの移動'
press 'ローカルセーブデータの移動' 'はい|Yes'
input=$(wait_window '^セーブデータの移動$' 30)
xdotool windowactivate --sync "$input" 2>/dev/null || true
sleep 0.5
xdotool type --delay 40 bob
shot 12-localmove-input
press 'セーブデータの移動' '決定'
press '対象ユーザーのディレクトリが見つかりました' 'はい|Yes'
wait_window '^ユーザーデータの移動に成功しました$' 30 >/dev/null
shot 13-localmove-done
press 'ユーザーデータの移動に成功しました' 'OK'
[ "$(cat "$demo_dir/save/b.sav" 2>/dev/null)" = bob ] || fail "bob's save is not demo's after the move"
[ ! -e "$bob_dir" ] || fail "bob's folder is still there after the move"
ls -d "$(dirname "$demo_dir")"/demo_backup_* >/dev/null 2>&1 || fail "the move left no backup of demo's folder"
say "local move: bob's data is demo's, demo's old folder backed up"
press 'データ管理' '閉じる'

press '~でサインイン' 'ゲーム設定'
settings=$(wait_window '^環境設定$' 60)
shot 14-settings
# The binding page is the fourth: Ctrl+Tab turns the pages.
xdotool windowactivate --sync "$settings" 2>/dev/null || true
for _ in 1 2 3; do xdotool key ctrl+Tab; sleep 0.3; done
wait_text '環境設定' 'キーボード' 10
read -r fx fy fw fh <<<"$(winctl rect '環境設定' 'Up' | tr -d '\r')"
[ -n "${fh:-}" ] || fail "no keyboard field showing Up on the binding page"
# The "↑" row's keyboard field takes the focus, as a player's click gives it.
xdotool mousemove $((fx + fw / 2)) $((fy + fh / 2)) click 1
shot 15-key-binding
press '環境設定' '保存'
wait_gone_window() { for _ in $(seq 1 150); do xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0; sleep 0.2; done; fail "the window '$1' is still open"; }
wait_gone_window '^環境設定$'
key0=$(tr -d '\r' <"$demo_dir/config.ini" 2>/dev/null | sed -n 's/^Key-0=//p')
[ "$key0" = 120 ] || fail "config.ini's Key-0 is '$key0' after 保存, not 120 (Up)"
say "settings: 保存 wrote config.ini (Key-0=$key0)"
