#!/usr/bin/env bash
# Tiled's tmxrasterizer (Debian's tiled) draws a small map whose tileset
# image is a GRP file, through this build's Qt plug-in; its pixels are held
# to `grp decode`'s PNG of the same file. One map a case (the table below).
#   tiled_test.sh GRP_TOOL SAMPLES_DIR WORK_DIR QT5_PLUGIN_DIR QT6_PLUGIN_DIR
set -uo pipefail
grp=$1 samples=$2 work=$3 qt5=$4 qt6=$5
source "$(dirname "$0")/common.sh"
rasterizer=$(command -v tmxrasterizer) || missing "Tiled's tmxrasterizer (the tiled package)"
command -v compare >/dev/null || missing "ImageMagick's compare (imagemagick)"
# The plug-in of the Qt that Tiled is built on.
if ldd "$rasterizer" | grep -q 'libQt6Gui'; then plugins=$qt6; else plugins=$qt5; fi
[ -n "$plugins" ] && [ -d "$plugins/imageformats" ] || missing "the Qt plug-in for the Qt that Tiled uses ($(ldd "$rasterizer" | grep -o 'libQt[56]Gui' | head -1))"

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
export QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=$plugins XDG_RUNTIME_DIR=$work/runtime LC_ALL=C.UTF-8
mkdir -m 700 runtime
"$grp" encode -q -o . "$samples/title.png" || exit 1   # title.GRP + title.pal, 160x120
cp title.GRP タイトル.GRP && cp title.pal タイトル.pal
cp title.GRP grey.grp                                  # no palette: the grey ramp

# A map of 10x7 tiles of 16x16 pixels over the tileset image: tile n at
# the n-th place, so the map shows the image's top 160x112 pixels.
map() {  # map TILESET_IMAGE > map.tmx
  cat <<TMX
<?xml version="1.0" encoding="UTF-8"?>
<map version="1.8" orientation="orthogonal" renderorder="right-down" width="10" height="7" tilewidth="16" tileheight="16" infinite="0" nextlayerid="2" nextobjectid="1">
 <tileset firstgid="1" name="sheet" tilewidth="16" tileheight="16" tilecount="70" columns="10">
  <image source="$1" width="160" height="120"/>
 </tileset>
 <layer id="1" name="ground" width="10" height="7">
  <data encoding="csv">$(seq -s, 1 70)</data>
 </layer>
</map>
TMX
}

failed=0
#    tileset image   what it shows
cases=(
  "title.GRP       its palette's colours"
  "タイトル.GRP    its palette's colours (a Japanese name)"
  "grey.grp        the grey ramp (no palette file)"
)
for row in "${cases[@]}"; do
  read -r image what <<<"$row"
  map "$image" >"$image.tmx"
  "$grp" decode -q --yes "$image" -o "$image.decoded.png" &&
    convert "$image.decoded.png" -crop 160x112+0+0 +repage "$image.expected.png" || exit 1
  if ! sanitized timeout 60 "$rasterizer" "$image.tmx" "$image.map.png" >"$image.log" 2>&1; then
    echo "FAIL: $image: tmxrasterizer failed"; cat "$image.log"; failed=1; continue
  fi
  differing=$(compare -metric AE "$image.map.png" "$image.expected.png" null: 2>&1)
  if [ "$differing" = 0 ]; then
    echo "ok: $image: $what, as grp decode shows them"
  else
    echo "FAIL: $image: $differing pixels differ from grp decode's ($what)"; failed=1
  fi
done
exit $failed
