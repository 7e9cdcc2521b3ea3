# The GIMP plug-in's cases, for both GIMPs: sourced by gimp_test.sh (GIMP
# 2.10, Script-Fu) and gimp3_test.sh (GIMP 3, Python), each of which turns an
# action into its GIMP's batch command. Each case is judged by its verdict
# and by the files it wrote, compared byte for byte with what `grp encode`
# writes for the same picture and options, or with values worked out here.
#
# Row: name | ok or refused | run | action | check (shell, in the work folder).
# run: batch; gui (the GUI under Xvfb, interactive saves), where
# "gui:export" takes the export dialog's defaults (Export) and "gui:KEY"
# answers the palette question with that key: Return takes the default,
# Keep (Escape would also reach GIMP, and cancel the next case's progress).
# Keep cancels the export, which counts as a success: the files tell.
# Actions:
#   open IN                       open a file
#   export IN OUT [OPTION=VALUE]  open IN and export it non-interactively: with
#                                 no options through GIMP's generic save (the
#                                 defaults), else through the plug-in's own
#                                 procedure. Options: replace=0|1, colors=N,
#                                 dither=none|ordered|diffusion,
#                                 transparency=none|composite|key, background=RRGGBB,
#                                 threshold=N, index=N
#   export-alpha IN OUT           open IN, add an alpha channel, export
#   export-pixel INDEX OUT        a 2x1 indexed image, pixel 1 INDEX, exported
#   export-asking IN OUT          open IN and export it interactively
# Checks: `same A B`: equal bytes; `none F...`: no such files; `logged TEXT`:
# in this case's log; `asked`: the GUI showed the palette question; `valid F`:
# grp info finds F and its palette file sound; `tool OUT.grp ARGS...`: OUT
# and its palette file are what `grp encode ARGS...` writes. $fifo_refused is
# each GIMP's words for a FIFO (GIMP 3 refuses it before the plug-in runs).
# The ordered dither: the tool's bytes where its colour steps have one,
# else refused with a message (the option is there before the dither).
if "$grp" encode --help 2>&1 | grep -q 'ordered'; then
  ordered_dither_row='rgb-ordered-dither | ok | batch | export in/many.png out/many-ordered.grp colors=64 dither=ordered
   | tool out/many-ordered.grp --colors 64 --dither=ordered in/many.png'
else
  ordered_dither_row='rgb-ordered-dither | refused | batch | export in/many.png out/many-ordered.grp colors=64 dither=ordered
   | none out/many-ordered.grp out/many-ordered.pal && logged "ordered dither is not in this build"'
fi
cases=(
  'grp-roundtrip | ok | batch | export in/title.GRP out/roundtrip.grp
   | same out/roundtrip.grp in/title.GRP && same out/roundtrip.pal in/title.pal'
  'palette-png | ok | batch | export in/title.png out/frompng.grp
   | same out/frompng.grp in/title.GRP && same out/frompng.pal in/title.pal'
  'rgb-exact | ok | batch | export in/rgb.png out/rgb.grp
   | tool out/rgb.grp in/rgb.png && "$checker" out/rgb.grp out/rgb.pal in/rgb.png'
  'rgb-of-many-colours-refused | refused | batch | export in/many.png out/many.grp
   | none out/many.grp out/many.pal && logged "4,096 colours; GRP holds 128"'
  'rgb-reduced-128 | ok | batch | export in/many.png out/many128.grp colors=128
   | tool out/many128.grp --colors 128 in/many.png'
  'rgb-reduced-64-diffusion | ok | batch | export in/many.png out/many64d.grp colors=64 dither=diffusion
   | tool out/many64d.grp --colors 64 --dither in/many.png'
  "$ordered_dither_row"
  'alpha-refused | refused | batch | export in/alpha.png out/alpha.grp
   | none out/alpha.grp out/alpha.pal && logged "not opaque and GRP has no transparency"'
  'alpha-composited | ok | batch | export in/alpha.png out/alpha-over.grp transparency=composite background=336699 colors=128
   | tool out/alpha-over.grp --background "#336699" --colors 128 in/alpha.png'
  'alpha-composited-default | ok | batch | export in/alpha.png out/alpha-white.grp transparency=composite colors=128
   | tool out/alpha-white.grp --background "#FFFFFF" --colors 128 in/alpha.png'
  'alpha-key-index | ok | batch | export in/alpha.png out/alpha-key.grp transparency=key threshold=100 index=5 background=FF00FF colors=100
   | tool out/alpha-key.grp --alpha-threshold 100 --transparent-index 5 --background "#FF00FF" --colors 100 in/alpha.png'
  'alpha-layer-opaque | ok | batch | export-alpha in/rgb.png out/rgb-alpha.grp
   | tool out/rgb-alpha.grp in/rgb.png'
  'rgba-16-bit | ok | batch | export in/deep.png out/deep.grp transparency=key threshold=128 index=0 background=FF00FF colors=128
   | tool out/deep.grp --alpha-threshold 128 --transparent-index 0 --background "#FF00FF" --colors 128 in/deep.png && logged "16-bit integer channels converted to 8 bits"'
  'index-127 | ok | batch | export-pixel 127 out/index127.grp
   | printf "\\x00\\x7f\\xff\\xff" >expected && same out/index127.grp expected && test -s out/index127.pal'
  'index-128-refused | refused | batch | export-pixel 128 out/index128.grp
   | none out/index128.grp out/index128.pal && logged "パレットインデックス１２８番目以降を使用しています"'
  'missing-palette | ok | batch | export in/nopal.grp out/nopal.grp
   | logged "in/nopal.pal; the colours are a grey ramp" && same out/nopal.grp in/title.GRP && same out/nopal.pal grey-ramp.pal'
  'damaged-refused | refused | batch | open in/damaged.grp
   | logged "not a valid GRP image: run of one pixel (count byte 0x81); a single pixel is stored as a literal at byte offset 1"'
  'japanese-names | ok | batch | export in/タイトル.GRP out/絵.grp
   | same out/絵.grp in/title.GRP && same out/絵.pal in/title.pal'
  'notes-not-claimed | refused | batch | open in/notes
   | logged "Unknown file type" && ! logged "GRP"'
  'palette-kept | refused | batch | export in/title.GRP in/keep.grp
   | same in/keep.grp in/keep.grp.before && same in/keep.pal in/keep.pal.before && logged "in/keep.pal exists and is kept"'
  'palette-replaced | ok | batch | export in/title.GRP in/replace.grp replace=1
   | same in/replace.grp in/title.GRP && same in/replace.pal in/title.pal'
  'fifo-refused | refused | batch | open in/fifo.grp
   | logged "$fifo_refused"'
  'fifo-palette-refused | ok | batch | export in/fifopal.grp out/fifopal.grp
   | logged "in/fifopal.pal is not a regular file; the colours are a grey ramp" && same out/fifopal.grp in/title.GRP && same out/fifopal.pal grey-ramp.pal'
  'gui-rgb-exported | ok | gui:export | export-asking in/rgb.png out/gui-rgb.grp
   | tool out/gui-rgb.grp --colors 128 in/rgb.png'
  'gui-rgb-of-many-colours | ok | gui:export | export-asking in/many.png out/gui-many.grp
   | tool out/gui-many.grp --colors 128 in/many.png'
  'gui-palette-kept | ok | gui:Return | export-asking in/title.GRP in/gui-keep.grp
   | asked && same in/gui-keep.grp in/keep.grp.before && same in/gui-keep.pal in/keep.pal.before'
  'gui-palette-replaced | ok | gui:alt+r | export-asking in/title.GRP in/gui-replace.grp
   | asked && same in/gui-replace.grp in/title.GRP && same in/gui-replace.pal in/title.pal'
)

# The pictures the cases read, in the work folder: in/title.GRP and
# in/title.pal from `grp encode` (the expected bytes), the sample as an RGB
# PNG, the pictures of make_pictures.py, a damaged GRP, a FIFO in place of a
# GRP and of a palette file, older pairs that a save may or may not replace.
make_fixtures() {
  local grp=$1 samples=$2 here=$3
  "$grp" encode -q -o in/ "$samples/title.png" || return 1
  cp "$samples/title.png" in/title.png
  python3 "$here/make_pictures.py" in || return 1
  # The sample in true colour: its pixels at the palette file's colours, as
  # RGB (colour type 2), which the tool reads without a palette.
  python3 - "$samples/title.png" in/rgb.png <<'PY' || return 1
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
pos, chunks = 8, {}
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    chunks.setdefault(kind, []).append(data[pos + 8:pos + 8 + n])
    pos += 12 + n
w, h, depth, ctype = struct.unpack(">IIBB", chunks[b"IHDR"][0][:10])
assert depth == 8 and ctype == 3, "the sample is an 8-bit palette PNG"
pal = chunks[b"PLTE"][0]
raw = zlib.decompress(b"".join(chunks[b"IDAT"]))
rows, prev = [], bytes(w)
for y in range(h):
    f, line = raw[y * (w + 1)], bytearray(raw[y * (w + 1) + 1:(y + 1) * (w + 1)])
    for x in range(w):
        a = line[x - 1] if x else 0
        b, c = prev[x], (prev[x - 1] if x else 0)
        p = a + b - c
        pred = [0, a, b, (a + b) // 2, a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else (b if abs(p - b) <= abs(p - c) else c)][f]
        line[x] = (line[x] + pred) & 255
    prev = bytes(line)
    rows.append(b"\0" + b"".join(pal[3 * i:3 * i + 3] for i in line))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
open(sys.argv[2], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                              chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))
PY
  cp in/title.GRP in/nopal.grp
  cp in/title.GRP in/タイトル.GRP && cp in/title.pal in/タイトル.pal
  printf '\x05\x81\xff\xff' >in/damaged.grp  # a run of one pixel at byte offset 1
  printf 'milk\neggs\n' >in/notes
  mkfifo in/fifo.grp && cp in/title.GRP in/fifopal.grp && mkfifo in/fifopal.pal || return 1
  # An older pair that a save may or may not replace: other pixels, a grey palette.
  printf '\x01\xff\xff' >in/keep.grp && cp in/keep.grp in/keep.grp.before && cp in/keep.grp in/replace.grp
  # The grey ramp (entry k: k*255/127 in each channel) as a palette file at 5 bits.
  local k v w
  for k in $(seq 0 127); do
    v=$(((k * 255 / 127) >> 3)) && w=$(((v << 11) | (v << 6) | (v << 1)))
    printf "\\x$(printf %02x $((w >> 8)))\\x$(printf %02x $((w & 255)))"
  done >grey-ramp.pal
  cp grey-ramp.pal in/keep.pal && cp grey-ramp.pal in/keep.pal.before && cp grey-ramp.pal in/replace.pal
  local f
  for f in grp pal; do cp in/keep.$f in/gui-keep.$f && cp in/keep.$f in/gui-replace.$f; done
}

# An export action's options (OPTION=VALUE words) as variables, with the
# defaults of a call that gives none: replace colors dither transparency
# background (RRGGBB) threshold index.
parse_options() {
  replace=0 colors=0 dither=none transparency=none background=FFFFFF threshold=128 index=0
  local word
  for word; do
    case $word in
      replace=* | colors=* | dither=* | transparency=* | background=* | threshold=* | index=*) eval "${word%%=*}=\${word#*=}" ;;
      *) echo "unknown option $word" >&2; return 1 ;;
    esac
  done
}

# The rows taken apart: names[], expects[], runs[], actions[], checks[].
parse_cases() {
  names=() expects=() runs=() actions=() checks=()
  local row name expect run action check
  for row in "${cases[@]}"; do
    IFS='|' read -r name expect run action check <<<"$(tr '\n' ' ' <<<"$row")"
    names+=("$(xargs <<<"$name")") expects+=("$(xargs <<<"$expect")") runs+=("$(xargs <<<"$run")")
    actions+=("$(sed 's/^ *//; s/ *$//' <<<"$action")") checks+=("$check")
  done
}

same() { cmp -s "$1" "$2" || { echo "  $1 differs from $2"; return 1; }; }
none() { local f; for f; do [ ! -e "$f" ] || { echo "  $f was written"; return 1; }; done; }
logged() { grep -qF -- "$1" "$piece"; }
asked() { grep -qx "$name" asked.txt 2>/dev/null || { echo "  no palette question was shown"; return 1; }; }
valid() { "$grp" info "$1" >info.txt 2>&1 && grep -qF "palette ${1%.grp}.pal (valid)" info.txt || { cat info.txt; return 1; }; }
tool() {
  local out=$1 dir
  shift
  dir=tool-out/$(basename "$out" .grp) && rm -rf "$dir" && mkdir -p "$dir" || return 1
  "$grp" encode -q "$@" -o "$dir/x.GRP" >"$dir/log" 2>&1 || { echo "  grp encode $*: $(cat "$dir/log")"; return 1; }
  same "$out" "$dir/x.GRP" && same "${out%.grp}.pal" "$dir/x.pal"
}

# Judges each case by its piece of the log (piece-NAME.log: from the line of
# its name to the next case's), whose verdict line matches $success_line.
# Cases whose run is not in $runnable are not this GIMP's. Sets `failed`.
judge_cases() {
  local i problem out
  failed=0
  for i in "${!names[@]}"; do
    name=${names[i]} piece=$work/piece-${names[i]}.log problem=
    [[ " $runnable " == *" ${runs[i]%%:*} "* ]] || continue
    if [ ! -f "$piece" ]; then
      problem="no log of its batch command"
    elif [ "${expects[i]}" = ok ] && ! grep -q "$success_line" "$piece"; then
      problem="the batch command failed"
    elif [ "${expects[i]}" = refused ] && grep -q "$success_line" "$piece"; then
      problem="the batch command succeeded"
    elif ! out=$(eval "${checks[i]}" 2>&1); then
      problem="check failed: ${checks[i]}${out:+$'\n'$out}"
    fi
    if [ -n "$problem" ]; then
      echo "FAIL $name: $problem"
      [ -f "$piece" ] && grep -v -e Gtk-WARNING -e '^$' "$piece" | sed 's/^/    | /'
      failed=1
    else
      echo "ok   $name (${expects[i]}, ${runs[i]})"
    fi
  done
}
