#!/usr/bin/env bash
# The GIMP plug-in file-grp in the real GIMP 2.10, in batch mode, with a
# private profile and cache in the build tree. One GIMP run, one batch command
# a case (the table below). GIMP exits 0 even when a batch command fails, so
# each case is judged by what its command logged ("batch command executed
# successfully" or not) and by the files it wrote, compared byte for byte
# with what `grp encode` writes or with values worked out here.
#
#   gimp_test.sh PLUGIN GRP_TOOL CHECKER SAMPLES_DIR WORK_DIR
# Exit 0 all cases pass, 1 a case failed, 77 GIMP is not there (skipped; a
# failure when CI=true, where nothing may pass untested).
set -uo pipefail
plugin=$1 grp=$2 checker=$3 samples=$4 work=$5

skip() {
  echo "SKIP: $*"
  [ "${CI:-}" = true ] && { echo "FAIL: the test cannot run, and CI=true"; exit 1; }
  exit 77
}
gimp=$(command -v gimp-console-2.10 || command -v gimp-console) ||
  skip "GIMP 2.10 (gimp-console) not found; install the gimp package (scripts/setup.sh does)"
[ -n "$plugin" ] && [ -x "$plugin" ] ||
  skip "the plug-in was not built: GIMP 2.10's development files not found (libgimp2.0-dev, pkg-config gimpui-2.0)"

rm -rf "$work" && mkdir -p "$work/in" "$work/out" && cd "$work" || exit 1
export GIMP2_DIRECTORY=$work/profile XDG_CACHE_HOME=$work/cache LC_ALL=C.UTF-8
unset DISPLAY

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
run_gimp() { timeout 60 "$gimp" -i -d -f "$@" -b '(gimp-quit 0)' </dev/null; }

# GIMP makes its profile folder on the first start (and skips that when the
# folder exists), so it starts once before the plug-in goes in.
t0=$(now)
run_gimp >first-start.log 2>&1
t1=$(now)
[ -f profile/pluginrc ] || { echo "FAIL: GIMP did not make its profile"; cat first-start.log; exit 1; }
mkdir -p profile/plug-ins/file-grp && cp "$plugin" profile/plug-ins/file-grp/file-grp || exit 1
# Script-Fu with its start-up files only, not GIMP's hundred scripts: each
# batch command starts a Script-Fu of its own, which reads them all otherwise.
scripts=$(dirname "$(readlink -f "$gimp")")/../share/gimp/2.0/scripts
if ls "$scripts"/*.init >/dev/null 2>&1; then
  mkdir -p profile/script-fu && cp "$scripts"/*.init profile/script-fu/ &&
    echo '(script-fu-path "${gimp_dir}/script-fu")' >>profile/gimprc
fi
# A start that only takes the plug-in in (GIMP queries a new plug-in once):
# GIMP's start time as every later run has it.
t2=$(now)
run_gimp >second-start.log 2>&1
t3=$(now)
# This copy, not one installed in GIMP's own folder (GIMP skips that one as a duplicate).
grep -qF '(plug-in-def "${gimp_dir}/plug-ins/file-grp/file-grp"' profile/pluginrc ||
  { echo "FAIL: GIMP did not take this plug-in in"; cat second-start.log; exit 1; }

# Fixtures.
"$grp" encode -q -o in "$samples/title.png" || exit 1  # in/title.GRP + in/title.pal: the expected bytes
cp "$samples/title.png" in/title.png
cp in/title.GRP in/nopal.grp
cp in/title.GRP in/タイトル.GRP && cp in/title.pal in/タイトル.pal
printf '\x05\x81\xff\xff' >in/damaged.grp  # a run of one pixel at byte offset 1
printf 'milk\neggs\n' >in/notes
# An older pair that a save may or may not replace: other pixels, a grey palette.
printf '\x01\xff\xff' >in/keep.grp && cp in/keep.grp in/keep.grp.before && cp in/keep.grp in/replace.grp
# The grey ramp (entry k: k*255/127 in each channel) as a palette file at 5 bits.
for k in $(seq 0 127); do
  v=$(((k * 255 / 127) >> 3)) && w=$(((v << 11) | (v << 6) | (v << 1)))
  printf "\\x$(printf %02x $((w >> 8)))\\x$(printf %02x $((w & 255)))"
done >grey-ramp.pal
cp grey-ramp.pal in/keep.pal && cp grey-ramp.pal in/keep.pal.before && cp grey-ramp.pal in/replace.pal
for f in grp pal; do cp in/keep.$f in/gui-keep.$f && cp in/keep.$f in/gui-replace.$f; done

# Helpers for the cases (each batch command runs in a Script-Fu of its own).
helpers='
(define (open-file f) (car (gimp-file-load RUN-NONINTERACTIVE f f)))
(define (drawable img) (car (gimp-image-get-active-drawable img)))
(define (export img f) (gimp-file-save RUN-NONINTERACTIVE img (drawable img) f f))
(define (export-grp img f replace) (file-grp-save RUN-NONINTERACTIVE img (drawable img) f f replace))
(define (export-asking img f) (file-grp-save RUN-INTERACTIVE img (drawable img) f f 0))
(define (indexed-with-pixel index)
  (let* ((img (car (gimp-image-new 2 1 INDEXED)))
         (layer (car (gimp-layer-new img 2 1 INDEXED-IMAGE "x" 100 LAYER-MODE-NORMAL))))
    (gimp-image-set-colormap img 256 (cons-array 768 (quote byte)))
    (gimp-image-insert-layer img layer 0 0)
    (gimp-drawable-set-pixel layer 1 0 1 (vector index))
    img))
(define (plasma)
  (let* ((img (car (gimp-image-new 64 64 RGB)))
         (layer (car (gimp-layer-new img 64 64 RGB-IMAGE "x" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer img layer 0 0)
    (plug-in-plasma RUN-NONINTERACTIVE img layer 7 4.0)
    img))'

# The cases: name | ok or refused | run | Script-Fu command | check (shell, in the work folder).
# run: batch (gimp-console), or the GUI under Xvfb (interactive saves), where
# "gui" has no question to answer and "gui:KEY" answers the palette question
# with that key: Return takes the default, Keep (Escape would also reach
# GIMP, and cancel the next case's progress). Keep cancels the export, which
# Script-Fu counts as a success: the files tell.
# `same A B`: equal bytes; `none F...`: no such files; `logged TEXT`: in this
# case's log; `asked`: the GUI showed the palette question; `valid F`: grp
# info finds F and its palette file sound.
cases=(
  'grp-roundtrip | ok | batch | (export (open-file "in/title.GRP") "out/roundtrip.grp")
   | same out/roundtrip.grp in/title.GRP && same out/roundtrip.pal in/title.pal'
  'palette-png | ok | batch | (export (open-file "in/title.png") "out/frompng.grp")
   | same out/frompng.grp in/title.GRP && same out/frompng.pal in/title.pal'
  'make-rgb-png | ok | batch | (let ((img (open-file "in/title.png"))) (gimp-image-convert-rgb img) (export img "in/rgb.png"))
   | test -s in/rgb.png'
  'rgb-to-indexed-128 | ok | batch | (let ((img (open-file "in/rgb.png")))
     (gimp-image-convert-indexed img CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 128 FALSE FALSE "")
     (export img "out/rgb.grp"))
   | "$checker" out/rgb.grp out/rgb.pal in/rgb.png'
  'rgb-refused | refused | batch | (export (open-file "in/rgb.png") "out/rgb-as-is.grp")
   | none out/rgb-as-is.grp out/rgb-as-is.pal && logged "is not indexed"'
  'alpha-refused | refused | batch | (let ((img (open-file "in/title.png"))) (gimp-layer-add-alpha (drawable img)) (export img "out/alpha.grp"))
   | none out/alpha.grp out/alpha.pal && logged "alpha channel"'
  'index-127 | ok | batch | (export (indexed-with-pixel 127) "out/index127.grp")
   | printf "\\x00\\x7f\\xff\\xff" >expected && same out/index127.grp expected && test -s out/index127.pal'
  'index-128-refused | refused | batch | (export (indexed-with-pixel 128) "out/index128.grp")
   | none out/index128.grp out/index128.pal && logged "パレットインデックス１２８番目以降を使用しています"'
  'missing-palette | ok | batch | (export (open-file "in/nopal.grp") "out/nopal.grp")
   | logged "there is no palette file in/nopal.pal; the colours are a grey ramp" && same out/nopal.grp in/title.GRP && same out/nopal.pal grey-ramp.pal'
  'damaged-refused | refused | batch | (open-file "in/damaged.grp")
   | logged "not a valid GRP image: run of one pixel (count byte 0x81); a single pixel is stored as a literal at byte offset 1"'
  'japanese-names | ok | batch | (export (open-file "in/タイトル.GRP") "out/絵.grp")
   | same out/絵.grp in/title.GRP && same out/絵.pal in/title.pal'
  'notes-not-claimed | refused | batch | (open-file "in/notes")
   | logged "Unknown file type" && ! logged "GRP"'
  'palette-kept | refused | batch | (export (open-file "in/title.GRP") "in/keep.grp")
   | same in/keep.grp in/keep.grp.before && same in/keep.pal in/keep.pal.before && logged "in/keep.pal exists and is kept"'
  'palette-replaced | ok | batch | (export-grp (open-file "in/title.GRP") "in/replace.grp" 1)
   | same in/replace.grp in/title.GRP && same in/replace.pal in/title.pal'
  'gui-rgb-exported | ok | gui | (export-asking (open-file "in/rgb.png") "out/gui-rgb.grp")
   | "$checker" out/gui-rgb.grp out/gui-rgb.pal in/rgb.png'
  'gui-rgb-of-many-colours | ok | gui | (export-asking (plasma) "out/plasma.grp")
   | valid out/plasma.grp'
  'gui-palette-kept | ok | gui:Return | (export-asking (open-file "in/title.GRP") "in/gui-keep.grp")
   | asked && same in/gui-keep.grp in/keep.grp.before && same in/gui-keep.pal in/keep.pal.before'
  'gui-palette-replaced | ok | gui:alt+r | (export-asking (open-file "in/title.GRP") "in/gui-replace.grp")
   | asked && same in/gui-replace.grp in/title.GRP && same in/gui-replace.pal in/title.pal'
)

names=() expects=() runs=() checks=() batch=() gui=() answers=()
for row in "${cases[@]}"; do
  IFS='|' read -r name expect run command check <<<"$(tr '\n' ' ' <<<"$row")"
  name=$(xargs <<<"$name") run=$(xargs <<<"$run")
  names+=("$name") expects+=("$(xargs <<<"$expect")") runs+=("$run") checks+=("$check")
  step=(-b "(begin $helpers (gimp-message \"case $name\") $command)")
  if [ "$run" = batch ]; then batch+=("${step[@]}"); else gui+=("${step[@]}"); fi
  [ "${run#gui:}" != "$run" ] && answers+=("$name ${run#gui:}")
done

t4=$(now)
run_gimp "${batch[@]}" >gimp.log 2>&1
t5=$(now)

# The interactive saves: the GUI on a display of its own, its messages on the
# console; a helper answers each palette question in turn.
gui_ran=0
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>display 2>xvfb.log &
  xvfb=$!
  for _ in $(seq 50); do [ -s display ] && break; sleep 0.1; done
  export DISPLAY=:$(cat display)
  # A question on the screen after a case's name is in the log is that case's:
  # the next name is logged only once its command has ended.
  (
    for answer in "${answers[@]}"; do
      read -r name key <<<"$answer"
      for _ in $(seq 200); do grep -qx "script-fu-Warning: case $name" gui.log 2>/dev/null && break; sleep 0.1; done
      window=$(timeout 20 xdotool search --sync --onlyvisible --name '^TARNO-GRP' 2>/dev/null | head -1)
      [ -n "$window" ] || continue
      echo "$name" >>asked.txt
      sleep 0.5 && xdotool key --window "$window" "$key" 2>/dev/null
    done
  ) &
  answerer=$!
  t6=$(now)
  timeout 45 gimp --no-splash --console-messages -d -f "${gui[@]}" -b '(gimp-quit 0)' </dev/null >gui.log 2>&1 ||
    echo "the GUI run ended with status $? (124: stopped after 45 s)" >>gui.log
  t7=$(now)
  sleep 1 && kill "$answerer" 2>/dev/null; wait "$answerer" 2>/dev/null
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
  unset DISPLAY
  gui_ran=1
else
  echo "SKIP the interactive cases: Xvfb or xdotool not found (scripts/setup.sh installs them)"
  [ "${CI:-}" = true ] && { echo "FAIL: the interactive cases cannot run, and CI=true"; exit 1; }
fi

# The logs in pieces, one a case: from the line of its name (the first thing
# its command does) to the next case's; GIMP's verdict and the error follow it.
cat gimp.log gui.log 2>/dev/null | awk -v dir="$work" '
  /^script-fu-Warning: case / { piece = dir "/piece-" $3 ".log" }
  piece { print > piece }
'

same() { cmp -s "$1" "$2" || { echo "  $1 differs from $2"; return 1; }; }
none() { local f; for f; do [ ! -e "$f" ] || { echo "  $f was written"; return 1; }; done; }
logged() { grep -qF -- "$1" "$piece"; }
asked() { grep -qx "$name" asked.txt 2>/dev/null || { echo "  no palette question was shown"; return 1; }; }
valid() { "$grp" info "$1" >info.txt 2>&1 && grep -qF "palette ${1%.grp}.pal (valid)" info.txt || { cat info.txt; return 1; }; }

failed=0 expected=0
for i in "${!names[@]}"; do
  name=${names[i]} piece=$work/piece-${names[i]}.log problem=
  if [ "${runs[i]}" != batch ] && [ "$gui_ran" = 0 ]; then
    echo "skip $name (no Xvfb)"
    continue
  fi
  [ "${expects[i]}" = ok ] && expected=$((expected + 1))
  if [ ! -f "$piece" ]; then
    problem="no log of its batch command"
  elif [ "${expects[i]}" = ok ] && ! grep -q '^batch command executed successfully' "$piece"; then
    problem="the batch command failed"
  elif [ "${expects[i]}" = refused ] && grep -q '^batch command executed successfully' "$piece"; then
    problem="the batch command succeeded"
  elif ! out=$(eval "${checks[i]}" 2>&1); then
    problem="check failed: ${checks[i]}${out:+$'\n'$out}"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem"
    [ -f "$piece" ] && grep -v -e Gtk-WARNING -e '^$' "$piece" | sed 's/^/    | /'
    failed=1
  else
    echo "ok   $name (${expects[i]}, ${runs[i]})"
  fi
done
# Each case one verdict line; the GUI also runs the closing gimp-quit.
successes=$(cat gimp.log gui.log 2>/dev/null | grep -c '^batch command executed successfully')
echo "batch commands executed successfully: $successes (expected $expected)"
[ "$successes" -eq "$expected" ] || failed=1
echo "GIMP runs: first start (making its profile) $(seconds "$t0" "$t1") s, start taking the plug-in in" \
  "$(seconds "$t2" "$t3") s, $((${#batch[@]} / 2)) batch cases $(seconds "$t4" "$t5") s${t7:+, the GUI with $((${#gui[@]} / 2)) cases $(seconds "$t6" "$t7") s}"
[ "$failed" -eq 0 ] || { echo "logs: $work/gimp.log $work/gui.log"; exit 1; }
