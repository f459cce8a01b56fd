#!/usr/bin/env bash
# The main job: builds the programs, makes a demo installation, starts the
# reference service with a demo account (its mail address and password are
# printed) and opens the launcher against it.
#
#   scripts/run.sh              # the launcher on this display
#   scripts/run.sh --headless   # on a virtual screen; screenshots in build/run/shots
#
# The steps are scripts/demo/NN-*.sh, sourced in order with the settings and
# helpers of scripts/demo/env.sh; a step may add a command to demo_cleanups,
# which run when the demo ends. Repeated runs reuse what is there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
DEMO_HEADLESS=0
case "${1:-}" in
  --headless) DEMO_HEADLESS=1 ;;
  "") ;;
  *) echo "usage: $0 [--headless]" >&2; exit 2 ;;
esac
"$here"/setup.sh
# shellcheck source=demo/env.sh
source "$here/demo/env.sh"
demo_cleanups=()
trap 'for c in "${demo_cleanups[@]}"; do eval "$c" || true; done' EXIT
for step in "$here"/demo/[0-9][0-9]-*.sh; do
  # shellcheck disable=SC1090
  source "$step"
done
