#!/usr/bin/env python3
"""Draws the VemorChat program icon (64x64 RGBA PNG): a blue speech bubble
holding a small video camera. Run from this folder to regenerate VemorChat.png."""
import struct, zlib

N = 64
px = [[(0, 0, 0, 0) for _ in range(N)] for _ in range(N)]

def put(x, y, c):
    if 0 <= x < N and 0 <= y < N:
        px[y][x] = c

def inside_round_rect(x, y, l, t, r, b, rad):
    if x < l or x > r or y < t or y > b:
        return False
    cx = min(max(x, l + rad), r - rad)
    cy = min(max(y, t + rad), b - rad)
    return (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad

blue, edge, white, grey = (40, 110, 210, 255), (20, 60, 140, 255), (255, 255, 255, 255), (60, 60, 70, 255)
for y in range(N):
    for x in range(N):
        if inside_round_rect(x, y, 3, 5, 60, 46, 10):
            inner = inside_round_rect(x, y, 5, 7, 58, 44, 8)
            put(x, y, blue if inner else edge)
# the bubble's tail
for i in range(14):
    for x in range(14 + i // 2, 26 - i // 2 + 1):
        put(x, 46 + i, blue if x not in (14 + i // 2, 26 - i // 2) else edge)
# camera body and lens
for y in range(17, 36):
    for x in range(13, 39):
        put(x, y, white if inside_round_rect(x, y, 13, 17, 38, 35, 3) else px[y][x])
for y in range(17, 36):
    for x in range(39, 52):
        if abs(y - 26) <= (x - 39) * 0.75 + 2:
            put(x, y, white)
for y in range(20, 33):
    for x in range(17, 31):
        if (x - 23.5) ** 2 + (y - 26) ** 2 <= 20:
            put(x, y, grey)

raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in px)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
open("VemorChat.png", "wb").write(png)
