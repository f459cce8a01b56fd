# Sourced by the scripts that start a veltra-service of their own: its port
# file (serve --port-file FILE) holds an "http=PORT" and/or "https=PORT"
# line and is written whole once the service listens, so a file that is
# there and not empty is complete.
#   service_wait_ports FILE [PID] [SECONDS]
# waits until the service wrote FILE; fails when it did not within SECONDS
# (default 20) or the process PID (when given) ended first.
#   service_port FILE NAME
# prints the port FILE gives for NAME (http or https).
service_wait_ports() {
  local file=$1 pid=${2:-} tenths=$((${3:-20} * 10))
  for _ in $(seq 1 "$tenths"); do
    [ -s "$file" ] && return 0
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      [ -s "$file" ]
      return
    fi
    sleep 0.1
  done
  [ -s "$file" ]
}

service_port() {
  sed -n "s/^$2=//p" "$1"
}
