#!/usr/bin/env bash
# Version checks per second and their p99 under wrk, every process pinned to
# processors of its own so that no figure is another process's ceiling:
#
# - one SQLite instance on one processor (taskset), in turns: bare (log to
#   /dev/null, no admin listener); with the admin listener scraped every
#   second and the log in a file (what production runs); the same while 500
#   idle and 40 dripping sockets are open; with its pools tuned by hand
#   (--quick-threads 4); with the pools of the whole machine (two quick
#   threads per processor of the machine, what the service sized before);
#   and signed answers (a nonce in the query: one Ed25519 signature per
#   answer) beside the bare ones, with `openssl speed ed25519` for the
#   machine's signing rate.
# - releases, on the same processor: checks of a digest with one release at
#   100 % beside checks that carry a cohort, of a digest with two releases
#   (the newer at 30 %), while update reports arrive over HTTPS (ten a
#   second, from random install ids, most never offered anything).
# - with --cores N (N >= 8): PostgreSQL on one processor, 1, 2 and 4
#   PostgreSQL instances on one each, with PROXY headers and readiness
#   checks as scripts/service-cluster.sh runs them, behind HAProxy with one
#   thread on each of half the processors left; the load on the others.
#
# Several wrk processes, each on a processor of its own, make the load: one
# wrk thread saturates about one processor, which must not be the ceiling.
#
#   bench/service/version-checks.sh [--runs R] [--seconds S] [--connections C] [--generators G] [--cores N]
#
# Medians of R runs (3) of S seconds (6) with C connections (64) shared by G
# generators (2; with --cores, what is left after the deployment). Needs wrk,
# haproxy, PostgreSQL 15 and python3 (Debian packages); builds optimised,
# without sanitizers, in $VELTRA_BENCH_BUILD_DIR (default build/bench).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=3 seconds=6 connections=64 generators=2 cores=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --generators) generators=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
build=${VELTRA_BENCH_BUILD_DIR:-$top/build/bench}
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_SANITIZE=OFF \
  -DVELTRA_BUILD_TESTS=OFF -DVELTRA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target veltra-service -j4 >/dev/null
service=$build/bin/veltra-service
. "$top/scripts/service-ports.sh"
. "$top/scripts/haproxy-head.sh"
. "$top/scripts/service-statement-key.sh"

# The processors this script may use, in order.
mapfile -t cpus < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
[ "$cores" -eq 0 ] || [ "$cores" -ge 8 ] || { echo "--cores wants 8 or more" >&2; exit 2; }
[ "$cores" -le "${#cpus[@]}" ] || { echo "only ${#cpus[@]} processors here" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  [ -z "${report_pid:-}" ] || kill "$report_pid" 2>/dev/null || true
  for pid in "${pids[@]}" $(cat "$work"/*.pid 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  "$top/scripts/service-postgres.sh" stop "$work/postgres" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
md5=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
path="/products/12/patches/next.mpac?md5=$md5"
signed_path="$path&nonce=0123456789abcdef0123456789abcdef"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
openssl rand -hex 16 >"$work/app.key"

# instance NAME CPU DB ARGS...: a service on the processor; its ports in NAME.ports.
instance() {
  local name=$1 cpu=$2 db=$3 signing=(--no-statements)
  shift 3
  [[ " $* " != *" --statement-key "* ]] || signing=()
  taskset -c "$cpu" "$service" serve --config /dev/null --db "$db" --http 127.0.0.1:0 "${signing[@]}" \
    --port-file "$work/$name.ports" --app-key-file "$work/app.key" --drain-seconds 0 "$@" \
    </dev/null >/dev/null 2>"$work/$name.err" &
  pids+=($!)
  service_wait_ports "$work/$name.ports" $! || { cat "$work/$name.err" >&2; exit 1; }
}
port_of() { service_port "$work/$1.ports" "${2:-http}"; }

# One measurement: the generators on their processors at once; prints
# "checks-per-second p99-ms" (the sum of the rates, the largest p99).
measure_once() {
  local port=$1 query=${2:-$path} i generated=()
  for i in $(seq 0 $((${#load_cpus[@]} - 1))); do
    taskset -c "${load_cpus[$i]}" wrk -t1 -c$((connections / ${#load_cpus[@]})) -d"${seconds}s" --latency \
      "http://127.0.0.1:$port$query" >"$work/wrk.$i" &
    generated+=($!)
  done
  wait "${generated[@]}"
  cat "$work"/wrk.* | awk '
    /^Requests\/sec:/ { rate += $2 }
    $1 == "99%" { v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
                  ms = unit == "us" ? v / 1000 : unit == "s" ? v * 1000 : v; if (ms > p99) p99 = ms }
    END { printf "%.0f %.2f\n", rate, p99 }'
  rm -f "$work"/wrk.*
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure_turns LABEL=PORT[,PATH]...: R rounds, each deployment once a round, so a
# drift of the machine's speed touches all alike; then one line each.
measure_turns() {
  local round entry
  for entry in "$@"; do : >"$work/${entry%%=*}.runs"; done
  for round in $(seq 1 "$runs"); do
    for entry in "$@"; do
      [ "${entry%%=*}" != attacked ] || start_attack "${entry#*=}"
      [ "${entry%%=*}" != rollouts ] || start_reports "$(port_of releases https)"
      local target=${entry#*=}
      if [ "$target" = "${target%%,*}" ]; then
        measure_once "$target" >>"$work/${entry%%=*}.runs"
      else
        measure_once "${target%%,*}" "${target#*,}" >>"$work/${entry%%=*}.runs"
      fi
      [ "${entry%%=*}" != attacked ] || stop_attack
      [ "${entry%%=*}" != rollouts ] || stop_reports
    done
  done
  # The ratio to the first deployment is taken round by round (the rounds'
  # median): pairs measured a moment apart share the machine's state.
  local first=${1%%=*}
  for entry in "$@"; do
    local label=${entry%%=*}
    printf '%-22s %8s checks/s   p99 %6s ms   %5sx %s   (runs: %s)\n' "$label" \
      "$(cut -d' ' -f1 "$work/$label.runs" | median)" "$(cut -d' ' -f2 "$work/$label.runs" | median)" \
      "$(paste -d' ' "$work/$first.runs" "$work/$label.runs" | awk '{ printf "%.3f\n", $3 / $1 }' | median)" \
      "$first" "$(tr '\n' ' ' <"$work/$label.runs")"
  done
}

# 500 sockets that never send and 40 that send a byte of a head every 2 s,
# from loopback addresses other than wrk's, under the per-address cap.
attack_pid=
start_attack() {
  taskset -c "${load_cpus[0]}" python3 - "$1" <<'PYTHON' &
import socket, sys, time
port = int(sys.argv[1])
def opened(source):
    s = socket.socket(); s.bind((source, 0)); s.connect(("127.0.0.1", port)); return s
idle = [opened("127.0.2.%d" % (1 + i // 25)) for i in range(500)]
drip = [opened("127.0.1.%d" % (1 + i // 10)) for i in range(40)]
text = b"GET /products/12/patches/next.mpac HTTP/1.1\r\nX-Slow: " + b"a" * 100000
sent = [0] * len(drip)
while True:
    for i, s in enumerate(drip):
        try:
            s.send(text[sent[i]:sent[i] + 1]); sent[i] += 1
        except OSError:
            drip[i] = opened("127.0.1.%d" % (1 + i // 10)); sent[i] = 0
    time.sleep(2)
PYTHON
  attack_pid=$!
  sleep 2
}
stop_attack() { kill "$attack_pid" 2>/dev/null || true; wait "$attack_pid" 2>/dev/null || true; attack_pid=; }

# The admin listener scraped once a second, as Prometheus would.
scrape() {
  while :; do curl -s -o /dev/null "http://127.0.0.1:$1/metrics" || true; sleep 1; done &
  pids+=($!)
}

# Update reports over HTTPS, ten a second from random install ids, while a
# run lasts.
report_pid=
start_reports() {
  taskset -c "${load_cpus[0]}" python3 - "$1" "$staged" <<'PYTHON' &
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
    body = b"--b\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n" + document + b"\r\n--b--\r\n"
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

plain=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb staged=cccccccccccccccccccccccccccccccc
# One release of `plain` at 100 %; two of `staged`, the newer at 30 %.
publish_releases() {
  local release=(--patch-md5 dddddddddddddddddddddddddddddddd --allow-unsigned --no-preflight)
  "$service" publish-patch --db "$1" --from-md5 "$plain" --version 1.1 --url http://h/p.exe "${release[@]}" >/dev/null
  "$service" publish-patch --db "$1" --from-md5 "$staged" --version 1.1 --url http://h/p.exe "${release[@]}" >/dev/null
  "$service" publish-patch --db "$1" --from-md5 "$staged" --version 1.2 --url http://h/q.exe --percent 30 \
    "${release[@]}" >/dev/null
}

single() {
  local cpu=${cpus[0]}
  load_cpus=("${cpus[@]:1:$generators}")
  "$service" init --db "$work/sqlite.db" >/dev/null
  "$service" set-current --db "$work/sqlite.db" --md5 "$md5" >/dev/null
  instance bare "$cpu" "$work/sqlite.db" --log /dev/null
  instance production "$cpu" "$work/sqlite.db" --log "$work/production.log" --admin 127.0.0.1:0
  instance attacked "$cpu" "$work/sqlite.db" --log "$work/attacked.log" --admin 127.0.0.1:0
  instance by-hand "$cpu" "$work/sqlite.db" --log /dev/null --quick-threads 4
  instance machine-pools "$cpu" "$work/sqlite.db" --log /dev/null --quick-threads $((2 * $(nproc --all)))
  make_statement_key "$work" "$work/maker"
  instance signed "$cpu" "$work/sqlite.db" --log /dev/null "${statement_args[@]}"
  "$service" init --db "$work/releases.db" >/dev/null
  publish_releases "$work/releases.db"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -days 2 \
    -keyout "$work/bench.key" -out "$work/bench.pem" 2>/dev/null
  instance releases "$cpu" "$work/releases.db" --log /dev/null --https 127.0.0.1:0 --cert "$work/bench.pem" \
    --key "$work/bench.key"
  scrape "$(port_of production admin)"
  scrape "$(port_of attacked admin)"
  echo "SQLite, one instance on processor $cpu, wrk on ${load_cpus[*]}; $connections connections, ${seconds} s a run," \
       "medians of $runs (load before: $(cut -d' ' -f1 /proc/loadavg))"
  measure_turns bare="$(port_of bare)" production="$(port_of production)" attacked="$(port_of attacked)" \
    by-hand="$(port_of by-hand)" machine-pools="$(port_of machine-pools)" \
    signed="$(port_of signed),$signed_path" \
    one-release="$(port_of releases),/products/12/patches/next.mpac?md5=$plain" \
    rollouts="$(port_of releases),/products/12/patches/next.mpac?md5=$staged&cohort=42"
  printf 'rollouts and reports / one release: %sx (round by round)\n' \
    "$(paste -d' ' "$work/one-release.runs" "$work/rollouts.runs" | awk '{ printf "%.3f\n", $3 / $1 }' | median)"
  echo "openssl speed ed25519 (one core): $(openssl speed -seconds 2 ed25519 2>/dev/null |
    awk '/Ed25519/ && NF >= 5 { print $(NF-1) " signs/s, " $NF " verifies/s" }' | tail -1)"
}

# HAProxy on its processor in front of the first COUNT instances; prints its port.
balancer() {
  local count=$1 port i
  port=$(free_port)
  { haproxy_tcp_head; printf 'global\n  nbthread %s\n' "${#balancer_cpus[@]}"
    printf 'frontend plain\n  bind 127.0.0.1:%s\n  default_backend instances\n' "$port"
    printf 'backend instances\n  balance roundrobin\n  option httpchk GET /readyz\n  option redispatch\n'
    printf '  retries 3\n  default-server inter 1s fall 2 rise 2\n'
    for i in $(seq 1 "$count"); do
      printf '  server i%d 127.0.0.1:%s check port %s send-proxy-v2\n' "$i" "$(port_of "pg$i")" "$(port_of "pg$i" admin)"
    done; } >"$work/haproxy$count.cfg"
  taskset -c "$(IFS=,; echo "${balancer_cpus[*]}")" haproxy -db -f "$work/haproxy$count.cfg" >/dev/null 2>&1 &
  echo $! >"$work/haproxy$count.pid"
  echo "$port"
}

scaling() {
  # PostgreSQL one processor, the instances four, the balancer (one thread
  # per processor) and the load generators share the rest: the balancer
  # forwards every check, so it needs about as much as the instances.
  local postgres_cpu=${cpus[0]} i shares=$(((cores - 5) / 2))
  balancer_cpus=("${cpus[@]:5:$shares}")
  load_cpus=("${cpus[@]:$((5 + shares)):$((cores - 5 - shares))}")
  "$top/scripts/service-postgres.sh" start "$work/postgres" >/dev/null
  taskset -apc "$postgres_cpu" "$(head -1 "$(cat "$work/postgres/data-folder")/data/postmaster.pid")" >/dev/null
  local db
  db=$(cat "$work/postgres/uri")
  "$service" init --db "$db" >/dev/null
  "$service" set-current --db "$db" --md5 "$md5" >/dev/null
  for i in 1 2 3 4; do
    instance "pg$i" "${cpus[$i]}" "$db" --log "$work/pg$i.log" --admin 127.0.0.1:0 \
      --proxy-protocol-from 127.0.0.1/32
  done
  local one two four
  one=$(balancer 1) two=$(balancer 2) four=$(balancer 4)
  sleep 3 # the first readiness checks
  echo
  echo "PostgreSQL on $postgres_cpu, instances on ${cpus[*]:1:4}, HAProxy on ${balancer_cpus[*]}, wrk on ${load_cpus[*]}"
  measure_turns "1-instance=$one" "2-instances=$two" "4-instances=$four"
}

single
[ "$cores" -eq 0 ] || scaling
