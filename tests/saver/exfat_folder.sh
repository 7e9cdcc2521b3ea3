#!/bin/bash
# Saves on a real exFAT file system (no hard links), as on a USB stick or an
# SD card: Debian's exfat-fuse on a loop device. A first save and a
# replacing save both succeed and leave the pair alone; then three saves of
# one name at once, 30 rounds, each round leaving one save's whole pair.
#   exfat_folder.sh native GRP_TOOL WORK_DIR     (grp encode)
#   exfat_folder.sh wine HOST_TEST.EXE WORK_DIR  (the real DLL under Wine)
# Needs root, /dev/fuse, losetup, mkfs.exfat and mount.exfat-fuse; without
# them it fails under CI=true and is skipped (77) elsewhere.
set -u
mode="$1" program="$2" work="$3"
here=$(cd "$(dirname "$0")" && pwd)
cannot() {
  echo "cannot run: $*"
  [ "${CI:-}" = true ] && exit 1
  exit 77
}
[ "$(id -u)" -eq 0 ] || cannot "needs root (losetup, mount)"
[ -c /dev/fuse ] || cannot "no /dev/fuse"
for tool in losetup mkfs.exfat mount.exfat-fuse; do
  command -v $tool >/dev/null || cannot "$tool not installed (util-linux, exfatprogs, exfat-fuse)"
done
[ "$mode" = native ] && { command -v convert >/dev/null || cannot "no ImageMagick convert"; }

rm -rf "$work" && mkdir -p "$work/stick"
cd "$work"
truncate -s 96M stick.img
device=$(losetup -f --show stick.img) || cannot "losetup refused a loop device"
cleanup() {
  [ "$mode" = wine ] && { wineserver -k 2>/dev/null || true; }
  cd "$work" && { umount stick 2>/dev/null || fusermount -u stick 2>/dev/null; }
  # The FUSE driver lets the device go a moment after the unmount.
  for _ in $(seq 50); do losetup -d "$device" 2>/dev/null && break; sleep 0.1; done
  losetup "$device" 2>/dev/null | grep -q "$work/stick.img" && echo "warning: $device still attached"
  rm -f "$work/stick.img"
}
trap cleanup EXIT
mkfs.exfat "$device" >/dev/null || cannot "mkfs.exfat failed"
mount.exfat-fuse "$device" stick >/dev/null 2>&1 || cannot "mount.exfat-fuse failed"
ln_out=$( : > stick/probe && ln stick/probe stick/probe2 2>&1)
[ -e stick/probe2 ] && cannot "this exFAT gives files hard links: $ln_out"
rm -f stick/probe

status=0
fail() { echo "FAIL: $*"; status=1; }

if [ "$mode" = native ]; then
  mkdir pics ref
  for k in 1 2 3; do
    convert -size 600x600 -seed $k xc:gray +noise Random -colors 64 PNG8:pics/p$k.png
    "$program" encode -q --yes pics/p$k.png -o ref/p$k.GRP >/dev/null 2>&1 || fail "reference $k"
  done
  save() { "$program" encode -q --yes "pics/p$2.png" -o "$1" >"$3" 2>&1; }
  # Which picture's image and palette stand at $1 (0 for none).
  pair() {
    local i=0 p=0 k
    for k in 1 2 3; do
      cmp -s "$1" ref/p$k.GRP && i=$k
      cmp -s "${1%.GRP}.pal" ref/p$k.pal && p=$k
    done
    echo "$i/$p"
  }
else
  save() { GRP_SCRIPT_SAVE="$(printf '%s' "$1" | tr / '\\')" GRP_SCRIPT_PICTURE=$2 "$here/../wine/run.sh" "$program" \
             --gtest_filter=DllTest.ScriptSave 2>&1 | tr -d '\r' | grep -qx 'result=1' && echo saved >"$3" || echo failed >"$3"
           grep -qx saved "$3"; }
  pair() { GRP_SCRIPT_PAIR="$(printf '%s' "$1" | tr / '\\')" "$here/../wine/run.sh" "$program" \
             --gtest_filter=DllTest.ScriptWhichPair 2>&1 | tr -d '\r' | sed -n 's/^pair=//p'; }
fi

# A first save, then a replacing one (its old palette set aside by a copy).
save stick/pic.GRP 1 first.log || fail "first save: $(cat first.log)"
[ "$(pair stick/pic.GRP)" = 1/1 ] || fail "first save: pair $(pair stick/pic.GRP)"
save stick/pic.GRP 2 second.log || fail "replacing save: $(cat second.log)"
[ "$(pair stick/pic.GRP)" = 2/2 ] || fail "replacing save: pair $(pair stick/pic.GRP)"
[ "$(ls stick | tr '\n' ' ')" = "pic.GRP pic.pal " ] || fail "left beside the pair: $(ls stick)"
echo "first save and replacing save: $(pair stick/pic.GRP)"

# Three saves of one name at once, 30 rounds.
mixed=0 failed=0
for round in $(seq 30); do
  for k in 1 2 3; do (save stick/same.GRP $k save$k.log; echo $? >rc$k) & done
  wait
  for k in 1 2 3; do
    [ "$(cat rc$k)" = 0 ] || { failed=$((failed + 1)); fail "round $round: save $k: $(cat save$k.log)"; }
  done
  p=$(pair stick/same.GRP)
  case "$p" in 1/1 | 2/2 | 3/3) ;; *) mixed=$((mixed + 1)); fail "round $round: pair $p" ;; esac
  left=$(ls stick | grep -v -e '^pic\.' | tr '\n' ' ')
  [ "$left" = "same.GRP same.pal " ] || fail "round $round: left $left"
done
echo "3 saves at once x 30 rounds on exFAT: $mixed mixed pairs, $failed failed saves"
[ $status -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
