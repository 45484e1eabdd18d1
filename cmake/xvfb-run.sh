#!/bin/sh
# Runs a program inside an X server of its own (Xvfb), for tests that need a display. The server
# picks a free display number itself (-displayfd), so any number of these can run side by side.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-xvfb.XXXXXX") || exit 1
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>"$dir/display" </dev/null >"$dir/log" 2>&1 &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
i=0
while [ ! -s "$dir/display" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null || [ $i -ge 200 ]; then
    echo "xvfb-run.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  i=$((i + 1))
  sleep 0.05
done
DISPLAY=:$(head -n 1 "$dir/display")
export DISPLAY
"$@"
