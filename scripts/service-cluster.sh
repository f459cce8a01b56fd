#!/usr/bin/env bash
# The reference service as a maker runs it past one machine, on loopback:
# PostgreSQL, two service instances sharing it, HAProxy in front of both, and
# nginx serving the patch files as static files. Prints the addresses to give
# the launcher and the updater.
#
#   scripts/service-cluster.sh start [--folder DIR] [--bin DIR] [--http PORT] [--https PORT] [--files PORT]
#   scripts/service-cluster.sh stop [--folder DIR]
#
# The account is demo@example.com / user name "demo"; its password is
# $VELTRA_DEMO_PASSWORD or a random one written to DIR/demo-password. Clients
# trust DIR/ca.pem as "cacert.pem" and carry DIR/app.key as "AppKey"; both
# instances sign version answers with DIR/statement.key, certified by
# DIR/maker.key (an installation trusts DIR/maker.pub).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
action=${1:?start or stop}
shift
folder=$top/build/service-cluster
bin=${VELTRA_BIN_DIR:-$top/build/run/bin}
http=18080
https=18443
files=18081
while [ $# -gt 0 ]; do
  case "$1" in
    --folder) folder=$(realpath -m -- "$2"); shift 2 ;;
    --bin) bin=$(realpath -m -- "$2"); shift 2 ;;
    --http) http=$2; shift 2 ;;
    --https) https=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
service=$bin/veltra-service
. "$top/scripts/service-certificates.sh"
. "$top/scripts/service-ports.sh"
. "$top/scripts/haproxy-head.sh"
. "$top/scripts/service-statement-key.sh"

stop_pid() { # stops the process whose id the file holds, if it still runs
  local file=$1 signals=${2:-1}
  [ -f "$file" ] || return 0
  local pid
  pid=$(cat "$file")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    # A second SIGTERM ends an instance's drain: the balancer is gone already.
    [ "$signals" -lt 2 ] || { sleep 0.2; kill "$pid" 2>/dev/null || true; }
    for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -f "$file"
}

stop() {
  for name in haproxy nginx; do
    stop_pid "$folder/$name.pid"
  done
  for name in instance1 instance2; do
    stop_pid "$folder/$name.pid" 2
  done
  "$top/scripts/service-postgres.sh" stop "$folder/postgres"
}

database() {
  "$top/scripts/service-postgres.sh" start "$folder/postgres" >/dev/null
  db=$(cat "$folder/postgres/uri")
  "$service" init --db "$db"
  local password=${VELTRA_DEMO_PASSWORD:-}
  if [ -z "$password" ]; then
    password=$(openssl rand -hex 8)
    printf '%s\n' "$password" >"$folder/demo-password"
  fi
  printf '%s\n' "$password" | "$service" add-user --db "$db" --email demo@example.com --name demo
}

# One instance on ports of its own; its ports land in DIR/instanceN.ports.
instance() {
  local name=$1
  rm -f "$folder/$name.ports"
  "$service" serve --db "$db" --http 127.0.0.1:0 --https 127.0.0.1:0 \
    --cert "$folder/server.pem" --key "$folder/server.key" --app-key-file "$folder/app.key" \
    --notice "$folder/notice.html" --patch-dir "$folder/patches" --port-file "$folder/$name.ports" \
    --log "$folder/$name.log" --proxy-protocol-from 127.0.0.1/32 \
    --admin 127.0.0.1:0 "${statement_args[@]}" </dev/null >/dev/null &
  echo $! >"$folder/$name.pid"
  service_wait_ports "$folder/$name.ports" "$(cat "$folder/$name.pid")" 10 && return 0
  echo "$name did not start: see $folder/$name.log" >&2
  return 1
}

port_of() { service_port "$folder/$1.ports" "$2"; }

# TCP passthrough: each instance ends its own TLS with the one certificate,
# so the balancer needs no key. Each connection to an instance begins with a
# PROXY header naming the client, which the instances take from 127.0.0.1
# alone. The balancer asks each instance's admin listener whether it is
# ready (a draining instance or one whose database fails says no) and sends a
# connection an instance refused to the other.
# section NAME PORT KIND: a frontend on PORT and its backend of both
# instances' KIND (http or https) listeners.
section() {
  cat <<CONFIG
frontend $1
  bind 127.0.0.1:$2
  default_backend $1_instances
backend $1_instances
  balance roundrobin
  option httpchk GET /readyz
  option redispatch
  retries 3
  default-server inter 1s fall 2 rise 2
  server one 127.0.0.1:$(port_of instance1 "$3") check port $(port_of instance1 admin) send-proxy-v2
  server two 127.0.0.1:$(port_of instance2 "$3") check port $(port_of instance2 admin) send-proxy-v2
CONFIG
}

balancer() {
  { haproxy_tcp_head; section plain "$http" http; section secure "$https" https; } >"$folder/haproxy.cfg"
  haproxy -f "$folder/haproxy.cfg" -D -p "$folder/haproxy.pid"
}

# The patch folder as plain static files: what every updater's server does.
static_files() {
  mkdir -p "$folder/nginx"
  cat >"$folder/nginx.conf" <<CONFIG
daemon on;
pid $folder/nginx.pid;
error_log $folder/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $folder/nginx;
  proxy_temp_path $folder/nginx;
  fastcgi_temp_path $folder/nginx;
  uwsgi_temp_path $folder/nginx;
  scgi_temp_path $folder/nginx;
  server {
    listen 127.0.0.1:$files;
    location /patches/files/ { alias $folder/patches/; }
  }
}
CONFIG
  nginx -c "$folder/nginx.conf" -p "$folder/nginx"
}

start() {
  [ -x "$service" ] || { echo "no $service: build the target veltra-service first" >&2; exit 1; }
  stop
  # Whatever started is stopped again when a later step fails.
  trap 'echo "start failed: stopping what started" >&2; stop' ERR
  mkdir -p "$folder/patches"
  umask 077
  make_service_certificates "$folder" "Veltra Cluster CA"
  # Both instances sign with one online key, certified by DIR/maker.
  make_statement_key "$folder" "$folder/maker"
  [ -f "$folder/app.key" ] || openssl rand -hex 16 >"$folder/app.key"
  [ -f "$folder/notice.html" ] || printf '<html><head><meta charset="utf-8"></head><body><h1>お知らせ</h1></body></html>\n' >"$folder/notice.html"
  chmod 755 "$folder" "$folder/patches"
  database
  instance instance1
  instance instance2
  balancer
  static_files
  trap - ERR
  cat <<TEXT
service host:        127.0.0.1 (TLS name localhost)
  VELTRA_SERVICE_HOST=127.0.0.1 VELTRA_SERVICE_HTTP_PORT=$http VELTRA_SERVICE_HTTPS_PORT=$https
CA for cacert.pem:   $folder/ca.pem
AppKey:              $folder/app.key
account:             demo@example.com (password in ${VELTRA_DEMO_PASSWORD:+\$VELTRA_DEMO_PASSWORD}${VELTRA_DEMO_PASSWORD:-$folder/demo-password})
patch files:         http://127.0.0.1:$files/patches/files/NAME  (put files in $folder/patches)
database:            $folder/postgres/uri
admin commands:      $service publish-patch --db "\$(cat $folder/postgres/uri)" ...
stop:                $0 stop --folder $folder
TEXT
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop [options]" >&2; exit 2 ;;
esac
