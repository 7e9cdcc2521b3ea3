#!/usr/bin/env bash
# Builds roundtrip.c against libgrp as installed in PREFIX, found by
# pkg-config alone, runs it on the sample, and checks the library's name
# (SONAME from the version) and that it exports the C interface only.
# Usage: c_program_test.sh PREFIX SOURCE_DIR SAMPLES_DIR SCRATCH_DIR VERSION [EXTRA_CFLAGS...]
set -euo pipefail
prefix=$1 src=$2 samples=$3 scratch=$4 version=$5
shift 5

missing() {
  # A test that cannot run fails under CI; elsewhere it is skipped (77).
  echo "cannot run: $1" >&2
  if [ "${CI:-}" = "true" ]; then exit 1; fi
  exit 77
}
command -v pkg-config >/dev/null || missing "pkg-config is not installed"
command -v cc >/dev/null || missing "no C compiler (cc)"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
rm -rf "$scratch" && mkdir -p "$scratch"

[ "$(pkg-config --modversion libgrp)" = "$version" ] || { echo "libgrp.pc gives version $(pkg-config --modversion libgrp), not $version" >&2; exit 1; }
libdir=$(pkg-config --variable=libdir libgrp)
library=$(readlink -f "$libdir/libgrp.so")
soname=$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libgrp.so.${version%%.*}" ] || { echo "SONAME is '$soname', not libgrp.so.${version%%.*}" >&2; exit 1; }
exported=$(nm -D --defined-only "$library" | awk '{print $NF}')
if grep -v '^grp_' <<<"$exported"; then
  echo "libgrp exports the names above besides its C interface" >&2
  exit 1
fi
for f in grp_measure grp_decode grp_encode grp_encode_bound grp_read_palette grp_write_palette grp_grey_ramp \
         grp_palette_name grp_save_pair grp_describe grp_status_text grp_version; do
  grep -qx "$f" <<<"$exported" || { echo "libgrp does not export $f" >&2; exit 1; }
done

# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror "$@" -o "$scratch/roundtrip" "$src/roundtrip.c" \
   $(pkg-config --cflags --libs libgrp) -Wl,-rpath,"$libdir"
"$scratch/roundtrip" "$samples" "$scratch"
