#!/usr/bin/env bash
# The Windows package as a user gets it: unzipped, the expected files in one
# folder; the 32-bit hosts, put beside its DLLs, save a BMP through
# grp_saver.dll (the bytes of samples/title.GRP and title.pal) and read it
# back through ifgrp.spi; its grp.exe prints its version.
#   package_test.sh ZIP HOSTS_DIR SAMPLES WORK "grp VERSION"
set -euo pipefail
# Wine shows the build machine's root as drive Z:.
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
zip=$1 hosts=$2 samples=$3 work=$4 version=$5
run=$(cd "$(dirname "$0")" && pwd)/../wine/run.sh
rm -rf "$work" && mkdir -p "$work" && cd "$work"
unzip -q "$zip"
dir=$work/$(basename "$zip" .zip)
failures=0 passes=0
check() { if "$@"; then passes=$((passes + 1)); else echo "FAIL: $*"; failures=$((failures + 1)); fi; }

expected="README-windows.txt grp.exe grp_saver.dll grp_thumbnail.dll ifgrp.spi licenses/giflib/COPYING licenses/grp-saver-MIT.txt
licenses/grp.exe-GPL-3.0.txt licenses/libdeflate/COPYING licenses/libimagequant/COPYRIGHT licenses/libjpeg-turbo/LICENSE.md
licenses/libjpeg-turbo/README.ijg licenses/libpng/LICENSE licenses/libwebp/COPYING licenses/libwebp/PATENTS
licenses/mingw-w64-runtime.txt licenses/zlib/README"
files=$(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
check test "$files" = "$(echo $expected | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ')"
echo "files: $files"
ls -l "$zip"

# README-windows.txt as Notepad reads it: a UTF-8 byte-order mark, the version, CRLF line ends.
check test "$(head -n 1 "$dir/README-windows.txt" | tr -d '\r')" = $'\xef\xbb\xbf'"GRP saver ${version#grp } for Windows"
check test "$(grep -c $'\r$' "$dir/README-windows.txt")" = "$(wc -l <"$dir/README-windows.txt")"
cp "$hosts/save_with_dll.exe" "$hosts/load_with_spi.exe" "$dir/"
cp "$samples/title.bmp" "$work/"
(cd "$dir" && sh "$run" ./save_with_dll.exe "$(winpath "$work/title.bmp")" "$(winpath "$work/out.GRP")")
check cmp "$work/out.GRP" "$samples/title.GRP"
check cmp "$work/out.pal" "$samples/title.pal"
(cd "$dir" && sh "$run" ./load_with_spi.exe "$(winpath "$work/out.GRP")" \
   "$(winpath "$work/title.bmp")" "$(winpath "$work/back.bmp")") | tr -d '\r' >"$work/load.out"
cat "$work/load.out"
check grep -q 'pixels equal to .*: \([0-9]*\) of \1$' "$work/load.out"
check test "$(cd "$dir" && sh "$run" ./grp.exe --version | tr -d '\r')" = "$version"
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
