#!/usr/bin/env python3
"""Writes the example files: tiles.bin, 64 made-up 8x8 tiles at 4 bits per
pixel (32 bytes a tile, 4 bytes a row), and game_like.bin, a stand-in for a
game file with those tiles packed at offset 0x100 between unrelated bytes.

Packing here follows the tool's rule, so game_like.bin unpacks with
`zvkpack game_like.bin 100`."""
import random

rng = random.Random(2026)

def tile(kind):
    if kind == 0:
        return bytes(32)
    colour = rng.randrange(1, 16)
    fill = bytes([colour * 17] * 4)
    rows = []
    for y in range(8):
        if kind == 1:
            rows.append(fill)                                  # solid tile
        elif kind == 2:
            rows.append(fill if y in (0, 7) else bytes([colour << 4, 0, 0, colour]))  # frame
        else:
            rows.append(bytes(rng.randrange(16) * 17 if rng.random() < 0.5 else 0 for _ in range(4)))
    return b"".join(rows)

def pack(data):
    out = bytearray()
    for k in range(0, len(data), 32):
        block = bytearray(data[k:k + 32].ljust(32, b"\0"))
        for n in range(31, 3, -1):
            block[n] ^= block[n - 4]
        for g in range(4):
            group = block[8 * g:8 * g + 8]
            out.append(sum(0x80 >> i for i, b in enumerate(group) if b))
            out += bytes(b for b in group if b)
    out.append(0x7D)
    return bytes(out)

tiles = b"".join(tile(rng.choice([0, 0, 1, 2, 2, 3])) for _ in range(64))
with open("tiles.bin", "wb") as f:
    f.write(tiles)
with open("game_like.bin", "wb") as f:
    f.write(bytes(rng.randrange(256) for _ in range(0x100)))
    f.write(pack(tiles))
    f.write(bytes(rng.randrange(256) for _ in range(0x40)))
