#!/usr/bin/env bash
# Runs grpfile_test.py with Debian's /usr/bin/python3 on the package as
# installed in PREFIX, against the grp tool.
# Usage: python_test.sh PREFIX SOURCE_DIR GRP_TOOL SAMPLES_DIR DOCS_DIR SCRATCH_DIR [SANITIZER_RUNTIME]
set -euo pipefail
prefix=$1 src=$2 tool=$3 samples=$4 docs=$5 scratch=$6 preload=${7:-}

missing() {
  # A test that cannot run fails under CI; elsewhere it is skipped (77).
  echo "cannot run: $1" >&2
  if [ "${CI:-}" = "true" ]; then exit 1; fi
  exit 77
}
[ -x /usr/bin/python3 ] || missing "Debian's /usr/bin/python3 is not installed (python3)"
/usr/bin/python3 -c 'import PIL.Image' 2>/dev/null || missing "Debian's Pillow is not installed (python3-pil)"

rm -rf "$scratch" && mkdir -p "$scratch"
export PYTHONPATH="$prefix/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1
export GRP_TOOL="$tool" GRP_SAMPLES="$samples" GRP_DOCS="$docs" GRP_SCRATCH="$scratch"
if [ -n "$preload" ]; then
  # The library is built with the sanitizers; Python itself is not, and keeps what it allocates.
  export LD_PRELOAD="$preload" ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
fi
cd "$scratch"
exec /usr/bin/python3 -X dev -W error::ResourceWarning "$src/grpfile_test.py" -v
