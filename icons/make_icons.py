#!/usr/bin/env python3
"""Writes the menu-bar template icons: five black bars on a transparent
background, taller while recording.

The 44x44 pair is the icon proper. Panels draw it at 16 to 24 px, where a
44 px image shrinks to grey lines, so each size a panel uses gets its own
drawing on that size's pixel grid: whole-pixel bars with gaps between them,
and a recording icon whose bars are clearly taller than the idle one's.

Run from anywhere: python3 icons/make_icons.py
"""

import os
import struct
import zlib

BLACK = b"\x00\x00\x00\xff"
CLEAR = b"\x00\x00\x00\x00"

# size: (first column of each bar, bar width, idle heights, recording heights)
DRAWINGS = {
    44: ((5, 12, 20, 27, 35), 4, (8, 17, 24, 14, 6), (12, 23, 34, 20, 8)),
    16: ((1, 4, 7, 10, 13), 2, (2, 6, 8, 4, 2), (4, 10, 14, 8, 4)),
    22: ((1, 5, 9, 13, 17), 3, (4, 8, 12, 6, 2), (6, 12, 18, 10, 4)),
    24: ((2, 6, 10, 14, 18), 3, (4, 10, 14, 8, 2), (6, 14, 20, 12, 4)),
}


def file_name(kind, size):
    return "tray-%s.png" % kind if size == 44 else "tray-%s-%d.png" % (kind, size)


def pixel_rows(size, columns, width, heights):
    rows = []
    for y in range(size):
        row = bytearray(CLEAR * size)
        for column, height in zip(columns, heights):
            top = (size - height) // 2  # centred on the middle line
            if top <= y < top + height:
                for x in range(column, column + width):
                    row[x * 4:x * 4 + 4] = BLACK
        rows.append(bytes(row))
    return rows


def sub_filtered(rows):
    # Filter type 1 (Sub) on every row: each byte minus the byte one pixel left.
    out = bytearray()
    for row in rows:
        out.append(1)
        for i, value in enumerate(row):
            left = row[i - 4] if i >= 4 else 0
            out.append((value - left) & 0xFF)
    return bytes(out)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(size, rows):
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    idat = zlib.compress(sub_filtered(rows), 9)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for size, (columns, width, idle, recording) in DRAWINGS.items():
        for kind, heights in (("idle", idle), ("recording", recording)):
            data = png(size, pixel_rows(size, columns, width, heights))
            name = file_name(kind, size)
            with open(os.path.join(here, name), "wb") as f:
                f.write(data)
            print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
