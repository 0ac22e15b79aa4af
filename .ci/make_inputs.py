#!/usr/bin/env python3
"""Writes COUNT deterministic input files into DIR for comparing two builds of
the tool byte for byte, and DIR/inputs.txt with one line per file: its name
and a hexadecimal start offset at which to unpack it.

The inputs mix the shapes that exercise different parts of the codec: sizes
around block boundaries, zero runs, sparse and dense bytes, repeated words
(long XOR chains of zero deltas) and a few inputs large enough for the
unpacker's parallel lanes."""
import random
import sys


def sizes(rng, count):
    small = [0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 129]
    for n in small:
        yield n
    for _ in range(count - len(small) - 8):
        yield rng.choice([rng.randrange(1, 600), rng.randrange(600, 8000)])
    for _ in range(8):
        yield rng.randrange(20_000, 200_000)


def content(rng, n, kind):
    if kind == "zeros":
        return bytes(n)
    if kind == "random":
        return rng.randbytes(n)
    if kind == "sparse":
        return bytes(rng.randrange(1, 256) if rng.random() < 0.1 else 0 for _ in range(n))
    if kind == "words":
        # Repeated 4-byte words, with an occasional change: mostly zero deltas.
        word = rng.randbytes(4)
        out = bytearray()
        while len(out) < n:
            if rng.random() < 0.05:
                word = rng.randbytes(4)
            out += word
        return bytes(out[:n])
    # "tiles": 32-byte blocks that are zero, solid or random.
    out = bytearray()
    while len(out) < n:
        choice = rng.randrange(3)
        out += bytes(32) if choice == 0 else bytes([rng.randrange(256)]) * 32 if choice == 1 else rng.randbytes(32)
    return bytes(out[:n])


def main():
    count, directory = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(0x5A564B)
    kinds = ["zeros", "random", "sparse", "words", "tiles"]
    lines = []
    for i, n in enumerate(sizes(rng, count)):
        name = f"in_{i:04d}.bin"
        with open(f"{directory}/{name}", "wb") as f:
            f.write(content(rng, n, kinds[i % len(kinds)]))
        offset = rng.randrange(n) if n > 0 else 0
        lines.append(f"{name} {offset:X}\n")
    with open(f"{directory}/inputs.txt", "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
