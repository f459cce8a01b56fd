#!/usr/bin/env bash
# Version checks per second and their latency on the service's three
# deployments, side by side in one run, measured with wrk (a load generator
# that costs the machine far less than a client of our own, so the figure is
# the service's): SQLite with one instance, quiet and while 500 idle and 40
# dripping sockets are open; PostgreSQL with one instance; PostgreSQL with two
# instances behind HAProxy, beside one instance behind the same HAProxy (what
# a second instance adds, with the balancer's cost in both); and the SQLite
# instance's signed answers (a nonce in the query: one Ed25519 signature per
# answer) beside its unsigned ones, with `openssl speed ed25519` for the
# machine's signing rate. Prints the median of several runs of each, and
# each instance's peak memory. Then releases: on SQLite and on one
# PostgreSQL instance, checks of a digest with one release at 100 % beside
# checks that carry cohorts, of a digest with two releases (the newer at
# 30 %), while update reports arrive over HTTPS; the two kinds alternate run
# by run.
#
#   bench/service/version-checks.sh [runs] [seconds] [connections]   (3, 8, 50)
#
# Needs wrk and python3 (Debian packages); builds optimised, without
# sanitizers, in $VELTRA_BENCH_BUILD_DIR (default build/bench). Sign-ins and
# save transfers: the service_scale and service_attack benchmarks.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-3} seconds=${2:-8} connections=${3:-50}
build=${VELTRA_BENCH_BUILD_DIR:-$top/build/bench}
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_SANITIZE=OFF \
  -DVELTRA_BUILD_TESTS=OFF -DVELTRA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target veltra-service -j"${VELTRA_BENCH_JOBS:-$(nproc)}" >/dev/null
service=$build/bin/veltra-service
. "$top/scripts/service-ports.sh"
. "$top/scripts/haproxy-head.sh"
. "$top/scripts/service-statement-key.sh"

work=$(mktemp -d)
attack_pid=
cleanup() {
  [ -z "$attack_pid" ] || kill "$attack_pid" 2>/dev/null || true
  [ -z "${report_pid:-}" ] || kill "$report_pid" 2>/dev/null || true
  for pid_file in "$work/sqlite.pid" "$work/haproxy-single.pid"; do
    [ -f "$pid_file" ] && kill "$(cat "$pid_file")" 2>/dev/null || true
  done
  "$top/scripts/service-cluster.sh" stop --folder "$work/cluster" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
md5=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
path="/products/12/patches/next.mpac?md5=$md5"
signed_path="$path&nonce=0123456789abcdef0123456789abcdef"
plain=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb staged=cccccccccccccccccccccccccccccccc
# publish DB: the releases the last rows compare.
publish() {
  local release=(--patch-md5 dddddddddddddddddddddddddddddddd --allow-unsigned --no-preflight)
  "$service" publish-patch --db "$1" --from-md5 "$plain" --version 1.1 --url http://h/p.exe "${release[@]}" >/dev/null
  "$service" publish-patch --db "$1" --from-md5 "$staged" --version 1.1 --url http://h/p.exe "${release[@]}" >/dev/null
  "$service" publish-patch --db "$1" --from-md5 "$staged" --version 1.2 --url http://h/q.exe --percent 30 \
    "${release[@]}" >/dev/null
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# PostgreSQL, two instances and HAProxy, as a maker runs them.
cluster_http=$(free_port) cluster_https=$(free_port) cluster_files=$(free_port)
"$top/scripts/service-cluster.sh" start --folder "$work/cluster" --bin "$build/bin" \
  --http "$cluster_http" --https "$cluster_https" --files "$cluster_files" >/dev/null
"$service" set-current --db "$(cat "$work/cluster/postgres/uri")" --md5 "$md5" >/dev/null
publish "$(cat "$work/cluster/postgres/uri")"
instance1_http=$(service_port "$work/cluster/instance1.ports" http)

# The same balancer in front of the first instance alone.
single_http=$(free_port)
{ haproxy_tcp_head; cat <<CONFIG; } >"$work/haproxy-single.cfg"
frontend plain
  bind 127.0.0.1:$single_http
  default_backend one
backend one
  server one 127.0.0.1:$instance1_http
CONFIG
haproxy -f "$work/haproxy-single.cfg" -D -p "$work/haproxy-single.pid"

# SQLite, one instance.
"$service" init --db "$work/sqlite.db" >/dev/null
"$service" set-current --db "$work/sqlite.db" --md5 "$md5" >/dev/null
publish "$work/sqlite.db"
openssl rand -hex 16 >"$work/app.key"
make_statement_key "$work" "$work/maker"
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout "$work/tls.key" \
  -out "$work/tls.pem" >/dev/null 2>&1
"$service" serve --db "$work/sqlite.db" --http 127.0.0.1:0 --https 127.0.0.1:0 --cert "$work/tls.pem" \
  --key "$work/tls.key" --port-file "$work/sqlite.ports" \
  --app-key-file "$work/app.key" --log "$work/sqlite.log" "${statement_args[@]}" </dev/null >/dev/null 2>&1 &
echo $! >"$work/sqlite.pid"
service_wait_ports "$work/sqlite.ports" "$(cat "$work/sqlite.pid")" || { cat "$work/sqlite.log" >&2; exit 1; }
sqlite_http=$(service_port "$work/sqlite.ports" http)
sqlite_https=$(service_port "$work/sqlite.ports" https)
instance1_https=$(service_port "$work/cluster/instance1.ports" https)

# Checks that carry the cohorts 0 to 99 in turn, and checks of the digest
# with one release made the same way, so wrk spends alike on both.
cat >"$work/cohorts.lua" <<LUA
local n = 0
request = function()
  n = (n + 1) % 100
  return wrk.format(nil, "/products/12/patches/next.mpac?md5=$staged&cohort=" .. n)
end
LUA
cat >"$work/plain.lua" <<LUA
local n = 0
request = function()
  n = (n + 1) % 100
  return wrk.format(nil, "/products/12/patches/next.mpac?md5=$plain&n=" .. n)
end
LUA

# Update reports over HTTPS, ten a second from random install ids (most
# never offered anything, as forged ones would be), while a run lasts.
report_pid=
start_reports() {
  python3 - "$1" "$staged" <<'PYTHON' &
import http.client, os, ssl, sys, time
port, staged = int(sys.argv[1]), sys.argv[2]
def text(value):
    data = value.encode()
    return (bytes([0xa0 + len(data)]) if len(data) < 32 else b"\xda" + len(data).to_bytes(2, "big")) + data
context = ssl.create_default_context(); context.check_hostname = False; context.verify_mode = ssl.CERT_NONE
while True:
    fields = {"install_id": os.urandom(16).hex(), "md5": staged, "platform": "windows", "result": "102",
              "seconds": "9", "version": "1.2"}
    document = bytes([0x80 + len(fields)]) + b"".join(text(k) + text(v) for k, v in sorted(fields.items()))
    body = (b"--b\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n" + document + b"\r\n--b--\r\n")
    try:
        connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=5)
        connection.request("POST", "/products/12/patches/report.mpac", body,
                           {"Content-Type": "multipart/form-data; boundary=b"})
        connection.getresponse().read()
        connection.close()
    except OSError:
        pass
    time.sleep(0.1)
PYTHON
  report_pid=$!
}
stop_reports() { kill "$report_pid" 2>/dev/null || true; wait "$report_pid" 2>/dev/null || true; report_pid=; }

# 500 sockets that never send, and 40 that send one byte of a head every
# 2 s, each opened again when the service drops it. They come from other
# loopback addresses than wrk's, a few dozen each, under the service's
# connection cap per address.
start_attack() {
  python3 - "$1" <<'PYTHON' &
import socket, sys, time
port = int(sys.argv[1])
def opened(source):
    s = socket.socket(); s.bind((source, 0)); s.connect(("127.0.0.1", port)); return s
idle_source = lambda i: "127.0.2.%d" % (1 + i // 25)
drip_source = lambda i: "127.0.1.%d" % (1 + i // 10)
idle = [opened(idle_source(i)) for i in range(500)]
drip = [opened(drip_source(i)) for i in range(40)]
text = b"GET /products/12/patches/next.mpac HTTP/1.1\r\nX-Slow: " + b"a" * 100000
sent = [0] * len(drip)
while True:
    for i, s in enumerate(drip):
        try:
            s.send(text[sent[i]:sent[i] + 1]); sent[i] += 1
        except OSError:
            drip[i] = opened(drip_source(i)); sent[i] = 0
    for i, s in enumerate(idle):
        s.setblocking(False)
        try:
            if s.recv(1) == b"":
                raise OSError
        except BlockingIOError:
            pass
        except OSError:
            idle[i] = opened(idle_source(i))
    time.sleep(2)
PYTHON
  attack_pid=$!
  sleep 3
}

# One wrk run: "requests-per-second p99-ms"; more arguments go to wrk.
measure_once() {
  local port=$1 query=${2:-$path}
  shift 2 || shift $#
  wrk -t1 -c"$connections" -d"${seconds}s" --latency "$@" "http://127.0.0.1:$port$query" | awk '
    /^Requests\/sec:/ { rate = $2 }
    $1 == "99%" { v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
                  p99 = unit == "us" ? v / 1000 : unit == "s" ? v * 1000 : v }
    END { printf "%.0f %.2f\n", rate, p99 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure LABEL PORT [PATH]: the medians of the runs.
measure() {
  local label=$1 port=$2 query=${3:-$path} i
  : >"$work/$label.runs"
  for i in $(seq 1 "$runs"); do
    measure_once "$port" "$query" >>"$work/$label.runs"
  done
  printf '%-24s %8s checks/s   p99 %6s ms   (runs: %s)\n' "$label" \
    "$(cut -d' ' -f1 "$work/$label.runs" | median)" "$(cut -d' ' -f2 "$work/$label.runs" | median)" \
    "$(tr '\n' ' ' <"$work/$label.runs")"
}

# compare_releases LABEL HTTP HTTPS: one release at 100 % against rollouts
# and reports, run by run in turn, and their ratio.
compare_releases() {
  local label=$1 port=$2 secure=$3 i
  : >"$work/$label-plain.runs"
  : >"$work/$label-staged.runs"
  for i in $(seq 1 "$runs"); do
    measure_once "$port" "/" -s "$work/plain.lua" >>"$work/$label-plain.runs"
    start_reports "$secure"
    measure_once "$port" "/" -s "$work/cohorts.lua" >>"$work/$label-staged.runs"
    stop_reports
  done
  local without with
  without=$(cut -d' ' -f1 "$work/$label-plain.runs" | median)
  with=$(cut -d' ' -f1 "$work/$label-staged.runs" | median)
  printf '%-24s %8s checks/s   p99 %6s ms   (runs: %s)\n' "$label, 1 release" "$without" \
    "$(cut -d' ' -f2 "$work/$label-plain.runs" | median)" "$(tr '\n' ' ' <"$work/$label-plain.runs")"
  printf '%-24s %8s checks/s   p99 %6s ms   (runs: %s)  %.2fx\n' "$label, rollouts+reports" "$with" \
    "$(cut -d' ' -f2 "$work/$label-staged.runs" | median)" "$(tr '\n' ' ' <"$work/$label-staged.runs")" \
    "$(echo "$with $without" | awk '{ print $1 / $2 }')"
}

peak_kib() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$1/status"; }

echo "version checks, wrk with $connections connections, ${seconds} s a run, medians of $runs runs (load before: $(cut -d' ' -f1 /proc/loadavg))"
measure "SQLite, 1 instance" "$sqlite_http"
measure "SQLite, 1, signed" "$sqlite_http" "$signed_path"
unsigned_rate=$(cut -d' ' -f1 "$work/SQLite, 1 instance.runs" | median)
signed_rate=$(cut -d' ' -f1 "$work/SQLite, 1, signed.runs" | median)
echo "signed / unsigned: $(awk -v s="$signed_rate" -v u="$unsigned_rate" 'BEGIN { printf "%.2f", s / u }')"
echo "openssl speed ed25519 (one core): $(openssl speed -seconds 2 ed25519 2>/dev/null | awk '/Ed25519/ && NF >= 5 { print $(NF-1) " signs/s, " $NF " verifies/s" }' | tail -1)"
start_attack "$sqlite_http"
measure "SQLite, 1, attacked" "$sqlite_http"
kill "$attack_pid"; attack_pid=
measure "PostgreSQL, 1 instance" "$instance1_http"
measure "PostgreSQL, 1 + HAProxy" "$single_http"
measure "PostgreSQL, 2 + HAProxy" "$cluster_http"
compare_releases "SQLite" "$sqlite_http" "$sqlite_https"
compare_releases "PostgreSQL" "$instance1_http" "$instance1_https"
printf 'peak memory (VmHWM): SQLite instance %s KiB, PostgreSQL instances %s KiB and %s KiB\n' \
  "$(peak_kib "$(cat "$work/sqlite.pid")")" "$(peak_kib "$(cat "$work/cluster/instance1.pid")")" \
  "$(peak_kib "$(cat "$work/cluster/instance2.pid")")"
