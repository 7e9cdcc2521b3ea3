#!/usr/bin/env bash
# The installer as a user runs it, silently, into a fresh Wine prefix of its
# own: for the user alone (with PATH and both plug-in folders) and for all
# users. Each time: the installed files (the bytes of the build's), the
# registry keys (the uninstall entry, the thumbnail class and its handler
# for .grp, PATH), the Send-to shortcut, grp.exe run from where it was
# installed (and found through PATH), the thumbnail made through COM from
# the installed DLL (all users: Wine's class registry shows no per-user
# classes); then the uninstaller, after which the prefix's files are what
# they were before, the registry holds none of it, PATH is as it was and the
# plug-in folders keep only what was there before. A PATH too long for the
# installer's strings is left as it was; the zip's DLL is registered by
# regsvr32 and taken out again.
#   installer_test.sh SETUP BIN_DIR DLL_DIR THUMBNAIL_HOST SAMPLES WORK
set -euo pipefail
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }
setup=$1 bin=$2 dlls=$3 host=$4 samples=$5 work=$6
rm -rf "$work" && mkdir -p "$work"
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
failures=0 passes=0
check() { if "$@"; then passes=$((passes + 1)); else echo "FAIL: $*"; failures=$((failures + 1)); fi; }
wineboot -i >/dev/null 2>&1 || true
wineserver -w

clsid='{87789ECD-E091-4C39-B041-DDFDC7F9605D}'
handler='{e357fccd-a995-4576-b01f-234630154e96}'
c=$WINEPREFIX/drive_c
sendto=$c/users/${USER:-$(id -un)}/AppData/Roaming/Microsoft/Windows/SendTo/GRP.lnk

# The keys of a registry file that are the installer's kind (Wine writes
# them once its server has ended; its own keys come and go), and one value
# of one key ('@' the default) as Wine stores it: KEY and the value with
# their backslashes doubled.
keys() { grep '^\[' "$1" | sed 's/\] [0-9]*$/]/' | { grep -i 'grp\|87789ECD\|e357fccd\|\\Uninstall\]\|\\CLSID\]\|\\Classes\]' || true; } | LC_ALL=C sort; }
value() {  # FILE KEY NAME
  KEY="[$2]" NAME="$3=" awk '
    index($0, ENVIRON["KEY"] " ") == 1 || $0 == ENVIRON["KEY"] { inside = 1; next }
    /^\[/ { inside = 0 }
    inside && index($0, ENVIRON["NAME"]) == 1 { print substr($0, length(ENVIRON["NAME"]) + 1) }' "$1"
}
# The prefix's files; Temp left out: NSIS's uninstaller runs from a copy
# there, which Windows removes at the next start.
files() { (cd "$c" && find . -type f -not -path './users/*/Temp/*' | LC_ALL=C sort); }
uninstall='Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\grp-saver'
class='Software\\Classes\\CLSID\\'$clsid'\\InprocServer32'
handler_key='Software\\Classes\\.grp\\ShellEx\\'$handler
system_environment='System\\CurrentControlSet\\Control\\Session Manager\\Environment'

mkdir -p "$work/host" "$work/viewer"
echo "the host's own" >"$work/host/other.dll"
# The user's own association of .grp with a viewer: kept by the uninstaller.
wine reg add 'HKCU\Software\Classes\.grp' /ve /d Viewer.grp /f /reg:64 >/dev/null
wine reg add 'HKCU\Software\Classes\.grp' /v 'Content Type' /d image/x-grp /f /reg:64 >/dev/null
wineserver -w
before_files=$(files)
keys "$WINEPREFIX/user.reg" >"$work/user.keys.before"
keys "$WINEPREFIX/system.reg" >"$work/system.keys.before"
path_before=$(value "$WINEPREFIX/user.reg" 'Environment' '"Path"')
system_path_before=$(value "$WINEPREFIX/system.reg" "$system_environment" '"PATH"')

installed() {  # FOLDER: the files the installer put there, the build's bytes
  local dir=$1
  check cmp "$dir/grp.exe" "$bin/grp.exe"
  check cmp "$dir/grp_thumbnail.dll" "$bin/grp_thumbnail.dll"
  check test -s "$dir/README-windows.txt"
  check test -s "$dir/uninstall.exe"
  check test -s "$dir/licenses/grp-saver-MIT.txt"
  check test -s "$dir/licenses/libpng/LICENSE"
  check test -f "$sendto"
  check grep -qa 'grp.exe' "$sendto"
  # grp.exe from its installed place: a save with the bundled sample's bytes.
  cp "$samples/title.png" "$work/title.png"
  rm -f "$work/title.GRP" "$work/title.pal"
  (cd "$work" && wine "$dir/grp.exe" encode title.png -q)
  check cmp "$work/title.GRP" "$samples/title.GRP"
  check cmp "$work/title.pal" "$samples/title.pal"
}

# --- For the user alone: PATH, both plug-in folders. ---
wine "$setup" /S /CurrentUser /PATH "/HOSTPLUGINS=$(winpath "$work/host")" "/VIEWERPLUGINS=$(winpath "$work/viewer")" '/D=C:\GRP-test'
wineserver -w
dir=$c/GRP-test
installed "$dir"
check cmp "$work/host/grp_saver.dll" "$dlls/grp_saver.dll"
check cmp "$work/viewer/ifgrp.spi" "$dlls/ifgrp.spi"
u=$WINEPREFIX/user.reg
check test "$(value "$u" "$uninstall" '"DisplayName"')" = '"GRP saver 1.2"'
check test "$(value "$u" "$uninstall" '"InstallMode"')" = '"CurrentUser"'
check test "$(value "$u" "$class" '@')" = '"C:\\GRP-test\\grp_thumbnail.dll"'
check test "$(value "$u" "$class" '"ThreadingModel"')" = '"Apartment"'
check test "$(value "$u" "$handler_key" '@')" = "\"$clsid\""
path=$(value "$u" 'Environment' '"Path"')
check test "$path" = 'str(2):"C:\\GRP-test"'
check test "$(cd "$work" && wine cmd /c 'grp --version' | tr -d '\r')" = "grp 1.2"
wine "$dir/uninstall.exe" /S /CurrentUser
wineserver -w
check test ! -e "$dir"
check test ! -e "$sendto"
check test ! -e "$work/host/grp_saver.dll"
check test -f "$work/host/other.dll"
check test ! -e "$work/viewer/ifgrp.spi"
check test "$(value "$u" 'Environment' '"Path"')" = "$path_before"
check test "$(value "$u" 'Software\\Classes\\.grp' '@')" = '"Viewer.grp"'
check test "$(value "$u" 'Software\\Classes\\.grp' '"Content Type"')" = '"image/x-grp"'
check diff <(echo "$before_files") <(files)
check diff "$work/user.keys.before" <(keys "$u")
check diff "$work/system.keys.before" <(keys "$WINEPREFIX/system.reg")

# --- For all users: under Program Files, the thumbnail through COM. ---
wine "$setup" /S /AllUsers
wineserver -w
dir=$c/Program\ Files/GRP\ saver
installed "$dir"
s=$WINEPREFIX/system.reg
check test "$(value "$s" "$uninstall" '"InstallMode"')" = '"AllUsers"'
check test "$(value "$s" "$class" '@')" = '"C:\\Program Files\\GRP saver\\grp_thumbnail.dll"'
check test "$(value "$s" "$handler_key" '@')" = "\"$clsid\""
cp "$samples/title.GRP" "$samples/title.pal" "$work/"
line=$(wine "$host" "$(winpath "$work/title.GRP")" 256 "$(winpath "$work/thumb.rgb")" | tr -d '\r') || true
check test "$line" = "160x120 alpha 1"
(cd "$work" && wine "$dir/grp.exe" decode title.GRP -o back.png -q --yes)
convert "$work/back.png" -depth 8 rgb:"$work/title.rgb"
check cmp "$work/thumb.rgb" "$work/title.rgb"
wine "$dir/uninstall.exe" /S /AllUsers
wineserver -w
check test ! -e "$dir"
check test ! -e "$sendto"
check test "$(value "$s" "$system_environment" '"PATH"')" = "$system_path_before"
check diff <(echo "$before_files") <(files)
check diff "$work/user.keys.before" <(keys "$u")
check diff "$work/system.keys.before" <(keys "$s")

# --- A PATH of the user's own: the entry added at its end and taken out
# again, %VARIABLES% kept as they stand. ---
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d 'C:\tools;%SystemRoot%\bin' /f >/dev/null
wineserver -w
own_before=$(value "$u" 'Environment' '"Path"')
wine "$setup" /S /CurrentUser /PATH '/D=C:\GRP-own'
wineserver -w
check test "$(value "$u" 'Environment' '"Path"')" = 'str(2):"C:\\tools;%SystemRoot%\\bin;C:\\GRP-own"'
wine 'C:\GRP-own\uninstall.exe' /S /CurrentUser
wineserver -w
check test "$(value "$u" 'Environment' '"Path"')" = "$own_before"

# --- A PATH too long for NSIS's strings (1024 characters): left as it is. ---
long='C:\\tools'
while [ ${#long} -lt 1500 ]; do long="$long;C:\\tools\\x${#long}"; done
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$long" /f >/dev/null
wineserver -w
long_before=$(value "$u" 'Environment' '"Path"')
wine "$setup" /S /CurrentUser /PATH '/D=C:\GRP-long'
wineserver -w
check test -f "$c/GRP-long/grp.exe"
check test "$(value "$u" 'Environment' '"Path"')" = "$long_before"
wine 'C:\GRP-long\uninstall.exe' /S /CurrentUser
wineserver -w
check test ! -e "$c/GRP-long"
check test "$(value "$u" 'Environment' '"Path"')" = "$long_before"
wine reg delete 'HKCU\Environment' /v Path /f >/dev/null
wineserver -w

# --- The zip's DLL, registered for the user by regsvr32 and taken out again. ---
cp "$bin/grp_thumbnail.dll" "$work/"
wine regsvr32 /s "$(winpath "$work/grp_thumbnail.dll")"
wineserver -w
check test "$(value "$u" "$class" '@')" = "\"$(winpath "$work/grp_thumbnail.dll" | sed 's/\\/\\\\/g')\""
check test "$(value "$u" "$class" '"ThreadingModel"')" = '"Apartment"'
check test "$(value "$u" "$handler_key" '@')" = "\"$clsid\""
wine regsvr32 /s /u "$(winpath "$work/grp_thumbnail.dll")"
wineserver -w
check diff "$work/user.keys.before" <(keys "$u")
check test "$(value "$u" 'Software\\Classes\\.grp' '@')" = '"Viewer.grp"'
ls -l "$setup"
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
