# Sourced by the headless demo (50-screenshots.sh): opens "ゲーム設定" from the
# signed-in main window, saves a screenshot of each of the four pages
# (07-settings-startup, -game, -volume, -input), presses "保存" and prints
# where "config.ini" was written and what it holds.
#
#   demo_settings_dialog MAIN_WINDOW_ID

demo_settings_dialog() {
  local main=$1 dialog page x config
  # The snapshot folder's default is the Pictures folder: the demo's own.
  [ -f "$XDG_CONFIG_HOME/user-dirs.dirs" ] ||
    printf 'XDG_PICTURES_DIR="%s"\n' "$DEMO_HOME/Pictures" > "$XDG_CONFIG_HOME/user-dirs.dirs"
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  eval "$(xdotool getwindowgeometry --shell "$main")"
  # "ゲーム設定" is the second of the four buttons under the notice pane.
  xdotool mousemove --window "$main" $((WIDTH * 58 / 100)) $((HEIGHT * 90 / 100)) click 1
  dialog=$(demo_wait_window '^環境設定$')
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  demo_shot 07-settings-startup 1
  # The page tabs along the dialog's top left, about 90 pixels apart.
  for page in game:142 volume:232 input:317; do
    x=${page#*:}
    xdotool mousemove --window "$dialog" "$x" 25 click 1
    demo_shot "07-settings-${page%%:*}" 1
  done
  # "保存" is the left one of the two buttons at the dialog's bottom right.
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  xdotool mousemove --window "$dialog" $((WIDTH - 110)) $((HEIGHT - 22)) click 1
  for _ in $(seq 1 50); do
    xdotool search --onlyvisible --name '^環境設定$' >/dev/null 2>&1 || break
    sleep 0.1
  done
  config=$(find "$XDG_DATA_HOME/TARNHOLME/Veltra" -name config.ini 2>/dev/null | head -n1)
  if [ -n "$config" ]; then
    demo_say "settings saved to $config:"
    tr -d '\r' < "$config" | sed 's/^/   /'
  else
    demo_say "no config.ini was written (the settings dialog did not save)" >&2
    return 1
  fi
}
