#!/bin/bash
# A folder prepared by someone who may write to it: what stands in the lock
# file's place, and files named as an interrupted save's. One row a kind,
# each on a real scratch folder beside an old pair and a folder "outside";
# after the save: no file outside changed, no user file changed, the save
# ended well within its 20 s wait, and its message (or its success).
#   hostile_folder.sh native GRP_TOOL PICTURE.png WORK_DIR NO_LOCKS.so   (grp encode)
#   hostile_folder.sh wine HOST_TEST.EXE - WORK_DIR                      (the real DLL under Wine)
# NO_LOCKS.so (tests/saver/no_locks.cpp), preloaded, makes flock() fail as a
# file system without locks does.
set -u
mode="$1" program="$2" picture="$3" work="$4" no_locks="${5:-}"
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work"
cd "$work"
status=0 rows=0 preload=
fail() { echo "FAIL: $row: $*"; status=1; }

# One save of d/pic.GRP; its exit (0 saved) and its words, on one line.
save() {
  if [ "$mode" = native ]; then
    # (An AddressSanitizer build takes a preloaded library after its own runtime.)
    env ${preload:+LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"} \
      "$program" encode -q --yes "$picture" -o d/pic.GRP >save.log 2>&1
    result=$?
    words=$(tr '\n' '|' <save.log)
  else
    out=$(GRP_SCRIPT_SAVE='d\pic.GRP' GRP_SCRIPT_PICTURE=1 "$here/../wine/run.sh" "$program" \
          --gtest_filter=DllTest.ScriptSave 2>&1 | tr -d '\r')
    words=$(printf '%s\n' "$out" | sed -n 's/^text=//p' | tr '\n' '|')
    [ "$(printf '%s\n' "$out" | sed -n 's/^result=//p')" = 1 ] && result=0 || result=1
  fi
}

# Every file under a folder with its bytes' sum, links and kind (a link as its target's name).
state() { (cd "$1" && find . -mindepth 1 -printf '%p %y %n %l\n' | sort; find . -type f -exec md5sum {} + | sort); }

# A note of interrupted save abcdef of a 256-byte palette (its palette
# temporary may also be empty: made, and killed before its write).
zeros_note() { printf 'abcdef\npalette 256 0123456789abcdef\n' > d/pic.pal.lock; }
lock_words() {  # the lock file's message, natively or as the DLL words it
  case "$1" in
    link) [ "$mode" = native ] && echo "the lock file is a symbolic link" || echo "リンクになっています" ;;
    names) [ "$mode" = native ] && echo "the lock file has other names" || echo "ほかの名前（ハードリンク）があります" ;;
    regular) [ "$mode" = native ] && echo "the lock file is not a regular file" || echo "通常のファイルではありません" ;;
    owner) [ "$mode" = native ] && echo "the lock file belongs to another user" || echo "ほかのユーザーのファイルです" ;;
    writable) [ "$mode" = native ] && echo "the lock file cannot be written" || echo "書き込みが許可されていません" ;;
  esac
}
lock_named() { [ "$mode" = native ] && echo "d/pic.pal.lock: " || echo 'ロックファイル「d\pic.pal.lock」を使えません'; }
unproven() {  # the message naming file $1 of d
  [ "$mode" = native ] && echo "d/$1: named as an interrupted save's file, but not what its lock file records" ||
    echo "中断された保存のファイル「d\\$1」が記録と一致しません"
}

# row NAME EXPECT ARRANGE [WORDS...]: EXPECT is "saved" or "refused"; WORDS
# must each be in the message. After it the lock file's place and the user
# files are as ARRANGE made them, unless the row saved.
row() {
  row="$1" expect="$2" arrange="$3"
  shift 3
  rows=$((rows + 1))
  rm -rf d outside && mkdir d outside
  printf 'victim, outside the folder' > outside/victim.txt
  printf 'old image' > d/pic.GRP
  head -c 256 /dev/zero | tr '\0' 'o' > d/pic.pal
  eval "$arrange"
  local outside_before folder_before start elapsed
  outside_before=$(state outside)
  folder_before=$(state d)
  start=$(date +%s%N)
  save
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$(state outside)" = "$outside_before" ] || fail "a file outside the folder changed: $(state outside)"
  [ $elapsed -lt 15000 ] || fail "took $elapsed ms (the lock wait is 20 s)"
  if [ "$expect" = saved ]; then
    [ $result -eq 0 ] || fail "not saved: $words"
    printf 'old image' | cmp -s - d/pic.GRP && fail "saved, but the image is the old one"
  else
    [ $result -ne 0 ] || fail "saved"
    [ "$(state d)" = "$folder_before" ] || fail "the folder changed: $(state d)"
  fi
  for w in "$@"; do
    case "$words" in *"$w"*) ;; *) fail "the message lacks '$w': $words" ;; esac
  done
  echo "$row: $expect in $elapsed ms: ${words:-(no message)}"
}

row "a dangling link as the lock file" refused 'ln -s ../outside/none d/pic.pal.lock' \
  "$(lock_named)" "$(lock_words link)"
[ -e outside/none ] && fail "a file was made through the link"
row "a link to a file outside as the lock file" refused 'ln -s ../outside/victim.txt d/pic.pal.lock' \
  "$(lock_named)" "$(lock_words link)"
row "a hard link to a file outside as the lock file" refused 'ln outside/victim.txt d/pic.pal.lock' \
  "$(lock_named)" "$(lock_words names)"
row "a FIFO as the lock file" refused 'mkfifo d/pic.pal.lock' "$(lock_named)" "$(lock_words regular)"
row "a folder as the lock file" refused 'mkdir d/pic.pal.lock' "$(lock_named)" "$(lock_words regular)"
row "a read-only lock file" refused 'printf x > d/pic.pal.lock; chmod 444 d/pic.pal.lock' \
  "$(lock_named)" "$(lock_words writable)"
if [ "$(id -u)" -eq 0 ]; then
  # Windows has no owner that the save could compare: under Wine the file is
  # an ordinary lock file, and the save goes through.
  if [ "$mode" = native ]; then
    row "another user's lock file" refused 'printf "" > d/pic.pal.lock; chmod 666 d/pic.pal.lock; chown 65534 d/pic.pal.lock' \
      "$(lock_named)" "$(lock_words owner)"
  else
    row "another user's lock file" saved 'printf "" > d/pic.pal.lock; chmod 666 d/pic.pal.lock; chown 65534 d/pic.pal.lock'
  fi
  # Only the save's own files must be this user's: another user's palette, writable, is replaced.
  row "another user's writable palette" saved 'chmod 666 d/pic.pal; chown 65534 d/pic.pal'
elif [ "${CI:-}" = true ]; then
  row="another user's lock file"; fail "needs root to give a file to another user"
else
  echo "another user's lock file: skipped (needs root)"
fi
if [ "$mode" = native ]; then
  # No lock file is left behind by a save that could not lock it.
  [ -f "$no_locks" ] || { row="a file system without locks"; fail "no NO_LOCKS.so given"; }
  preload=$no_locks
  row "a file system without locks" refused ':' "$(lock_named)" "this file system cannot lock files: No locks available"
  preload=
fi
row "a forged identifier with user files under it" refused \
  'printf abcdef > d/pic.pal.lock; printf "mine" > d/pic.pal.old-abcdef; printf "mine too" > d/pic.GRP.tmp-abcdef' \
  "$(unproven pic.GRP.tmp-abcdef)"
row "a forged note and a user file that it does not describe" refused \
  'zeros_note; printf "my own palette" > d/pic.pal.tmp-abcdef' "$(unproven pic.pal.tmp-abcdef)"
row "a planted link as an interrupted save's palette" refused \
  'zeros_note; ln -s ../outside/victim.txt d/pic.pal.tmp-abcdef' "$(unproven pic.pal.tmp-abcdef)"
row "a planted link as an interrupted save's old palette" refused \
  'zeros_note; : > d/pic.pal.tmp-abcdef; ln -s ../outside/victim.txt d/pic.pal.old-abcdef' \
  "$(unproven pic.pal.old-abcdef)"
row "a planted hard link as an interrupted save's image" refused \
  'zeros_note; : > d/pic.pal.tmp-abcdef; ln outside/victim.txt d/pic.GRP.tmp-abcdef' "$(unproven pic.GRP.tmp-abcdef)"
if [ "$mode" = wine ]; then
  # Windows finds the name in any case; the listing is compared exactly.
  row "an interrupted save's palette named in another case" refused \
    'zeros_note; : > d/PIC.pal.tmp-abcdef' "$(unproven PIC.pal.tmp-abcdef)"
else
  row "a name in another case is another file" saved 'zeros_note; : > d/PIC.pal.tmp-abcdef'
  [ -f d/PIC.pal.tmp-abcdef ] || fail "the other file is gone"
fi
row "what a killed save left, as its note records it" saved 'zeros_note; : > d/pic.pal.tmp-abcdef'
[ -e d/pic.pal.tmp-abcdef ] || [ -e d/pic.pal.lock ] && fail "left: $(ls d)"

rm -rf d outside
[ "$mode" = wine ] && { wineserver -k 2>/dev/null || true; }
echo "$rows rows"
[ $status -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
