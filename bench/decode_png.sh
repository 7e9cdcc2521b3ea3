#!/usr/bin/env bash
# Size and time of `grp decode` (GRP -> PNG) for each setting, on GRP files in DIR.
#   bench/decode_png.sh GRP_BINARY DIR [BASELINE_GRP_BINARY]
# Best of 5 wall-clock runs each; the PNG is written beside the GRP file.
set -euo pipefail
grp=$1 dir=$2 baseline=${3:-}
best() {  # best wall time in ms of "$@", 5 runs
  local b=999999 t
  for _ in 1 2 3 4 5; do
    s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N)
    t=$(( (e - s) / 1000000 ))
    [ "$t" -lt "$b" ] && b=$t
  done
  echo "$b"
}
printf "%-10s %-14s %10s %8s\n" picture setting bytes ms
for f in "$dir"/*.GRP; do
  name=$(basename "$f" .GRP)
  if [ -n "$baseline" ]; then
    ms=$(best "$baseline" decode "$f" -o "$dir/$name.out.png")
    printf "%-10s %-14s %10s %8s\n" "$name" "before" "$(stat -c %s "$dir/$name.out.png")" "$ms"
  fi
  for setting in default 0 1 6 9; do
    args=(); [ "$setting" = default ] || args=(--level "$setting")
    ms=$(best "$grp" decode "$f" -o "$dir/$name.out.png" --yes "${args[@]}")
    printf "%-10s %-14s %10s %8s\n" "$name" "$setting" "$(stat -c %s "$dir/$name.out.png")" "$ms"
  done
done
