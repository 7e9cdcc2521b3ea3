#!/usr/bin/env bash
# The reduction on real pictures: for each one, made opaque (flattened on
# white), the colours used and the mean and max error per channel of
#   grp       grp encode as a new user runs it (its default reduction),
#   base      another grp binary (BASE=path, e.g. a build of an earlier
#             commit) run with --colors 128, when given,
#   pngquant  pngquant 128 --nofs, kept to 5 bits a channel as a palette file
#             keeps it (its output saved through grp encode, which keeps its
#             indices and truncates its colours),
# each decoded back from its GRP file and compared with ImageMagick
# (MAE and PAE, in 8-bit levels). Also the time of each grp run.
#   bash bench/reduction_bench.sh GRP PICTURE...   (a folder: its pictures)
set -euo pipefail
grp=$(realpath "$1")
shift
base=${BASE:+$(realpath "$BASE")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pictures=()
for a in "$@"; do
  if [ -d "$a" ]; then
    while IFS= read -r f; do pictures+=("$f"); done < <(find "$a" -type f \( -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.webp' -o -iname '*.gif' \) | sort)
  else
    pictures+=("$a")
  fi
done

# mean and max absolute error per channel, in 8-bit levels
errors() {
  local mae pae
  mae=$(compare -metric MAE "$1" "$2" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
  pae=$(compare -metric PAE "$1" "$2" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
  awk -v m="$mae" -v p="$pae" 'BEGIN { printf "%.2f %d", m * 255, p * 255 + 0.5 }'
}
colours() { identify -format '%k' "$1"; }
now() { date +%s.%N; }

printf '| picture | size | colours | grp: used | mean | max | s |'
[ -n "$base" ] && printf ' base: used | mean | max | s |'
printf ' pngquant→5 bits: used | mean | max |\n'
printf '|---|---|---|---|---|---|---|'
[ -n "$base" ] && printf '%s' '---|---|---|---|'
printf '%s\n' '---|---|---|'

n=0
for f in "${pictures[@]}"; do
  n=$((n + 1))
  in="$work/in$n.png"
  convert "$f[0]" -background white -flatten -alpha off -type TrueColor "PNG24:$in" 2>/dev/null || continue
  size=$(identify -format '%wx%h' "$in")
  row="| $(basename "$f") | $size | $(colours "$in") |"
  t0=$(now)
  "$grp" encode "$in" -o "$work/g$n.GRP" --yes -q
  t1=$(now)
  "$grp" decode "$work/g$n.GRP" -o "$work/g$n.png" --yes -q
  row+=" $(colours "$work/g$n.png") | $(errors "$in" "$work/g$n.png" | tr ' ' '|' | sed 's/|/ | /') | $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') |"
  if [ -n "$base" ]; then
    t0=$(now)
    "$base" encode "$in" --colors 128 -o "$work/b$n.GRP" --yes -q
    t1=$(now)
    "$grp" decode "$work/b$n.GRP" -o "$work/b$n.png" --yes -q
    row+=" $(colours "$work/b$n.png") | $(errors "$in" "$work/b$n.png" | tr ' ' '|' | sed 's/|/ | /') | $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }') |"
  fi
  pngquant 128 --nofs --force --output "$work/q$n.png" -- "$in" 2>/dev/null || cp "$in" "$work/q$n.png"
  "$grp" encode "$work/q$n.png" -o "$work/q$n.GRP" --yes -q --strict
  "$grp" decode "$work/q$n.GRP" -o "$work/q$n.png.png" --yes -q
  row+=" $(colours "$work/q$n.png.png") | $(errors "$in" "$work/q$n.png.png" | tr ' ' '|' | sed 's/|/ | /') |"
  echo "$row"
done
