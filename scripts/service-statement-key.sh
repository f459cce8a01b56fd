# Sourced by the scripts that run veltra-service: the online key it signs
# its version answers with, certified by a maker key.
#
#   make_statement_key FOLDER MAKER    # MAKER.key / MAKER.pub, made when missing
#
# Makes FOLDER/statement.key and FOLDER/statement.pub once (minisign -G -W)
# and certifies the online key with the maker key for 90 days whenever the
# certificate FOLDER/statement.pub.minisig is missing or runs out within 14
# days. Afterwards "${statement_args[@]}" holds the options for "serve".
make_statement_key() {
  local folder=$1 maker=$2
  local service=${service:-$bin/veltra-service}
  mkdir -p "$folder" "$(dirname "$maker")"
  [ -f "$maker.key" ] && [ -f "$maker.pub" ] || minisign -G -W -f -p "$maker.pub" -s "$maker.key" >/dev/null
  [ -f "$folder/statement.key" ] ||
    minisign -G -W -f -p "$folder/statement.pub" -s "$folder/statement.key" >/dev/null
  local certificate=$folder/statement.pub.minisig expires
  if [ -f "$certificate" ]; then
    expires=$(sed -n 's/^trusted comment: .* expires=\([0-9-]*\)$/\1/p' "$certificate")
    if [ -z "$expires" ] || [ "$(date -u -d "$expires" +%s)" -lt "$(date -u -d '+14 days' +%s)" ]; then
      rm -f "$certificate"
    fi
  fi
  [ -f "$certificate" ] || "$service" certify-statement-key --maker-key "$maker.key" \
    --online-key "$folder/statement.pub" --out "$certificate" >/dev/null
  statement_args=(--statement-key "$folder/statement.key" --statement-certificate "$certificate")
}
