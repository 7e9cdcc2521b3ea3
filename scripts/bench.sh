#!/usr/bin/env bash
# Builds and runs the benchmarks, one section per program:
#   native   the encoder and the decoder on each code path (plain, SSE2, AVX2,
#            AVX-512) and the whole save, on 4096x4096 pictures of three
#            synthetic kinds and three real sheets (bench/data); each
#            figure as a ratio to memcpy measured in the same run (x_memcpy),
#            the save also against one fwrite (x_fwrite)
#   tool     grp encode of 8-bit BMPs against dd, 1024² to 16384², with peak
#            memory (bench/tool_vs_dd.sh)
#   png      grp decode's PNG writer against libdeflate 6 and 12 and zlib 9
#            on one core, sizes and median times (bench/png_peers.cpp)
#   dll      the real 32-bit DLL under Wine: _DPEncode against one fwrite of
#            the same two files' bytes in the same process
#   spi      the real import plug-in under Wine: GetPicture and
#            GetPictureInfo against memcpy and a new DIB of the same size
# Usage: bench.sh [SECTION...]   (default: every section). Extra arguments for
# the native benchmark program go after --, e.g. bench.sh native -- --benchmark_filter=Encode
set -euo pipefail
cd "$(dirname "$0")/.."
sections=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do sections+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
[ ${#sections[@]} -eq 0 ] && sections=(native tool png dll spi)

bench_native() {
  echo "== native: encoder, decoder and save (build/bench)"
  cmake --preset bench >/dev/null
  cmake --build --preset bench >/dev/null
  build/bench/bench/grp_bench --benchmark_min_time=0.5 --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true "$@"
}

# A benchmark program of build/mingw under Wine: NAME, then the heading.
bench_wine() {
  echo "== $1: $2 (build/mingw)"
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw --target "$1_bench" >/dev/null
  local work="build/mingw/$1_bench"
  mkdir -p "$work"
  (cd "$work" && GRP_WINE_PREFIX="$PWD/../wineprefix" ../../../tests/wine/run.sh "../bin/$1_bench.exe")
}

for section in "${sections[@]}"; do
  case "$section" in
    native) bench_native "$@" ;;
    tool) echo "== tool: grp encode against dd"; bash bench/tool_vs_dd.sh ;;
    png)
      echo "== png: grp decode's PNG writer against libdeflate and zlib (build/bench)"
      cmake --preset bench >/dev/null
      cmake --build --preset bench --target png_peers >/dev/null
      build/bench/bench/png_peers ;;
    dll) bench_wine dll "the real DLL under Wine" ;;
    spi) bench_wine spi "the real import plug-in under Wine" ;;
    *) echo "bench.sh: unknown section $section (native, tool, png, dll, spi)" >&2; exit 2 ;;
  esac
done
