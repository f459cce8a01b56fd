# Step: the reference service on free loopback ports with the demo account
# (scripts/service-demo.sh keeps its database, CA and password between runs).
rm -f "$DEMO_SERVICE/ports"
mkdir -p "$DEMO_SERVICE"
# The maker's update key certifies the key the service signs its answers with.
demo_update_key
"$demo_top"/scripts/service-demo.sh --folder "$DEMO_SERVICE" --bin "$DEMO_BIN" \
  --http 127.0.0.1:0 --https 127.0.0.1:0 --maker-key "$DEMO_UPDATE_KEY" > "$DEMO_SERVICE/service.log" 2>&1 &
DEMO_SERVICE_PID=$!
demo_cleanups+=("kill $DEMO_SERVICE_PID 2>/dev/null; wait $DEMO_SERVICE_PID 2>/dev/null")
service_wait_ports "$DEMO_SERVICE/ports" "$DEMO_SERVICE_PID" 20 || { cat "$DEMO_SERVICE/service.log" >&2; exit 1; }
demo_service_env
demo_say "service on http://127.0.0.1:$VELTRA_SERVICE_HTTP_PORT and https://localhost:$VELTRA_SERVICE_HTTPS_PORT"
if [ -f "$DEMO_SERVICE/demo-password" ]; then
  DEMO_PASSWORD=$(cat "$DEMO_SERVICE/demo-password")
else
  DEMO_PASSWORD=${VELTRA_DEMO_PASSWORD:-}
fi
demo_say "demo account: $DEMO_MAIL  password: $DEMO_PASSWORD"
