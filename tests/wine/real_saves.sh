#!/bin/bash
# The real DLL in real processes under Wine, for what one process cannot
# show: a palette that is a symbolic link, a program that holds the files
# open without delete sharing during a save, and three processes saving one
# name at once, 30 rounds, checked pair by pair.
#   real_saves.sh HOST_TEST.EXE      (run in the Wine tests' scratch folder)
set -u
here=$(dirname "$0")
host="$1"
status=0
fail() { echo "FAIL: $*"; status=1; }
step() { GRP_SCRIPT_SAVE="$1" "${@:2}" "$here/run.sh" "$host" --gtest_filter=DllTest.ScriptSave 2>&1 | tr -d '\r' | grep -E '^(result|box)='; }
pair() { GRP_SCRIPT_PAIR="$1" "$here/run.sh" "$host" --gtest_filter=DllTest.ScriptWhichPair 2>&1 | tr -d '\r' | sed -n 's/^pair=//p'; }

rm -rf real && mkdir -p real/elsewhere
# 1. A symbolic link in the palette's place: refused, the link and its target untouched.
printf 'the target' > real/elsewhere/target.txt
ln -s "$PWD/real/elsewhere/target.txt" real/pic.pal
printf 'old image' > real/pic.grp
out=$(step 'real\pic.grp')
[ "$(printf '%s\n' "$out" | head -1)" = "result=0" ] || fail "link: $out"
printf '%s\n' "$out" | grep -qx 'box=palette' || fail "link: no palette message: $out"
[ "$(cat real/elsewhere/target.txt)" = "the target" ] || fail "link: the target changed"
[ -L real/pic.pal ] || fail "link: the link is gone"
[ "$(cat real/pic.grp)" = "old image" ] || fail "link: the image changed"
[ "$(ls real | tr '\n' ' ')" = "elsewhere pic.grp pic.pal " ] || fail "link: left $(ls real)"
# ... and in the image's place.
rm real/pic.pal && ln -s "$PWD/real/elsewhere/target.txt" real/img.grp
out=$(step 'real\img.grp')
printf '%s\n' "$out" | grep -qx 'box=image, palette kept' || fail "image link: $out"
[ "$(cat real/elsewhere/target.txt)" = "the target" ] || fail "image link: the target changed"
[ -L real/img.grp ] && [ ! -e real/img.pal ] || fail "image link: files changed"
echo "links: refused, targets unchanged"

# 2. A viewer holds the image, then the new palette, open without delete sharing.
rm -rf real/* && mkdir -p real
printf 'old image' > real/held.grp
head -c 256 /dev/zero | tr '\0' 'o' > real/held.pal
cp real/held.pal real/old.pal
GRP_SCRIPT_HOLD='real\held.grp' GRP_SCRIPT_HOLD_MS=4000 "$here/run.sh" "$host" --gtest_filter=DllTest.ScriptHoldOpen >real/hold.log 2>&1 &
holder=$!
for _ in $(seq 600); do grep -q 'watching' real/hold.log 2>/dev/null && break; sleep 0.05; done
out=$(step 'real\held.grp' env GRP_SCRIPT_PICTURE=1)
cat real/hold.log
wait $holder
grep -q 'holding both' real/hold.log || fail "the holder never caught the new palette: $(cat real/hold.log)"
[ "$(printf '%s\n' "$out" | head -1)" = "result=0" ] || fail "held: $out"
case "$out" in
  *"box=image, palette kept"*)
    cmp -s real/held.pal real/old.pal || fail "held: the message says the palette is as it was; it is not" ;;
  *"box=undo "*)
    aside=$(printf '%s\n' "$out" | sed -n 's/^box=undo real\\//p')
    [ -n "$aside" ] && cmp -s "real/$aside" real/old.pal || fail "held: the old palette is not where the message says ($aside)" ;;
  *) fail "held: $out" ;;
esac
[ "$(cat real/held.grp)" = "old image" ] || fail "held: the image changed"
held_out=$(printf '%s' "$out" | tr '\n' ' ')
# The next save of the name, once nobody holds the files: the new pair, nothing beside it.
out=$(step 'real\held.grp' env GRP_SCRIPT_PICTURE=2)
[ "$(printf '%s\n' "$out" | head -1)" = "result=1" ] || fail "held, next save: $out"
[ "$(pair 'real\held.grp')" = "2/2" ] || fail "held, next save: pair $(pair 'real\held.grp')"
[ "$(ls real | grep -v -e hold.log -e old.pal | tr '\n' ' ')" = "held.grp held.pal " ] || fail "held: left $(ls real)"
echo "held open: $held_out; then $(printf '%s' "$out" | tr '\n' ' ')"

# 3. Three processes save one name at once, 30 rounds.
rm -rf real/* && mkdir -p real
mismatched=0
for round in $(seq 30); do
  for k in 1 2 3; do step 'real\same.grp' env GRP_SCRIPT_PICTURE=$k >real/save$k.log & done
  wait
  for k in 1 2 3; do grep -qx 'result=1' real/save$k.log || fail "round $round: save $k: $(cat real/save$k.log)"; done
  p=$(pair 'real\same.grp')
  case "$p" in 1/1|2/2|3/3) ;; *) mismatched=$((mismatched + 1)); fail "round $round: pair $p" ;; esac
  left=$(ls real | grep -v -e '^save[123]\.log$' | tr '\n' ' ')
  [ "$left" = "same.grp same.pal " ] || fail "round $round: left $left"
done
echo "3 processes x 30 rounds: $mismatched mismatched pairs"
cat real/hold.log 2>/dev/null; rm -rf real
wineserver -k 2>/dev/null || true
[ $status -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
