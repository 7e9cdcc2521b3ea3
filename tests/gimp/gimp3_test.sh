#!/usr/bin/env bash
# The GIMP plug-in file-grp in the real GIMP 3, in batch mode, with a private
# profile and cache in the build tree: the table of cases.sh (shared with
# the GIMP 2.10 test), each action as Python in one python-fu-eval batch
# command. A failing command would stop GIMP's batch, so each case runs in a
# try of its own and prints its verdict; each case is judged by that verdict
# and by the files it wrote. The GUI cases run in GIMP's GUI on an Xvfb
# display of its own, where a helper gives the dialog the keyboard focus and
# answers it (xdotool).
#
#   gimp3_test.sh PLUGIN GRP_TOOL CHECKER SAMPLES_DIR WORK_DIR
# Exit 0 all cases pass, 1 a case failed, 77 GIMP 3 is not there (skipped;
# under CI=true that fails instead). On Debian 12, scripts/test.sh runs it
# inside the Debian 13 root (scripts/debian13-root.sh).
set -uo pipefail
plugin=$1 grp=$2 checker=$3 samples=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/cases.sh"

skip() {
  if [ "${CI:-}" = true ]; then echo "FAIL (CI): $*"; exit 1; fi
  echo "SKIP: $*"; exit 77
}
gimp=$(command -v gimp-console-3.0 || command -v gimp-console-3) ||
  skip "GIMP 3 (gimp-console-3.0) not found; install the gimp package of Debian 13 (scripts/debian13-root.sh does)"
[ -n "$plugin" ] && [ -x "$plugin" ] ||
  skip "the plug-in was not built: GIMP 3's development files not found (libgimp-3.0-dev, pkg-config gimpui-3.0)"

rm -rf "$work" && mkdir -p "$work/in" "$work/out" && cd "$work" || exit 1
export GIMP3_DIRECTORY=$work/profile XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config LC_ALL=C.UTF-8
unset DISPLAY

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
run_gimp() { timeout 90 "$gimp" -i -d -f --batch-interpreter=python-fu-eval "$@" --quit </dev/null; }

# GIMP makes its profile on the first start, then takes the plug-in in.
t0=$(now)
run_gimp -b 'pass' >first-start.log 2>&1
t1=$(now)
[ -f profile/pluginrc ] || { echo "FAIL: GIMP did not make its profile"; cat first-start.log; exit 1; }
mkdir -p profile/plug-ins/file-grp && cp "$plugin" profile/plug-ins/file-grp/file-grp || exit 1
t2=$(now)
run_gimp -b 'pass' >second-start.log 2>&1
t3=$(now)
grep -qF '(plug-in-def "${gimp_dir}/plug-ins/file-grp/file-grp"' profile/pluginrc ||
  { echo "FAIL: GIMP did not take this plug-in in"; cat second-start.log; exit 1; }

make_fixtures "$grp" "$samples" "$here" || { echo "FAIL: the pictures could not be made"; exit 1; }

# Helpers for the cases: each raises Refused with GIMP's error when the
# procedure fails.
helpers='
import os
import gi
gi.require_version("Babl", "0.1")
from gi.repository import Babl, Gegl, Gimp, Gio
pdb = Gimp.get_pdb()
class Refused(Exception):
    pass
def where(name):
    return Gio.File.new_for_path(os.path.abspath(name))
def fail():
    raise Refused(pdb.get_last_error())
def open_file(name):
    image = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE, where(name))
    if image is None:
        fail()
    return image
def export(image, name, **options):
    if not options:
        if not Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, where(name), None):
            fail()
        return
    procedure = pdb.lookup_procedure("file-grp-export")
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.NONINTERACTIVE)
    config.set_property("image", image)
    config.set_property("file", where(name))
    for key, value in options.items():
        if key == "background":
            value = Gegl.Color.new("#" + value)
        config.set_property(key, value)
    if procedure.run(config).index(0) != Gimp.PDBStatusType.SUCCESS:
        fail()
def export_alpha(name, out):
    image = open_file(name)
    image.get_layers()[0].add_alpha()
    export(image, out)
def export_pixel(index, out):
    # A grey ramp of 256 entries: the grey of pixel 1 is entry `index`.
    image = Gimp.Image.new(2, 1, Gimp.ImageBaseType.INDEXED)
    palette = image.get_palette()
    for k in range(256):
        palette.add_entry(None, Gegl.Color.new("#%02x%02x%02x" % (k, k, k)))
    layer = Gimp.Layer.new(image, "x", 2, 1, Gimp.ImageType.INDEXED_IMAGE, 100, Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.set_pixel(1, 0, Gegl.Color.new("#%02x%02x%02x" % (index, index, index)))
    export(image, out)
def export_asking(name, out):
    procedure = pdb.lookup_procedure("file-grp-export")
    config = procedure.create_config()
    config.set_property("run-mode", Gimp.RunMode.INTERACTIVE)
    config.set_property("image", open_file(name))
    config.set_property("file", where(out))
    # Keep in the palette question cancels the export: the files tell.
    if procedure.run(config).index(0) not in (Gimp.PDBStatusType.SUCCESS, Gimp.PDBStatusType.CANCEL):
        fail()
def case(name, action):
    print("case " + name, flush=True)
    try:
        action()
        print("verdict: success", flush=True)
    except Exception as error:
        print("verdict: failure: " + str(error), flush=True)
'

# An action of the table as a Python call.
python_call() {
  local -a w
  read -r -a w <<<"$1"
  case ${w[0]} in
    open) echo "open_file(\"${w[1]}\")" ;;
    export)
      local options="" word
      for word in "${w[@]:3}"; do
        local key=${word%%=*} value=${word#*=}
        case $key in
          replace) key=replace-palette value=$([ "$value" = 1 ] && echo True || echo False) ;;
          threshold) key=alpha-threshold ;;
          index) key=transparent-index ;;
          colors) ;;
          *) value="\"$value\"" ;;
        esac
        options+=", **{\"$key\": $value}"
      done
      echo "export(open_file(\"${w[1]}\"), \"${w[2]}\"$options)" ;;
    export-alpha) echo "export_alpha(\"${w[1]}\", \"${w[2]}\")" ;;
    export-pixel) echo "export_pixel(${w[1]}, \"${w[2]}\")" ;;
    export-asking) echo "export_asking(\"${w[1]}\", \"${w[2]}\")" ;;
    *) echo "unknown action ${w[0]}" >&2; return 1 ;;
  esac
}

parse_cases
program=$helpers gui_program=$helpers answers=()
for i in "${!names[@]}"; do
  call=$(python_call "${actions[i]}") || exit 1
  if [ "${runs[i]}" = batch ]; then
    program+="case(\"${names[i]}\", lambda: $call)"$'\n'
  else
    gui_program+="case(\"${names[i]}\", lambda: $call)"$'\n'
  fi
  case ${runs[i]} in
    gui:export) answers+=("${names[i]} ^Export.Image.as.GRP Return") ;;
    gui:*) answers+=("${names[i]} ^TARNO-GRP ${runs[i]#gui:}") ;;
  esac
done

t4=$(now)
run_gimp -b "$program" >gimp.log 2>&1
t5=$(now)

# The interactive exports: the GUI on a display of its own, its messages on
# the console; a helper answers each dialog in turn, again until the case
# has its verdict (a key that reaches a window before it takes input is lost).
gui_ran=0
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>display 2>xvfb.log &
  xvfb=$!
  for _ in $(seq 50); do [ -s display ] && break; sleep 0.1; done
  export DISPLAY=:$(cat display)
  (
    for answer in "${answers[@]}"; do
      read -r name title key <<<"$answer"
      for _ in $(seq 300); do grep -qx "case $name" gui.log 2>/dev/null && break; sleep 0.1; done
      window=$(timeout 30 xdotool search --sync --onlyvisible --name "$title" 2>/dev/null | head -1)
      [ -n "$window" ] || continue
      [ "$title" = "^TARNO-GRP" ] && echo "$name" >>asked.txt
      for _ in $(seq 10); do
        sleep 0.5 && xdotool windowfocus --sync "$window" 2>/dev/null && xdotool key "$key" 2>/dev/null
        sleep 1
        awk -v start="case $name" '$0 == start { on = 1; next } on && /^verdict: / { done = 1 } END { exit !done }' gui.log && break
        xdotool search --onlyvisible --name "$title" 2>/dev/null | grep -qx "$window" || break
      done
    done
  ) &
  answerer=$!
  t6=$(now)
  timeout 90 "${gimp%-console-3.0}-3.0" --no-splash --console-messages -d -f --batch-interpreter=python-fu-eval \
    -b "$gui_program" --quit </dev/null >gui.log 2>&1 || echo "the GUI run ended with status $? (124: stopped after 90 s)" >>gui.log
  t7=$(now)
  sleep 1 && kill "$answerer" 2>/dev/null; wait "$answerer" 2>/dev/null
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
  unset DISPLAY
  gui_ran=1
else
  [ "${CI:-}" = true ] && { echo "FAIL (CI): Xvfb or xdotool not found (scripts/debian13-root.sh installs them)"; exit 1; }
  echo "SKIP the interactive cases: Xvfb or xdotool not found"
fi

# The logs in pieces, one a case: from the line of its name to the next case's.
cat gimp.log gui.log 2>/dev/null | awk -v dir="$work" '
  /^case / { piece = dir "/piece-" $2 ".log" }
  piece { print > piece }
'

success_line='^verdict: success'
fifo_refused="for argument 'file' (#2, type GFile). This value is out of range"
runnable=batch
[ "$gui_ran" = 1 ] && runnable="batch gui"
judge_cases
ran=$(cat gimp.log gui.log 2>/dev/null | grep -c '^verdict: ')
expected=$(grep -c '^case(' <<<"$program")
[ "$gui_ran" = 1 ] && expected=$((expected + $(grep -c '^case(' <<<"$gui_program")))
echo "cases with a verdict: $ran (expected $expected)"
[ "$ran" -eq "$expected" ] || failed=1
gui_times=
[ "$gui_ran" = 1 ] && gui_times=", the GUI with ${#answers[@]} cases $(seconds "$t6" "$t7") s"
echo "GIMP 3 runs: first start (making its profile) $(seconds "$t0" "$t1") s, start taking the plug-in in" \
  "$(seconds "$t2" "$t3") s, the batch of $(grep -c '^case(' <<<"$program") cases $(seconds "$t4" "$t5") s$gui_times"
[ "$failed" -eq 0 ] || { echo "log: $work/gimp.log"; exit 1; }
