#!/usr/bin/env bash
# Runs a command on a virtual X display of its own: usage virtual_display.sh
# <width>x<height>x<depth> <command> [args...]. The X server chooses a free
# display number itself (-displayfd), so runs started at the same moment, from
# this test run or another, never pick the same one.
set -euo pipefail
screen=$1
shift
work=$(mktemp -d)
xpid=
cleanup() {
  if [ -n "$xpid" ]; then kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# A server that is just ending elsewhere can take away the socket of the
# number it gave up, right after ours took that number: ours is then asked
# once, and started anew if nobody can reach it.
start_server() {
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/log" &
  xpid=$!
  # The number is written with a line feed once the server accepts clients.
  for _ in $(seq 1 600); do
    if grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; then break; fi
    if ! kill -0 "$xpid" 2>/dev/null; then
      echo "the virtual X server did not start:" >&2
      cat "$work/log" >&2
      exit 1
    fi
    sleep 0.05
  done
  if ! grep -q '^[0-9][0-9]*$' "$work/display"; then
    echo "the virtual X server gave no display number" >&2
    exit 1
  fi
  DISPLAY=:$(head -n 1 "$work/display")
}
for attempt in 1 2 3; do
  start_server
  if DISPLAY=$DISPLAY xwininfo -root >/dev/null 2>&1; then break; fi
  if [ "$attempt" = 3 ]; then
    echo "nobody can reach the virtual X server on $DISPLAY" >&2
    exit 1
  fi
  echo "nobody can reach the virtual X server on $DISPLAY: starting another" >&2
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
  xpid=
done
export DISPLAY
"$@"
