#!/usr/bin/env python3
"""Draws the KESH maker logo: a red emblem with a ring and a cut-out letter K.

Writes KESH_LOGO_RED.png (1024 x 1024, RGBA) next to this script using only the standard
library. Edges are anti-aliased analytically: every shape is given by its signed distance,
and a pixel's coverage is 0.5 minus that distance (in output pixels), clamped to 0..1.

    python3 resources/make_logo.py
"""

import math
import os
import struct
import zlib

SIZE = 1024
CENTRE = SIZE / 2.0
# The emblem is drawn on a 1024 grid and shrunk by this factor, leaving a transparent margin
# that the title next to the logo may overlap.
EMBLEM_SCALE = 0.84

OUTER_RING = (462.0, 500.0)   # inner and outer radius of the outer ring
DISC_RADIUS = 440.0
INNER_GROOVE = (404.0, 414.0)  # a thin cut-out circle inside the disc

# The letter K, cut out of the disc: a stem and two arms, each a convex shape between two heights.
K_TOP, K_BOTTOM = 262.0, 762.0
STEM = (318.0, 428.0)          # left and right edge of the stem
ARM_WIDTH = 108.0
UPPER_ARM = ((360.0, 660.0), (735.0, 220.0))
LOWER_ARM = ((440.0, 420.0), (735.0, 805.0))


def clamp01(v):
    return 0.0 if v < 0.0 else (1.0 if v > 1.0 else v)


def coverage(distance):
    """Share of a pixel inside a shape whose edge is the given distance (emblem units) away."""
    return clamp01(0.5 - distance * EMBLEM_SCALE)


def half_plane(ax, ay, bx, by):
    """Signed-distance function of the half-plane to the right of the line a -> b (inside < 0)."""
    dx, dy = bx - ax, by - ay
    length = math.hypot(dx, dy)
    nx, ny = dy / length, -dx / length
    return lambda x, y: (x - ax) * nx + (y - ay) * ny


def thick_segment(a, b, width):
    """The half-planes of a segment a-b swept to the given width, without end caps."""
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    length = math.hypot(dx, dy)
    ox, oy = -dy / length * width / 2.0, dx / length * width / 2.0
    return [half_plane(bx + ox, by + oy, ax + ox, ay + oy),
            half_plane(ax - ox, ay - oy, bx - ox, by - oy)]


def band(top, bottom):
    return [lambda x, y: top - y, lambda x, y: y - bottom]


K_SHAPES = [
    [lambda x, y: STEM[0] - x, lambda x, y: x - STEM[1]] + band(K_TOP, K_BOTTOM),
    thick_segment(*UPPER_ARM, ARM_WIDTH) + band(K_TOP, K_BOTTOM) + [lambda x, y: STEM[1] - 20.0 - x],
    thick_segment(*LOWER_ARM, ARM_WIDTH) + band(K_TOP, K_BOTTOM) + [lambda x, y: STEM[1] - 20.0 - x],
]


def convex_coverage(planes, x, y):
    return coverage(max(p(x, y) for p in planes))


def ring_coverage(r, inner, outer):
    return coverage(r - outer) * coverage(inner - r)


def lerp(a, b, t):
    return a + (b - a) * t


def pixel(px, py):
    x = CENTRE + (px + 0.5 - CENTRE) / EMBLEM_SCALE
    y = CENTRE + (py + 0.5 - CENTRE) / EMBLEM_SCALE
    r = math.hypot(x - CENTRE, y - CENTRE)
    if r > OUTER_RING[1] + 1.0:
        return (0, 0, 0, 0)

    # Light falls from the upper left: 0 there, 1 at the lower right.
    shade = clamp01(((x - CENTRE) + (y - CENTRE)) / (2.0 * OUTER_RING[1]) * 0.5 + 0.5)

    ring = ring_coverage(r, *OUTER_RING)
    if ring > 0.0:
        colour = (lerp(226, 122, shade), lerp(44, 8, shade), lerp(58, 20, shade))
        return colour + (ring,)

    disc = coverage(r - DISC_RADIUS)
    if disc <= 0.0:
        return (0, 0, 0, 0)

    cut = ring_coverage(r, *INNER_GROOVE)
    if K_TOP - 1.0 <= y <= K_BOTTOM + 1.0:
        for shape in K_SHAPES:
            cut = max(cut, convex_coverage(shape, x, y))

    # A soft radial glow in the disc, brightest above the centre.
    glow = clamp01(math.hypot(x - CENTRE, y - CENTRE + 140.0) / 560.0)
    t = clamp01(0.55 * shade + 0.45 * glow)
    colour = (lerp(214, 104, t), lerp(30, 6, t), lerp(44, 16, t))
    return colour + (disc * (1.0 - cut),)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, width, height, rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)  # filter: none
        raw.extend(row)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(png_chunk(b"IHDR", header))
        f.write(png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(png_chunk(b"IEND", b""))


def render():
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            red, green, blue, alpha = pixel(px, py)
            row.extend((int(round(red)), int(round(green)), int(round(blue)), int(round(alpha * 255.0))))
        yield row


if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "KESH_LOGO_RED.png")
    write_png(out, SIZE, SIZE, render())
    print(out)
