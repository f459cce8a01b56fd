# Step: the launcher against the demo service, on this display; the demo
# ends when the launcher does.
[ "${DEMO_HEADLESS:-0}" = 1 ] && return 0
demo_say "starting the launcher (sign in with $DEMO_MAIL / $DEMO_PASSWORD)"
# The stand-in game tells on the terminal what it does, and pokes slowly
# enough to be seen.
export VELTRA_GAME_ARGS=${VELTRA_GAME_ARGS:---verbose --pokes=6 --rate=4}
"$DEMO_LAUNCHER" || true
# After a hand-off the updater runs on, then starts the launcher again: the
# demo (and its service) lasts until both are gone.
while pgrep -f "^$DEMO_INSTALL/updater.exe" >/dev/null || pgrep -x -f "$DEMO_LAUNCHER" >/dev/null; do
  sleep 1
done
demo_show_pool
