#!/bin/sh
# Starts and stops a native orvane-devserver for the integration tests (CTest fixture).
#   devserver-fixture.sh start DIR KEY PROGRAM...   the first PROGRAM that exists is started on a
#                                                   free port with its data in DIR/data
#   devserver-fixture.sh stop DIR
# DIR/server.env then holds url=, port=, key= and pid= lines for the tests; the server's output
# stays in DIR/stdout and DIR/stderr. The Windows build cannot build the server, so its
# candidates are the native builds' programs, looked for now rather than at configure time: the
# presets may have been built in any order.
set -u
cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start DIR KEY PROGRAM... | stop DIR" >&2; exit 2; }
envfile=$dir/server.env

# Stops the server named by server.env if it still runs and is ours (an earlier run may have
# been interrupted before its cleanup). Returns 0 when it stopped, 1 when it had to be killed,
# 2 when it was not running any more.
stop_server() {
  [ -f "$envfile" ] || return 0
  pid=$(sed -n 's/^pid=//p' "$envfile")
  rm -f "$envfile"
  [ -n "$pid" ] || return 2
  case $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) in
    *orvane-devserver*"$dir/data"*) ;;
    *) return 2 ;;
  esac
  kill -TERM "$pid" 2>/dev/null || return 0
  i=0
  while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then
      echo "devserver-fixture: orvane-devserver (pid $pid) did not stop within 10 s; killing it" >&2
      kill -KILL "$pid" 2>/dev/null
      return 1
    fi
    sleep 0.1
  done
  return 0
}

case $cmd in
  start)
    [ $# -ge 4 ] || { echo "usage: $0 start DIR KEY PROGRAM..." >&2; exit 2; }
    key=$3
    shift 3
    prog=
    for p in "$@"; do
      if [ -x "$p" ]; then prog=$p; break; fi
    done
    if [ -z "$prog" ]; then
      echo "devserver-fixture: no native orvane-devserver found; looked for:" >&2
      for p in "$@"; do echo "  $p" >&2; done
      echo "Build a native preset first (cmake --preset linux-asan && cmake --build --preset linux-asan)," >&2
      echo "or configure this build with -DORVANE_NATIVE_DEVSERVER=/path/to/orvane-devserver." >&2
      exit 1
    fi
    mkdir -p "$dir"
    if [ -f "$envfile" ]; then
      stop_server
      [ $? -ne 2 ] && echo "devserver-fixture: stopped a server left over from an earlier run"
    fi
    rm -rf "$dir/data"
    : >"$dir/stdout"
    # Its output goes to files: a child holding the test's pipes would keep CTest waiting.
    "$prog" --port 0 --data "$dir/data" --key "$key" --test-clock </dev/null >"$dir/stdout" 2>"$dir/stderr" &
    pid=$!
    i=0
    while :; do
      line=$(grep -m1 '^orvane-devserver: listening on http://127\.0\.0\.1:[0-9][0-9]*$' "$dir/stdout")
      [ -n "$line" ] && break
      if ! kill -0 "$pid" 2>/dev/null; then
        echo "devserver-fixture: $prog exited before it was ready:" >&2
        cat "$dir/stderr" >&2
        exit 1
      fi
      i=$((i + 1))
      if [ $i -gt 300 ]; then
        echo "devserver-fixture: $prog printed no ready line within 30 s:" >&2
        cat "$dir/stderr" >&2
        kill -TERM "$pid" 2>/dev/null
        exit 1
      fi
      sleep 0.1
    done
    url=${line#orvane-devserver: listening on }
    port=${url##*:}
    printf 'url=%s\nport=%s\nkey=%s\npid=%s\n' "$url" "$port" "$key" "$pid" >"$envfile.tmp"
    mv "$envfile.tmp" "$envfile"
    echo "devserver-fixture: $prog (pid $pid) listening on $url"
    ;;
  stop)
    if [ ! -f "$envfile" ]; then
      echo "devserver-fixture: no server was started in $dir"
      exit 0
    fi
    pid=$(sed -n 's/^pid=//p' "$envfile")
    stop_server
    case $? in
      0) echo "devserver-fixture: orvane-devserver (pid $pid) stopped" ;;
      1) exit 1 ;;
      *)
        # It ended during the tests: a crash or a sanitizer's report is in its log.
        echo "devserver-fixture: orvane-devserver (pid $pid) was no longer running; its log ends:" >&2
        tail -n 40 "$dir/stderr" >&2
        exit 1
        ;;
    esac
    ;;
  *)
    echo "usage: $0 start DIR KEY PROGRAM... | stop DIR" >&2
    exit 2
    ;;
esac
