#!/usr/bin/env bash
# The plug-in's real message boxes, shown by the real DLL through the real
# MessageBoxA in a real X display, found by their Japanese caption, answered
# with keys as a person would, and photographed.
#   message_boxes.sh SAVE_WITH_DLL.exe SAMPLE.bmp EXPECTED.GRP EXPECTED.pal WORK_DIR
set -euo pipefail
exe=$1 sample=$2 expected_grp=$3 expected_pal=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
caption="TARNO-GRP セーバプラグイン"
timeout_s=20

rm -rf "$work"
mkdir -p "$work"
export GRP_WINE_PREFIX="$work/../wineprefix-x11"
wine_run="$here/../wine/run.sh"

# A display of our own on a free number.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number"; exit 1; }
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  WINEPREFIX="$GRP_WINE_PREFIX" wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start on $display"; cat "$work/xvfb.log"; exit 1; }

# Without a window manager, a managed box lingers ~2 s after the key; unmanaged it closes at once.
"$wine_run" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
WINEPREFIX="$GRP_WINE_PREFIX" wineserver -w

passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then passed=$((passed + 1)); echo "ok: $1"; else failed=$((failed + 1)); echo "FAILED: $1"; fi
}

# answer NAME KEY: waits for the box, photographs it, moves the pointer over it, presses KEY.
answer() {
  local name=$1 key=$2 id geometry
  if ! id=$(timeout "$timeout_s" xdotool search --sync --onlyvisible --name "^${caption}\$" 2>/dev/null | head -n 1) || [ -z "$id" ]; then
    echo "no message box titled '$caption' appeared within $timeout_s s (for $name)"
    WINEPREFIX="$GRP_WINE_PREFIX" wineserver -k 2>/dev/null || true  # end the save that waits for it
    return 1
  fi
  sleep 0.3  # let the box paint its text
  eval "$(xdotool getwindowgeometry --shell "$id")"
  /usr/bin/import -display "$display" -window root "$work/$name-screen.png"
  /usr/bin/convert "$work/$name-screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$work/$name.png"
  xdotool mousemove --window "$id" $((WIDTH / 2)) $((HEIGHT / 2))
  sleep 0.1
  xdotool key --clearmodifiers "$key"
}

# save NAME INPUT OUTPUT: runs the host program in the work folder in the background.
save() {
  (cd "$work"; rc=0; "$wine_run" "$exe" "$2" "$3" >"$1.out" 2>&1 || rc=$?; echo "$rc" >"$1.rc") &
}
finished() { cat "$work/$1.rc" 2>/dev/null || echo "none"; }  # finished NAME: its exit code, once waited for

cp "$sample" "$work/title.bmp"

# 1. An existing palette file, answered No: nothing changes.
printf 'keep me' >"$work/title.pal"
save no title.bmp title.GRP; pid=$!
check "overwrite question shown and answered No" answer question n
wait $pid || true; rc=$(finished no)
check "No gives result 0" test "$rc" = 1
check "No keeps the palette file" test "$(cat "$work/title.pal")" = "keep me"
check "No writes no image file" test ! -e "$work/title.GRP"

# 2. The same, answered Yes: both files written.
save yes title.bmp title.GRP; pid=$!
check "overwrite question shown and answered Yes" answer question-yes y
wait $pid || true; rc=$(finished yes)
check "Yes gives result 1" test "$rc" = 0
check "Yes writes the palette file" cmp -s "$work/title.pal" "$expected_pal"
check "Yes writes the image file" cmp -s "$work/title.GRP" "$expected_grp"

# 3. A pixel of 128 or above: the range message, closed with Return.
cp "$sample" "$work/high.bmp"
offset=$(od -An -tu4 -j10 -N4 "$work/high.bmp" | tr -d ' ')
printf '\310' | dd of="$work/high.bmp" bs=1 seek="$offset" conv=notrunc status=none
save range high.bmp high.GRP; pid=$!
check "range message shown and closed with Return" answer range Return
wait $pid || true; rc=$(finished range)
check "the range message gives result 0" test "$rc" = 1
check "the range message writes no files" test ! -e "$work/high.GRP" -a ! -e "$work/high.pal"

echo "screenshots: $work/question.png $work/range.png"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
