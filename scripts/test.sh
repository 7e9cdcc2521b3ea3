#!/usr/bin/env bash
# Every test: the formats and the save operation natively, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, the same with the plain
# loops only (no vector kernels), the real 32-bit DLL under Wine, grp.exe
# and the Windows package under Wine (against the native build's grp), and
# the web page in headless Chromium. Installs what is missing first (see setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Each preset's workflow configures, builds and runs its tests.
for preset in native asan plain mingw windows; do
  echo "== $preset: configure, build, test"
  cmake --workflow --preset "$preset"
done
# The web page: the wasm build, tested in headless Chromium against the
# native build's tool (built above).
echo "== wasm: configure, build, test"
cmake --workflow --preset wasm
