#!/usr/bin/env bash
# "config.ini" between the platforms: a file the Linux build writes is read by
# the Windows build under Wine, and the other way round (tests/platform-ini).
#
#   scripts/windows/ini-exchange.sh WINDOWS_BUILD_DIR WINE
#
# WINDOWS_BUILD_DIR holds bin/ini_exchange.exe; the Linux side is built in its
# host/ folder. WINEPREFIX and PATH must already name the prefix and Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$1 wine=$2
host=$build/host
cmake -S "$top" -B "$host" -G Ninja -DVELTRA_PLATFORM_ONLY=ON -DVELTRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$host" --target ini_exchange
exchange=$build/ini-exchange
rm -rf "$exchange" && mkdir -p "$exchange"
# The Windows program gets the folder as Wine's drive Z: names it.
exchange_win="Z:$(printf '%s' "$exchange" | tr / '\\')"
"$host/bin/ini_exchange" write "$exchange/from-linux.ini"
LC_ALL=ja_JP.UTF-8 timeout 120 "$wine" "$build/bin/ini_exchange.exe" check "$exchange_win\\from-linux.ini"
LC_ALL=ja_JP.UTF-8 timeout 120 "$wine" "$build/bin/ini_exchange.exe" write "$exchange_win\\from-windows.ini"
"$host/bin/ini_exchange" check "$exchange/from-windows.ini"
