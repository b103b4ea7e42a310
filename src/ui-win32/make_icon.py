#!/usr/bin/env python3
"""Writes pellomar.ico, the program's icon for Windows, from the drawing of
packaging/pellomar.svg: its rounded rectangles, circle and arrow are drawn
here again, with 8 x 8 samples a pixel, at 16, 24, 32, 48 and 64 pixels.

    src/ui-win32/make_icon.py [OUTPUT.ico]

Run it again when the drawing changes; the .ico is kept in the repository,
so the Windows build needs no SVG renderer.
"""
import math
import struct
import sys

BACK = (0x1F, 0x4E, 0x6E)
METAL = (0xC9, 0xD3, 0xDB)
DARK = (0x0D, 0x25, 0x36)
ORANGE = (0xF3, 0x9C, 0x1F)
ARROW = [(55, 14), (73, 14), (73, 44), (88, 44), (64, 72), (40, 44), (55, 44)]


def rounded_box(px, py, x, y, w, h, r):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = x + w / 2, y + h / 2
    qx = abs(px - cx) - (w / 2 - r)
    qy = abs(py - cy) - (h / 2 - r)
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - r


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def inside_polygon(px, py, pts):
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def colour_at(x, y):
    """The drawing's colour at a point of its 128 x 128 box, or None."""
    c = None
    if rounded_box(x, y, 4, 4, 120, 120, 22) <= 0:
        c = BACK
    for side in (22, 92):
        for top in (56, 70, 84, 98):
            if rounded_box(x, y, side, top, 14, 7, 2) <= 0:
                c = METAL
    chip = rounded_box(x, y, 32, 48, 64, 64, 8)
    if chip <= 0:
        c = DARK
    if abs(chip) <= 1.5:
        c = METAL
    if math.hypot(x - 44, y - 100) <= 4:
        c = METAL
    if inside_polygon(x, y, ARROW):
        c = ORANGE
    edges = zip(ARROW, ARROW[1:] + ARROW[:1])
    if min(segment_distance(x, y, a, b) for a, b in edges) <= 1.5:
        c = DARK
    return c


def render(size, samples=8):
    """Rows of (b, g, r, a), top row first."""
    rows = []
    scale = 128.0 / size
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) * scale, (py + (sy + 0.5) / samples) * scale)
                    if c:
                        hits += 1
                        for k in range(3):
                            acc[k] += c[k]
            if hits:
                r, g, b = (round(v / hits) for v in acc)
                row.append((b, g, r, round(255 * hits / (samples * samples))))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def dib(size):
    """A 32-bit icon image: header, pixels bottom row first, AND mask."""
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(v for p in row for v in p) for row in reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "pellomar.ico"
    sizes = [16, 24, 32, 48, 64]
    images = [dib(s) for s in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, image in zip(sizes, images):
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    data += b"".join(images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
