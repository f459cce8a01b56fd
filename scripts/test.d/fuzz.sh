#!/usr/bin/env bash
# A short run of every fuzz target (a few seconds each; VELTRA_FUZZ_SECONDS),
# which replays every saved regression input first: a crash found once stays
# mended. Longer runs: scripts/fuzz.sh SECONDS.
# Budget: 3 minutes (build of the fuzz targets with clang, 5 s a target).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
exec "$top"/scripts/fuzz.sh "${VELTRA_FUZZ_SECONDS:-5}"
