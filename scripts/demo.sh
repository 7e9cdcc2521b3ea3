#!/usr/bin/env bash
# The main job: builds the plug-in DLL and the grp tool, saves the bundled
# sample through both, shows that they wrote the same bytes, reads the GRP
# file back through the import plug-in, describes the GRP file and decodes
# it to PNG. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
for preset in native mingw; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" >/dev/null
done
grp=build/native/tools/grp
dll=build/mingw/bin/grp_saver.dll
spi=build/mingw/bin/ifgrp.spi
out=build/demo
rm -rf "$out"
mkdir -p "$out/tool" "$out/dll"

echo "== grp encode (the tool, through the same save operation as the DLL)"
"$grp" encode samples/title.png -o "$out/tool" --yes

echo "== save_with_dll under Wine (the real 32-bit DLL, called as the host calls it)"
cp samples/title.bmp "$out/dll/title.bmp"
(cd "$out/dll" && GRP_WINE_PREFIX="$PWD/../../mingw/wineprefix" \
  ../../../tests/wine/run.sh ../../mingw/bin/save_with_dll.exe title.bmp title.GRP)
cmp "$out/tool/title.GRP" "$out/dll/title.GRP" && cmp "$out/tool/title.pal" "$out/dll/title.pal" &&
  echo "the DLL and the tool wrote the same GRP and palette bytes"

echo "== load_with_spi under Wine (the real import plug-in reads that GRP file back, as a viewer does)"
# Exits 1, and so ends the demo, unless every pixel and colour agrees with title.bmp.
(cd "$out/dll" && GRP_WINE_PREFIX="$PWD/../../mingw/wineprefix" \
  ../../../tests/wine/run.sh ../../mingw/bin/load_with_spi.exe title.GRP title.bmp title.loaded.bmp)

echo "== grp info"
"$grp" info "$out/tool/title.GRP"
"$grp" info --json "$out/tool/title.GRP"

echo "== grp decode"
"$grp" decode "$out/tool/title.GRP" -o "$out/title.decoded.png"

cat <<TXT

The plug-in DLL:   $dll  (copy it into the host's plug-in folder)
Import plug-in:    $spi  (copy it into a viewer's plug-in folder)
Read back by it:   $out/dll/title.loaded.bmp
The grp tool:      $grp
The GRP file:      $out/tool/title.GRP
Its palette file:  $out/tool/title.pal
Decoded back:      $out/title.decoded.png  (compare with samples/title.png)
TXT
