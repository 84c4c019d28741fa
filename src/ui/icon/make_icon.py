#!/usr/bin/env python3
"""Draws Korvane's icon and writes it as a Windows .ico with 16, 32 and 48 pixel images.

The picture: a blue rounded square with a white arrow pointing down into a white tray, the
sign of a download. Each size is drawn on a 4x finer grid and averaged, so the edges are
smooth; the images are 32-bit with alpha (and the 1-bit mask old readers expect).
Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

SIZES = (16, 32, 48)
SUPER = 4


def rounded_square(x, y, r):
    """Inside the square 0.04..0.96 with corners of radius r (unit coordinates)."""
    lo, hi = 0.04, 0.96
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def arrow(x, y):
    """The down arrow: a shaft and a triangular head."""
    if 0.42 <= x <= 0.58 and 0.16 <= y <= 0.50:
        return True
    # head: apex at (0.5, 0.70), base from 0.24 to 0.76 at y 0.44
    if 0.44 <= y <= 0.70:
        half = (0.70 - y) / 0.26 * 0.26
        return abs(x - 0.5) <= half
    return False


def tray(x, y):
    """An open tray under the arrow: a bottom bar and two short sides."""
    if 0.20 <= x <= 0.80 and 0.76 <= y <= 0.84:
        return True
    if (0.20 <= x <= 0.28 or 0.72 <= x <= 0.80) and 0.62 <= y <= 0.84:
        return True
    return False


def pixel(x, y):
    """RGBA (0..255, alpha 0..1 as a float) of one point in unit coordinates."""
    if not rounded_square(x, y, 0.18):
        return (0, 0, 0, 0.0)
    if arrow(x, y) or tray(x, y):
        return (255, 255, 255, 1.0)
    # a vertical gradient from a light to a deep blue
    t = y
    r = int(0x3C + (0x16 - 0x3C) * t)
    g = int(0x9A + (0x4E - 0x9A) * t)
    b = int(0xF0 + (0xA8 - 0xF0) * t)
    return (r, g, b, 1.0)


def render(size):
    """Rows top to bottom of (b, g, r, a) bytes."""
    rows = []
    n = size * SUPER
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUPER):
                for sx in range(SUPER):
                    r, g, b, a = pixel((px * SUPER + sx + 0.5) / n, (py * SUPER + sy + 0.5) / n)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            k = SUPER * SUPER
            alpha = acc[3] / k
            if alpha > 0:
                r, g, b = (acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3])
            else:
                r = g = b = 0
            row += bytes((int(b + 0.5), int(g + 0.5), int(r + 0.5), int(alpha * 255 + 0.5)))
        rows.append(bytes(row))
    return rows


def dib(size):
    """One icon image: BITMAPINFOHEADER, the pixels bottom-up, the AND mask."""
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(reversed(rows))
    mask_row_bytes = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row_bytes)
        for x in range(size):
            if row[x * 4 + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main():
    images = [dib(s) for s in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
