#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for SECONDS (default 60),
# starting from the seed corpus in fuzz/corpus (the GRP decoder, encode -> decode,
# and the tool's GIF and BMP readers). A finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in decode roundtrip gif bmp; do
  work="build/fuzz/corpus-$target"
  mkdir -p "$work"
  echo "== fuzz $target for $seconds s"
  if ! build/fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -artifact_prefix=build/fuzz/ \
      "$work" "fuzz/corpus/$target" > "build/fuzz/$target.log" 2>&1; then
    tail -n 40 "build/fuzz/$target.log"
    echo "fuzz $target: finding, see build/fuzz/$target.log"
    exit 1
  fi
  tail -n 1 "build/fuzz/$target.log"
done
