#!/usr/bin/env python3
"""Writes a game-like file made of real data, and a dump to find in it:
make_icon_game.py SEED GAME DUMP ZVK

Tile sets are drawn from 60 of the machine's /usr/share/icons pictures
(ImageMagick's convert scales each to 16 to 64 pixels square, on black or
white, as 16 greys in 8x8 tiles at 4 bits a pixel, the left pixel in the high
nibble), with runs of blank tiles, of white (0xFF) tiles and of program bytes
between the pictures. GAME holds 14 such sets and the 64 KiB DUMP, each packed
with ZVK pack, pieces of /usr/bin programs, licence texts, and runs of zero
and 0xFF bytes, in an order of their own. The same SEED on the same machine
gives the same files."""
import glob
import os
import random
import subprocess
import sys
import tempfile


def tiles_of(rng, png, size):
    background = rng.choice(["black", "white"])
    raw = subprocess.run(["convert", png + "[0]", "-background", background, "-flatten",
                          "-resize", f"{size}x{size}!", "-colorspace", "Gray", "-depth", "8",
                          "gray:-"], capture_output=True, check=True).stdout
    px = [v >> 4 for v in raw]
    out = bytearray()
    for ty in range(size // 8):
        for tx in range(size // 8):
            for y in range(8):
                row = px[(ty * 8 + y) * size + tx * 8:][:8]
                out += bytes((row[i] << 4) | row[i + 1] for i in range(0, 8, 2))
    return bytes(out)


def tile_set(rng, icons, programs, nbytes):
    out = bytearray()
    while len(out) < nbytes:
        out += tiles_of(rng, rng.choice(icons), rng.choice([16, 32, 48, 64]))
        if rng.random() < 0.3:
            out += bytes(32 * rng.randrange(1, 40))
        if rng.random() < 0.3:
            out += b"\xff" * (32 * rng.randrange(1, 40))
        if rng.random() < 0.1:
            with open(rng.choice(programs), "rb") as f:
                out += f.read(4096)[:32 * rng.randrange(1, 100)]
    return bytes(out[:nbytes])


def packed(zvk, data):
    with tempfile.TemporaryDirectory() as scratch:
        plain, enc = os.path.join(scratch, "set.bin"), os.path.join(scratch, "set.enc")
        with open(plain, "wb") as f:
            f.write(data)
        subprocess.run([zvk, "pack", plain, "-o", enc], check=True, capture_output=True)
        with open(enc, "rb") as f:
            return f.read()


def main():
    seed, game_name, dump_name, zvk = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    rng = random.Random(seed)
    icons = rng.sample(sorted(glob.glob("/usr/share/icons/**/*.png", recursive=True)), 60)
    programs = sorted(p for p in glob.glob("/usr/bin/*")
                      if os.path.isfile(p) and os.path.getsize(p) > 200000)
    texts = sorted(glob.glob("/usr/share/doc/*/copyright"))
    dump = tile_set(rng, icons, programs, 65536)
    pieces = [packed(zvk, tile_set(rng, icons, programs, rng.choice([4096, 8192, 16384, 32768])))
              for _ in range(14)]
    pieces.append(packed(zvk, dump))
    for _ in range(8):
        with open(rng.choice(programs), "rb") as f:
            b = f.read()
        at = rng.randrange(0, len(b) - 100000)
        pieces.append(b[at:at + rng.randrange(30000, 100000)])
    for _ in range(6):
        with open(rng.choice(texts), "rb") as f:
            pieces.append(f.read()[:20000])
    for _ in range(12):
        pieces.append(bytes(rng.randrange(256, 65536)))
        pieces.append(b"\xff" * rng.randrange(256, 32768))
    rng.shuffle(pieces)
    game = bytearray()
    for p in pieces:
        game += p + bytes(rng.randrange(0, 64))
    with open(game_name, "wb") as f:
        f.write(game)
    with open(dump_name, "wb") as f:
        f.write(dump)


if __name__ == "__main__":
    main()
