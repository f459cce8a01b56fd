# Step (only with VELTRA_DEMO_UPDATE=1): publish the update chain 1.0 -> 1.1
# -> 1.2 for the installed game.exe, so the launcher finds a newer version,
# hands over to the updater, which checks their signatures (made with the
# demo's update key), runs both stand-in patches and starts the
# launcher again. Each run starts over: the installation step puts the
# unpatched game.exe back. The updater closes itself 3 s after it is done.
if [ "${VELTRA_DEMO_UPDATE:-0}" = 1 ]; then
  demo_say "update chain 1.0 -> 1.1 -> 1.2"
  "$demo_top"/scripts/demo/update-chain.sh "$DEMO_BIN" "$DEMO_SERVICE/service.db" "$DEMO_SERVICE/patches" \
    "$DEMO_INSTALL/game/game.exe" "http://127.0.0.1:$VELTRA_SERVICE_HTTP_PORT/patches/files" "$DEMO_UPDATE_KEY"
  demo_write_machine_value Version 1.0
  export VELTRA_UPDATER_CLOSE_WHEN_DONE=${VELTRA_UPDATER_CLOSE_WHEN_DONE:-3000}
fi
