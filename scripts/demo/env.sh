# Shared settings and helpers of the demo steps; sourced by scripts/run.sh
# before every step. Everything the demo makes lives below $DEMO_BUILD.
demo_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
DEMO_BUILD=${VELTRA_RUN_BUILD_DIR:-$demo_top/build/run}
DEMO_BIN=$DEMO_BUILD/bin
DEMO_INSTALL=$DEMO_BUILD/demo          # the installation folder
# The demo runs the hermetic twins of the programs (they honour the settings
# below), installed as a player's are: the launcher beside the updater.
DEMO_LAUNCHER=$DEMO_INSTALL/launcher
DEMO_HOME=$DEMO_BUILD/home             # registry roots and data folders
DEMO_SERVICE=$DEMO_BUILD/service       # database, certificates, logs
DEMO_SHOTS=$DEMO_BUILD/shots
DEMO_UPDATE_KEY=$DEMO_SERVICE/update-key   # the maker's signing key (.key secret, .pub public)
DEMO_MAIL=demo@example.com
DEMO_VERSION=${VELTRA_DEMO_VERSION:-1.0.0}

# The demo never touches the user's own settings.
export VELTRA_REGISTRY_HKCU=$DEMO_HOME/registry-user
export VELTRA_REGISTRY_HKLM=$DEMO_HOME/registry-machine
export XDG_CONFIG_HOME=$DEMO_HOME/config XDG_DATA_HOME=$DEMO_HOME/data
export XDG_STATE_HOME=$DEMO_HOME/state XDG_CACHE_HOME=$DEMO_HOME/cache
export VELTRA_INSTALL_DIR=$DEMO_INSTALL
export NO_AT_BRIDGE=1
. "$demo_top/scripts/service-ports.sh"

demo_say() { printf '== %s\n' "$*"; }

# Writes a machine-wide text value the way the game's installer would.
demo_write_machine_value() {
  "$DEMO_BIN/veltractl" machine set "$1" "$2"
}

# The maker's update signing key, made once without a password (minisign -W):
# the demo signs its patches with it, and the installation trusts it.
demo_update_key() {
  [ -f "$DEMO_UPDATE_KEY.pub" ] && [ -f "$DEMO_UPDATE_KEY.key" ] && return 0
  mkdir -p "$(dirname "$DEMO_UPDATE_KEY")"
  minisign -G -W -f -p "$DEMO_UPDATE_KEY.pub" -s "$DEMO_UPDATE_KEY.key" >/dev/null
}

# Service address of the running demo service (after the service step).
demo_service_env() {
  local ports=$DEMO_SERVICE/ports
  export VELTRA_SERVICE_HOST=127.0.0.1
  VELTRA_SERVICE_HTTP_PORT=$(service_port "$ports" http)
  VELTRA_SERVICE_HTTPS_PORT=$(service_port "$ports" https)
  export VELTRA_SERVICE_HTTP_PORT VELTRA_SERVICE_HTTPS_PORT
}

# Prints the game status pool the game sessions left for the demo account.
demo_show_pool() {
  local pool
  pool=$(find "$XDG_STATE_HOME/TARNHOLME/Veltra" -name gamestatus.bin 2>/dev/null | head -n1)
  if [ -n "$pool" ]; then
    demo_say "game status pool $pool:"
    "$DEMO_BIN/veltractl" pool dump "$pool" || true
  else
    demo_say "no game status pool yet (start the game from the launcher)"
  fi
}
