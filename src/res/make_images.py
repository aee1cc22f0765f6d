#!/usr/bin/env python3
"""Draws the report's three images (header strip, page tile, logo) as PNG files.

Run from this folder: python3 make_images.py. The images are committed; run it
again only to change them.
"""
import math
import struct
import zlib


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter type: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(len(a)))


def header_strip():
    stops = [(0.0, (0x3F, 0x3F, 0x3F)), (0.35, (0xC8, 0xC8, 0xC8)), (0.55, (0xE6, 0xE6, 0xE6)),
             (0.75, (0x9C, 0xC2, 0xD4)), (1.0, (0x44, 0x8B, 0xAB))]
    rows = []
    for y in range(160):
        t = y / 159
        for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
            if t0 <= t <= t1:
                rows.append([mix(c0, c1, (t - t0) / (t1 - t0)) + (255,)])
                break
    return rows


def page_tile():
    return [[(255, 255, 255, 88)] * 10 for _ in range(10)]


def logo():
    w, h = 140, 100
    img = [[(0, 0, 0, 0)] * w for _ in range(h)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(max(y0, 0), min(y1, h)):
            for x in range(max(x0, 0), min(x1, w)):
                img[y][x] = colour

    def dot(x, y, radius, colour):
        for yy in range(int(y - radius), int(y + radius) + 1):
            for xx in range(int(x - radius), int(x + radius) + 1):
                if 0 <= xx < w and 0 <= yy < h and (xx - x) ** 2 + (yy - y) ** 2 <= radius * radius:
                    img[yy][xx] = colour

    bezel, screen, green = (0x90, 0x98, 0xA0, 255), (0x08, 0x10, 0x08, 255), (0x20, 0xE0, 0x40, 255)
    # Monitor: bezel, screen, neck and foot.
    rect(6, 14, 96, 76, bezel)
    rect(11, 19, 91, 71, screen)
    rect(44, 76, 58, 86, bezel)
    rect(30, 86, 72, 91, bezel)
    # The CPU curve across the screen.
    for i in range(0, 780):
        x = 13 + i * 76 / 780
        y = 48 - 14 * math.sin(i / 60.0) - 6 * math.sin(i / 17.0)
        dot(x, y, 1.3, green)
    # Computer case beside it, with drive slots and a power light.
    case, slot = (0x60, 0x68, 0x70, 255), (0x30, 0x34, 0x38, 255)
    rect(104, 10, 134, 91, case)
    rect(108, 18, 130, 22, slot)
    rect(108, 27, 130, 31, slot)
    dot(119, 80, 2.5, green)
    return img


if __name__ == "__main__":
    write_png("headerbg.png", 1, 160, header_strip())
    write_png("pbg.png", 10, 10, page_tile())
    write_png("vexarologo.png", 140, 100, logo())
