#!/usr/bin/env python3
"""Writes the two 44x44 menu-bar template icons: five black bars on a
transparent background, taller while recording.

Run from anywhere: python3 icons/make_icons.py
"""

import os
import struct
import zlib

SIZE = 44
BAR_COLUMNS = (5, 12, 20, 27, 35)  # first column of each 4 px wide bar
BAR_WIDTH = 4
ICONS = {
    "tray-idle.png": (8, 17, 24, 14, 6),
    "tray-recording.png": (12, 23, 34, 20, 8),
}
BLACK = b"\x00\x00\x00\xff"
CLEAR = b"\x00\x00\x00\x00"


def pixel_rows(heights):
    rows = []
    for y in range(SIZE):
        row = bytearray(CLEAR * SIZE)
        for column, height in zip(BAR_COLUMNS, heights):
            top = (SIZE - height) // 2  # centred on the middle line
            if top <= y < top + height:
                for x in range(column, column + BAR_WIDTH):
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


def png(heights):
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    idat = zlib.compress(sub_filtered(pixel_rows(heights)), 9)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, heights in ICONS.items():
        data = png(heights)
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
