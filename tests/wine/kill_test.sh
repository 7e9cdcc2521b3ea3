#!/bin/sh
# kill -9 during a large save through the real DLL: host_test's
# LargeSaveToBeKilled saves a 128 MiB picture over an existing pair, and is
# killed as soon as the new image's temporary holds bytes. Afterwards the old
# pair must be byte for byte what it was, with at most the save's two
# temporaries beside it (the complete new palette, the image being written),
# which the next save of the pair removes.
#   kill_test.sh HOST_TEST.EXE      (run in the Wine tests' scratch folder)
set -u
here=$(dirname "$0")
dir=kill
rm -rf "$dir"
mkdir -p "$dir"
printf 'the old image' > "$dir/pic.grp"
head -c 256 /dev/zero | tr '\0' 'p' > "$dir/pic.pal"
cp "$dir/pic.grp" old.grp
cp "$dir/pic.pal" old.pal

GRP_SAVE_TO_KILL='kill\pic.grp' "$here/run.sh" "$1" --gtest_filter=DllTest.LargeSaveToBeKilled >kill.log 2>&1 &
pid=$!
found=
i=0
while [ $i -lt 6000 ] && kill -0 $pid 2>/dev/null; do
  for f in "$dir"/pic.grp.tmp-*; do
    if [ -s "$f" ]; then found=$f; break 2; fi
  done
  sleep 0.01
  i=$((i + 1))
done
kill -9 $pid 2>/dev/null
wait $pid 2>/dev/null
status=0
if [ -z "$found" ]; then
  echo "FAIL: no temporary of the image appeared before the save ended"; cat kill.log; status=1
fi
cmp "$dir/pic.grp" old.grp || { echo "FAIL: the old image changed"; status=1; }
cmp "$dir/pic.pal" old.pal || { echo "FAIL: the old palette changed"; status=1; }
temps=0
for f in "$dir"/*; do
  case "$(basename "$f")" in
    pic.grp|pic.pal) ;;
    pic.grp.tmp-*|pic.pal.tmp-*|pic.pal.old-*) temps=$((temps + 1)) ;;
    pic.pal.lock) ;;
    *) echo "FAIL: unexpected file $f"; status=1 ;;
  esac
done
[ $temps -le 2 ] || { echo "FAIL: $temps temporaries left"; status=1; }
echo "killed with $found written; $temps temporary left"
rm -rf "$dir" old.grp old.pal kill.log
wineserver -k 2>/dev/null || true
exit $status
