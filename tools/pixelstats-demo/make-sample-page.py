#!/usr/bin/env python3
"""Writes the demonstration's sample page: a small grey page (PGM) and the same
page made bilevel (PBM, black where the grey value is 127 or less). 101 pixels
wide, so each PBM row ends in a partial byte."""
import pathlib

W, H = 101, 64
grey = [[235] * W for _ in range(H)]
for y in range(H):
    for x in range(W):
        if x < 2 or x >= W - 2 or y < 2 or y >= H - 2:
            grey[y][x] = 20  # frame
for line in range(5):  # "text lines" of varying length, ink of varying darkness
    y0 = 8 + line * 9
    for y in range(y0, y0 + 5):
        for x in range(8, 8 + 15 * (line + 2)):
            if x < W - 8 and (x // 4 + line) % 3 != 0:
                grey[y][x] = 40 + 20 * line
for y in range(52, 60):  # a grey ramp across the foot of the page
    for x in range(8, W - 8):
        grey[y][x] = (x - 8) * 255 // (W - 17)

here = pathlib.Path(__file__).parent
(here / "sample-page.pgm").write_bytes(
    b"P5\n%d %d\n255\n" % (W, H) + bytes(v for row in grey for v in row))
pbm = bytearray(b"P4\n%d %d\n" % (W, H))
for row in grey:
    for x0 in range(0, W, 8):  # PBM: 1 is black, first pixel in the high bit
        byte = 0
        for i, v in enumerate(row[x0:x0 + 8]):
            if v <= 127:
                byte |= 0x80 >> i
        pbm.append(byte)
(here / "sample-page.pbm").write_bytes(bytes(pbm))
