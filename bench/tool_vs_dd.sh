#!/usr/bin/env bash
# The grp tool on a file against copying that file: `grp encode X.bmp` of an
# 8-bit BMP (noise, pixel art, flat) against `dd if=X.bmp of=Y bs=1M`, each
# the best of REPEATS runs with the file in the page cache, and the tool's
# peak memory (maximum resident set, /usr/bin/time) beside the input's size.
# The save makes its files durable (fsync) before it puts them in place, so
# dd is also timed with conv=fsync: x_dd against plain dd, x_sync against
# dd conv=fsync.
#   bench/tool_vs_dd.sh [SIDE...]     (default: 1024 4096 16384)
# GRP=path times another grp binary (an older build, for a before/after);
# GRP_QUIET= (empty) for one without -q.
set -euo pipefail
cd "$(dirname "$0")/.."
sides=("$@")
[ ${#sides[@]} -gt 0 ] || sides=(1024 4096 16384)
repeats=${REPEATS:-7}
quiet=${GRP_QUIET--q}

cmake --preset bench >/dev/null
cmake --build --preset bench --target make_bench_bmp >/dev/null
make_bmp=build/bench/bench/make_bench_bmp
grp=${GRP:-}
if [ -z "$grp" ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native --target grp >/dev/null
  grp=build/native/tools/grp
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best wall time over the repeats, in microseconds, of a command run after
# `clean` (outside the timing) has removed what the previous run wrote.
best_us() {
  local clean=$1 best=""
  shift
  for _ in $(seq "$repeats"); do
    eval "$clean"
    local t0 t1
    t0=$(date +%s%N)
    if ! "$@" >/dev/null 2>"$work/err"; then
      echo "failed: $* ($(head -n 1 "$work/err"))" >&2
      exit 1
    fi
    t1=$(date +%s%N)
    local us=$(( (t1 - t0) / 1000 ))
    if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
  done
  echo "$best"
}

printf '%-10s %6s %8s %8s %8s %6s %6s %9s %8s %8s\n' kind side dd_ms dd_fsync grp_ms x_dd x_sync input_MiB peak_MiB peak-in
for side in "${sides[@]}"; do
  for kind in noise pixel_art flat player floor map_blocks; do
    "$make_bmp" "$kind" "$side" "$work/in.bmp"
    mkdir -p "$work/out"
    cat "$work/in.bmp" >/dev/null
    dd_us=$(best_us 'rm -f "$work/dd.out"' dd if="$work/in.bmp" of="$work/dd.out" bs=1M)
    sync_us=$(best_us 'rm -f "$work/dd.out"' dd if="$work/in.bmp" of="$work/dd.out" bs=1M conv=fsync)
    grp_us=$(best_us 'rm -f "$work/out/in.GRP" "$work/out/in.pal"' "$grp" encode "$work/in.bmp" -o "$work/out" --yes $quiet)
    peak_kib=$(/usr/bin/time -f %M "$grp" encode "$work/in.bmp" -o "$work/out" --yes $quiet 2>&1 >/dev/null | tail -n 1)
    in_bytes=$(stat -c %s "$work/in.bmp")
    awk -v k="$kind" -v s="$side" -v d="$dd_us" -v f="$sync_us" -v g="$grp_us" -v p="$peak_kib" -v i="$in_bytes" 'BEGIN {
      printf "%-10s %6d %8.2f %8.2f %8.2f %6.2f %6.2f %9.1f %8.1f %8.1f\n", k, s, d / 1000, f / 1000, g / 1000, g / d, g / f,
             i / 1048576, p / 1024, p / 1024 - i / 1048576 }'
    rm -rf "$work/out" "$work/dd.out" "$work/in.bmp"
  done
done
