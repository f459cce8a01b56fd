# Step (--headless only): the launcher on a virtual screen, driven like a
# player would, with a screenshot of each stage in $DEMO_SHOTS:
#   00-newer-version 00-updater-running 00-after-update (VELTRA_DEMO_UPDATE=1)
#   01-version-check  02-signin-dialog  03-signin-progress  04-main-signed-in
#   07-settings-startup -game -volume -input (the settings dialog, then saved)
#   08-savedata-* (scripts/demo/savedata.sh)
#   04-game-running (then the pool the game session left, printed)
#   05-version-failed 06-main-offline
[ "${DEMO_HEADLESS:-0}" = 1 ] || return 0
mkdir -p "$DEMO_SHOTS"

demo_display=:$((90 + RANDOM % 100))
Xvfb "$demo_display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
demo_cleanups+=("kill $! 2>/dev/null")
export DISPLAY=$demo_display
for _ in $(seq 1 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
demo_cleanups+=("kill $! 2>/dev/null")

# Waits for a window whose title matches; prints its id.
demo_wait_window() {
  local pattern=$1 seconds=${2:-30} id
  for _ in $(seq 1 $((seconds * 10))); do
    id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "no window '$pattern' within ${seconds}s (screen in $DEMO_SHOTS/failed.png)" >&2
  import -window root "$DEMO_SHOTS/failed.png" 2>/dev/null || true
  return 1
}
demo_shot() {
  sleep "${2:-0.5}"
  import -window root "$DEMO_SHOTS/$1.png"
  demo_say "screenshot $DEMO_SHOTS/$1.png"
}

# Ends the process that shows a window (one the demo did not start itself).
demo_close_window_process() {
  local pid
  pid=$(xdotool getwindowpid "$1" 2>/dev/null || true)
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

# The stand-in game the launchers below start says on stderr what it does.
export VELTRA_GAME_ARGS=${VELTRA_GAME_ARGS:---verbose --pokes=6 --rate=4}
rm -rf "$VELTRA_REGISTRY_HKCU" && mkdir -p "$VELTRA_REGISTRY_HKCU"
if [ "${VELTRA_DEMO_UPDATE:-0}" = 1 ]; then
  # The launcher finds 1.1, hands over to the updater, which runs both
  # patches and starts the launcher again; that one finds the game current.
  "$DEMO_LAUNCHER" &
  box=$(demo_wait_window '^新しいバージョンが見つかりました$' 60)
  demo_shot 00-newer-version
  xdotool windowactivate --sync "$box" 2>/dev/null || true
  xdotool key Return
  demo_wait_window 'のアップデート$' 60 >/dev/null
  demo_shot 00-updater-running 2
  dialog=$(demo_wait_window '^サインイン$' 120)
  demo_shot 00-after-update 1
  demo_say "installed version after the update: $("$DEMO_BIN/veltractl" machine get Version)"
  demo_close_window_process "$dialog"
fi

# A player new on this computer: version check, sign-in with the demo account.
"$DEMO_LAUNCHER" &
demo_launcher=$!
demo_wait_window '最新バージョンの確認' >/dev/null
demo_shot 01-version-check 1
dialog=$(demo_wait_window '^サインイン$')
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool type --delay 20 "$DEMO_MAIL"
xdotool key Tab
xdotool type --delay 20 "$DEMO_PASSWORD"
demo_shot 02-signin-dialog
xdotool key Return
demo_wait_window 'サインイン中です' >/dev/null
demo_shot 03-signin-progress 1
main=$(demo_wait_window 'でサインイン')
demo_shot 04-main-signed-in 3
# The save data manager: upload and download of the demo's save folder.
# shellcheck source=savedata.sh
source "$(dirname "${BASH_SOURCE[0]}")/savedata.sh"

# "ゲーム設定": every page of the settings dialog, then "保存".
# shellcheck source=settings-dialog.sh
source "$demo_top/scripts/demo/settings-dialog.sh"
demo_settings_dialog "$main"

# The game session: "ゲーム開始" (the first button), the stand-in game pokes
# its results slowly enough to be seen, exits, and the launcher ends with the
# pool written.
xdotool windowactivate --sync "$main" 2>/dev/null || true
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove --window "$main" $((WIDTH * 44 / 100)) $((HEIGHT * 90 / 100)) click 1
demo_shot 04-game-running 1
for _ in $(seq 1 300); do kill -0 "$demo_launcher" 2>/dev/null || break; sleep 0.1; done
kill "$demo_launcher" 2>/dev/null || true; wait "$demo_launcher" 2>/dev/null || true
demo_show_pool

# The same player with the service down: the launcher goes on offline.
kill "$DEMO_SERVICE_PID"; wait "$DEMO_SERVICE_PID" 2>/dev/null || true
"$DEMO_LAUNCHER" &
demo_launcher=$!
box=$(demo_wait_window 'バージョンの確認に失敗しました' 30)
demo_shot 05-version-failed
xdotool windowactivate --sync "$box" 2>/dev/null || true
xdotool key Return
demo_wait_window 'オフライン' >/dev/null
demo_shot 06-main-offline 3
kill "$demo_launcher"; wait "$demo_launcher" 2>/dev/null || true
demo_say "screenshots in $DEMO_SHOTS"
