#!/usr/bin/env python3
"""Draws the window icons (32x32.png, 128x128.png, 256x256.png, icon.ico) into this folder.

Run by hand when the artwork changes; the generated files are committed. Python 3 standard library
only: shapes are rendered with 4x4 supersampling, written as RGBA PNG, and the .ico embeds PNGs.

The picture: three candlesticks (up, down, up) rising over a dark rounded tile with a blue edge.
"""
import math
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent
SAMPLES = 4

TILE_TOP = (0x1b, 0x24, 0x33)
TILE_BOTTOM = (0x0c, 0x11, 0x18)
EDGE = (0x3b, 0x82, 0xf6)
UP = (0x22, 0xc5, 0x5e)
DOWN = (0xef, 0x44, 0x44)
GRID = (0x2a, 0x36, 0x48)


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


# Shapes in unit coordinates (0..1), painted in order: (test, colour or colour function).
def shapes():
    tile = rounded_rect(0.03, 0.03, 0.97, 0.97, 0.2)
    inner = rounded_rect(0.065, 0.065, 0.935, 0.935, 0.17)
    out = [
        (tile, lambda x, y: EDGE),
        (inner, lambda x, y: tuple(int(t + (b - t) * y) for t, b in zip(TILE_TOP, TILE_BOTTOM))),
    ]
    for gy in (0.36, 0.56, 0.76):
        out.append((lambda x, y, gy=gy: inner(x, y) and abs(y - gy) < 0.006, lambda x, y: GRID))
    # (centre x, wick top, wick bottom, body top, body bottom, colour)
    candles = [
        (0.28, 0.50, 0.84, 0.58, 0.78, UP),
        (0.50, 0.34, 0.72, 0.40, 0.60, DOWN),
        (0.72, 0.16, 0.56, 0.22, 0.48, UP),
    ]
    for cx, wt, wb, bt, bb, colour in candles:
        out.append((rect(cx - 0.018, wt, cx + 0.018, wb), lambda x, y, c=colour: c))
        out.append((rounded_rect(cx - 0.075, bt, cx + 0.075, bb, 0.02), lambda x, y, c=colour: c))
    return out


def render(size):
    layers = shapes()
    pixels = bytearray()
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    y = (py * SAMPLES + sy + 0.5) * step
                    colour = None
                    for test, paint in layers:
                        if test(x, y):
                            colour = paint(x, y)
                    if colour is not None:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = acc[3]
            if n:
                row += bytes([round(acc[0] / n), round(acc[1] / n), round(acc[2] / n),
                              round(255 * n / SAMPLES ** 2)])
            else:
                row += bytes(4)
        pixels += row
    return png(size, bytes(pixels))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    # ICONDIR, then one ICONDIRENTRY per image (256 is written as 0), then the PNG data.
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return out + data


def main():
    images = {}
    for size in (16, 32, 48, 128, 256):
        images[size] = render(size)
    for size in (32, 128, 256):
        (HERE / f"{size}x{size}.png").write_bytes(images[size])
    (HERE / "icon.ico").write_bytes(ico(sorted(images.items())))


if __name__ == "__main__":
    main()
