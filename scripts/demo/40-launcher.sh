# Step: the launcher against the demo service, on this display; the demo
# ends when the launcher does.
[ "${DEMO_HEADLESS:-0}" = 1 ] && return 0
demo_say "starting the launcher (sign in with $DEMO_MAIL / $DEMO_PASSWORD)"
"$DEMO_BIN/launcher" || true
