#!/usr/bin/env bash
# Start-up of the launcher beside its floor (a frame with only a web view)
# and beside its own window alone (its layout without the rest of its start):
# time from process start to the main window's first idle event, and peak
# memory, over several runs on a virtual screen. The launcher runs in a
# throw-away installation with no service, and ends at its first idle event
# (VELTRA_EXIT_AT_FIRST_IDLE) before the start sequence.
#
#   bench/launcher/startup.sh [runs]      (default 7)
#
# VELTRA_STARTUP_BASELINE=<another launcher program>, an older build say,
# adds it as a fourth, taken in the same turns.
#
# Builds optimised, without sanitizers, in $VELTRA_BENCH_BUILD_DIR
# (default build/bench).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-7}
build=${VELTRA_BENCH_BUILD_DIR:-$top/build/bench}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_SANITIZE=OFF \
  -DVELTRA_BUILD_TESTS=OFF -DVELTRA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target launcher_hermetic launcher_floor launcher_window -j"$(nproc)" >/dev/null

# Without a screen: the same again on a virtual one (the build is then up to date).
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
install=$work/install
mkdir -p "$install/Doc" "$install/game" "$work/hklm/software/tarnholme/veltra"
echo demo > "$install/Doc/cacert.pem"
printf '#!/bin/sh\n' > "$install/updater.exe"
echo game > "$install/game/game.exe"
printf 'veltra-registry-value 1\ntext\nVersion\n1.0.0' > "$work/hklm/software/tarnholme/veltra/version.v"
export VELTRA_REGISTRY_HKLM=$work/hklm VELTRA_REGISTRY_HKCU=$work/hkcu
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache
export VELTRA_INSTALL_DIR=$install VELTRA_EXIT_AT_FIRST_IDLE=1 NO_AT_BRIDGE=1
# Nothing listens there: the notice page fails at once, as when offline.
export VELTRA_SERVICE_HOST=127.0.0.1 VELTRA_SERVICE_HTTP_PORT=9 VELTRA_SERVICE_HTTPS_PORT=9

# One run of program, appended to label's figures.
measure_once() { # program label
  /usr/bin/time -v "$1" > "$work/out" 2> "$work/time"
  printf '%s %s\n' "$(sed -n 's/^first-idle-ms //p' "$work/out")" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")" >> "$work/$2.txt"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_all() {
  local label time memory i labels=(floor window launcher)
  [ -n "${VELTRA_STARTUP_BASELINE:-}" ] && labels+=(baseline)
  for label in "${labels[@]}"; do : > "$work/$label.txt"; done
  # Taken in turns, so that a slower minute of the machine weighs on all three.
  for i in $(seq 1 "$runs"); do
    measure_once "$build/bench/launcher_floor" floor
    measure_once "$build/bench/launcher_window" window
    # The hermetic twin: the players' launcher with the gate that honours the
    # installation and service settings above.
    measure_once "$build/bin/launcher_hermetic" launcher
    [ -z "${VELTRA_STARTUP_BASELINE:-}" ] || measure_once "$VELTRA_STARTUP_BASELINE" baseline
  done
  for label in "${labels[@]}"; do
    time=$(cut -d' ' -f1 "$work/$label.txt" | median)
    memory=$(cut -d' ' -f2 "$work/$label.txt" | median)
    printf '%-9s first idle ms: %6s   peak RSS KiB: %7s   (each run, ms: %s)\n' "$label" "$time" "$memory" \
      "$(cut -d' ' -f1 "$work/$label.txt" | tr '\n' ' ')"
    eval "${label}_time=$time ${label}_memory=$memory"
  done
  awk -v lt="$launcher_time" -v ft="$floor_time" -v lm="$launcher_memory" -v fm="$floor_memory" \
    'BEGIN { printf "launcher / floor    time %.2f   memory %.2f   (medians; target: within 1.5)\n", lt / ft, lm / fm }'
  awk -v lt="$launcher_time" -v wt="$window_time" -v lm="$launcher_memory" -v wm="$window_memory" \
    'BEGIN { printf "launcher / window   time %.2f   memory %.2f\n", lt / wt, lm / wm }'
  [ -z "${VELTRA_STARTUP_BASELINE:-}" ] ||
    awk -v bt="$baseline_time" -v ft="$floor_time" 'BEGIN { printf "baseline / floor    time %.2f\n", bt / ft }'
}
run_all
