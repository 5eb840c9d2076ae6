#!/usr/bin/env python3
"""Writes the test title's texture files into the folder given: raw texels
in the GS's line order, read by the title through the SDK's file calls.

  checker.tex   64x64 CT32, translucent checkerboard
  indexed.tex   64x64 PSMT8 indices (rings)
  indexed.clut  16x16 CT32 palette image, entries in CSM1 storage order
  font.tex      128x64 CT32, 8x8 cells by (code - 32), 16 to a row
"""
import os
import struct
import sys

GLYPHS = {
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11111", "00010", "00100", "00010", "00001", "10001", "01110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
}


def rgba(r, g, b, a):
    return struct.pack("<BBBB", r, g, b, a)


def checker():
    out = bytearray()
    for y in range(64):
        for x in range(64):
            if ((x >> 3) ^ (y >> 3)) & 1:
                out += rgba(255, 140, 20, 0x70)
            else:
                out += rgba(230, 240, 255, 0x28)
    return bytes(out)


def indexed():
    out = bytearray()
    for y in range(64):
        for x in range(64):
            d2 = (x - 31.5) ** 2 + (y - 31.5) ** 2
            out.append(min(255, int(d2 * 255 / 1024.0)))
    return bytes(out)


def clut():
    entries = []
    for i in range(256):
        band = (i // 32) % 3
        level = 255 - (i % 32) * 4
        colour = [60, 60, 60]
        colour[band] = level
        alpha = 0x80 if i < 240 else 0
        entries.append(rgba(colour[0], colour[1], colour[2], alpha))
    # CSM1: entries 8-15 and 16-23 of every 32 trade places in storage.
    stored = [None] * 256
    for i in range(256):
        pos = (i & ~0x18) | ((i & 0x08) << 1) | ((i & 0x10) >> 1)
        stored[pos] = entries[i]
    return b"".join(stored)


def font():
    pixels = [[rgba(0, 0, 0, 0)] * 128 for _ in range(64)]
    for ch, rows in GLYPHS.items():
        cell = ord(ch) - 32
        cx, cy = (cell % 16) * 8, (cell // 16) * 8
        for gy, row in enumerate(rows):
            for gx, bit in enumerate(row):
                if bit == "1":
                    pixels[cy + gy][cx + gx + 1] = rgba(255, 255, 255, 0x80)
    return b"".join(b"".join(r) for r in pixels)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in (("checker.tex", checker()), ("indexed.tex", indexed()),
                       ("indexed.clut", clut()), ("font.tex", font())):
        path = os.path.join(folder, name)
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)


if __name__ == "__main__":
    main()
