#!/usr/bin/env bash
# Keys, a patch and its signatures made by the real minisign program for the
# Windows updater suite (tests/windows/updater_win_test.cpp), which cannot
# run minisign itself:
#   keys.pub                  the keys of "maker" and "rotated" (a rotation)
#   patch.exe, tampered.exe   a patch and a copy with one byte changed
#   maker/rotated/stranger.minisig   prehashed signatures by each key
#   legacy.minisig            maker's signature in the legacy whole-file form
#   tampered-comment.minisig  maker's, with the trusted comment edited after
#
#   signing-fixtures.sh FOLDER
set -euo pipefail
folder=$1
rm -rf "$folder" && mkdir -p "$folder"
comment="veltra-patch version=1.1 from=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
for key in maker rotated stranger; do
  minisign -G -W -f -p "$folder/$key.pub" -s "$folder/$key.key" >/dev/null
done
cat "$folder/maker.pub" "$folder/rotated.pub" >"$folder/keys.pub"
printf 'stand-in patch\n' >"$folder/patch.exe"
printf 'stand-in patcH\n' >"$folder/tampered.exe"
for key in maker rotated stranger; do
  minisign -S -s "$folder/$key.key" -m "$folder/patch.exe" -x "$folder/$key.minisig" -t "$comment" >/dev/null
done
minisign -S -l -s "$folder/maker.key" -m "$folder/patch.exe" -x "$folder/legacy.minisig" -t "$comment" >/dev/null
sed 's/version=1\.1/version=1.2/' "$folder/maker.minisig" >"$folder/tampered-comment.minisig"
