#!/usr/bin/env python3
"""Draws the panel's icon (128), its desktop icons (hicolor/, 16 to 256 px) and the port
lamps (143 unlit, 144 lit) as PNG files.

Run it only to change the pictures; the PNG files are checked in.
"""
import math
import os
import struct
import zlib


def png(path, w, h, pixels, alpha):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw.extend(pixels[y][x][: 4 if alpha else 3])

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6 if alpha else 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def lamp(lit):
    white, black, red = (255, 255, 255, 255), (0, 0, 0, 255), (230, 20, 20, 255)
    px = [[white for _ in range(16)] for _ in range(16)]
    cx = cy = 7.5
    for y in range(16):
        for x in range(16):
            d = math.hypot(x - cx, y - cy)
            if 4.0 <= d <= 5.2:
                px[y][x] = black
            elif d <= 2.2:
                px[y][x] = red if lit else black
            elif lit and d > 5.8:
                a = math.degrees(math.atan2(y - cy, x - cx)) % 45
                if a < 8 or a > 37:
                    px[y][x] = red
    return px


def icon_at(u, v):
    """The icon's colour at a point of its 64-unit square: a rounded dark plate with a
    gimbal pod, a yoke and a round camera head."""
    c = (0, 0, 0, 0)
    if 4 <= u < 60 and 4 <= v < 60:
        c = (28, 52, 84, 255)
    if 14 <= u < 50 and 12 <= v < 18:
        c = (200, 205, 215, 255)
    if (14 <= u < 20 or 44 <= u < 50) and 12 <= v < 40:
        c = (200, 205, 215, 255)
    d = math.hypot(u - 32, v - 36)
    if d <= 11:
        c = (235, 235, 240, 255)
    if d <= 6:
        c = (20, 20, 24, 255)
    if d <= 2.5:
        c = (40, 140, 230, 255)
    return c


def icon(size):
    """Drawn at each size from the shapes, 4 x 4 samples a pixel, never scaled."""
    n = 4
    px = []
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = a = 0
            for sy in range(n):
                for sx in range(n):
                    u = (x + (sx + 0.5) / n) * 64 / size
                    v = (y + (sy + 0.5) / n) * 64 / size
                    cr, cg, cb, ca = icon_at(u, v)
                    r, g, b, a = r + cr * ca, g + cg * ca, b + cb * ca, a + ca
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a), round(a / (n * n))))
        px.append(row)
    return px


here = os.path.dirname(os.path.abspath(__file__))
png(os.path.join(here, "lamp143.png"), 16, 16, lamp(False), False)
png(os.path.join(here, "lamp144.png"), 16, 16, lamp(True), False)
# The window's icon, as it always was: the shapes at the 64 pixel corners.
png(os.path.join(here, "icon128.png"), 64, 64, [[icon_at(x, y) for x in range(64)] for y in range(64)], True)
# The desktop's icons, one drawing per size of the hicolor theme.
os.makedirs(os.path.join(here, "hicolor"), exist_ok=True)
for size in (16, 22, 24, 32, 48, 64, 128, 256):
    png(os.path.join(here, "hicolor", "zelk-%d.png" % size), size, size, icon(size), True)
