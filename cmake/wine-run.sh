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
# One persistent wineserver per prefix, started with its output on /dev/null, and warmed up by a
# first Wine process whose output is /dev/null too: the first process starts services.exe and
# friends, which inherit its pipes, and a caller reading them (ctest) would wait for them to exit.
(
  flock 9
  # 9>&-: the server and the services live on and must not keep the lock.
  # Debian keeps wineserver out of the PATH; it answers 0 only when it started a new server.
  if /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 9>&-; then
    /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
exec /usr/lib/wine/wine64 "$@"
