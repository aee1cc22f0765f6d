#!/usr/bin/env python3
"""Draws the application icon as vexaro.svg and vexaro-48.png.

The mark is the one the window draws for itself (src/ui/pixmaps.cpp): a dark blue rounded
square with a green trace. Run from this folder: python3 make_icons.py. The files are
committed; run it again only to change the icon.
"""
import math
import os
import sys

sys.dont_write_bytecode = True  # leave no cache beside the report's images
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../src/res"))
from make_images import write_png as write_rgba_png  # noqa: E402

BACKGROUND = (20, 60, 120)
TRACE = (0, 255, 0)
# The trace, in fractions of the side.
WAVE = [(0.1, 0.65), (0.3, 0.65), (0.42, 0.25), (0.58, 0.8), (0.7, 0.45), (0.9, 0.45)]
CORNER = 1 / 6
STROKE = 1 / 12


def write_svg(path, side=48):
    points = " ".join(f"{x * side:g},{y * side:g}" for x, y in WAVE)
    with open(path, "w") as f:
        f.write(
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{side}" height="{side}" '
            f'viewBox="0 0 {side} {side}">\n'
            f'  <rect width="{side}" height="{side}" rx="{side * CORNER:g}" '
            f'fill="#{"%02x%02x%02x" % BACKGROUND}"/>\n'
            f'  <polyline points="{points}" fill="none" stroke="#{"%02x%02x%02x" % TRACE}" '
            f'stroke-width="{side * STROKE:g}" stroke-linecap="round" stroke-linejoin="round"/>\n'
            "</svg>\n"
        )


def inside_rounded_square(x, y, side, radius):
    cx = min(max(x, radius), side - radius)
    cy = min(max(y, radius), side - radius)
    return 0 <= x <= side and 0 <= y <= side and (x - cx) ** 2 + (y - cy) ** 2 <= radius**2


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def write_png(path, side=48, samples=4):
    wave = [(x * side, y * side) for x, y in WAVE]
    half_width = side * STROKE / 2
    rows = []
    for row in range(side):
        pixels = []
        for column in range(side):
            square = trace = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = column + (sx + 0.5) / samples
                    y = row + (sy + 0.5) / samples
                    if not inside_rounded_square(x, y, side, side * CORNER):
                        continue
                    square += 1
                    if any(distance_to_segment(x, y, *a, *b) <= half_width
                           for a, b in zip(wave, wave[1:])):
                        trace += 1
            if square == 0:
                pixels.append((0, 0, 0, 0))
                continue
            colour = [round((b * (square - trace) + t * trace) / square)
                      for b, t in zip(BACKGROUND, TRACE)]
            pixels.append((*colour, round(255 * square / samples**2)))
        rows.append(pixels)
    write_rgba_png(path, side, side, rows)


if __name__ == "__main__":
    write_svg("vexaro.svg")
    write_png("vexaro-48.png")
