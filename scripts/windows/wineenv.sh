# Wine settings shared by the Windows tests; sourced, never run.
#
# - WINEPREFIX: a prefix of the test build's own, never ~/.wine.
# - MSHTML disabled: Wine's HTML engine needs a Gecko package Debian does not
#   ship, and would offer to download one in a dialog. Without it the web
#   view cannot show a page and the launcher's notice pane falls back to its
#   installed notice, as it does whenever the page cannot be shown.
# - mscoree disabled: no offer to install Mono when the prefix is made.
# - winedbg disabled: a crashing test program would otherwise start Wine's
#   debugger, whose crash dialog waits on the virtual display for a click
#   that never comes; without it the program ends at once with a failure
#   code (the crash's address is still printed).
# - Fonts: Wine's own dialog fonts have no Japanese glyphs and draw every
#   Japanese character as an empty box. The prefix maps the faces Windows
#   programs and Wine's dialogs ask for to Debian's Noto Sans CJK JP.

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mshtml=d;mscoree=d;winemenubuilder.exe=d;winedbg.exe=d"
# The prefix belongs to the tests alone: each test home starts without the
# application's registry keys (tests/support/testhome.cpp).
export VELTRA_TEST_DISPOSABLE_REGISTRY=1

veltra_wine_program() {
  command -v wine64 || command -v /usr/lib/wine/wine64 || command -v wine
}

veltra_wine() {
  "$(veltra_wine_program)" "$@"
}

veltra_wineserver() {
  local server
  server=$(command -v wineserver || command -v /usr/lib/wine/wineserver64 || echo /usr/lib/wine/wineserver)
  "$server" "$@"
}

# The faces Windows programs and Wine's own dialogs ask for.
veltra_wine_ui_faces=('MS Shell Dlg' 'MS Shell Dlg 2' 'Tahoma' 'Segoe UI' 'MS UI Gothic' 'MS Gothic' 'MS PGothic'
                      'Meiryo' 'Meiryo UI' 'Yu Gothic UI' 'Arial' 'Microsoft Sans Serif')

# A REG_MULTI_SZ value of REGEDIT4 (ANSI text): hex(7) bytes, each string
# ending in a zero, the list in one more.
veltra_reg_multi_sz() {
  local text
  for text in "$@"; do printf '%s\0' "$text"; done | od -An -v -tx1 | tr -s ' \n' ',' |
    sed 's/^,//; s/,$/,00/; s/^/hex(7):/'
}

# The registry entries that make Japanese render; applied to every new prefix.
# Substitutes map a face that does not exist to Noto Sans CJK JP; the links
# add its glyphs to a face that does exist (Wine's own Tahoma, where the
# fonts-wine package is installed), so either way no Japanese character is
# drawn as an empty box.
veltra_wine_fonts_reg() {
  local face='Noto Sans CJK JP' file='NotoSansCJK-Regular.ttc' asked
  printf 'REGEDIT4\n\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\n'
  for asked in "${veltra_wine_ui_faces[@]}"; do
    printf '"%s"="%s"\n' "$asked" "$face"
  done
  printf '\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\n'
  for asked in "${veltra_wine_ui_faces[@]}"; do
    printf '"%s"=%s\n' "$asked" "$(veltra_reg_multi_sz "$file,$face")"
  done
}

# veltra_wine_fonts: applies the font entries to $WINEPREFIX. Wine writes its
# own dialog font substitutes and links again whenever a program starts on a
# display whose resolution or code page differs from the last one it saw
# (seen as "MS Shell Dlg" back at "Tahoma" after the suites' virtual display),
# so each run applies ours again on its own display before starting programs.
# A second attempt follows a failed first one: once, right after a new prefix
# was made, the import ended with 53 and nothing said which step failed.
veltra_wine_fonts() {
  local reg=$WINEPREFIX/veltra-fonts.reg attempt status windows_path
  veltra_wine_fonts_reg > "$reg"
  for attempt in 1 2; do
    status=0
    windows_path=$(timeout 60 "$(veltra_wine_program)" winepath -w "$reg" 2>/dev/null) || status=$?
    if [ -z "$windows_path" ]; then
      echo "winepath found no Windows path for $reg (attempt $attempt, exit $status)" >&2
    else
      timeout 120 "$(veltra_wine_program)" regedit /S "$windows_path" >/dev/null 2>&1 || status=$?
      veltra_wineserver -w || true
      if grep -q '^"MS Shell Dlg"="Noto Sans CJK JP"' "$WINEPREFIX/system.reg" &&
        grep -q 'NotoSansCJK-Regular.ttc' "$WINEPREFIX/system.reg"; then
        return 0
      fi
      echo "the font settings did not reach $WINEPREFIX (attempt $attempt, regedit exit $status)" >&2
    fi
    veltra_wineserver -w || true
  done
  return 1
}

# veltra_wine_prefix FOLDER: exports WINEPREFIX and makes the prefix once.
veltra_wine_prefix() {
  export WINEPREFIX=$1
  [ -f "$WINEPREFIX/.veltra-fonts-2" ] && return 0
  echo "Creating the Wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  # wineboot asks for a 32-bit rundll32 that a 64-bit-only Wine lacks; the
  # prefix is complete without it.
  # Bounded: a prefix is made in about 30 s here.
  timeout 300 "$(veltra_wine_program)" wineboot --init >/dev/null 2>&1 || true
  veltra_wineserver -w || true
  [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot did not create $WINEPREFIX" >&2; return 1; }
  veltra_wine_fonts || { echo "could not apply the font settings to $WINEPREFIX" >&2; return 1; }
  touch "$WINEPREFIX/.veltra-fonts-2"
}
