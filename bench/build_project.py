#!/usr/bin/env python3
"""Writes a rebuild project into DIR, as a translation has one: a 12 MiB game
of random bytes with 30 tile sets packed in it (4 to 32 KiB each, a palette
after each, a little-endian pointer to each at 0x1000), 256 KiB of 0xFF free
space at its end, the sets' edited files (every third one grown past its old
packed size) and the manifest m.toml. Needs the zvkpack module.

Usage: bench/build_project.py DIR, then in DIR: zvk build m.toml
"""
import pathlib
import random
import sys

import zvkpack

SIZE = 12 << 20
FREE_NBYTES = 256 << 10


def tiles(rng, nbytes, dense):
    """Tile-like data: 4-byte rows, a share `dense` of them non-zero."""
    return b"".join(rng.randbytes(4) if rng.random() < dense else bytes(4)
                    for _ in range(nbytes // 4))


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(29)
    game = bytearray(b if b != 0xFF else 0xFE for b in rng.randbytes(SIZE))
    free_at = SIZE - FREE_NBYTES
    game[free_at:] = b"\xff" * FREE_NBYTES
    lines = ['[game]', 'base = "game.bin"', 'output = "built.bin"', '', '[free]',
             f'ranges = [[{free_at:#x}, {SIZE:#x}]]', '']
    at = 0x10000
    for i in range(30):
        nbytes = rng.choice([4096, 8192, 16384, 32768])
        packed = zvkpack.pack(tiles(rng, nbytes, 0.3))[:-1]
        game[at:at + len(packed)] = packed
        game[at + len(packed):at + len(packed) + 32] = rng.randbytes(32)  # a palette
        pointer = 0x1000 + 4 * i
        game[pointer:pointer + 4] = (0x8000000 + at).to_bytes(4, "little")
        (out / f"set{i:02}.bin").write_bytes(tiles(rng, nbytes, 0.45 if i % 3 == 0 else 0.25))
        lines += ['[[set]]', f'name = "set{i:02}"', f'offset = {at:#x}',
                  f'blocks = {nbytes // 32}', f'file = "set{i:02}.bin"',
                  f'pointers = [{{ at = {pointer:#x}, format = "le32", base = 0x8000000 }}]', '']
        at += len(packed) + 32 + rng.randrange(0x1000, 0x40000)
    assert at < free_at
    (out / "game.bin").write_bytes(game)
    (out / "m.toml").write_text("\n".join(lines))


if __name__ == "__main__":
    main()
