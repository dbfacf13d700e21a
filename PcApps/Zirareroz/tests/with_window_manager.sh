#!/usr/bin/env bash
# Runs a test program on a virtual X display managed by a small window
# manager, as a desktop user has it: windows get frames, focus and stacking
# from the manager. Arguments: the program and its arguments.
set -euo pipefail
display=$(cd "$(dirname "$0")/../../../testing" && pwd)/virtual_display.sh
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
# The display is found the same way as every other test's, so that runs
# started at the same moment never share one; not exec'd, so that the
# private home above is removed afterwards.
"$display" 1280x1024x24 bash -c 'set -e
  openbox --sm-disable >/dev/null 2>&1 & wm=$!
  # The manager announces itself on the root window once it runs.
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  status=0
  "$@" || status=$?
  kill $wm 2>/dev/null || true
  wait $wm 2>/dev/null || true
  exit $status
' walk "$@"
