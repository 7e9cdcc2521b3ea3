#!/usr/bin/env bash
# Every test: the formats and the save operation natively, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, the same with the plain
# loops only (no vector kernels), the real 32-bit DLL under Wine, and the web
# page in headless Chromium. Installs what is missing first (see setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
for preset in native asan plain mingw; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test"
  ctest --preset "$preset"
done
# The web page: the wasm build, tested in headless Chromium against the
# native build's tool.
echo "== wasm: build"
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$jobs"
echo "== wasm: test"
ctest --preset wasm
