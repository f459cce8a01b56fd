#!/usr/bin/env bash
# "config.ini" between the platforms: a file the Linux build writes is read by
# the Windows build under Wine, and the other way round (tests/platform/ini).
#
#   scripts/windows/ini-exchange.sh WINDOWS_BUILD_DIR WINE LINUX_INI_EXCHANGE
#
# WINDOWS_BUILD_DIR holds bin/ini_exchange.exe; LINUX_INI_EXCHANGE is the
# same program of a native build (the test command's). WINEPREFIX and PATH
# must already name the prefix and Wine.
set -euo pipefail
build=$1 wine=$2 native=$3
exchange=$build/ini-exchange
rm -rf "$exchange" && mkdir -p "$exchange"
# The Windows program gets the folder as Wine's drive Z: names it.
exchange_win="Z:$(printf '%s' "$exchange" | tr / '\\')"
"$native" write "$exchange/from-linux.ini"
LC_ALL=ja_JP.UTF-8 timeout 120 "$wine" "$build/bin/ini_exchange.exe" check "$exchange_win\\from-linux.ini"
LC_ALL=ja_JP.UTF-8 timeout 120 "$wine" "$build/bin/ini_exchange.exe" write "$exchange_win\\from-windows.ini"
"$native" check "$exchange/from-windows.ini"
