#!/usr/bin/env python3
"""Draws the three 16 x 16 tree images (server globe, database stack, the
stack in magenta for the selected database) as PNG files beside this script.
Pure standard library: shapes are sampled 4 x 4 per pixel for smooth edges."""
import math
import os
import struct
import zlib

SIZE = 16
SAMPLES = 4


def write_png(path, pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def render(paint):
    """paint(x, y) gives (r, g, b) or None for a point; returns RGBA rows."""
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = paint(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row.append(tuple(round(a / hits) for a in acc) + (round(255 * hits / SAMPLES ** 2),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def globe(x, y):
    cx = cy = 8.0
    r = math.hypot(x - cx, y - cy)
    if r > 7.5:
        return None
    if r > 6.7:
        return (18, 52, 130)
    line = (200, 225, 255)
    # meridians: the centre line and an ellipse; parallels: three latitudes
    u, v = (x - cx) / 7.0, (y - cy) / 7.0
    if abs(x - cx) < 0.45 or abs(math.hypot(u / 0.5, v) - 1.0) < 0.09:
        return line
    if abs(y - cy) < 0.45 or abs(abs(y - cy) - 3.6) < 0.4:
        return line
    return mix((110, 170, 255), (25, 75, 185), math.hypot(x - 5.0, y - 5.0) / 9.0)


def disk_stack(body, cap, edge):
    rx, ry, height = 6.0, 2.0, 2.6
    tops = [3.0, 7.0, 11.0]

    def inside(x, y, cy, grow):
        # one disk: top ellipse, side, bottom half ellipse, grown by `grow`
        dx = (x - 8.0) / (rx + grow)
        if abs(dx) > 1.0:
            return False
        half = (ry + grow) * math.sqrt(1.0 - dx * dx)
        return cy - half <= y <= cy + height + half

    def paint(x, y):
        # the top disk is in front, so look from the top one down
        for cy in tops:
            if inside(x, y, cy, 0.0):
                dx = (x - 8.0) / rx
                on_cap = ((x - 8.0) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0
                rim = ((x - 8.0) / rx) ** 2 + ((y - cy) / ry) ** 2 > 0.72
                if on_cap:
                    return edge if rim else cap
                bottom = y > cy + height and ((x - 8.0) / rx) ** 2 + ((y - cy - height) / ry) ** 2 > 0.72
                if bottom or abs(dx) > 0.88:
                    return edge
                return mix(body, edge, abs(dx) * 0.8)
            if inside(x, y, cy, 0.6):
                return edge
        return None

    return paint


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write_png(os.path.join(here, "server.png"), render(globe))
    write_png(os.path.join(here, "database.png"),
              render(disk_stack((60, 120, 225), (150, 195, 255), (20, 55, 135))))
    write_png(os.path.join(here, "database-selected.png"),
              render(disk_stack((215, 50, 185), (250, 160, 235), (120, 20, 100))))


if __name__ == "__main__":
    main()
