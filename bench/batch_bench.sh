#!/usr/bin/env bash
# A batch of small sprites: `grp encode` of COUNT 64x64 palette PNGs into an
# empty folder, with -j 1 and with the default (one job a processor),
# against `cp -r` of the same PNGs, in the same run, on the same file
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

# Median wall time in milliseconds of REPEATS runs of a command writing into out/.
median_ms() {
  local times=()
  for _ in $(seq "$repeats"); do
    rm -rf out
    sync
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000 )))
  done
  rm -rf out
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] / 1000}'
}

cp_ms=$(median_ms cp -r png out)
one_ms=$(median_ms "$grp" encode -q -j 1 -o out -r png)
all_ms=$(median_ms "$grp" encode -q -o out -r png)
jobs=$(nproc)
printf '%-28s %10s %10s\n' "" "wall ms" "x cp -r"
printf '%-28s %10s %10s\n' "cp -r" "$cp_ms" "1.0"
awk -v c="$cp_ms" -v o="$one_ms" -v a="$all_ms" -v j="$jobs" 'BEGIN {
  printf "%-28s %10.1f %10.1f\n", "grp encode -r -j 1", o, o / c
  printf "%-28s %10.1f %10.1f\n", "grp encode -r (-j " j ")", a, a / c
}'
if command -v strace >/dev/null; then
  rm -rf out
  strace -f -c -o "$work/calls" "$grp" encode -q -j 1 -o out -r png >/dev/null
  awk -v n="$count" '/total/ {printf "system calls per input (-j 1): %.1f\n", $4 / n}' "$work/calls"
fi
