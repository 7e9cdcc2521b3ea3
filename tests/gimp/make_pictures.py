#!/usr/bin/env python3
"""Writes the GIMP tests' pictures as PNG files, by hand (zlib only), so
that neither GIMP nor the tool made them: python3 make_pictures.py DIR

  many.png   64x64 RGB, 4,096 colours (a gradient): needs reducing
  alpha.png  32x32 RGBA: a disc with a soft edge on transparent pixels
  deep.png   24x24 RGBA, 16 bits a channel: each value an 8-bit one times
             257, so that any 16-to-8-bit conversion gives the 8-bit value
"""
import struct
import sys
import zlib


def png(path, width, height, colour_type, depth, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def disc(x, y, size):
    """Alpha of a disc of radius size/2 - 2 with a soft edge of 3 pixels."""
    c = (size - 1) / 2
    d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
    r = size / 2 - 2
    if d <= r - 3:
        return 255
    if d >= r:
        return 0
    return int(255 * (r - d) / 3)


def main(folder):
    png(f"{folder}/many.png", 64, 64, 2, 8,
        [bytes(v for x in range(64) for v in (x * 4, y * 4, (x + y) * 2 % 256)) for y in range(64)])
    png(f"{folder}/alpha.png", 32, 32, 6, 8,
        [bytes(v for x in range(32) for v in (x * 8, 255 - y * 8, 96, disc(x, y, 32))) for y in range(32)])
    rows = []
    for y in range(24):
        row = b""
        for x in range(24):
            for v in ((x * 10) % 256, (y * 10) % 256, 200, disc(x, y, 24)):
                row += struct.pack(">H", v * 257)
        rows.append(row)
    png(f"{folder}/deep.png", 24, 24, 6, 16, rows)


if __name__ == "__main__":
    main(sys.argv[1])
