#!/bin/sh
# Runs a Windows program under Wine as the tests need it: a private prefix in
# the build tree, a Japanese locale (Wine takes code page 932 from it), no
# debug output, and no Mono or Gecko installers on a fresh prefix.
set -e
: "${WINEPREFIX:=${GRP_WINE_PREFIX:-$PWD/wineprefix}}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # A 32-bit prefix for the 32-bit DLLs' tests, also where 64-bit Wine is
  # installed (the tests of grp.exe ask for WINEARCH=win64).
  WINEARCH="${WINEARCH:-win32}" wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
exec wine "$@"
