"""Pack, unpack, find and insert the "Non-zero-bytes + XOR" data of the
Orvane Z.V.K. games, without files or subprocesses.

The functions take bytes-like objects (bytes, bytearray, memoryview, mmap,
anything with the buffer protocol) and return new objects; no files are
involved and the inputs are never changed. They do what the command-line
tools do, with the same results and the same failure messages:

- pack(data): the packed form, as `zvkpack FILE` and `zvk pack` write it.
- unpack(data, blocks=None, nbytes=None): everything, exactly N blocks, or
  the first N unpacked bytes, as `zvk unpack`.
- extent(data, blocks): how many packed bytes the first blocks take, as
  `zvk extent`.
- find(game, dump): where the packed blocks of a dump lie in a game file,
  as `zvk find`.
- insert(game, offset, data): the game file's new content with data packed
  in at offset, checked to fit and to unpack again, as `zvk insert`.

To work at an offset of a game file, pass memoryview(game)[offset:]: inputs
are read in place, never copied. The work runs without the GIL when every
input is read-only (bytes, a read-only memoryview or mmap), so threads
working on different data run in parallel; a writable input keeps the GIL
for the length of the call, so that no other thread changes it meanwhile.

A job that cannot be done (data that does not fit, too few blocks, a bad
argument) raises ValueError with the message `zvk` prints; a size past the
format's 32-bit limits raises OverflowError.
"""

from typing import List, NamedTuple

from ._zvkpack import BLOCK_NBYTES, FILL_VALUE, _find, extent, insert, pack, unpack

__all__ = ["BLOCK_NBYTES", "FILL_VALUE", "Match", "extent", "find", "insert", "pack", "unpack"]


class Match(NamedTuple):
    """A run of consecutive dump blocks found packed in a game file.

    offset: where the packed form of the first block begins in the game.
    first_block: the index of that block in the dump, counted in 32-byte
        blocks from the dump's cutting point (its first byte, unless the
        match was found with any_alignment).
    blocks: how many consecutive dump blocks match.
    dump_offset: where the first block begins in the dump, in bytes.
    """

    offset: int
    first_block: int
    blocks: int
    dump_offset: int

    def __repr__(self) -> str:
        return (f"Match(offset={self.offset:#x}, first_block={self.first_block}, "
                f"blocks={self.blocks}, dump_offset={self.dump_offset:#x})")


def find(game, dump, *, min_blocks=4, any_alignment=False) -> List[Match]:
    """Every place in `game` where `min_blocks` or more consecutive 32-byte
    blocks of `dump` stand in packed form, one right after the other, sorted
    by offset: the matches `zvk find GAME DUMP` prints, in the same order.

    Every block packs on its own, so the packed form of each dump block is
    looked for directly. Blocks that pack very short (an all-zero block is
    four zero bytes) may extend a match, forwards or back, but never start
    one: a dump whose first tile is all zero is found from that tile on where
    its packed form stands right before the next one; blocks reached back
    over do not count towards `min_blocks`. The dump is cut
    into blocks from its first byte; with `any_alignment` also from each of
    the 31 other starting points. Packed data is found only where it is
    stored exactly as the packer writes it.

    Raises ValueError when `min_blocks` is below 1 or the dump holds no whole
    block; OverflowError for a game past 2**31 - 1 bytes.
    """
    return [Match(*m) for m in _find(game, dump, min_blocks, any_alignment)]
