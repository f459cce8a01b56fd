# Step: the demo installation, as the game's installer would leave it:
# Doc/cacert.pem (the demo CA), Doc/update-keys.pub (the maker's update key)
# and Doc/notice.html, launcher, updater.exe, game/game.exe, and the machine-wide
# "Version" and "AppKey". Kept between runs; the programs are refreshed from
# the build.
demo_say "installation in $DEMO_INSTALL"
mkdir -p "$DEMO_INSTALL/Doc" "$DEMO_INSTALL/game"
cp "$DEMO_SERVICE/ca.pem" "$DEMO_INSTALL/Doc/cacert.pem"
demo_update_key
cp "$DEMO_UPDATE_KEY.pub" "$DEMO_INSTALL/Doc/update-keys.pub"
[ -f "$DEMO_INSTALL/Doc/notice.html" ] || cat > "$DEMO_INSTALL/Doc/notice.html" <<'HTML'
<html><head><meta charset="utf-8"><title>お知らせ</title></head>
<body><h1>お知らせ (オフライン)</h1><p>サーバーに接続できないため、インストール時のお知らせを表示しています。</p></body></html>
HTML

[ -x "$DEMO_BIN/launcher_hermetic" ] && cp "$DEMO_BIN/launcher_hermetic" "$DEMO_LAUNCHER"
if [ -x "$DEMO_BIN/updater_hermetic" ]; then
  cp "$DEMO_BIN/updater_hermetic" "$DEMO_INSTALL/updater.exe"
elif [ ! -x "$DEMO_INSTALL/updater.exe" ]; then
  printf '#!/bin/sh\necho "updater not built yet; started with: $*" >&2\n' > "$DEMO_INSTALL/updater.exe"
  chmod +x "$DEMO_INSTALL/updater.exe"
fi
if [ -x "$DEMO_BIN/game.exe" ]; then
  cp "$DEMO_BIN/game.exe" "$DEMO_INSTALL/game/game.exe"
elif [ ! -f "$DEMO_INSTALL/game/game.exe" ]; then
  printf 'stand-in game %s\n' "$DEMO_VERSION" > "$DEMO_INSTALL/game/game.exe"
fi
mkdir -p "$VELTRA_REGISTRY_HKCU" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
demo_write_machine_value Version "$DEMO_VERSION"
demo_write_machine_value AppKey "$(cat "$DEMO_SERVICE/app.key")"
# The installed game is the current version.
"$DEMO_BIN/veltra-service" set-current --db "$DEMO_SERVICE/service.db" \
  --md5 "$(md5sum "$DEMO_INSTALL/game/game.exe" | cut -d' ' -f1)"
