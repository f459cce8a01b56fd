#!/usr/bin/env bash
# A throw-away PostgreSQL 15 server for the service's tests, on its own
# loopback port with its data in a temporary folder, run by an unprivileged
# user (PostgreSQL refuses to run as root, and tests run as root in CI).
#   service-postgres.sh start STATE   starts it; STATE/uri then holds the address
#   service-postgres.sh stop STATE    stops it and removes its data
set -euo pipefail
action=${1:?start or stop}
state=${2:?state folder}
bin=${VELTRA_POSTGRES_BIN:-/usr/lib/postgresql/15/bin}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

stop() {
  [ -f "$state/data-folder" ] || return 0
  local data
  data=$(cat "$state/data-folder")
  if [ -d "$data/data" ]; then
    as_owner "$bin/pg_ctl" -D "$data/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$data"
  rm -f "$state/data-folder" "$state/uri"
}

start() {
  stop
  mkdir -p "$state"
  # A folder of its own in the temporary place, owned by the server's user.
  local data password port
  data=$(mktemp -d /tmp/veltra-postgres.XXXXXX)
  echo "$data" >"$state/data-folder"
  password=$(openssl rand -hex 16)
  printf '%s\n' "$password" >"$data/password"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$data"
  fi
  chmod 700 "$data"
  as_owner "$bin/initdb" -D "$data/data" -U veltra --pwfile="$data/password" --auth=scram-sha-256 \
    -E UTF8 --locale=C.UTF-8 >"$data/initdb.log" 2>&1 || { cat "$data/initdb.log" >&2; exit 1; }
  rm -f "$data/password"
  # A free port is found by trying: the server says when its port is taken.
  for attempt in $(seq 1 20); do
    port=$((20000 + RANDOM % 30000))
    if as_owner "$bin/pg_ctl" -D "$data/data" -l "$data/server.log" -w -t 30 \
         -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories='' -c fsync=off \
             -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" start >/dev/null; then
      umask 077
      echo "postgresql://veltra:$password@127.0.0.1:$port/postgres" >"$state/uri"
      echo "PostgreSQL on 127.0.0.1:$port ($data)"
      return 0
    fi
  done
  cat "$data/server.log" >&2
  exit 1
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop STATE" >&2; exit 2 ;;
esac
