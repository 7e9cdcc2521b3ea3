#!/usr/bin/env bash
# The main job: builds the plug-in DLL and the grp tool, saves the bundled
# sample through both, checks that they wrote the same bytes, reads the GRP
# file back through the import plug-in, describes the GRP file and decodes it
# back to PNG. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
log=build/demo-build.log
mkdir -p build
: >"$log"
for preset in native mingw; do
  case $preset in
    native) what="the grp tool (Linux)" ;;
    mingw) what="the plug-in DLLs (32-bit Windows, mingw-w64)" ;;
  esac
  echo "-- building $what ..."
  start=$SECONDS
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"; } >>"$log" 2>&1; then
    tail -n 30 "$log"
    echo "demo: the $preset build failed; the whole log is in $log" >&2
    exit 1
  fi
  echo "   done in $((SECONDS - start)) s"
done
grp=build/native/tools/grp
dll=build/mingw/bin/grp_saver.dll
spi=build/mingw/bin/ifgrp.spi
out=build/demo
rm -rf "$out"
mkdir -p "$out/tool" "$out/dll"

echo
echo "== 1. grp encode: the tool saves samples/title.png with the same save code the DLL is built from"
"$grp" encode samples/title.png -o "$out/tool" --yes

echo
echo "== 2. The real DLL under Wine: a small 32-bit host loads grp_saver.dll and calls _DPEncode"
echo "   as the host application does (result 1 = both files written, 0 = refused)"
cp samples/title.bmp "$out/dll/title.bmp"
(cd "$out/dll" && GRP_WINE_PREFIX="$PWD/../../mingw/wineprefix" \
  ../../../tests/wine/run.sh ../../mingw/bin/save_with_dll.exe title.bmp title.GRP)

echo
echo "== 3. Same bytes? The tool (step 1) and the DLL (step 2) must have written identical files"
same=1
for file in title.GRP title.pal; do
  if cmp "$out/tool/$file" "$out/dll/$file"; then
    echo "   $file: identical ($(stat -c %s "$out/dll/$file") bytes)"
  else
    same=0
  fi
done
if [ "$same" -ne 1 ]; then
  echo "demo: the DLL and the tool wrote different bytes" >&2
  exit 1
fi

echo
echo "== 4. The real import plug-in under Wine: a small 32-bit viewer loads ifgrp.spi and reads"
echo "   the DLL's title.GRP back (IsSupported, GetPictureInfo, GetPicture) as viewers do; it"
echo "   fails the demo unless every pixel and colour agrees with samples/title.bmp"
(cd "$out/dll" && GRP_WINE_PREFIX="$PWD/../../mingw/wineprefix" \
  ../../../tests/wine/run.sh ../../mingw/bin/load_with_spi.exe title.GRP title.bmp title.loaded.bmp)

echo
echo "== 5. grp info: what the GRP file holds (size, compression, palette), as text and as JSON"
"$grp" info "$out/tool/title.GRP"
"$grp" info --json "$out/tool/title.GRP"

echo
echo "== 6. grp decode: the GRP file and its palette turned back into a PNG"
"$grp" decode "$out/tool/title.GRP" -o "$out/title.decoded.png"

cat <<TXT

What was made:
  The plug-in DLL:       $dll  (copy it into the host's plug-in folder)
  The grp tool:          $grp
  Written by the DLL:    $out/dll/title.GRP and $out/dll/title.pal
  Written by the tool:   $out/tool/title.GRP and $out/tool/title.pal  (the same bytes)
  Decoded back:          $out/title.decoded.png
  The import plug-in:    $spi  (copy it into a viewer's plug-in folder)
  Read back through it:  $out/dll/title.loaded.bmp  (an 8-bit BMP, as the plug-in handed it over)

The decoded picture has the same pixels (palette indices) as samples/title.png,
but its colours differ slightly: the palette file keeps 5 bits of each red,
green and blue value (32 levels instead of 256), so a colour such as
(17, 99, 201) comes back as (16, 99, 206). That is the format, not a fault.
TXT
