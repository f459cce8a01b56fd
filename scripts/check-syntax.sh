#!/usr/bin/env bash
# Compiles every hand-written source alone (-fsyntax-only), as the build
# would with the unity build off: a source that lacks an include fails here,
# even when a neighbour in its unity unit happens to have it. The commands
# come from compile_commands.json of a configure-only build folder; sources
# generated into the build folder are left out. Two compilers at a time.
#
# Usage: check-syntax.sh [BUILD_FOLDER]   (default: build/syntax)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/syntax}
jobs=${VELTRA_SYNTAX_JOBS:-2}

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRA_UNITY_BUILD=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }

# One line per source: its folder, then the command, with -fsyntax-only in
# place of the object file (NUL-separated for xargs).
commands=$(mktemp)
trap 'rm -f "$commands"' EXIT
python3 - "$top" "$build/compile_commands.json" >"$commands" <<'EOF'
import json, os, shlex, sys
top, database = sys.argv[1], sys.argv[2]
build = os.path.dirname(os.path.abspath(database))
seen = set()
for entry in json.load(open(database)):
    source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if not source.startswith(top + os.sep) or source.startswith(build + os.sep) or source in seen:
        continue
    seen.add(source)
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
            continue
        if word == "-o":
            skip = True
            continue
        if word in ("-MD", "-MMD") or word.startswith("-MF") or word.startswith("-MT") or word.startswith("-MQ"):
            skip = word in ("-MF", "-MT", "-MQ")
            continue
        kept.append(word)
    # The compiler cache has nothing to keep from a syntax check.
    if kept and os.path.basename(kept[0]) == "ccache":
        kept = kept[1:]
    command = "cd " + shlex.quote(entry["directory"]) + " && " + shlex.join(kept + ["-fsyntax-only"])
    sys.stdout.write(os.path.relpath(source, top) + "\t" + command + "\0")
EOF

count=$(tr -cd '\0' <"$commands" | wc -c)
failed=$(mktemp)
trap 'rm -f "$commands" "$failed"' EXIT
# Each job prints nothing when its source compiles alone, else the source
# and the compiler's messages.
xargs -0 -P "$jobs" -n 1 bash -c '
  source=${1%%$'"'"'\t'"'"'*} command=${1#*$'"'"'\t'"'"'}
  if ! output=$(bash -c "$command" 2>&1); then
    printf "check-syntax: %s does not compile alone (unity build off):\n%s\n" "$source" "$output" >&2
    echo "$source" >>"$0"
  fi' "$failed" <"$commands" || true
if [ -s "$failed" ]; then
  echo "check-syntax: $(wc -l <"$failed") of $count source(s) do not compile alone:" >&2
  sed 's/^/  /' "$failed" >&2
  exit 1
fi
echo "check-syntax: $count source(s) compile alone"
