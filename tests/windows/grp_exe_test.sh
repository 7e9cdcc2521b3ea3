#!/usr/bin/env bash
# grp.exe under Wine against the Linux grp, through the real programs on
# real files: the same outputs (bytes), the same lines on standard output
# and standard error (CRLF line ends taken as LF, '\' between a folder and
# a name as '/') and the same exit status.
#   grp_exe_test.sh CASE GRP_EXE LINUX_GRP WORK [CONSOLE_HOST]
# CASE: inputs | colours | decode | names | stdio | questions | japanese | drop
# (japanese and drop start grp.exe in a console of its own through
# CONSOLE_HOST, under Xvfb: Wine's consoles take keys in a window only).
# Exit 77 (skipped) when the Linux grp has not been built; 1 then when CI=true.
set -euo pipefail
# Wine shows the build machine's root as drive Z:.
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
case_name=$1 exe=$2 linux=$3 work=$4 console_host=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
samples=$here/../../samples
wine_run=$here/../wine/run.sh
skip() {
  echo "SKIP: $*"
  [ "${CI:-}" = true ] && { echo "FAIL: the test cannot run, and CI=true"; exit 1; }
  exit 77
}
[ -x "$linux" ] || skip "no Linux grp at $linux (build the native preset first: the outputs are compared with it)"
command -v convert >/dev/null || skip "ImageMagick's convert is missing"

work=$work/$case_name
rm -rf "$work"
mkdir -p "$work/in" "$work/linux" "$work/wine"
failures=0 passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }

# Both in English, but for the japanese case: the C runtime's error texts
# are in English in grp.exe and in the locale's language on Linux. Wine's
# locale stays Japanese (code page 932); LANGUAGE=en asks grp.exe, as it
# asks gettext, for English.
W() { LANGUAGE=en sh "$wine_run" "$exe" "$@"; }
L() { LC_ALL=C.UTF-8 LANGUAGE= "$linux" "$@"; }
if [ "$case_name" = japanese ]; then
  W() { LANGUAGE= sh "$wine_run" "$exe" "$@"; }
  L() { LC_ALL=ja_JP.UTF-8 LANGUAGE= "$linux" "$@"; }
fi
# console wine NAME TEXT KEYS [TEXT KEYS ...] -- ARGS...
# console linux NAME KEYS -- ARGS...
# grp ARGS in SIDE's folder with a console of its own: grp.exe through the
# console host under Xvfb, each KEYS typed when its TEXT shows; the Linux
# grp on a pseudo-terminal, KEYS typed ahead ("\r": Enter). Keeps what the
# console showed (CRs and escape sequences removed) as NAME.SIDE.screen and
# the exit status as NAME.SIDE.rc.
console() {
  local side=$1 name=$2
  shift 2
  local steps=() keys=""
  if [ "$side" = linux ]; then
    keys=${1//\\r/$'\n'}
    shift
  else
    while [ "$1" != -- ]; do steps+=("$1" "$2"); shift 2; done
  fi
  shift
  if [ "$side" = wine ]; then
    # A Wine server started without a display makes consoles without a
    # window, which take no keys: the last run's server is let go first.
    WINEPREFIX=${GRP_WINE_PREFIX:-$PWD/wineprefix} wineserver -w
    (cd "$work/wine" && LANGUAGE= xvfb-run -a sh "$wine_run" "$console_host" "${steps[@]}" -- "$(winpath "$exe")" "$@") \
      >"$work/$name.host" 2>/dev/null || true
    # The host's own lines: the exit status, and why it failed.
    { grep -v '^exit status \|^the \|^cannot start' "$work/$name.host" || true; } | tr -d '\r' | tr '\\' / >"$work/$name.wine.screen"
    grep '^the \|^cannot start' "$work/$name.host" || true
    grep '^exit status ' "$work/$name.host" | tr -d '\r' | sed 's/exit status //' >"$work/$name.wine.rc"
  else
    local quoted
    quoted=$(printf '%q ' "$linux" "$@")
    local rc=0
    (cd "$work/linux" && printf '%s' "$keys" | LC_ALL=ja_JP.UTF-8 LANGUAGE= script -qec "$quoted" /dev/null) \
      >"$work/$name.pty" 2>&1 || rc=$?
    echo "$rc" >"$work/$name.linux.rc"
    tr -d '\r' <"$work/$name.pty" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' >"$work/$name.linux.screen"
  fi
}

# run SIDE NAME ARGS...: grp ARGS in SIDE's folder, standard input from
# $stdin_file (or /dev/null); keeps out, err (CRs removed), rc.
stdin_file=/dev/null
run() {
  local side=$1 name=$2
  shift 2
  local rc=0
  ( cd "$work/$side"
    if [ "$side" = linux ]; then L "$@"; else W "$@"; fi ) <"$stdin_file" >"$work/$name.$side.out" 2>"$work/$name.$side.err" || rc=$?
  # Windows joins a folder and a name with '\' (UTF-8 has no 0x5C inside
  # a character): taken as '/', as CRLF is taken as LF.
  for part in out err; do
    tr -d '\r' <"$work/$name.$side.$part" | tr '\\' / >"$work/$name.$side.$part.lf"
    mv "$work/$name.$side.$part.lf" "$work/$name.$side.$part"
  done
  echo "$rc" >"$work/$name.$side.rc"
}

# same NAME ARGS...: both sides run ARGS; their lines, status and folders
# must be equal.
same() {
  local name=$1
  shift
  run linux "$name" "$@"
  run wine "$name" "$@"
  local ok=1
  for part in out err rc; do
    if ! cmp -s "$work/$name.linux.$part" "$work/$name.wine.$part"; then
      fail "$name: standard ${part/rc/exit status} differs (grp $*)"
      diff "$work/$name.linux.$part" "$work/$name.wine.$part" | head -20 || true
      ok=0
    fi
  done
  if ! diff -r "$work/linux" "$work/wine" >"$work/$name.tree.diff"; then
    fail "$name: the files differ (grp $*)"
    head -20 "$work/$name.tree.diff"
    ok=0
  fi
  [ $ok -eq 1 ] && pass
  return 0
}

# Both sides start from the same inputs.
give() { for f in "$@"; do cp -r "$f" "$work/linux/"; cp -r "$f" "$work/wine/"; done; }

in=$work/in
make_inputs() {
  cp "$samples/title.png" "$in/palette.png"
  cp "$samples/title.bmp" "$in/bmp8.bmp"
  convert "$samples/title.png" PNG24:"$in/rgb.png"
  convert "$samples/title.png" PNG32:"$in/rgba.png"
  convert "$samples/title.png" -colorspace Gray -define png:color-type=0 -define png:bit-depth=8 "$in/grey.png"
  convert "$samples/title.png" -depth 16 PNG48:"$in/rgb16.png"
  convert "$samples/title.png" -interlace PNG PNG24:"$in/interlaced.png"
  convert "$samples/title.png" "$in/picture.gif"
  convert "$samples/title.png" -type TrueColor BMP3:"$in/bmp24.bmp"
  convert "$samples/title.png" -type Palette -compress RLE BMP3:"$in/rle8.bmp"
  convert "$samples/title.png" -quality 95 "$in/photo.jpg"
  convert "$samples/title.png" -define webp:lossless=true "$in/lossless.webp"
  printf 'not a picture\n' >"$in/text.png"
  : >"$in/empty.png"
}

case $case_name in
inputs)
  # Every input kind, and inputs that fail, one run each.
  make_inputs
  give "$in"/*
  for f in "$in"/*; do
    same "encode-$(basename "$f")" encode "$(basename "$f")"
  done
  same encode-missing encode no-such-file.png
  same help --help
  same encode-help encode --help
  same unknown-command bogus
  ;;
colours)
  # A picture of many colours reduced by libimagequant: its palette order
  # may differ between builds, so the decoded pixels and the colour sets
  # are compared, not the bytes.
  convert -size 96x64 gradient:'#f02010-#1030e0' -swirl 120 "$in/many.png"
  convert "$in/many.png" -quality 90 "$in/photo.jpg"
  give "$in/many.png" "$in/photo.jpg"
  for input in many.png photo.jpg; do
    for n in 16 128; do
      out=${input%.*}-$n
      (cd "$work/linux" && L encode "$input" --colors "$n" --dither --yes -q && L decode "${input%.*}.GRP" -o "$out.png" --yes -q)
      (cd "$work/wine" && W encode "$input" --colors "$n" --dither --yes -q && W decode "${input%.*}.GRP" -o "$out.png" --yes -q)
      for side in linux wine; do
        convert "$work/$side/$out.png" -depth 8 rgb:"$work/$side/$out.rgb"
        convert "$work/$side/$out.png" -unique-colors -depth 8 txt:- | sed 1d | awk '{print $3}' | sort >"$work/$side/$out.colours"
      done
      if [ -s "$work/linux/$out.rgb" ] && cmp -s "$work/linux/$out.rgb" "$work/wine/$out.rgb" &&
         cmp -s "$work/linux/$out.colours" "$work/wine/$out.colours"; then
        pass
      else
        fail "$input --colors $n: the decoded pixels or the colour sets differ"
      fi
    done
  done
  ;;
decode)
  # decode and info (text and --json) of GRP files the Linux grp made.
  make_inputs
  for f in palette.png rgba.png picture.gif bmp24.bmp; do
    cp "$in/$f" "$in/x-$f"
    (cd "$in" && L encode "x-$f" -q)
  done
  rm -f "$in"/x-*.png "$in"/x-*.gif "$in"/x-*.bmp
  cp "$in/x-palette.GRP" "$in/nopal.GRP"
  give "$in"/x-*.GRP "$in"/x-*.pal "$in/nopal.GRP"
  for g in x-palette x-rgba x-picture x-bmp24; do
    same "decode-$g" decode "$g.GRP"
    same "decode-$g-level9" decode "$g.GRP" -o "$g-9.png" --level 9
    same "info-$g" info "$g.GRP"
    same "info-json-$g" info --json "$g.GRP"
  done
  same decode-grey-ramp decode nopal.GRP
  same decode-several decode x-palette.GRP x-rgba.GRP -o pngs
  same decode-not-grp decode x-palette.pal
  # An output that is the input or its palette file, also under another spelling
  # (msvcrt's st_ino is 0: only the file index tells files apart).
  same decode-onto-itself decode x-palette.GRP -o ./x-palette.GRP --yes
  same decode-onto-its-palette decode x-palette.GRP -o x-palette.pal --yes
  ;;
names)
  # Japanese (表 and ソ end in the byte 0x5C in Shift_JIS) and Korean names,
  # in and out, and -o folders of such names.
  cp "$samples/title.png" "$in/表示ソ.png"
  cp "$samples/title.png" "$in/한국.png"
  convert -size 16x12 xc:red xc:blue xc:lime -set delay 10 "$in/回転.gif"
  give "$in"/*
  # A folder written with a separator at its end, once or twice: the names
  # printed and written have one ('\' on Windows, '/' on Linux).
  for ends in '/:\' '//:\\' '//:/\'; do
    k=$((${k:-0} + 1))
    run linux "names-folder-end-$k" encode --yes --frames 回転.gif 表示ソ.png -o "回転${ends%%:*}"
    run wine "names-folder-end-$k" encode --yes --frames 回転.gif 表示ソ.png -o "回転${ends#*:}"
    if cmp -s "$work/names-folder-end-$k.linux.out" "$work/names-folder-end-$k.wine.out" &&
       cmp -s "$work/names-folder-end-$k.linux.err" "$work/names-folder-end-$k.wine.err" &&
       grep -q '^回転\.gif -> 回転/回転_002\.GRP + 回転/回転_002\.pal' "$work/names-folder-end-$k.linux.out" &&
       diff -r "$work/linux" "$work/wine" >/dev/null; then pass; else
      fail "-o 回転${ends#*:}: not saved or printed as the Linux grp does with -o 回転${ends%%:*}"
      diff "$work/names-folder-end-$k.linux.out" "$work/names-folder-end-$k.wine.out" || true
      cat "$work/names-folder-end-$k.wine.err"
    fi
  done
  # A folder whose name ends in .GRP and a separator is a folder.
  run linux names-grp-folder encode 表示ソ.png -o 出力.GRP/
  run wine names-grp-folder encode 表示ソ.png -o '出力.GRP\'
  if cmp -s "$work/names-grp-folder.linux.out" "$work/names-grp-folder.wine.out" && [ -f "$work/wine/出力.GRP/表示ソ.GRP" ] &&
     diff -r "$work/linux" "$work/wine" >/dev/null; then pass; else
    fail "-o 出力.GRP\\: not taken as a folder"; cat "$work/names-grp-folder.wine.out" "$work/names-grp-folder.wine.err"; fi
  same names-encode encode 表示ソ.png 한국.png
  same names-encode-folder encode 表示ソ.png 한국.png -o 出力ソ/한국
  same names-decode decode 表示ソ.GRP -o 表示ソ-戻し.png
  same names-decode-folder decode 表示ソ.GRP 한국.GRP -o 画像ソ
  same names-info info --json 出力ソ/한국/한국.GRP
  # Windows' name rule: "表示ソ.GRP." is 表示ソ.GRP, whose palette file is 表示ソ.pal.
  (cd "$work/linux" && L decode 表示ソ.GRP -o dot.png -q)
  (cd "$work/wine" && W decode 表示ソ.GRP. -o dot.png -q) 2>"$work/dot.err"
  if cmp -s "$work/linux/dot.png" "$work/wine/dot.png" && [ ! -s "$work/dot.err" ]; then pass; else
    fail "decode 表示ソ.GRP.: not read as 表示ソ.GRP with 表示ソ.pal"; cat "$work/dot.err"; fi
  # A name of 100 あ (304 bytes in UTF-8 with .GRP): Wine cuts the image's
  # and the palette's name to one 255-byte name. Refused, nothing left.
  long=$(printf 'あ%.0s' $(seq 100))
  mkdir "$work/fold" && cp "$samples/title.png" "$work/fold/a.png"
  rc=0
  (cd "$work/fold" && W encode a.png -o "$long.GRP") >"$work/fold.out" 2>"$work/fold.err" || rc=$?
  if [ $rc -eq 1 ] && grep -q "gives this image and its palette file one name" "$work/fold.err" &&
     [ "$(ls "$work/fold")" = a.png ]; then pass; else
    fail "encode -o <100 x あ>.GRP: exit $rc, left $(ls "$work/fold" | cut -c1-20 | tr '\n' ' ')"; cat "$work/fold.err"; fi
  ;;
stdio)
  # Binary standard input and output through pipes, byte for byte.
  cp "$samples/title.GRP" "$samples/title.pal" "$in/"
  L decode - -p "$in/title.pal" -o - <"$in/title.GRP" >"$work/linux.png" 2>"$work/linux.err"
  cat "$in/title.GRP" | W decode - -p "$in/title.pal" -o - 2>"$work/wine.err" | cat >"$work/wine.png"
  if cmp -s "$work/linux.png" "$work/wine.png" && [ -s "$work/wine.png" ]; then pass; else fail "decode - -o - through pipes differs"; fi
  if diff <(tr -d '\r' <"$work/linux.err") <(tr -d '\r' <"$work/wine.err") >/dev/null; then pass; else fail "decode - -o -: standard error differs"; diff "$work/linux.err" "$work/wine.err" || true; fi
  # Standard input redirected from a file; info reading standard input.
  W decode - -p "$in/title.pal" -o - <"$in/title.GRP" 2>/dev/null >"$work/wine2.png"
  if cmp -s "$work/linux.png" "$work/wine2.png"; then pass; else fail "decode - -o - from a redirected file differs"; fi
  if diff <(L info --json - <"$in/title.GRP") <(cat "$in/title.GRP" | W info --json - | tr -d '\r') >/dev/null; then pass; else fail "info --json - differs"; fi
  ;;
questions)
  # Replacing an existing output, and the question answered No when
  # standard input is a pipe (even one that says y) or the NUL device.
  cp "$samples/title.png" "$in/a.png"
  cp "$samples/title.png" "$in/b.png"
  convert "$samples/title.png" -negate "$in/other.png"
  give "$in"/*
  same first-save encode a.png b.png
  same decode-first decode a.GRP -o a-back.png
  # Another picture under the same names: the palette differs.
  cp "$in/other.png" "$work/linux/a.png"; cp "$in/other.png" "$work/wine/a.png"
  same no-answer-from-devnull encode a.png
  printf 'y\ny\n' >"$work/yes.txt"
  stdin_file=$work/yes.txt
  same no-answer-from-a-pipe encode a.png
  same decode-no-replace decode a.GRP -o a-back.png
  stdin_file=/dev/null
  same replace-with-yes encode a.png --yes
  same decode-replace-with-yes decode a.GRP -o a-back.png --yes
  # The NUL device as standard input (a character device, not a console):
  # answered No as on Linux with /dev/null, the palette file left as it was.
  for side in linux wine; do convert "$samples/title.png" -flop "$work/$side/b.png"; done
  before=$(md5sum <"$work/wine/b.pal")
  (cd "$work/linux" && L encode b.png) </dev/null >"$work/nul.linux.out" 2>"$work/nul.linux.err" || true
  (cd "$work/wine" && LANGUAGE=en sh "$wine_run" cmd /c "$(winpath "$exe") encode b.png < NUL") >"$work/nul.out" 2>"$work/nul.err" || true
  after=$(md5sum <"$work/wine/b.pal")
  if [ "$before" = "$after" ] && diff <(tr -d '\r' <"$work/nul.err") "$work/nul.linux.err" >/dev/null &&
     diff <(tr -d '\r' <"$work/nul.out") "$work/nul.linux.out" >/dev/null; then pass; else
    fail "NUL as standard input: the palette was replaced or the answer differs from Linux's with /dev/null"
    diff <(tr -d '\r' <"$work/nul.err") "$work/nul.linux.err" || true
  fi
  ;;
japanese)
  # Under a Japanese locale grp.exe says what the Linux grp says under
  # ja_JP.UTF-8, line for line: a save, refusals, the palette question
  # answered from a pipe and on a console, the help.
  [ -n "$console_host" ] || { echo "FAIL: no console host given"; exit 1; }
  command -v xvfb-run >/dev/null || skip "xvfb-run is missing"
  make_inputs
  convert -size 96x64 gradient:'#f02010-#1030e0' -swirl 120 "$in/many.png"
  mkdir "$in/フォルダ"
  give "$in"/*
  same ja-encode encode palette.png rgba.png
  same ja-many-colours encode many.png
  same ja-not-a-picture encode text.png
  same ja-folder encode フォルダ
  same ja-colours-range encode --colors 300 palette.png
  same ja-help --help
  same ja-encode-help encode --help
  same ja-decode-help decode --help
  same ja-unknown-command bogus
  # Where no LANG, LC_* or LANGUAGE is set (cmd takes them out), Windows'
  # display language says: Japanese in Wine's Japanese locale, English in C.
  unset_all='set LANG=& set LC_ALL=& set LC_MESSAGES=& set LANGUAGE='
  (cd "$work/wine" && sh "$wine_run" cmd /c "$unset_all& $(winpath "$exe") --help") 2>&1 | tr -d '\r' >"$work/ui-ja.wine"
  (cd "$work/wine" && WINEPREFIX=${GRP_WINE_PREFIX:?} LANG=C LC_ALL=C WINEDEBUG=-all wine cmd /c "$unset_all& $(winpath "$exe") --help") 2>&1 |
    tr -d '\r' >"$work/ui-c.wine"
  L --help >"$work/ui-ja.linux"
  LC_ALL=C.UTF-8 "$linux" --help >"$work/ui-c.linux"
  for ui in ja c; do
    if cmp -s "$work/ui-$ui.linux" "$work/ui-$ui.wine"; then pass; else
      fail "--help without LANG or LC_*: not in the display language ($ui)"; diff "$work/ui-$ui.linux" "$work/ui-$ui.wine" | head -5; fi
  done
  # Another picture under the same name: its palette file is there already.
  for side in linux wine; do convert "$samples/title.png" -negate "$work/$side/palette.png"; done
  printf 'y\n' >"$work/yes.txt"
  stdin_file=$work/yes.txt
  same ja-question-from-a-pipe encode palette.png
  stdin_file=/dev/null
  # The question on a console, answered n; grp.exe's console is its own, so
  # it asks for a key at the end (a line the Linux grp has not).
  console linux ja-question n'\r' -- encode palette.png
  console wine ja-question '[y/N]' n'\r' 何かキー '\r' -- encode palette.png
  # The answer's echo: after the question on the console, typed ahead (first)
  # on the pseudo-terminal.
  # Empty lines (the console's last, under its cursor) are left out.
  grep -v '^何かキーを押すとこのウィンドウを閉じます。$\|^$' "$work/ja-question.wine.screen" |
    sed -z 's/\[y\/N\] n\n/[y\/N] /' >"$work/ja-question.wine.cmp"
  sed '1{/^n$/d}' "$work/ja-question.linux.screen" | grep -v '^$' >"$work/ja-question.linux.cmp"
  if cmp -s "$work/ja-question.linux.cmp" "$work/ja-question.wine.cmp" &&
     cmp -s "$work/ja-question.linux.rc" "$work/ja-question.wine.rc" &&
     grep -q '^何かキーを押すとこのウィンドウを閉じます。$' "$work/ja-question.wine.screen" &&
     grep -q '置き換えますか? \[y/N\]' "$work/ja-question.linux.cmp"; then pass; else
    fail "the palette question on a console differs from the Linux grp's on a terminal"
    diff "$work/ja-question.linux.cmp" "$work/ja-question.wine.cmp" || true
    cat "$work/ja-question.linux.rc" "$work/ja-question.wine.rc"
  fi
  if diff -r "$work/linux" "$work/wine" >"$work/ja-question.tree.diff"; then pass; else
    fail "ja-question: the files differ"; head "$work/ja-question.tree.diff"; fi
  ;;
drop)
  # Pictures and a folder dropped onto grp.exe (a command line of paths and
  # no command), with a console of its own: saved beside themselves as
  # `grp encode -r` saves them, the messages shown until a key is pressed.
  [ -n "$console_host" ] || { echo "FAIL: no console host given"; exit 1; }
  command -v xvfb-run >/dev/null || skip "xvfb-run is missing"
  make_inputs
  mkdir -p "$in/絵/下"
  cp "$in/bmp8.bmp" "$in/絵/下/地図.bmp"
  cp "$in/picture.gif" "$in/絵/動き.gif"
  cp "$in/lossless.webp" "$in/絵/skip.txt"
  give "$in/palette.png" "$in/photo.jpg" "$in/絵"
  rc=0
  (cd "$work/linux" && LC_ALL=ja_JP.UTF-8 LANGUAGE= "$linux" encode -r palette.png photo.jpg 絵) \
    >"$work/drop.linux.out" 2>&1 </dev/null || rc=$?
  echo "$rc" >"$work/drop.linux.rc"
  console wine drop 何かキー '\r' -- palette.png photo.jpg 絵
  if diff -r "$work/linux" "$work/wine" >"$work/drop.tree.diff"; then pass; else
    fail "dropped pictures: the files differ from grp encode -r's"; head -20 "$work/drop.tree.diff"; fi
  # Every line the Linux grp printed is on the console, then the request for a key.
  missing=0
  while IFS= read -r line; do
    grep -qxF -- "$line" "$work/drop.wine.screen" || { echo "not on the console: $line"; missing=1; }
  done <"$work/drop.linux.out"
  if [ $missing -eq 0 ] && [ -s "$work/drop.linux.out" ] && grep -q '^何かキーを押すとこのウィンドウを閉じます。$' "$work/drop.wine.screen" &&
     cmp -s "$work/drop.linux.rc" "$work/drop.wine.rc"; then pass; else
    fail "dropped pictures: the console did not show grp encode -r's lines and wait for a key"; cat "$work/drop.host"; fi
  # Started from Explorer with nothing (a double click): the usage, then the
  # request for a key, so that it can be read.
  console wine double-click 何かキー '\r' --
  if grep -q '^grp: ' "$work/double-click.wine.screen" && grep -q '^何かキーを押すとこのウィンドウを閉じます。$' "$work/double-click.wine.screen" &&
     [ "$(cat "$work/double-click.wine.rc")" = 2 ]; then pass; else
    fail "grp.exe with no arguments in a console of its own: no usage, or no waiting for a key"; cat "$work/double-click.host"; fi
  # A command line of paths run from a shell (a console that is not its own)
  # converts them as well and does not wait.
  for side in linux wine; do rm -f "$work/$side/palette.GRP" "$work/$side/palette.pal"; done
  (cd "$work/linux" && L encode -r palette.png -q)
  (cd "$work/wine" && timeout 60 sh "$wine_run" "$exe" palette.png) >/dev/null 2>&1 </dev/null || true
  if cmp -s "$work/linux/palette.GRP" "$work/wine/palette.GRP" && cmp -s "$work/linux/palette.pal" "$work/wine/palette.pal"; then pass; else
    fail "a path and no command from a shell: not saved as grp encode saves it"; fi
  ;;
*)
  echo "unknown case $case_name"; exit 2 ;;
esac
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
