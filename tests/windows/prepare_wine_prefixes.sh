#!/usr/bin/env bash
# Sets up the Wine prefixes the Windows build's tests run in, before any of
# them starts:
#   prepare_wine_prefixes.sh WINE PREFIX...
# A new prefix links its user's Desktop, Documents, Downloads and the rest to
# the home folder of the program that first started Wine in it: the real home
# (where the tests' shortcuts would then land) or a test's temp home, gone a
# moment later, and with it the Windows desktop that installing the launcher
# and the folder dialog need. The links become folders of the prefix's own.
set -euo pipefail
wine=$1
shift
for prefix in "$@"; do
  if [ ! -f "$prefix/system.reg" ]; then
    # Without a display: the window tests' Wine session starts later, on theirs.
    WINEPREFIX="$prefix" WINEDEBUG=-all DISPLAY= "$wine" wineboot --init >/dev/null 2>&1 || true
    WINEPREFIX="$prefix" "$(dirname "$wine")/wineserver" -w
  fi
  for entry in "$prefix"/drive_c/users/*/*; do
    if [ -L "$entry" ]; then
      rm "$entry"
      mkdir "$entry"
    fi
  done
done
