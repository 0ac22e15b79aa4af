#!/usr/bin/env python3
"""Times unpacking 16 MiB of packed tile data in one run, two ways: a call of
zvkpack.unpack on the bytes in memory, and what scripts do without the
module: write the packed bytes to a file, run `zvk unpack` through subprocess
and read its output file back.

    ~/zvkpack-venv/bin/python tests/python/time_unpack.py build/release/zvk [RUNS]

Prints the median of RUNS (default 21) runs of each, interleaved, and of the
zvk run alone (its input file already written, its output not read back).
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import zvkpack

PACKED_NBYTES = 16 << 20


def tile_data(nbytes, seed=2026):
    """4bpp-tile-like bytes: a few hundred distinct tiles (solid, framed,
    sparse and noisy), repeated in random order, a quarter of them all zero."""
    rng = random.Random(seed)
    tiles = [bytes(32)]
    for _ in range(255):
        colour = rng.randrange(1, 16) * 17
        kind = rng.randrange(3)
        rows = []
        for y in range(8):
            if kind == 0:
                rows.append(bytes([colour]) * 4)
            elif kind == 1:
                edge = bytes([colour]) * 4
                rows.append(edge if y in (0, 7) else bytes([colour & 0xF0, 0, 0, colour & 15]))
            else:
                rows.append(bytes(rng.randrange(16) * 17 if rng.random() < 0.5 else 0 for _ in range(4)))
        tiles.append(b"".join(rows))
    weights = [len(tiles) // 3] + [1] * (len(tiles) - 1)
    return b"".join(rng.choices(tiles, weights, k=nbytes // 32))


def main():
    zvk = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    data = tile_data(48 << 20)
    packed = zvkpack.pack(data)
    packed = packed[:PACKED_NBYTES]
    print(f"packed tile data: {len(packed)} bytes ({len(packed) / (1 << 20):.2f} MiB)")

    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "packed.bin")
        command = [zvk, "unpack", path, "0", "-o", os.path.join(scratch, "out.bin")]

        def run_zvk():
            subprocess.run(command, check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL)

        def through_subprocess():
            with open(path, "wb") as f:
                f.write(packed)
            run_zvk()
            with open(os.path.join(scratch, "out.bin"), "rb") as f:
                return f.read()

        expected = zvkpack.unpack(packed)
        assert through_subprocess() == expected
        module_s, subprocess_s, zvk_alone_s = [], [], []
        for _ in range(runs):
            start = time.perf_counter()
            zvkpack.unpack(packed)
            module_s.append(time.perf_counter() - start)
            start = time.perf_counter()
            through_subprocess()
            subprocess_s.append(time.perf_counter() - start)
            start = time.perf_counter()
            run_zvk()
            zvk_alone_s.append(time.perf_counter() - start)

    module_ms = statistics.median(module_s) * 1e3
    subprocess_ms = statistics.median(subprocess_s) * 1e3
    print(f"unpacked: {len(expected)} bytes; medians of {runs} runs")
    print(f"zvkpack.unpack:                  {module_ms:8.2f} ms")
    print(f"subprocess zvk unpack + files:   {subprocess_ms:8.2f} ms")
    print(f"  of which the zvk run alone:    {statistics.median(zvk_alone_s) * 1e3:8.2f} ms")
    print(f"subprocess / module:             {subprocess_ms / module_ms:8.1f}")


if __name__ == "__main__":
    main()
