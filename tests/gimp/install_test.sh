#!/usr/bin/env bash
# Where `cmake --install --component gimp` puts file-grp, by the prefix:
# GIMP's own prefix -> GIMP's plug-in folder (staged with DESTDIR here), a
# prefix in the home -> the user's GIMP profile, any other -> beneath the
# prefix, with a line saying GIMP does not look there.
#
#   install_test.sh BUILD_DIR PKG PROFILE WORK_DIR    (PKG gimp-2.0 or gimp-3.0, PROFILE 2.10 or 3.0)
set -uo pipefail
build=$1 pkg=$2 profile=$3 work=$4
gimp_prefix=$(pkg-config --variable=prefix "$pkg") && libdir=$(pkg-config --variable=gimplibdir "$pkg") ||
  { echo "FAIL: pkg-config does not know $pkg"; exit 1; }
rm -rf "$work" && mkdir -p "$work/home" || exit 1
home=$work/home

# prefix | DESTDIR | where the plug-in is expected | a line expected in the output (or -)
cases=(
  "$gimp_prefix | $work/dest | $work/dest$libdir/plug-ins/file-grp/file-grp | -"
  "$home/.local | | $home/.config/GIMP/$profile/plug-ins/file-grp/file-grp | -"
  "$home | | $home/.config/GIMP/$profile/plug-ins/file-grp/file-grp | -"
  "$work/stage | | $work/stage${libdir#"$gimp_prefix"}/plug-ins/file-grp/file-grp | GIMP $profile does not look in $work/stage"
)
failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r prefix destdir expected line <<<"$row"
  prefix=$(xargs <<<"$prefix") destdir=$(xargs <<<"$destdir") expected=$(xargs <<<"$expected") line=$(sed 's/^ *//; s/ *$//' <<<"$line")
  rm -rf "$home/.config" "$work/dest" "$work/stage"
  out=$(HOME=$home XDG_CONFIG_HOME= DESTDIR=$destdir cmake --install "$build" --component gimp --prefix "$prefix" 2>&1)
  installed=$(grep -o 'Installing: .*' <<<"$out" | grep "/file-grp/file-grp$" | sed 's/^Installing: //')
  if [ ! -x "$expected" ] || [ "$installed" != "$expected" ]; then
    echo "FAIL --prefix $prefix: expected $expected"$'\n'"$out"; failed=1
  elif [ "$line" != - ] && ! grep -qF -- "$line" <<<"$out"; then
    echo "FAIL --prefix $prefix: no line \"$line\""$'\n'"$out"; failed=1
  elif [ "$line" = - ] && grep -q 'does not look' <<<"$out"; then
    echo "FAIL --prefix $prefix: a warning where GIMP looks"$'\n'"$out"; failed=1
  else
    echo "ok   --prefix $prefix -> $installed"
  fi
done
exit $failed
