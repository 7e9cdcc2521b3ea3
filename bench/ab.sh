#!/usr/bin/env bash
# Two builds of grp_bench side by side: ROUNDS alternating runs (A, B, A, B,
# ...) of the benchmarks that FILTER picks, then for each benchmark the
# median and the range of its x_memcpy in A and in B, B / A, and its median
# time in each (the ratios also move with memcpy's own time in each run).
#   bench/ab.sh A_BINARY B_BINARY [FILTER] [ROUNDS]
set -euo pipefail
a=$1 b=$2 filter=${3:-.} rounds=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((r = 0; r < rounds; r++)); do
  for side in a b; do
    bin=$a; [ "$side" = b ] && bin=$b
    "$bin" --benchmark_filter="$filter" --benchmark_min_time=0.2 --benchmark_out_format=json \
      --benchmark_out="$work/$side.$r.json" >/dev/null 2>&1
  done
done
python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
runs = {"a": {}, "b": {}}
for side in runs:
    for r in range(rounds):
        for bm in json.load(open(f"{work}/{side}.{r}.json"))["benchmarks"]:
            if "x_memcpy" in bm:
                runs[side].setdefault(bm["name"].replace("/real_time", ""), []).append((bm["x_memcpy"], bm["real_time"]))
print(f"| benchmark | A x_memcpy median (range) | B x_memcpy median (range) | B / A | A ms | B ms |")
print("|---|---|---|---|---|---|")
for name, a_runs in runs["a"].items():
    b_runs = runs["b"].get(name)
    if not b_runs:
        continue
    av, bv = [x for x, _ in a_runs], [x for x, _ in b_runs]
    ma, mb = statistics.median(av), statistics.median(bv)
    ta, tb = statistics.median([t for _, t in a_runs]), statistics.median([t for _, t in b_runs])
    print(f"| {name} | {ma:.3f} ({min(av):.3f}-{max(av):.3f}) | {mb:.3f} ({min(bv):.3f}-{max(bv):.3f}) | {mb / ma:.2f} | {ta:.3f} | {tb:.3f} |")
PY
