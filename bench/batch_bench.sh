#!/usr/bin/env bash
# A batch of small sprites: `grp encode` of COUNT 64x64 palette PNGs into an
# empty folder, with -j 1, 2, 4, 8 and the default (one job a processor;
# JOBS="1 4" picks others), against `cp -r` of the same PNGs, rounds
# interleaved (cp, then each -j, REPEATS times), on the same file
# system. Each figure is the median wall time of REPEATS runs (the inputs in
# the page cache, the output folder removed between runs, outside the
# timing); the ratios to cp -r are the figures to compare across machines.
# With strace installed, the system calls per input of a -j 1 run as well.
#   bench/batch_bench.sh [COUNT]      (default 500)
# GRP=path times another grp binary; WORK=dir puts the files there (default:
# a temporary folder under TMPDIR).
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-500}
repeats=${REPEATS:-5}
grp=${GRP:-}
if [ -z "$grp" ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native --target grp >/dev/null
  grp=build/native/tools/grp
fi
grp=$(realpath "$grp")
work=$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/grp_batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The sprites: GRP files written here (each row a few runs and single
# pixels, different in every sprite) and decoded into PNGs by grp itself.
mkdir grp png
perl -e '
  my $n = shift;
  for my $i (0 .. $n - 1) {
    my $data = "";
    for my $y (0 .. 63) {
      my $x = 0;
      while ($x < 64) {
        my $v = ($i * 7 + $y * 3 + $x) % 96;
        my $run = 1 + (($i + $x * $y) % 9);
        $run = 64 - $x if $x + $run > 64;
        $data .= chr($v);
        $data .= chr(0x80 + $run) if $run > 1;
        $x += $run;
      }
      $data .= "\xFF";
    }
    $data .= "\xFF";
    open(my $f, ">", sprintf("grp/s%03d.GRP", $i)) or die;
    binmode $f; print $f $data; close $f;
  }
  my $pal = "";
  $pal .= pack("n", (($_ * 5 % 32) << 11) | (($_ * 3 % 32) << 6) | (($_ % 32) << 1)) for 0 .. 127;
  open(my $f, ">", "shared.pal") or die; binmode $f; print $f $pal; close $f;
' "$count"
"$grp" decode -q grp/*.GRP -p shared.pal -o png
for f in png/*.GRP.png; do mv "$f" "${f%.GRP.png}.png"; done
rm -r grp
du -sk png | awk -v n="$count" '{printf "inputs: %d PNGs of 64x64, %d KiB\n", n, $1}'

# Wall time in microseconds of one run of a command writing into out/.
run_us() {
  rm -rf out
  sync
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null
  t1=$(date +%s%N)
  rm -rf out
  echo $(( (t1 - t0) / 1000 ))
}
median_ms() { sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] / 1000}'; }

jobs_list=${JOBS:-1 2 4 8 default}
: > times.cp
for j in $jobs_list; do : > "times.$j"; done
for _ in $(seq "$repeats"); do
  run_us cp -r png out >> times.cp
  for j in $jobs_list; do
    if [ "$j" = default ]; then run_us "$grp" encode -q -o out -r png >> "times.$j"
    else run_us "$grp" encode -q -j "$j" -o out -r png >> "times.$j"; fi
  done
done
cp_ms=$(median_ms < times.cp)
printf '%-28s %10s %10s %14s\n' "" "wall ms" "x cp -r" "us a sprite"
awk -v c="$cp_ms" -v n="$count" 'BEGIN {printf "%-28s %10.1f %10.1f %14.1f\n", "cp -r", c, 1.0, c * 1000 / n}'
for j in $jobs_list; do
  ms=$(median_ms < "times.$j")
  label="grp encode -r -j $j"
  [ "$j" = default ] && label="grp encode -r (-j $(nproc))"
  awk -v c="$cp_ms" -v m="$ms" -v n="$count" -v l="$label" 'BEGIN {printf "%-28s %10.1f %10.1f %14.1f\n", l, m, m / c, m * 1000 / n}'
done
if command -v strace >/dev/null; then
  rm -rf out
  strace -f -c -o "$work/calls" "$grp" encode -q -j 1 -o out -r png >/dev/null
  awk -v n="$count" '/total/ {printf "system calls per input (-j 1): %.1f\n", $4 / n}' "$work/calls"
fi
