#!/bin/sh
# Runs a Windows program under Wine with the build folder's own prefix.
# WINEPREFIX may be set by the caller; otherwise the prefix sits beside bin/ of the program.
set -e
prog=$1
if [ -z "${WINEPREFIX:-}" ]; then
  bindir=$(cd "$(dirname "$prog")" && pwd)
  WINEPREFIX=$(dirname "$bindir")/wineprefix
fi
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
mkdir -p "$WINEPREFIX"
# A persistent wineserver started with its output on /dev/null: otherwise it inherits the
# caller's pipes and ctest waits for it to exit. Exit code 2 means one already runs.
wineserver -p </dev/null >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/.orvane-ready" ]; then
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.orvane-ready" ]; then
      /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1 || true
      wineserver -p </dev/null >/dev/null 2>&1 || true
      touch "$WINEPREFIX/.orvane-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec /usr/lib/wine/wine64 "$@"
