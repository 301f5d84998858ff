#!/usr/bin/env python3
"""Draws the four frame pieces of the video wall: grey bevelled bars, 15 pixels thick
and 190 long, with rounded outer corners whose pixels are pure white (drawn
transparent). Run from this folder: python3 make_frames.py"""
import struct
import zlib

LONG, THICK, RADIUS = 190, 15, 7
WHITE = (255, 255, 255)


def png(path, w, h, pixel):
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def bar(along, across):
    """Colour at `along` (0..LONG-1) and `across` (0 = outer edge .. THICK-1 = inner edge)."""
    # Rounded outer corners: outside the quarter circle stays white.
    for corner in (RADIUS, LONG - 1 - RADIUS):
        if (along < RADIUS and corner == RADIUS) or (along > LONG - 1 - RADIUS and corner != RADIUS):
            dx, dy = along - corner, across - RADIUS
            if across < RADIUS and dx * dx + dy * dy > RADIUS * RADIUS:
                return WHITE
    # Bevel: light outer edge, darker inner edge, a mid-grey body.
    if across == 0:
        v = 236
    elif across == 1:
        v = 214
    elif across >= THICK - 2:
        v = 96 if across == THICK - 1 else 120
    else:
        v = 176 - (across - 2) * 3
    return (v, v, min(255, v + 6))


png("frame_top.png", LONG, THICK, lambda x, y: bar(x, y))
png("frame_bottom.png", LONG, THICK, lambda x, y: bar(x, THICK - 1 - y))
png("frame_left.png", THICK, LONG, lambda x, y: bar(y, x))
png("frame_right.png", THICK, LONG, lambda x, y: bar(y, THICK - 1 - x))
