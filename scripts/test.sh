#!/usr/bin/env bash
# Every test: the formats and the save operation natively, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, the same with the plain
# loops only (no vector kernels), the real 32-bit DLL under Wine, grp.exe
# and the Windows package under Wine (against the native build's grp), the
# same as native on Debian 13 with GIMP 3 (in a Debian 13 root on Debian 12),
# and the web page in headless Chromium. Installs what is missing first (see setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Each preset's workflow configures, builds and runs its tests.
for preset in native asan plain mingw windows; do
  echo "== $preset: configure, build, test"
  cmake --workflow --preset "$preset"
done
# GIMP 3 and Debian 13: where this machine has no GIMP 3 (Debian 12), the
# native preset's build and tests again inside a Debian 13 root, which
# scripts/debian13-root.sh makes once per machine and keeps (outside the
# source tree); there the GIMP 3 plug-in is built and its table runs.
if ! pkg-config --exists gimp-3.0 2>/dev/null; then
  echo "== debian13 (in the Debian 13 root): configure, build, test"
  bash scripts/debian13-root.sh
  bash scripts/debian13-root.sh run sh -c 'cd /src && cmake --workflow --preset debian13'
fi
# The web page: the wasm build, tested in headless Chromium against the
# native build's tool (built above).
echo "== wasm: configure, build, test"
cmake --workflow --preset wasm
