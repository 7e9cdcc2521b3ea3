#!/usr/bin/env bash
# Builds the libFuzzer targets (clang) and runs each for SECONDS (default 60)
# as the ctest tests labelled "fuzz": the GRP decoder (with its dictionary),
# the decoder on large pictures tiled from small inputs, encode -> decode,
# every input reader through the reader table, the palette files. Each
# starts from its seeds in fuzz/corpus and the inputs in fuzz/crashers; new
# inputs go to build/fuzz/fuzz/corpus-NAME. A finding fails the run (the
# input is written to build/fuzz/fuzz/NAME-crash-...).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake --preset fuzz -DGRP_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-6}"
# The targets run side by side, each on one core.
ctest --test-dir build/fuzz -L fuzz --output-on-failure -j "$(nproc)"
