#!/usr/bin/env python3
"""Edit graphics inside a game file: find the tiles of a dump in the game,
unpack them, recolour one tile, pack it back in at the same place, and write
the new game file. The game file itself is not changed.

    python3 roundtrip.py [GAME DUMP OUT]    (default: game_like.bin tiles.bin game_like_new.bin)
"""
import sys

import zvkpack

if len(sys.argv) not in (1, 4):
    sys.exit(__doc__)
game_path, dump_path, out_path = sys.argv[1:] or ["game_like.bin", "tiles.bin", "game_like_new.bin"]
with open(game_path, "rb") as f:
    game = f.read()
with open(dump_path, "rb") as f:
    dump = f.read()

# Where do the dump's tiles lie packed in the game? Blocks that pack very
# short (all-zero tiles) never start a match, but a match takes them along
# where they stand packed before or after its other blocks.
matches = zvkpack.find(game, dump)
if not matches:
    sys.exit(f"{dump_path} is not found packed in {game_path}")
match = max(matches, key=lambda m: m.blocks)
print(f"found {match.blocks} tiles of {dump_path} at {match.offset:#x} in {game_path}")

# Unpack exactly those tiles (32 bytes each) from the game at that offset.
tiles = bytearray(zvkpack.unpack(game, match.offset, blocks=match.blocks))

# Recolour the first tile that uses colour 1: swap 4bpp colours 1 and 2.
# Zero bytes and repeated rows stay as they were, so it packs to the same size.
def swap_colours(byte, a=1, b=2):
    def pixel(p):
        return b if p == a else a if p == b else p
    return pixel(byte >> 4) << 4 | pixel(byte & 15)

tile = next(k for k in range(match.blocks)
            if any(1 in (x >> 4, x & 15) for x in tiles[32 * k:32 * k + 32]))
tiles[32 * tile:32 * tile + 32] = bytes(swap_colours(x) for x in tiles[32 * tile:32 * tile + 32])
print(f"recoloured tile {match.first_block + tile} of {dump_path}")

# Pack and insert into a copy of the game, in place: refused with a
# zvkpack.Error if the new data were longer than the old (error.new_nbytes
# and error.old_nbytes say by how much); checked by unpacking it again.
new_game = bytearray(game)
try:
    plan = zvkpack.insert_into(new_game, match.offset, tiles)
except zvkpack.Error as error:
    sys.exit(f"cannot insert: {error}")
with open(out_path, "wb") as f:
    f.write(new_game)
print(f"wrote {out_path}: {plan.new_nbytes} packed bytes at {plan.offset:#x} "
      f"(were {plan.old_nbytes})")
