#!/usr/bin/env bash
# `cmake --install BUILD --prefix P --component desktop` puts the readers in
# Debian's layout under P, and the steps docs/desktop.md gives after an
# install (update-mime-database, a loaders cache) make them work from there:
# Qt finds the installed plug-in in P's plug-in folder, gdk-pixbuf the
# installed loader through the cache.
#   install_test.sh BUILD_DIR GRP_TOOL SAMPLES_DIR WORK_DIR QUERY_LOADERS SYSTEM_LOADER_DIR QT_VERSIONS...
set -uo pipefail
source "$(dirname "$0")/common.sh"
build=$1 grp=$2 samples=$3 work=$4 query=$5 system_loaders=$6
shift 6
qt_versions=("$@")
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" --component desktop >install.log || { cat install.log; exit 1; }
triplet=$(gcc -print-multiarch 2>/dev/null)
lib=$prefix/lib${triplet:+/$triplet}

failed=0
fail() { echo "FAIL: $*"; failed=1; }
expected=("share/mime/packages/grp.xml" "share/thumbnailers/grp.thumbnailer")
for qt in "${qt_versions[@]}"; do expected+=("lib${triplet:+/$triplet}/qt$qt/plugins/imageformats/libqgrp.so"); done
[ -x "$query" ] && expected+=("lib${triplet:+/$triplet}/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-grp.so")
for f in "${expected[@]}"; do
  if [ -f "$prefix/$f" ]; then echo "ok: installed $f"; else fail "not installed: $f"; fi
done

"$grp" encode -q -o . "$samples/title.png" || exit 1
"$grp" decode -q title.GRP -o expected.png || exit 1

# The steps after an install, into P: the MIME database and the loaders cache.
update-mime-database "$prefix/share/mime" || fail "update-mime-database"
if [ -x "$query" ]; then
  loader=$lib/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-grp.so
  sanitized "$query" "$system_loaders"/*.so "$loader" >loaders.cache || fail "gdk-pixbuf-query-loaders"
  # gdk-pixbuf-thumbnailer as the installed entry runs it, on the installed loader:
  # its size (the sample's) means no scaling, so the grey decode is the expectation.
  exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/thumbnailers/grp.thumbnailer")
  thumbnailer=${exec_line%% *}
  if [ -x "$thumbnailer" ]; then
    mkdir grey && cp title.GRP grey/ && "$grp" decode -q grey/title.GRP -o grey.png
    GDK_PIXBUF_MODULE_FILE=$work/loaders.cache XDG_DATA_DIRS=$prefix/share:/usr/share XDG_DATA_HOME=$work/home \
      sanitized "$thumbnailer" -s 160 title.GRP thumb.png || fail "the thumbnailer with the installed loader"
    [ "$(compare -metric AE thumb.png grey.png null: 2>&1)" = 0 ] && echo "ok: the installed loader makes thumbnails" ||
      fail "the installed loader's thumbnail differs from the grey decode"
  fi
fi
for qt in "${qt_versions[@]}"; do
  # Qt's own image converter of each version reads through the installed plug-in when
  # P's plug-in folder is on QT_PLUGIN_PATH; the Qt tests' programs are not needed.
  [ -x "$build/tests/desktop/qt${qt}_image_tests" ] || continue
  QT_PLUGIN_PATH=$lib/qt$qt/plugins "$build/tests/desktop/qt${qt}_image_tests" --installed "$work/title.GRP" "$work/qt$qt.png" ||
    { fail "Qt $qt did not read title.GRP through the installed plug-in"; continue; }
  [ "$(compare -metric AE "qt$qt.png" expected.png null: 2>&1)" = 0 ] && echo "ok: Qt $qt reads through the installed plug-in" ||
    fail "Qt $qt's picture through the installed plug-in differs from grp decode's"
done
exit $failed
