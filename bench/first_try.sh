#!/usr/bin/env bash
# How many real pictures `grp encode` saves on the first try, as a new user
# runs it (no options), and why it refuses the others: each picture in a
# folder of its own, the refusals counted by their reason, the time of all.
# With CHECK=1 each saved pair of at most a million pixels is also checked
# from outside (bench/check_saved.py against ImageMagick's reading of the
# picture): no transparent pixel on a visible pixel's index, no colour
# further off than the note's max error (7, the 5-bit truncation, when the
# note gives none; one more for a reader's rounding).
#   bash bench/first_try.sh GRP LIST      (LIST: a file of picture paths, one a line)
set -euo pipefail
grp=$(realpath "$1")
list=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
saved=0 refused=0 n=0 checked=0 wrong=0 unchecked=0
here=$(cd "$(dirname "$0")" && pwd)
: >"$work/reasons"
start=$(date +%s.%N)
while IFS= read -r f; do
  n=$((n + 1))
  if "$grp" encode "$f" -o "$work/out.GRP" --yes >"$work/notes" 2>"$work/err"; then
    saved=$((saved + 1))
    if [ "${CHECK:-}" = 1 ]; then
      max=$(sed -n 's/.*; mean error [0-9.]*, max \([0-9]*\).*/\1/p' "$work/notes" | head -1)
      size=$(identify -format '%w %h' "$f[0]" 2>/dev/null || true)
      read -r w h <<<"$size"
      # The tool's picture is the GIF's whole logical screen; ImageMagick's first frame may be less.
      # A grey PNG with a gamma chunk is "LinearGray" to ImageMagick, which would
      # then hand out other values than the file holds; the readers take them as stored.
      as_stored=()
      [ "$(identify -format '%[colorspace]' "$f[0]" 2>/dev/null)" = LinearGray ] && as_stored=(-set colorspace sRGB)
      if [ -n "$size" ] && [ "$w" -gt 0 ] && [ $((w * h)) -le 1000000 ] &&
         convert "$f[0]" "${as_stored[@]}" -depth 8 "rgba:$work/in.rgba" 2>/dev/null; then
        if python3 "$here/check_saved.py" "$work/in.rgba" "$w" "$h" "$work/out.GRP" "$work/out.pal" $(( ${max:-7} + 1 )) >"$work/fault" 2>&1; then
          checked=$((checked + 1))
        elif grep -q '^size' "$work/fault"; then
          unchecked=$((unchecked + 1))
        else
          wrong=$((wrong + 1))
          echo "WRONG: $f: $(head -1 "$work/fault")"
        fi
      else
        unchecked=$((unchecked + 1))
      fi
    fi
  else
    refused=$((refused + 1))
    # The reason without the counts and names: "N pixels are partly transparent ..." -> its words.
    sed -e 's/^grp: [^:]*: //' -e 's/[0-9][0-9,]*/N/g' -e 's/: use .*//' -e 's/;.*//' "$work/err" | head -1 >>"$work/reasons"
  fi
done <"$list"
end=$(date +%s.%N)
awk -v s="$saved" -v n="$n" -v a="$start" -v b="$end" \
  'BEGIN { printf "%d of %d saved on the first try (%.1f %%), %.1f s\n", s, n, n ? 100 * s / n : 0, b - a }'
[ "${CHECK:-}" = 1 ] && echo "checked $checked, wrong $wrong, not checked $unchecked (larger, or another size as ImageMagick reads it)"
sort "$work/reasons" | uniq -c | sort -rn
