#!/usr/bin/env python3
"""Draws the panel's icon (128) and port lamps (143 unlit, 144 lit) as PNG files.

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


def icon():
    px = [[(0, 0, 0, 0) for _ in range(64)] for _ in range(64)]
    for y in range(64):
        for x in range(64):
            # a rounded dark plate with a gimbal pod: a yoke and a round camera head
            if 4 <= x < 60 and 4 <= y < 60:
                px[y][x] = (28, 52, 84, 255)
            if 14 <= x < 50 and 12 <= y < 18:
                px[y][x] = (200, 205, 215, 255)
            if (14 <= x < 20 or 44 <= x < 50) and 12 <= y < 40:
                px[y][x] = (200, 205, 215, 255)
            d = math.hypot(x - 32, y - 36)
            if d <= 11:
                px[y][x] = (235, 235, 240, 255)
            if d <= 6:
                px[y][x] = (20, 20, 24, 255)
            if d <= 2.5:
                px[y][x] = (40, 140, 230, 255)
    return px


here = os.path.dirname(os.path.abspath(__file__))
png(os.path.join(here, "lamp143.png"), 16, 16, lamp(False), False)
png(os.path.join(here, "lamp144.png"), 16, 16, lamp(True), False)
png(os.path.join(here, "icon128.png"), 64, 64, icon(), True)
