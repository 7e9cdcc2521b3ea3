#!/usr/bin/env bash
# eog, a real GTK viewer, opens a GRP file in a real X display (Xvfb)
# through this build's loader and MIME type (the private cache and database
# of desktop_env.sh); the screenshot must show the picture pixel for pixel
# as `grp decode` gives it. eog loads bytes, not a file name, so it shows
# the grey ramp even with the palette file beside the image.
#   eog_test.sh ENV_DIR GRP_TOOL FIND_PICTURE SAMPLES_DIR WORK_DIR
set -uo pipefail
env=$1 grp=$2 find_picture=$3 samples=$4 work=$5
source "$(dirname "$0")/common.sh"
command -v eog >/dev/null || missing "eog"
command -v Xvfb >/dev/null || missing "Xvfb (xvfb)"
command -v xdotool >/dev/null || missing "xdotool"
command -v import >/dev/null || missing "ImageMagick's import (imagemagick)"
[ -f "$env/loaders.cache" ] || { echo "FAIL: no private loaders cache in $env (the desktop_env test makes it)"; exit 1; }

rm -rf "$work" && mkdir -p "$work/home" "$work/runtime" && chmod 700 "$work/runtime" && cd "$work" || exit 1
export GDK_PIXBUF_MODULE_FILE=$env/loaders.cache XDG_DATA_DIRS=$env/data:/usr/share XDG_DATA_HOME=$env/home
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 LC_ALL=C.UTF-8
"$grp" encode -q -o . "$samples/title.png" || exit 1      # title.GRP with title.pal beside it
mkdir grey && cp title.GRP grey/ && "$grp" decode -q grey/title.GRP -o grey.png || exit 1

# A display of its own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>display.txt >xvfb.log 2>&1 &
xvfb=$!
eog_pid=""
cleanup() {
  [ -n "$eog_pid" ] && kill "$eog_pid" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s display.txt ] && break; sleep 0.1; done
[ -s display.txt ] || { echo "FAIL: Xvfb did not start"; cat xvfb.log; exit 1; }
export DISPLAY=":$(cat display.txt)"

"${sanitizer_env[@]}" eog title.GRP >eog.log 2>&1 &
eog_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^title\.GRP' | head -n 1)
[ -n "$window" ] || { echo "FAIL: no eog window for title.GRP"; cat eog.log; exit 1; }
# The picture is drawn once it is loaded: look until it shows.
for _ in $(seq 40); do
  import -window root screen.png 2>/dev/null && at=$("$find_picture" screen.png grey.png) && break
  at=""
  sleep 0.25
done
if [ -z "$at" ]; then
  echo "FAIL: the screenshot (screen.png) does not show title.GRP as grp decode gives it in the grey ramp"
  cat eog.log
  exit 1
fi
echo "ok: eog shows title.GRP at $at, pixel for pixel, in the grey ramp (screen.png)"
