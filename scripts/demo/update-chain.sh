#!/usr/bin/env bash
# Publishes the demo update chain 1.0 -> 1.1 -> 1.2 on a reference service
# database: two patch files (copies of the stand-in patch that appends a
# marker to game.exe), each signed with minisign for the version it installs
# and the game.exe digest it applies to (the signature beside it as
# <patch>.minisig), announced for that digest, and the digest after both as
# the current one. Each release goes to every installation at once (a
# rollout of 100 %); the addresses are not fetched first, as the service may
# not be serving the folder yet.
#
#   update-chain.sh BIN_DIR DB PATCH_DIR GAME_EXE URL_BASE KEY
#     BIN_DIR    where veltra-service and veltra_patch_change are built
#     DB         the service database (created when missing)
#     PATCH_DIR  the service's --patch-dir
#     GAME_EXE   the installed game.exe the chain starts from
#     URL_BASE   e.g. http://127.0.0.1:8080/patches/files
#     KEY        the signing key pair without its extension (KEY.key, KEY.pub)
set -euo pipefail
[[ $# -eq 6 ]] || { sed -n 2,16p "$0" >&2; exit 2; }
bin=$1 db=$2 patches=$3 game=$4 base=$5 key=$6
service=$bin/veltra-service
mkdir -p "$patches"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$service" init --db "$db" >/dev/null
cp "$bin/veltra_patch_change" "$patches/patch-1.1.exe"
cp "$bin/veltra_patch_change" "$patches/patch-1.2.exe"

# The digests the game passes through: run the patch on a copy, twice.
cp "$game" "$work/game.exe"
from=$(md5sum "$work/game.exe" | cut -d' ' -f1)
for version in 1.1 1.2; do
  (cd "$work" && "$patches/patch-$version.exe")
  size=$(stat -c %s "$patches/patch-$version.exe")
  minisign -S -s "$key.key" -m "$patches/patch-$version.exe" \
    -t "veltra-patch version=$version from=$from size=$size" >/dev/null
  "$service" publish-patch --db "$db" --from-md5 "$from" \
    --patch-file "$patches/patch-$version.exe" --version "$version" \
    --signature "$patches/patch-$version.exe.minisig" --key-file "$key.pub" \
    --url "$base/patch-$version.exe" --percent 100 --no-preflight >/dev/null
  from=$(md5sum "$work/game.exe" | cut -d' ' -f1)
done
"$service" set-current --db "$db" --md5 "$from" >/dev/null
echo "published 1.0 -> 1.1 -> 1.2 (current $from)"
