#!/usr/bin/env python3
"""Draws the program's icon, a white ring on a rounded blue square, and writes it as an .ico
with 32-bit images of 16, 24, 32, 48 and 256 pixels, or of the sizes given. The 256-pixel image
is stored as PNG, which Windows reads inside an ICO since Vista; the small ones stay bitmaps,
which every reader takes.

Usage: icon.py OUT.ico [SIZE,SIZE,...]
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
BLUE = (0x25, 0x63, 0xEB)
WHITE = (0xFF, 0xFF, 0xFF)


def inside_rounded_square(x, y, margin, radius):
    # In units of the icon's side: the square spans margin..1-margin with rounded corners.
    lo, hi = margin + radius, 1 - margin - radius
    dx = max(lo - x, 0, x - hi)
    dy = max(lo - y, 0, y - hi)
    return dx * dx + dy * dy <= radius * radius


def inside_ring(x, y, outer, inner):
    d = (x - 0.5) ** 2 + (y - 0.5) ** 2
    return inner * inner <= d <= outer * outer


def pixel(size, px, py, samples):
    # Small sizes keep a thicker ring and less margin so the glyph still reads at 16 pixels.
    margin = 0.0 if size <= 24 else 0.04
    ring = (0.34, 0.19) if size <= 24 else (0.32, 0.20)
    r = g = b = a = 0.0
    for sy in range(samples):
        for sx in range(samples):
            x = (px + (sx + 0.5) / samples) / size
            y = (py + (sy + 0.5) / samples) / size
            if not inside_rounded_square(x, y, margin, 0.2):
                continue
            c = WHITE if inside_ring(x, y, *ring) else BLUE
            r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
    n = samples * samples
    if a == 0:
        return (0, 0, 0, 0)
    return (round(r / a), round(g / a), round(b / a), round(255 * a / n))


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = bytearray()
    prev = bytes(4 * size)
    for row in rows:
        line = bytes(v for px in row for v in px)
        # The Up filter suits a drawing of flat colours best.
        raw.append(2)
        raw += bytes((a - b) & 0xFF for a, b in zip(line, prev))
        prev = line
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def image(size):
    samples = 4 if size < 256 else 2
    rows = [[pixel(size, x, y, samples) for x in range(size)] for y in range(size)]
    if size >= 256:
        return png(size, rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for row in reversed(rows):  # bottom-up
        for (r, g, b, a) in row:
            colour += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + colour + mask


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    sizes = tuple(int(v) for v in sys.argv[2].split(",")) if len(sys.argv) == 3 else SIZES
    images = [image(s) for s in sizes]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        dim = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
