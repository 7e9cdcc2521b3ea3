#!/bin/bash
# A save killed (SIGKILL) at each creation and rename event in its folder, as
# an inotify watcher sees them, then the next save of the same name. So that
# the kill lands right after the event, strace makes each file creation,
# rename and link of the save pause afterwards (natively in the tool; under
# Wine in the Wine server, which renames and links for its programs). After
# each kill: the old palette never missing, only the save's own leftovers, and
# a pair that is the old one, the new one, or the new palette beside the old
# image with the new image's temporary complete (which the next save puts in
# place). Then the same in an empty folder (a new pair): nothing, the new
# pair, the new palette alone (named before the image), or what the save with
# the lock leaves. After the next save: its own pair, nothing beside it.
#   kill_at_events.sh native GRP_TOOL WORK_DIR     (grp encode)
#   kill_at_events.sh wine HOST_TEST.EXE WORK_DIR  (the real DLL under Wine)
set -u
mode="$1" program="$2" work="$3"
here=$(cd "$(dirname "$0")" && pwd)
# A tool missing: skipped (77), or a failure when CI=true.
skip() {
  echo "SKIP: $*"
  [ "${CI:-}" = true ] && { echo "FAIL: the test cannot run, and CI=true"; exit 1; }
  exit 77
}
for tool in inotifywait strace; do
  command -v $tool >/dev/null || skip "$tool not installed (inotify-tools, strace)"
done
rm -rf "$work" && mkdir -p "$work/pics" "$work/d"
cd "$work"
status=0
fail() { echo "FAIL: $*"; status=1; }

if [ "$mode" = native ]; then
  command -v convert >/dev/null || skip "no ImageMagick convert"
  # Two pictures of 64 colours that take the encoder a while.
  convert -size 900x900 xc:gray +noise Random -colors 64 PNG8:pics/p1.png
  convert -size 900x900 xc:gray +noise Gaussian -colors 64 PNG8:pics/p2.png
  save() { "$program" encode -q --yes "pics/p$2.png" -o "$1/pic.GRP" >/dev/null 2>&1; }
  slow_save() {
    strace -f -qq -o /dev/null -e trace=openat,rename,link,linkat -e inject=openat,rename,link,linkat:delay_exit=40000 \
      "$program" encode -q --yes "pics/p$2.png" -o "$1/pic.GRP" >/dev/null 2>&1 &
    tracer=$!
    until pid=$(pgrep -P $tracer); do sleep 0.001; done
    echo "$pid" > saver.pid
    wait $tracer 2>/dev/null
  }
  image=pic.GRP
else
  save() { GRP_SCRIPT_SAVE="$(printf '%s' "$1" | tr / '\\')\\pic.GRP" GRP_SCRIPT_PICTURE=$2 \
           "$here/../wine/run.sh" "$program" --gtest_filter=DllTest.ScriptSave >/dev/null 2>&1; }
  slow_save() {
    # run.sh execs Wine: this process is the Windows program.
    GRP_SCRIPT_SAVE="$(printf '%s' "$1" | tr / '\\')\\pic.GRP" GRP_SCRIPT_PICTURE=$2 \
      "$here/../wine/run.sh" "$program" --gtest_filter=DllTest.ScriptSave >/dev/null 2>&1 &
    echo $! > saver.pid
    wait "$(cat saver.pid)" 2>/dev/null
  }
  image=pic.GRP
  # A Wine server of this prefix whose renames and links pause afterwards.
  : "${WINEPREFIX:=${GRP_WINE_PREFIX:-$PWD/wineprefix}}"
  export WINEPREFIX
  "$here/../wine/run.sh" "$program" --gtest_filter=DllTest.GetInfoFillsOffsets4To28 >/dev/null 2>&1
  wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
  strace -f -qq -o /dev/null -e trace=rename,link -e inject=rename,link:delay_exit=300000 wineserver -f -p60 &
  server=$!
  sleep 0.5
fi

# The pairs each picture makes, saved where nothing else is.
for k in 1 2; do mkdir -p "ref$k" && save "ref$k" $k || { echo "FAIL: cannot save picture $k"; exit 1; }; done
printf 'old image' > old.grp
head -c 256 /dev/zero | tr '\0' 'o' > old.pal
fresh() { rm -rf d && mkdir d && cp old.grp "d/$image" && cp old.pal d/pic.pal; }
same() { cmp -s "d/$image" "$1/$image" && cmp -s d/pic.pal "$2"; }

fresh_new() { rm -rf d && mkdir d; }
kills=0
for fresh in fresh fresh_new; do
  # How many events a whole save makes.
  $fresh
  inotifywait -m -q -e create -e moved_to -e moved_from --format '%e %f' d >events.log 2>/dev/null &
  watcher=$!
  sleep 0.3
  save d 1
  sleep 0.3
  kill $watcher 2>/dev/null; wait $watcher 2>/dev/null
  events=$(wc -l < events.log)
  echo "a save makes $events events: $(cut -d' ' -f2 events.log | sed -E 's/-[a-z0-9]{6}$/-ID/' | tr '\n' ' ')"
  [ "$events" -ge "$([ $fresh = fresh ] && echo 4 || echo 2)" ] || fail "too few events"

  for n in $(seq "$events"); do
    $fresh
    rm -f saver.pid
    # The watcher kills the save at its n-th event.
    ( inotifywait -m -q -e create -e moved_to -e moved_from --format '%e %f' d 2>/dev/null | {
        i=0
        while read -r event; do
          i=$((i + 1))
          if [ $i -eq "$n" ]; then
            while [ ! -s saver.pid ]; do sleep 0.001; done
            kill -9 "$(cat saver.pid)" 2>/dev/null
            echo "$event" > killed.at
            break
          fi
        done
      } ) &
    watcher=$!
    sleep 0.3
    rm -f killed.at
    slow_save d 1
    sleep 0.2
    pkill -P $watcher inotifywait 2>/dev/null; kill $watcher 2>/dev/null; wait $watcher 2>/dev/null
    at=$(cat killed.at 2>/dev/null || echo "after the end")
    kills=$((kills + 1))
    [ $fresh = fresh_new ] || [ -e d/pic.pal ] || fail "killed at $at: no palette file"
    for f in d/*; do
      case "$(basename "$f")" in
        "$image"|pic.pal|pic.pal.lock) ;;
        "$image".tmp-??????|pic.pal.tmp-??????|pic.pal.old-??????) ;;
        *) fail "killed at $at: $(basename "$f") left" ;;
      esac
    done
    state="old pair"
    if [ $fresh = fresh_new ] && [ ! -e "d/$image" ] && [ ! -e d/pic.pal ]; then state="nothing"
    elif [ $fresh = fresh_new ] && [ ! -e "d/$image" ] && cmp -s d/pic.pal ref1/pic.pal && [ "$(ls d)" = pic.pal ]; then
      state="new palette alone"
    elif same d old.pal && cmp -s "d/$image" old.grp; then :
    elif same ref1 ref1/pic.pal; then state="new pair"
    elif cmp -s d/pic.pal ref1/pic.pal && { [ $fresh = fresh_new ] || cmp -s "d/$image" old.grp; } && ls d | grep -q "^$image.tmp-"; then
      cmp -s "$(ls -d d/"$image".tmp-* | head -1)" "ref1/$image" || fail "killed at $at: the image temporary is not complete"
      state="new palette, new image waiting"
    else
      fail "killed at $at: a mixed pair"
    fi
    echo "killed at $at: $state, $(ls d | wc -l) files"
    save d 2 || fail "killed at $at: the next save failed"
    same ref2 ref2/pic.pal || fail "killed at $at: the next save's pair is not its own"
    [ "$(ls d | tr '\n' ' ')" = "$(printf '%s ' "$image" pic.pal | tr ' ' '\n' | sort | tr '\n' ' ')" ] || fail "killed at $at: left $(ls d | tr '\n' ' ')"
  done
done
echo "$kills kills, each followed by a save of the same name"
[ "$mode" = wine ] && { wineserver -k 2>/dev/null; wait $server 2>/dev/null; }
cd / && rm -rf "$work"
[ $status -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
