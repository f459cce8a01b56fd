#!/usr/bin/env bash
# Runs the reference service with a demo account for trying the launcher by
# hand: a folder with a throw-away CA and server certificate (for "localhost"
# and 127.0.0.1), a database with one account and, optionally, the digest of
# a game executable as the current version. Stops on Ctrl-C.
#
#   scripts/service-demo.sh [--folder DIR] [--bin DIR] [--http HOST:PORT] [--https HOST:PORT] [--game FILE]
#                           [--maker-key BASE]
#
# The account is demo@example.com / user name "demo"; its password is
# $VELTRA_DEMO_PASSWORD or, when unset, a random one written to
# DIR/demo-password. The application key the installation must carry as
# "AppKey" is in DIR/app.key; clients trust DIR/ca.pem as "cacert.pem".
# Version answers are signed with DIR/statement.key, certified by the maker
# key BASE.key (default DIR/maker; made when missing): an installation that
# trusts BASE.pub in "Doc/update-keys.pub" acts on them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder=$top/build/service-demo
bin=${VELTRA_BIN_DIR:-$top/build/run/bin}
http=127.0.0.1:8080
https=127.0.0.1:8443
game=""
maker=""
while [ $# -gt 0 ]; do
  case "$1" in
    --folder) folder=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --http) http=$2; shift 2 ;;
    --https) https=$2; shift 2 ;;
    --game) game=$2; shift 2 ;;
    --maker-key) maker=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
service=$bin/veltra-service
[ -x "$service" ] || { echo "no $service: build the target veltra-service first" >&2; exit 1; }
mkdir -p "$folder/patches"
umask 077

. "$top/scripts/service-certificates.sh"
make_service_certificates "$folder" "Veltra Demo CA"
. "$top/scripts/service-statement-key.sh"
make_statement_key "$folder" "${maker:-$folder/maker}"
[ -f "$folder/app.key" ] || openssl rand -hex 16 > "$folder/app.key"
[ -f "$folder/notice.html" ] || printf '<html><head><meta charset="utf-8"></head><body><h1>お知らせ</h1><p>デモ用のサービスです。</p></body></html>\n' > "$folder/notice.html"

db=$folder/service.db
if [ ! -f "$db" ]; then
  "$service" init --db "$db"
  password=${VELTRA_DEMO_PASSWORD:-}
  if [ -z "$password" ]; then
    password=$(openssl rand -hex 8)
    printf '%s\n' "$password" > "$folder/demo-password"
    echo "demo password written to $folder/demo-password"
  fi
  printf '%s\n' "$password" | "$service" add-user --db "$db" --email demo@example.com --name demo
fi
if [ -n "$game" ]; then
  "$service" set-current --db "$db" --md5 "$(md5sum "$game" | cut -d' ' -f1)"
fi

echo "service folder: $folder (CA: $folder/ca.pem, app key: $folder/app.key)"
exec "$service" serve --db "$db" --http "$http" --https "$https" \
  --cert "$folder/server.pem" --key "$folder/server.key" --app-key-file "$folder/app.key" \
  --notice "$folder/notice.html" --patch-dir "$folder/patches" --port-file "$folder/ports" \
  "${statement_args[@]}"
