#!/usr/bin/env bash
# The GIMP plug-in file-grp in the real GIMP 2.10, in batch mode, with a
# private profile and cache in the build tree. One GIMP run, one batch command
# a case (the table in cases.sh, shared with the GIMP 3 test). GIMP exits 0
# even when a batch command fails, so each case is judged by what its command
# logged ("batch command executed successfully" or not) and by the files it
# wrote.
#
#   gimp_test.sh PLUGIN GRP_TOOL CHECKER SAMPLES_DIR WORK_DIR
# Exit 0 all cases pass, 1 a case failed, 77 GIMP is not there (skipped;
# under CI=true that fails instead).
set -uo pipefail
plugin=$1 grp=$2 checker=$3 samples=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/cases.sh"

skip() {
  if [ "${CI:-}" = true ]; then echo "FAIL (CI): $*"; exit 1; fi
  echo "SKIP: $*"; exit 77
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

make_fixtures "$grp" "$samples" "$here" || { echo "FAIL: the pictures could not be made"; exit 1; }

# Helpers for the cases (each batch command runs in a Script-Fu of its own).
helpers='
(define (open-file f) (car (gimp-file-load RUN-NONINTERACTIVE f f)))
(define (drawable img) (car (gimp-image-get-active-drawable img)))
(define (export img f) (gimp-file-save RUN-NONINTERACTIVE img (drawable img) f f))
(define (export-with img f replace colors dither transparency background threshold index)
  (file-grp-save RUN-NONINTERACTIVE img (drawable img) f f replace colors dither transparency background threshold index))
(define (export-asking img f) (file-grp-save RUN-INTERACTIVE img (drawable img) f f 0 0 0 0 (list 255 255 255) 0 0))
(define (indexed-with-pixel index)
  (let* ((img (car (gimp-image-new 2 1 INDEXED)))
         (layer (car (gimp-layer-new img 2 1 INDEXED-IMAGE "x" 100 LAYER-MODE-NORMAL))))
    (gimp-image-set-colormap img 256 (cons-array 768 (quote byte)))
    (gimp-image-insert-layer img layer 0 0)
    (gimp-drawable-set-pixel layer 1 0 1 (vector index))
    img))'

# An action of the table as a Script-Fu command.
script_fu() {
  local -a w
  read -r -a w <<<"$1"
  case ${w[0]} in
    open) echo "(open-file \"${w[1]}\")" ;;
    export)
      if [ ${#w[@]} -eq 3 ]; then
        echo "(export (open-file \"${w[1]}\") \"${w[2]}\")"
      else
        parse_options "${w[@]:3}" || return 1
        local -A ids=([none]=0 [ordered]=1 [diffusion]=2 [composite]=1 [key]=2)
        echo "(export-with (open-file \"${w[1]}\") \"${w[2]}\" $replace $colors ${ids[$dither]} ${ids[$transparency]}" \
          "(list $((16#${background:0:2})) $((16#${background:2:2})) $((16#${background:4:2}))) $threshold $index)"
      fi ;;
    export-alpha) echo "(let ((img (open-file \"${w[1]}\"))) (gimp-layer-add-alpha (drawable img)) (export img \"${w[2]}\"))" ;;
    export-pixel) echo "(export (indexed-with-pixel ${w[1]}) \"${w[2]}\")" ;;
    export-asking) echo "(export-asking (open-file \"${w[1]}\") \"${w[2]}\")" ;;
    *) echo "unknown action ${w[0]}" >&2; return 1 ;;
  esac
}

parse_cases
batch=() gui=() answers=()
for i in "${!names[@]}"; do
  name=${names[i]} run=${runs[i]}
  command=$(script_fu "${actions[i]}") || exit 1
  step=(-b "(begin $helpers (gimp-message \"case $name\") $command)")
  if [ "$run" = batch ]; then batch+=("${step[@]}"); else gui+=("${step[@]}"); fi
  case $run in
    gui:export) answers+=("$name ^Export.Image.as.GRP Return") ;;
    gui:*) answers+=("$name ^TARNO-GRP ${run#gui:}") ;;
  esac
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
      read -r name title key <<<"$answer"
      for _ in $(seq 200); do grep -qx "script-fu-Warning: case $name" gui.log 2>/dev/null && break; sleep 0.1; done
      window=$(timeout 20 xdotool search --sync --onlyvisible --name "$title" 2>/dev/null | head -1)
      [ -n "$window" ] || continue
      [ "$title" = "^TARNO-GRP" ] && echo "$name" >>asked.txt
      # A key that reaches a window before it takes input is lost: again
      # while the window is still there.
      for _ in $(seq 10); do
        sleep 0.5 && xdotool key --window "$window" "$key" 2>/dev/null
        sleep 1
        awk -v start="script-fu-Warning: case $name" '$0 == start { on = 1; next } on && /^batch command/ { done = 1 }
          END { exit !done }' gui.log && break
        xdotool search --onlyvisible --name "$title" 2>/dev/null | grep -qx "$window" || break
      done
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
  [ "${CI:-}" = true ] && { echo "FAIL (CI): Xvfb or xdotool not found (scripts/setup.sh installs them)"; exit 1; }
  echo "SKIP the interactive cases: Xvfb or xdotool not found (scripts/setup.sh installs them)"
fi

# The logs in pieces, one a case: from the line of its name (the first thing
# its command does) to the next case's; GIMP's verdict and the error follow it.
cat gimp.log gui.log 2>/dev/null | awk -v dir="$work" '
  /^script-fu-Warning: case / { piece = dir "/piece-" $3 ".log" }
  piece { print > piece }
'

success_line='^batch command executed successfully'
fifo_refused="in/fifo.grp: not a regular file"
runnable=batch
[ "$gui_ran" = 1 ] && runnable="batch gui"
judge_cases
expected=0
for i in "${!names[@]}"; do
  [[ " $runnable " == *" ${runs[i]%%:*} "* ]] && [ "${expects[i]}" = ok ] && expected=$((expected + 1))
done
# Each case one verdict line; the GUI also runs the closing gimp-quit.
successes=$(cat gimp.log gui.log 2>/dev/null | grep -c '^batch command executed successfully')
echo "batch commands executed successfully: $successes (expected $expected)"
[ "$successes" -eq "$expected" ] || failed=1
echo "GIMP runs: first start (making its profile) $(seconds "$t0" "$t1") s, start taking the plug-in in" \
  "$(seconds "$t2" "$t3") s, $((${#batch[@]} / 2)) batch cases $(seconds "$t4" "$t5") s${t7:+, the GUI with $((${#gui[@]} / 2)) cases $(seconds "$t6" "$t7") s}"
[ "$failed" -eq 0 ] || { echo "logs: $work/gimp.log $work/gui.log"; exit 1; }
