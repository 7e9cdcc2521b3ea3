#!/usr/bin/env python3
"""Checks that a saved pair says what its picture is, from outside the tool.

    check_saved.py ORIGINAL.rgba WIDTH HEIGHT NAME.GRP NAME.pal MAX_ERROR

ORIGINAL.rgba: the input's pixels as ImageMagick reads them (8-bit RGBA).
The GRP file is decoded here by its own grammar (literals 0x00-0x7F, a
count 0x82-0xFE after its value, 0xFF ends a row and the picture), the
palette file by its words (green, red, blue at 5 bits). Wrong is: a size
that differs; a transparent pixel (alpha below 128) on an index a visible
pixel also has; a visible pixel whose colour is further than MAX_ERROR a
channel from the input's. Exit 0 when right, 1 with the
first fault found.
"""
import sys


def decode_grp(data, width):
    rows, row, i = [], [], 0
    while i < len(data):
        b = data[i]
        if b == 0xFF:
            if i + 1 == len(data):
                break  # the picture's end
            rows.append(row)
            row = []
        elif b < 0x80:
            if i + 1 < len(data) and 0x80 <= data[i + 1] < 0xFF:
                row.extend([b] * (data[i + 1] - 0x80))
                i += 1
            else:
                row.append(b)
        else:
            raise ValueError("a count without a value at byte %d" % i)
        i += 1
    if any(len(r) != width for r in rows):
        raise ValueError("a row of another width")
    return rows


def widen(v5):
    return (v5 << 3) | (v5 >> 2)


def main():
    original, width, height, grp, pal, max_error = sys.argv[1:7]
    width, height, max_error = int(width), int(height), int(max_error)
    rgba = open(original, "rb").read()
    rows = decode_grp(open(grp, "rb").read(), width)
    if len(rows) != height or len(rgba) != width * height * 4:
        print("size: %d rows for %d" % (len(rows), height))
        return 1
    words = open(pal, "rb").read()
    colours = []
    for k in range(128):
        w = words[2 * k] << 8 | words[2 * k + 1]
        colours.append((widen(w >> 6 & 31), widen(w >> 11 & 31), widen(w >> 1 & 31)))
    keys, visible = set(), set()
    for y in range(height):
        for x in range(width):
            p = (y * width + x) * 4
            index = rows[y][x]
            if rgba[p + 3] < 128:
                keys.add(index)
                continue
            visible.add(index)
            c = colours[index]
            worst = max(abs(c[0] - rgba[p]), abs(c[1] - rgba[p + 1]), abs(c[2] - rgba[p + 2]))
            if worst > max_error:
                print("pixel %d,%d: %s for %s, %d levels off" % (x, y, c, tuple(rgba[p:p + 3]), worst))
                return 1
    if keys & visible:
        print("index %s both transparent and visible" % sorted(keys & visible))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
