#!/usr/bin/env bash
# The thumbnail class of grp_thumbnail.dll through COM under Wine: registered
# for the test's own prefix as the installer registers it (all users), created
# by the thumbnail host, its pixels compared with what the Linux grp decodes
# (with the palette file, without it: the grey ramp, a palette file of the
# wrong size: the grey ramp too), scaled by taking the pixel under each
# thumbnail pixel's centre; damaged files give no thumbnail.
#   thumbnail_test.sh DLL HOST LINUX_GRP SAMPLES WORK
set -euo pipefail
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
dll=$1 host=$2 linux=$3 samples=$4 work=$5
run=$(cd "$(dirname "$0")" && pwd)/../wine/run.sh
skip() { echo "SKIP: $*"; if [ "${CI:-}" = true ]; then echo "FAIL: cannot run under CI"; exit 1; fi; exit 77; }
[ -x "$linux" ] || skip "no Linux grp at $linux (build the native preset first)"
command -v convert >/dev/null || skip "ImageMagick's convert is missing"
rm -rf "$work" && mkdir -p "$work"
failures=0 passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# For all users (Wine's HKEY_CLASSES_ROOT does not show the per-user classes),
# in the 64-bit view (`wine reg` is the 32-bit reg.exe).
clsid='{87789ECD-E091-4C39-B041-DDFDC7F9605D}'
key="HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32"
sh "$run" reg add "$key" /ve /d "$(winpath "$dll")" /f /reg:64 >/dev/null
sh "$run" reg add "$key" /v ThreadingModel /d Apartment /f /reg:64 >/dev/null

cd "$work"
cp "$samples/title.GRP" "$samples/title.pal" .
cp title.GRP 表示ソ.GRP && cp title.pal 表示ソ.pal
cp title.GRP nopal.GRP
cp title.GRP short.GRP && head -c 255 title.pal >short.pal
head -c 300 title.GRP >cut.GRP
printf 'not a picture' >text.GRP
convert -size 300x40 gradient:'#102030-#f0e0d0' -colors 100 +dither PNG8:wide.png
"$linux" encode wide.png -q
# A picture taller than wide: the height fits, the width follows.
convert -size 24x200 gradient:'#ff0000-#0000ff' -colors 60 +dither PNG8:tall.png
"$linux" encode tall.png -q

# name  side  expected size  the picture expected (a PNG made here; - for no thumbnail)
cases="title.GRP 256 160x120 title
title.GRP 64 64x48 title
表示ソ.GRP 256 160x120 title
nopal.GRP 256 160x120 nopal
short.GRP 256 160x120 short
wide.GRP 100 100x13 wide
tall.GRP 50 6x50 tall
cut.GRP 256 - -
text.GRP 256 - -
missing.GRP 256 - -"
for base in title nopal short wide tall; do "$linux" decode "$base.GRP" -o "$base.png" -q --yes; done

while read -r name side size expected; do
  rm -f out.rgb
  status=0
  line=$(sh "$run" "$host" "$(winpath "$work/$name")" "$side" "$(winpath "$work/out.rgb")" | tr -d '\r') || status=$?
  if [ "$expected" = - ]; then
    if [ $status -eq 3 ] && [[ $line == "no thumbnail: "* ]] && [ ! -e out.rgb ]; then passes=$((passes + 1)); else
      fail "$name: a thumbnail of a file that is not a GRP picture ($status: $line)"; fi
    continue
  fi
  # The pixel under each thumbnail pixel's centre, in whole numbers (where
  # a centre falls on the edge between two pixels, the one right or below).
  convert "$expected.png" -depth 8 rgb:full.rgb
  python3 - "$(identify -format %w "$expected.png")" "$(identify -format %h "$expected.png")" "${size%x*}" "${size#*x}" <<'PY'
import sys
w, h, tw, th = map(int, sys.argv[1:])
src = open("full.rgb", "rb").read()
out = bytearray()
for y in range(th):
    sy = (2 * y + 1) * h // (2 * th)
    for x in range(tw):
        sx = (2 * x + 1) * w // (2 * tw)
        out += src[(sy * w + sx) * 3:(sy * w + sx) * 3 + 3]
open("expected.rgb", "wb").write(out)
PY
  if [ $status -eq 0 ] && [ "$line" = "$size alpha 1" ] && cmp -s expected.rgb out.rgb; then passes=$((passes + 1)); else
    fail "$name at $side: '$line' (status $status), the pixels $(cmp expected.rgb out.rgb 2>&1 | head -1)"; fi
done <<<"$cases"
# The grey ramp really is what a missing palette gives (not the palette's colours).
if cmp -s nopal.png title.png; then fail "the decode without palette looks like the one with it"; else passes=$((passes + 1)); fi
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
