#!/usr/bin/env python3
"""Draws the application icon (an EEPROM chip with a write arrow) as PNGs in six sizes.

Standard library only: shapes are coverage-sampled on a 4x4 grid per pixel and written with
zlib + struct. Run from anywhere: python3 res/make_icon.py
"""
import os
import struct
import zlib

SIZES = (16, 32, 48, 64, 128, 256)
SAMPLES = 4  # per axis, per pixel


def rounded_rect(x, y, left, top, right, bottom, radius):
    """True when (x, y) lies inside the rectangle with rounded corners."""
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


def colour_at(x, y):
    """Colour (r, g, b, a) of the picture at unit coordinates (0..1, 0..1); painter's order."""
    colour = (0, 0, 0, 0)
    # Tile: deep blue, lighter towards the top.
    if rounded_rect(x, y, 0.02, 0.02, 0.98, 0.98, 0.18):
        shade = 1.0 - 0.35 * y
        colour = (int(40 * shade), int(96 * shade), int(170 * shade), 255)
    # Chip pins, left and right.
    for i in range(4):
        top = 0.40 + i * 0.11
        if rounded_rect(x, y, 0.17, top, 0.83, top + 0.05, 0.01):
            colour = (205, 210, 218, 255)
    # Chip body with a notch at its top edge.
    if rounded_rect(x, y, 0.26, 0.34, 0.74, 0.88, 0.05):
        colour = (34, 38, 46, 255)
        if (x - 0.5) ** 2 + (y - 0.34) ** 2 <= 0.06 ** 2:
            colour = (70, 78, 92, 255)
        # Pin-one dot.
        if (x - 0.34) ** 2 + (y - 0.80) ** 2 <= 0.03 ** 2:
            colour = (120, 130, 146, 255)
    # Write arrow, pointing down into the chip, with a dark outline for small sizes.
    outline = 0.035
    if (rounded_rect(x, y, 0.42 - outline, 0.08 - outline, 0.58 + outline, 0.46, 0.03)
            or triangle(x, y, (0.26 - 1.6 * outline, 0.42 - outline), (0.74 + 1.6 * outline, 0.42 - outline),
                        (0.5, 0.72 + 1.6 * outline))):
        colour = (24, 30, 40, 255)
    if rounded_rect(x, y, 0.42, 0.08, 0.58, 0.46, 0.02) or triangle(
            x, y, (0.26, 0.42), (0.74, 0.42), (0.5, 0.72)):
        colour = (255, 184, 28, 255)
    return colour


def render(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    cr, cg, cb, ca = colour_at((px + (sx + 0.5) / SAMPLES) / size,
                                               (py + (sy + 0.5) / SAMPLES) / size)
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            if a:
                row += bytes((r // a, g // a, b // a, a // (SAMPLES * SAMPLES)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9))
            + chunk(b"IEND", b""))


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icons")
    os.makedirs(folder, exist_ok=True)
    for size in SIZES:
        with open(os.path.join(folder, "quorvel-programmer-%d.png" % size), "wb") as out:
            out.write(png(size, render(size)))


if __name__ == "__main__":
    main()
