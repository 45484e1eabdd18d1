#!/bin/sh
# The hosted schema's load benchmark on a throwaway PostgreSQL cluster in build/bench-postgres,
# reached only through a Unix socket there: 1,000 and 10,000 machines by default.
# Usage: bench/backend.sh [seconds per phase] [connections] [machines...]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/bench/bin/bench_backend
[ -x "$bin" ] || { echo "build it first: cmake --preset bench && cmake --build --preset bench --target bench_backend" >&2; exit 2; }
seconds=${1:-20}
connections=${2:-8}
[ $# -gt 2 ] && shift 2 || set --
machines=${*:-1000 10000}
pg=/usr/lib/postgresql/15/bin
dir=$root/build/bench-postgres
user=$(id -un)
as() { if [ "$(id -u)" -eq 0 ]; then runuser -u "$user" -- "$@"; else "$@"; fi; }
if [ "$(id -u)" -eq 0 ]; then user=postgres; fi
stop() { [ -f "$dir/data/postmaster.pid" ] && as "$pg/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true; }
stop
rm -rf "$dir" && mkdir -p "$dir"
[ "$(id -u)" -eq 0 ] && chown "$user" "$dir"
trap stop EXIT
as "$pg/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log"
as "$pg/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
  -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c max_connections=100 -c shared_buffers=1GB ${ORVANE_BENCH_PG_OPTIONS:-}" \
  start >/dev/null
for n in $machines; do
  "$bin" "host=$dir user=postgres" "$n" "$seconds" "$connections"
  echo
done
