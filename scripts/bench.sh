#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them: 4096x4096 pictures of three
# kinds, each figure as bytes per second and as a ratio to memcpy measured in
# the same run (x_memcpy), the save also against one fwrite (x_fwrite).
# Extra arguments go to the benchmark program (e.g. --benchmark_filter=Encode).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
build/bench/bench/grp_bench --benchmark_min_time=0.5 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true "$@"
bash bench/tool_vs_dd.sh  # grp encode of 8-bit BMPs against dd, 1024² to 16384², with peak memory
