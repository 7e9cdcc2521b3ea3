#!/usr/bin/env bash
# The thumbnailer entry as a file manager runs it: its Exec line, with the
# size, the file's URI and the output put in, against this build's loader
# and MIME type (the private cache and database of desktop_env.sh). The
# thumbnailer loads bytes, not a file name, so its thumbnails are in the
# grey ramp: held to `grp decode`'s PNG of the file without its palette.
#   thumbnailer_test.sh ENTRY ENV_DIR GRP_TOOL SAMPLES_DIR WORK_DIR
set -uo pipefail
entry=$1 env=$2 grp=$3 samples=$4 work=$5
source "$(dirname "$0")/common.sh"
command -v convert >/dev/null || missing "ImageMagick (imagemagick)"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
try_exec=$(sed -n 's/^TryExec=//p' "$entry")
[ -x "$try_exec" ] || missing "the thumbnailer $try_exec (libgdk-pixbuf2.0-bin)"
grep -qx 'MimeType=image/x-grp;' "$entry" || { echo "FAIL: $entry does not name image/x-grp"; exit 1; }
[ -f "$env/loaders.cache" ] || { echo "FAIL: no private loaders cache in $env (the desktop_env test makes it)"; exit 1; }

rm -rf "$work" && mkdir -p "$work/files" "$work/grey" && cd "$work" || exit 1
export GDK_PIXBUF_MODULE_FILE=$env/loaders.cache XDG_DATA_DIRS=$env/data:/usr/share XDG_DATA_HOME=$env/home
# A 32x16 picture of three colours, and the sample.
convert -size 32x16 xc:red -fill blue -draw "rectangle 0,0 15,7" -fill lime -draw "rectangle 16,8 31,15" small.png || exit 1
"$grp" encode -q -o files small.png "$samples/title.png" || exit 1
cp files/small.GRP "files/小さい.grp" && cp files/small.pal "files/小さい.pal"
printf '\x05\x81\xff\xff' >files/damaged.grp

uri() { python3 -c 'import pathlib, sys; print(pathlib.Path(sys.argv[1]).absolute().as_uri())' "$1"; }
thumbnail() {  # thumbnail FILE SIZE OUT: the entry's Exec line, as a file manager fills it in
  local line=${exec_line//%s/$2}
  line=${line//%u/\'$(uri "$1")\'}
  line=${line//%i/\'$1\'}
  line=${line//%o/\'$3\'}
  eval "sanitized timeout 60 $line"
}

failed=0
fail() { echo "FAIL: $*"; failed=1; }
#    file           size  thumbnail
cases=(
  "small.GRP       32    32x16"
  "小さい.grp      32    32x16"
  "title.GRP       128   128x96"
  "damaged.grp     128   none"
)
for row in "${cases[@]}"; do
  read -r file size expected <<<"$row"
  out="thumb-$file.png"
  thumbnail "files/$file" "$size" "$out" >"$file.log" 2>&1
  status=$?
  if [ "$expected" = none ]; then
    [ $status -ne 0 ] && [ ! -e "$out" ] || fail "$file: a thumbnail of a damaged file (exit $status)"
    grep -qF "not a valid GRP image: run of one pixel (count byte 0x81); a single pixel is stored as a literal at byte offset 1" "$file.log" ||
      fail "$file: not the decoder's words: $(cat "$file.log")"
    continue
  fi
  [ $status -eq 0 ] && [ -f "$out" ] || { fail "$file: the thumbnailer failed (exit $status): $(cat "$file.log")"; continue; }
  got=$(identify -format '%wx%h' "$out")
  [ "$got" = "$expected" ] || { fail "$file: a thumbnail of $got, not $expected"; continue; }
  # What it shows: the grey ramp, whatever the palette file beside it holds.
  cp "files/$file" "grey/$file"
  "$grp" decode -q --yes "grey/$file" -o "grey-$file.png" || exit 1
  if [ "$got" = "$(identify -format '%wx%h' "grey-$file.png")" ]; then
    differing=$(compare -metric AE "$out" "grey-$file.png" null: 2>&1)
    [ "$differing" = 0 ] || fail "$file: $differing pixels differ from the grey decode"
  else
    # Scaled: every pixel grey (red = green = blue).
    coloured=$(convert "$out" -colorspace HSL -channel G -separate -format '%[fx:maxima]' info:)
    [ "$coloured" = 0 ] || fail "$file: a scaled thumbnail that is not grey (saturation $coloured)"
  fi
  [ $failed -eq 0 ] && echo "ok: $file: a $got thumbnail in the grey ramp"
done
exit $failed
