#!/usr/bin/env python3
"""Times ten inserts of 2 KiB of tiles into a 256 MiB game image, two ways:
insert(), which returns a new image each time, and insert_into(), which
patches a bytearray in place. Each way runs in a fresh process, so that its
peak memory (VmHWM) is its own.

    PYTHONPATH=build/test/python /usr/bin/python3 tests/python/time_insert.py

Prints, for each way, the time of the ten inserts and the process's peak
resident size (the image alone is 256 MiB).
"""
import subprocess
import sys

WAY = r"""
import sys, time, zvkpack

def peak_nbytes():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))

tiles = bytes(range(1, 33)) * 64                    # 2 KiB, 64 blocks
edited = bytes(32) + tiles[32:]                     # packs shorter: fits
offsets = [k * (25 << 20) + 4099 for k in range(10)]
if sys.argv[1] == "insert":
    parts = []
    for at in offsets:
        parts += [bytes(at - sum(map(len, parts))), zvkpack.pack(tiles)]
    parts.append(bytes((256 << 20) - sum(map(len, parts))))
    game = b"".join(parts)
    del parts
else:
    image = bytearray(256 << 20)
    for at in offsets:
        packed = zvkpack.pack(tiles)
        image[at:at + len(packed)] = packed
start = time.perf_counter()
for at in offsets:
    if sys.argv[1] == "insert":
        game = zvkpack.insert(game, at, edited)
    else:
        zvkpack.insert_into(image, at, edited)
seconds = time.perf_counter() - start
print(f"{sys.argv[1]:12} {seconds * 1e3:9.2f} ms   peak {peak_nbytes() / 2**20:6.1f} MiB")
"""


def main():
    for way in ("insert", "insert_into"):
        subprocess.run([sys.executable, "-c", WAY, way], check=True)


if __name__ == "__main__":
    main()
