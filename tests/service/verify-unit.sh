#!/usr/bin/env bash
# Checks the unit file with systemd's own parser: a copy whose ExecStart
# names the built program (verify wants the program to exist).
#   verify-unit.sh UNIT PROGRAM
set -euo pipefail
unit=$1
program=$2
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
sed "s|/usr/local/bin/veltra-service|$program|" "$unit" >"$folder/veltra-service.service"
grep -q "^ExecStart=$program " "$folder/veltra-service.service"
systemd-analyze verify "$folder/veltra-service.service"
