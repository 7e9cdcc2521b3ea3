#!/usr/bin/env bash
# `cmake --install` into a temporary prefix puts grp and its man page there,
# and `man grp` shows the page with every command's options.
#   man_page_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/grp"
"$prefix/bin/grp" --version | grep -qx 'grp [0-9.]*'
page=$(MANPATH="$prefix/share/man" MANWIDTH=200 man -P cat grp 2>&1)
for words in 'grp - make, check and view GRP image files' 'grp encode' 'grp decode' 'grp info' '--level' '--json' '--quiet' \
             EXAMPLES 'grp encode sprite.png' FILES 'replaced by .pal' '5 bits' TRANSPARENCY '--background' \
             'EXIT STATUS' '--strict' '--dither=ordered' COLOURS 'existing files were kept'; do
  if ! grep -qF -- "$words" <<<"$page"; then
    echo "man grp lacks: $words"
    echo "$page"
    exit 1
  fi
done
test -f "$prefix/share/doc/grp_saver/LICENSE"
echo "man grp: ok"
