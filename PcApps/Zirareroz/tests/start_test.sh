#!/usr/bin/env bash
# Starts the real program on a virtual X display, waits for its window and
# takes a picture of the screen. Arguments: the program, the grab tool, the
# picture's path, and optionally "damaged-store": the user's settings store is
# then garbage before the start, and must be found set aside afterwards. The
# picture goes into the user's own folder beside the path's name, as the
# tests keep theirs (testing/Pictures.h).
set -euo pipefail
program=$1 grab=$2 picture=$3 variant=${4:-}
pictures=$(dirname "$picture")
if mkdir -p "$(dirname "$pictures")" && mkdir "$pictures" 2>/dev/null; then
  chmod 1777 "$pictures"  # open to every user's folder, as /tmp is
fi
mine=$pictures/$(id -un)
mkdir -p "$mine"
if [ -L "$mine" ] || [ ! -O "$mine" ]; then
  echo "start_test: $mine is no folder of this user's own" >&2
  exit 1
fi
picture=$mine/$(basename "$picture")
display=$(cd "$(dirname "$0")/../../../testing" && pwd)/virtual_display.sh
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# Settings, data and temporary files of the run stay in a private folder.
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/runtime DAVIZA_REGISTRY_DIR=$home/registry DAVIZA_COMMON_DATA_DIR=$home/common
export DAVIZA_LOCK_DIR=$home/locks
mkdir -p "$XDG_RUNTIME_DIR" "$DAVIZA_LOCK_DIR" && chmod 700 "$XDG_RUNTIME_DIR" "$DAVIZA_LOCK_DIR"
if [ "$variant" = damaged-store ]; then
  mkdir -p "$DAVIZA_REGISTRY_DIR"
  head -c 4096 /dev/urandom > "$DAVIZA_REGISTRY_DIR/HKCU.db"
fi
unset QT_QPA_PLATFORM
export QT_QPA_PLATFORM=xcb
# A display the program could not reach, or that went away under it, is no
# fault of the program's (X servers started and killed beside it on a loaded
# machine: "could not connect to display :0" twice in two-core runs): that
# run is made once more on a new display, and says so. A run that loses its
# display twice fails: that is no passing accident any more.
said=$home/said
run_on_a_display() {
"$display" 1024x768x24 bash -c 'set -e
  "$1" 2>"$4" & pid=$!
  for _ in $(seq 1 300); do
    if xwininfo -root -tree | grep -q "\"Zirareroz\""; then
      sleep 1
      "$2" "$3"
      kill -0 $pid  # still running: the wizard waits for the user
      kill $pid; wait $pid || true
      exit 0
    fi
    if ! kill -0 $pid 2>/dev/null; then
      cat "$4" >&2
      if grep -q "could not connect to display" "$4" || ! xwininfo -root >/dev/null 2>&1; then
        echo "the program could not reach the display $DISPLAY" >&2
        exit 75
      fi
      echo "the program ended before showing its window" >&2
      exit 1
    fi
    sleep 0.1
  done
  cat "$4" >&2
  echo "no window named Zirareroz appeared" >&2
  kill $pid
  exit 1
' start "$program" "$grab" "$picture" "$said"
}
status=0
run_on_a_display || status=$?
if [ "$status" = 75 ]; then
  echo "start_test: the display was lost; starting once more on a new display" >&2
  status=0
  run_on_a_display || status=$?
  if [ "$status" = 75 ]; then
    echo "start_test: the display was lost again on the second start" >&2
    exit 1
  fi
fi
[ "$status" = 0 ] || exit "$status"
if [ "$variant" = damaged-store ]; then
  ls "$DAVIZA_REGISTRY_DIR"/HKCU-damaged-*.db >/dev/null || { echo "the damaged store was not set aside" >&2; exit 1; }
fi
