#!/usr/bin/env bash
# The test command: installs what is needed, checks the paths the
# documentation names, the sizes of units and functions and the layering of
# the libraries, compiles each source alone (the unity build off), builds
# everything with AddressSanitizer and UndefinedBehaviorSanitizer, runs
# every test under a virtual display, then
# the further steps of scripts/test.d/ (fuzzing, ThreadSanitizer, the Windows
# programs under Wine). Tests start the servers they talk to themselves.
#
# Each step has a budget in minutes (the further steps name theirs in a
# "# Budget: N minutes" line); the whole command is meant to stay within
# 60 minutes on a fresh two-core machine. At the end, whatever happened, the
# command prints each step's time beside its budget; a step over its budget
# is marked, and only a failed step fails the command.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTRA_TEST_BUILD_DIR:-$top/build/test}
# Compiler cache entries are shared between checkouts in other folders.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

# --- Steps and their times -------------------------------------------------

step_names=() step_budgets=() step_seconds=() step_cpu=() step_states=()
current_step="" current_budget="" current_start=0 current_cpu_start=0
command_start=$SECONDS

# Sets cpu_now to the processor seconds (user and system) the command's
# finished processes have used so far. Beside a step's wall time it tells how
# much of a slow step was the machine being busy with other work. It runs in
# this shell: in a subshell, `times` would count only the subshell's own.
times_file=$(mktemp)
cpu_now=0
read_cpu_seconds() {
  times >"$times_file"
  cpu_now=$(tail -n1 "$times_file" | awk '{ total = 0
    for (i = 1; i <= 2; i++) { split($i, part, "m"); total += part[1] * 60 + part[2] }
    printf "%d\n", total }')
}

# run_step NAME BUDGET_MINUTES COMMAND...: runs one step; a failure ends the
# command (set -e), and the exit trap records the step as failed.
run_step() {
  current_step=$1 current_budget=$2 current_start=$SECONDS
  read_cpu_seconds
  current_cpu_start=$cpu_now
  shift 2
  echo "== $current_step (budget ${current_budget:--} min)"
  "$@"
  record_step passed
}

record_step() {
  step_names+=("$current_step")
  step_budgets+=("$current_budget")
  step_seconds+=($((SECONDS - current_start)))
  read_cpu_seconds
  step_cpu+=($((cpu_now - current_cpu_start)))
  step_states+=("$1")
  current_step=""
}

print_step_times() {
  local status=$?
  [ -z "$current_step" ] || record_step failed
  echo "== step times"
  local i seconds budget note
  for i in "${!step_names[@]}"; do
    seconds=${step_seconds[$i]} budget=${step_budgets[$i]} note=""
    if [ -n "$budget" ] && [ "$seconds" -gt $((budget * 60)) ]; then
      note=" OVER BUDGET"
    fi
    [ "${step_states[$i]}" = passed ] || note="$note ${step_states[$i]}"
    printf '   %-34s %3d min %02d s   cpu %3d min %02d s   budget %3s min%s\n' "${step_names[$i]}" \
      $((seconds / 60)) $((seconds % 60)) $((step_cpu[i] / 60)) $((step_cpu[i] % 60)) "${budget:--}" "$note"
  done
  finish_windows_libraries
  seconds=$((SECONDS - command_start))
  local cpu
  read_cpu_seconds
  cpu=$cpu_now
  printf '   %-34s %3d min %02d s   cpu %3d min %02d s   budget  60 min%s\n' "the whole command" \
    $((seconds / 60)) $((seconds % 60)) $((cpu / 60)) $((cpu % 60)) "$([ "$seconds" -gt 3600 ] && echo " OVER BUDGET")"
  rm -f "$times_file"
  exit "$status"
}
trap print_step_times EXIT

# --- The steps -------------------------------------------------------------

build_everything() {
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRA_SANITIZE=ON
  cmake --build "$build" -j"$(nproc)"
}

# The text a window test prints when its toolkit did not start on the
# virtual display, from the test main's own header.
display_failure_marker() {
  sed -n 's/^constexpr char kDisplayFailureMarker\[\] = "\(.*\)";$/\1/p' "$top/tests/support/displayfailure.h"
}

# True when the test's own section of the last log says its toolkit did not
# start on the display (no test code ran).
toolkit_did_not_start() {
  local name=$1 marker=$2
  awk -v head="Testing: $name" -v marker="$marker" '
    !inside && substr($0, length($0) - length(head) + 1) == head {inside = 1; next}
    inside && /end time:/ {exit}
    inside && index($0, marker) {found = 1}
    END {exit !found}' "$build/Testing/Temporary/LastTest.log"
}

# -noreset keeps the virtual display up between tests: by default Xvfb resets
# itself whenever its last client leaves, and a window test that started
# during that reset could not open the display. Every test runs once: a test
# that fails fails the command. The one exception is a window test whose
# toolkit never started on the virtual display (no test code ran): it runs
# once more, by name, and the command says which test needed that.
run_tests() {
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export NO_AT_BRIDGE=1
  # Every test runs with its own temporary folders; keep the user's own
  # settings out of reach all the same.
  export XDG_CONFIG_HOME="$build/test-home/config" XDG_DATA_HOME="$build/test-home/data" \
         XDG_STATE_HOME="$build/test-home/state" XDG_CACHE_HOME="$build/test-home/cache"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"

  local display_args="-screen 0 1280x1024x24 -noreset"
  # One test more than there are cores: most tests spend their time waiting
  # on sockets, child programs and the minimum durations of the windows.
  if xvfb-run -a -s "$display_args" ctest --test-dir "$build" --output-on-failure -j"$(($(nproc) + 1))" "$@"; then
    return 0
  fi
  local marker failed name pattern failures=()
  marker=$(display_failure_marker)
  [ -n "$marker" ] || { echo "== no display failure marker in tests/support/displayfailure.h" >&2; return 1; }
  mapfile -t failed < <(sed 's/^[0-9]*://' "$build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null)
  if [ ${#failed[@]} -eq 0 ]; then
    echo "== the tests did not run (no list of failed tests)" >&2
    return 1
  fi
  for name in "${failed[@]}"; do
    if toolkit_did_not_start "$name" "$marker"; then
      echo "== the virtual display did not open for $name: running it again"
      pattern=$(printf '%s' "$name" | sed 's/[][\.^$*+?(){}|/]/\\&/g')
      xvfb-run -a -s "$display_args" ctest --test-dir "$build" --output-on-failure -R "^${pattern}\$" ||
        failures+=("$name")
    else
      failures+=("$name")
    fi
  done
  if [ ${#failures[@]} -gt 0 ]; then
    printf '== FAILED: %s\n' "${failures[@]}" >&2
    return 1
  fi
}

# The Windows libraries (scripts/windows-deps.sh, cached once built) are
# built beside the Linux steps at a low priority: they take the processor
# time those steps leave, chiefly while tests wait on timers and sockets and
# while configure scripts run on one core. The Windows step then finds them
# built, or waits for the rest under the cache's lock.
windows_libraries_pid="" windows_libraries_result=""
start_windows_libraries() {
  [ -e "$top/scripts/test.d/windows.sh" ] || return 0
  mkdir -p "$build"
  windows_libraries_result=$build/windows-libraries.result
  rm -f "$windows_libraries_result"
  setsid bash -c 'start=$SECONDS; nice -n 15 "$1" >"$2.log" 2>&1; echo "$? $((SECONDS - start))" >"$2"' \
    windows-libraries "$top/scripts/windows-deps.sh" "$windows_libraries_result" </dev/null &
  windows_libraries_pid=$!
  echo "== Windows libraries: building beside the next steps (log: $windows_libraries_result.log)"
}

# Ends the background build when the command stops early; prints its time.
finish_windows_libraries() {
  [ -n "$windows_libraries_pid" ] || return 0
  if kill -0 "$windows_libraries_pid" 2>/dev/null; then
    kill -TERM -- "-$windows_libraries_pid" 2>/dev/null || true
    echo "   Windows libraries (beside the steps)  stopped unfinished"
  elif [ -f "$windows_libraries_result" ]; then
    local status seconds
    read -r status seconds <"$windows_libraries_result"
    printf '   %-34s %3d min %02d s   exit status %s\n' "Windows libraries (beside the steps)" \
      $((seconds / 60)) $((seconds % 60)) "$status"
  fi
}

# The budget a further step names in its "# Budget: N minutes" line.
step_budget() {
  sed -n 's/^# Budget: \([0-9]*\) minutes.*/\1/p' "$1" | head -n1
}

run_step "packages" 2 "$top"/scripts/setup.sh
run_step "documentation paths" 1 "$top"/scripts/check-doc-paths.sh
run_step "unit and function sizes" 1 python3 "$top"/scripts/check-sizes.py
run_step "library layering" 1 python3 "$top"/scripts/check-layering.py
start_windows_libraries
run_step "sources alone (unity off)" 6 "$top"/scripts/check-syntax.sh "$build-syntax"
run_step "Linux build" 12 build_everything
run_step "Linux tests" 8 run_tests "$@"
for extra in "$top"/scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  run_step "$(basename "$extra")" "$(step_budget "$extra")" bash "$extra"
done
