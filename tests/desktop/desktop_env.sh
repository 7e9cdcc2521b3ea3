#!/usr/bin/env bash
# A private gdk-pixbuf loaders cache and MIME database for the desktop
# tests, so that they use this build's loader and MIME type and nothing a
# system install put in place:
#   OUT/loaders.cache   Debian's loaders and this build's grp loader
#   OUT/data/mime/      the shared-mime-info database of OUT/data/mime/packages/grp.xml
#   desktop_env.sh OUT LOADER MIME_XML QUERY_LOADERS SYSTEM_LOADER_DIR
set -uo pipefail
out=$1 loader=$2 mime_xml=$3 query=$4 system_loaders=$5
source "$(dirname "$0")/common.sh"
[ -x "$query" ] || missing "gdk-pixbuf-query-loaders ($query, libgdk-pixbuf-2.0-0)"
command -v update-mime-database >/dev/null || missing "update-mime-database (shared-mime-info)"
[ -f "$loader" ] || missing "the grp loader $loader"

rm -rf "$out" && mkdir -p "$out/data/mime/packages" "$out/home" || exit 1
modules=()
for m in "$system_loaders"/*.so; do
  [ "$(basename "$m")" = "$(basename "$loader")" ] || modules+=("$m")
done
sanitized "$query" "${modules[@]}" "$loader" >"$out/loaders.cache" || { echo "FAIL: $query"; exit 1; }
grep -qF "\"$loader\"" "$out/loaders.cache" || { echo "FAIL: the grp loader is not in the cache"; cat "$out/loaders.cache"; exit 1; }
cp "$mime_xml" "$out/data/mime/packages/" && update-mime-database "$out/data/mime" || { echo "FAIL: update-mime-database"; exit 1; }
grep -q 'image/x-grp' "$out/data/mime/globs2" || { echo "FAIL: image/x-grp not in the database"; exit 1; }
echo "private loaders cache and MIME database in $out"
