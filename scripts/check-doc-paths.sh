#!/usr/bin/env bash
# Checks the paths the documentation names: every word in backticks in
# README.md and docs/*.md that starts with a top-level folder of the
# repository ("client/worker.h", "scripts/test.sh", "launcher/app.*") must
# name a file or folder that exists. Placeholders ("tests/<area>/"), line
# numbers ("x.cpp:12") and trailing punctuation are allowed. Prints each
# broken path with its file and line and fails when there is one.
#
#   scripts/check-doc-paths.sh [FILE.md...]   (default: README.md docs/*.md)
# The test command runs it first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

# Top-level folders of the repository: those git does not ignore (build
# folders are not part of it), hidden ones aside.
folders=()
for dir in */; do
  dir=${dir%/}
  if git rev-parse --git-dir >/dev/null 2>&1 && git check-ignore -q "$dir/"; then
    continue
  fi
  folders+=("$dir")
done
folder_pattern="^($(IFS='|'; echo "${folders[*]}"))/"

if [ $# -gt 0 ]; then
  documents=("$@")
else
  documents=(README.md)
  for doc in docs/*.md; do
    [ -e "$doc" ] && documents+=("$doc")
  done
fi

# A word of a backtick span as a path: trailing punctuation and a line
# number dropped; empty when it is no path to check.
path_of_word() {
  local word=$1
  word=${word%%[,;)]*}
  word=${word%:[0-9]*}
  word=${word%%#*}
  word=${word%.}
  word=${word%:}
  [[ $word =~ $folder_pattern ]] || return 0
  case $word in
    *'<'* | *'>'* | *'{'* | *'$'* | *'…'* | *'...'*) return 0 ;;
  esac
  printf '%s\n' "$word"
}

# True when the path names something: a file or folder, a pattern ("app.*")
# that matches one, or a unit named without its extension ("common/crypt"
# for crypt.h and crypt.cpp).
path_exists() {
  local path=$1
  if [[ $path == *[*?[]* ]]; then
    compgen -G "$path" >/dev/null
  else
    [ -e "$path" ] || compgen -G "$path.*" >/dev/null
  fi
}

# Words are split, never expanded as patterns against the working folder.
set -f
broken=0
checked=0
for doc in "${documents[@]}"; do
  while IFS=: read -r line span; do
    span=${span#\`}
    span=${span%\`}
    for word in $span; do
      path=$(path_of_word "$word")
      [ -n "$path" ] || continue
      checked=$((checked + 1))
      if ! path_exists "$path"; then
        echo "$doc:$line: \`$path\` does not exist" >&2
        broken=$((broken + 1))
      fi
    done
  done < <(grep -no '`[^`]*`' "$doc" || true)
done

if [ "$broken" -gt 0 ]; then
  echo "check-doc-paths: $broken path(s) in the documentation name nothing in the repository" >&2
  exit 1
fi
echo "check-doc-paths: $checked path(s) in ${#documents[@]} document(s) exist"
