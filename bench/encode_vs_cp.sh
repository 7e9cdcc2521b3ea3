#!/usr/bin/env bash
# One picture's `grp encode` against copying its file, in interleaved rounds
# (one of each command a round), medians and ranges of ROUNDS rounds (ms):
#   cp       cp X Y (no fsync)
#   dd_sync  dd if=X of=Y bs=1M conv=fsync (a new target made durable)
#   grp      grp encode X -o OUT/X.GRP --yes -q (a new target: both files
#            removed before each run, outside the timing)
# x_cp and x_sync are grp's median over cp's and over dd_sync's.
#   bench/encode_vs_cp.sh GRP_BINARY FILE...      (ROUNDS=15 by default)
# TASKSET="taskset -c N" runs every command pinned to one core; BASE=path
# times another grp binary in the same rounds (a before/after: x_base is
# grp's median over BASE's).
set -euo pipefail
grp=$1
shift
rounds=${ROUNDS:-15}
pin=${TASKSET:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Wall time of "$@" in microseconds.
time_us() {
  local t0 t1
  t0=$(date +%s%N)
  if ! $pin "$@" >/dev/null 2>"$work/err"; then
    echo "failed: $* ($(head -n 1 "$work/err"))" >&2
    exit 1
  fi
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000 ))
}

# Median, lowest and highest of the numbers on stdin, in ms.
summary() {
  sort -n | awk '{ v[NR] = $1 } END { printf "%.1f (%.1f-%.1f)", v[int((NR + 1) / 2)] / 1000, v[1] / 1000, v[NR] / 1000 }'
}

printf '%-16s %10s %20s %20s %20s %6s %6s' file bytes cp dd_sync grp x_cp x_sync
[ -n "${BASE:-}" ] && printf ' %20s %6s' base x_base
printf '\n'
for file in "$@"; do
  name=$(basename "$file")
  stem=${name%.*}
  cat "$file" >/dev/null
  : >"$work/cp" ; : >"$work/dd" ; : >"$work/grp" ; : >"$work/base"
  for _ in $(seq "$rounds"); do
    rm -f "$work/copy"
    time_us cp "$file" "$work/copy" >>"$work/cp"
    rm -f "$work/copy"
    time_us dd if="$file" of="$work/copy" bs=1M conv=fsync >>"$work/dd"
    rm -f "$work/copy" "$work/$stem.GRP" "$work/$stem.pal"
    time_us "$grp" encode "$file" -o "$work/$stem.GRP" --yes -q >>"$work/grp"
    if [ -n "${BASE:-}" ]; then
      rm -f "$work/$stem.GRP" "$work/$stem.pal"
      time_us "$BASE" encode "$file" -o "$work/$stem.GRP" --yes -q >>"$work/base"
    fi
  done
  cp_s=$(summary <"$work/cp") dd_s=$(summary <"$work/dd") grp_s=$(summary <"$work/grp")
  base_s=$([ -s "$work/base" ] && summary <"$work/base" || echo "-")
  awk -v f="$name" -v b="$(stat -c %s "$file")" -v c="$cp_s" -v d="$dd_s" -v g="$grp_s" -v o="$base_s" 'BEGIN {
    split(c, cc, " "); split(d, dd, " "); split(g, gg, " "); split(o, oo, " ")
    printf "%-16s %10d %20s %20s %20s %6.2f %6.2f", f, b, c, d, g, gg[1] / cc[1], gg[1] / dd[1]
    if (o != "-") printf " %20s %6.2f", o, gg[1] / oo[1]
    printf "\n" }'
done
