# Part of the headless demo, sourced by 50-screenshots.sh while the launcher
# is signed in ($main is its window): "データ管理" opens the save data
# manager, which uploads the demo's save folder and downloads it again.
#   08-savedata-manager 08-savedata-upload-question 08-savedata-upload-done
#   08-savedata-download-done

# The demo player's save folder and eight save numbers, as the game leaves them.
demo_save=$("$DEMO_BIN/veltractl" userdir demo)/save
rm -rf "$demo_save"
mkdir -p "$demo_save/slot1"
printf 'system data\n' > "$demo_save/system.dat"
head -c 4096 /dev/urandom > "$demo_save/slot1/save01.sav"
printf 'セーブデータ\n' > "$demo_save/slot1/メモ.txt"
# A package with the numbers and an archive without entries sets the numbers
# and leaves every folder alone.
demo_numbers=$DEMO_BUILD/numbers.pkg
printf '\202\244data\266PK\005\006' > "$demo_numbers"
head -c 18 /dev/zero >> "$demo_numbers"
printf '\247reg_key\2571,2,3,4,5,6,7,8' >> "$demo_numbers"
"$DEMO_BIN/veltractl" save restore "$demo_numbers" "$DEMO_BUILD/numbers-unused"
demo_save_before=$(cd "$demo_save" && find . -type f -exec md5sum {} + | sort)

# Clicks at a fraction (percent) of a window's width and height.
demo_click_at() {
  local window=$1 x=$2 y=$3 WIDTH HEIGHT X Y SCREEN
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --window "$window" $((WIDTH * x / 100)) $((HEIGHT * y / 100)) click 1
}
# Answers a yes/no box with Yes (its default is No): the right-hand button.
demo_answer_yes() {
  demo_click_at "$1" 75 85
}

# "データ管理", the third button of the row below the notice pane.
demo_click_at "$main" 66 90
manager=$(demo_wait_window '^データ管理$')
# The list request answers first ("クラウドにデータはありません。").
demo_shot 08-savedata-manager 1
# The manager's label, then its buttons top to bottom: upload, download,
# reset, move, recover, restore from a backup, close; each row takes about an
# eighth of the height, and each click aims inside its row.
demo_click_at "$manager" 50 17
box=$(demo_wait_window '^アップロードの確認$')
demo_shot 08-savedata-upload-question
demo_answer_yes "$box"
box=$(demo_wait_window '^アップロードに成功しました$' 30)
demo_shot 08-savedata-upload-done
xdotool windowactivate --sync "$box" 2>/dev/null || true
xdotool key Return

# The local folder gets lost; the download brings it back.
rm -rf "$demo_save"
sleep 1
demo_click_at "$manager" 50 32
box=$(demo_wait_window '^ダウンロードの確認$')
demo_answer_yes "$box"
box=$(demo_wait_window '^ダウンロードに成功しました$' 30)
demo_shot 08-savedata-download-done
xdotool windowactivate --sync "$box" 2>/dev/null || true
xdotool key Return
if [ "$(cd "$demo_save" && find . -type f -exec md5sum {} + | sort)" = "$demo_save_before" ]; then
  demo_say "the download restored every save file"
else
  demo_say "the downloaded save folder differs from the uploaded one" >&2
  exit 1
fi
demo_say "save numbers after the download: $(for n in 0 1 2 3 4 5 6 7; do
  printf '%s ' "$(sed -n 4p "$VELTRA_REGISTRY_HKCU/software/tarnholme/veltra/save$n/value.v")"; done)"
# "閉じる"
demo_click_at "$manager" 50 92
for _ in $(seq 1 50); do xdotool search --onlyvisible --name '^データ管理$' >/dev/null 2>&1 || break; sleep 0.1; done
