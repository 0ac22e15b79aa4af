"""Pack, unpack, find and insert the "Non-zero-bytes + XOR" data of the
Orvane Z.V.K. games in memory, as the command-line tools do with files.

The data is cut into 32-byte blocks; inside a block each 4-byte word is
XORed with the one before, and each 8-byte group is stored as a flag byte
followed by its non-zero bytes. The packed stream has no header, length
or end marker, and the format has no check: bytes at a wrong offset unpack
without any error, to data that merely looks wrong. Unpacking everything also decodes whatever
follows the packed data, so the packer's result comes back with one more
block, and a round trip needs the size:

    unpack(pack(x), nbytes=len(x)) == x        (not unpack(pack(x)))

- pack(data): the packed form, trailing byte 0x7D included (`zvk pack`).
- unpack(data, offset=0, *, blocks=None, nbytes=None): everything from
  offset on, exactly `blocks` blocks, or the first `nbytes` bytes
  (`zvk unpack`); unpack_from(...) gives (unpacked, packed_nbytes).
- extent(data, offset=0, *, blocks=None, nbytes=None): how many packed
  bytes those blocks take (`zvk extent`).
- find(game, dump): where the packed blocks of a dump lie in a game file
  (`zvk find`).
- insert(game, offset, data): a new game image with data packed in at
  offset, checked to fit and to unpack again (`zvk insert`);
  insert_into(buffer, offset, data) patches a writable buffer in place;
  plan_insert(game, offset, data) is the dry run.
- build(manifest_path, *, dry_run=False): a game built from a manifest of
  many sets, written whole or not at all, the report as a dict (`zvk build`,
  docs/manifest.md).
- make_patch(old, new, format="bps") and apply_patch(game, patch): BPS and
  IPS patches (`zvk diff`, `zvk patch`).

Data arguments are any bytes-like objects (bytes, bytearray, memoryview,
mmap, array), read in place and never copied; only insert_into writes.
Results are new objects.

Threads: a call runs without the GIL when every data argument is immutable
(bytes, or a read-only mmap, also through memoryviews of them), so threads
working on such data run in parallel. Any other buffer keeps the GIL for
the call, since another thread could change it meanwhile: a bytearray, a
writable mmap or array, and also a read-only memoryview of one
(memoryview(bytearray(...)).toreadonly()).

A job that cannot be done (too few whole blocks, data that does not fit, an
argument out of range) raises zvkpack.Error, a ValueError that carries the
numbers of the failure; a size past the format's 32-bit limits raises
OverflowError; an argument of the wrong type TypeError.
"""

import warnings
from typing import List, NamedTuple, Optional, Tuple, TypedDict

from . import _zvkpack

__version__: str = _zvkpack.VERSION
BLOCK_NBYTES: int = _zvkpack.BLOCK_NBYTES
FILL_VALUE: int = _zvkpack.FILL_VALUE

__all__ = ["BLOCK_NBYTES", "BuildReport", "Error", "FILL_VALUE", "InsertPlan", "Match",
           "OffsetWarning", "PaletteOrderWarning", "SetReport", "apply_patch", "build", "extent",
           "find", "indices_to_tiles", "insert", "insert_into", "make_patch", "pack",
           "plan_insert", "png_to_tiles", "read_palette", "tiles_to_indices", "tiles_to_png",
           "unpack", "unpack_from"]


class Error(ValueError):
    """A job that cannot be done with these inputs.

    str(error) says what is wrong and what to do about it. The numbers it is
    about are attributes, None where they do not apply:

    offset: the offset of the packed data the failure is about.
    whole_blocks: how many whole blocks the packed data there holds.
    new_nbytes: the packed size of the data to insert.
    old_nbytes: the packed size of the old data it would replace.
    x, y: the pixel of a picture the failure is about (png_to_tiles,
        indices_to_tiles).
    """

    def __init__(self, message: str, *, offset: Optional[int] = None,
                 whole_blocks: Optional[int] = None, new_nbytes: Optional[int] = None,
                 old_nbytes: Optional[int] = None, x: Optional[int] = None,
                 y: Optional[int] = None) -> None:
        super().__init__(message)
        self.offset = offset
        self.whole_blocks = whole_blocks
        self.new_nbytes = new_nbytes
        self.old_nbytes = old_nbytes
        self.x = x
        self.y = y


class PaletteOrderWarning(UserWarning):
    """png_to_tiles() read an indexed picture whose palette is in another
    order than the palette given (as image editors leave it when they save):
    each colour its tiles use stands once in the palette given, and was read
    as that colour's index. The tiles are right; the warning says how they
    were read.
    """


class OffsetWarning(UserWarning):
    """insert() or insert_into() wrote at an offset where nothing shows that
    the old data begins: blocks change, and not one block of the new data
    that holds a non-zero byte equals the old block at its place (all-zero
    blocks agree at any offset, one byte off too). The insert is done all the
    same, since redrawing every tile is a real edit; InsertPlan's
    offset_doubtful says the same as data. Make it an error with
    warnings.simplefilter("error", zvkpack.OffsetWarning).
    """


class Match(NamedTuple):
    """A run of consecutive dump blocks found packed in a game file.

    offset: where the packed form of the first block begins in the game.
    first_block: the index of that block in the dump, counted in 32-byte
        blocks from the dump's cutting point (its first byte, unless the
        match was found with any_alignment).
    blocks: how many consecutive dump blocks match.
    dump_offset: where the first block begins in the dump, in bytes.
    short_offset, short_first_block, short_blocks, short_dump_offset: the
        same without the all-zero dump blocks at the match's start and end
        (whose packed form, four zero bytes, reads the same from any zero
        bytes of the game, so the dump's data may begin and end there as
        well); the same values as the four above when it has none.
    """

    offset: int
    first_block: int
    blocks: int
    dump_offset: int
    short_offset: int
    short_first_block: int
    short_blocks: int
    short_dump_offset: int

    @property
    def ambiguous(self) -> bool:
        """Whether all-zero blocks at its ends give it a shorter reading."""
        return self.short_blocks != self.blocks

    def __repr__(self) -> str:
        return (f"Match(offset=0x{self.offset:X}, first_block={self.first_block}, "
                f"blocks={self.blocks}, dump_offset=0x{self.dump_offset:X}, "
                f"short_offset=0x{self.short_offset:X}, "
                f"short_first_block={self.short_first_block}, "
                f"short_blocks={self.short_blocks}, "
                f"short_dump_offset=0x{self.short_dump_offset:X})")


class InsertPlan(NamedTuple):
    """What an insert writes, or would write.

    offset: where the new packed blocks go.
    blocks: how many blocks the new data has, ceil(len(data) / 32).
    old_blocks: how many blocks the old data was measured for.
    new_nbytes: the packed size of the new blocks (without the packer's
        trailing byte, which belongs to no block).
    old_nbytes: the packed size of the old data's old_blocks blocks.
    left_over_nbytes: old_nbytes - new_nbytes where the new data is shorter,
        else 0: old bytes after the new data, kept or set to `fill`.
    fill: the byte the left-over bytes are set to, or None if they stay.
    changed_blocks: how many of the new blocks differ from the old blocks at
        their place (all of them, where the offset is not where the old data
        begins, but for blank blocks, which agree anywhere).
    offset_doubtful: blocks change and not one that stays the same holds a
        non-zero byte, so nothing shows that the old data begins at offset;
        insert() and insert_into() then warn (OffsetWarning).

    Offsets and the fill byte are shown in upper-case hex, as zvk and the
    messages write them.
    """

    offset: int
    blocks: int
    old_blocks: int
    new_nbytes: int
    old_nbytes: int
    left_over_nbytes: int
    fill: Optional[int]
    changed_blocks: int
    offset_doubtful: bool

    def __repr__(self) -> str:
        fill = "None" if self.fill is None else f"0x{self.fill:02X}"
        return (f"InsertPlan(offset=0x{self.offset:X}, blocks={self.blocks}, "
                f"old_blocks={self.old_blocks}, new_nbytes={self.new_nbytes}, "
                f"old_nbytes={self.old_nbytes}, left_over_nbytes={self.left_over_nbytes}, "
                f"fill={fill}, changed_blocks={self.changed_blocks}, "
                f"offset_doubtful={self.offset_doubtful})")


def pack(data):
    """The packed form of `data`: the same bytes as `zvkpack FILE` and
    `zvk pack FILE` write for a file holding `data`: every 32-byte block, the
    last one padded with zero bytes, then the trailing byte 0x7D.

    Unpack it with unpack(packed, nbytes=len(data)) to get `data` back.

    Raises OverflowError when `data` or the result would pass 2**31 - 1 bytes.
    """
    return _zvkpack.pack(data)


def unpack(data, offset=0, *, blocks=None, nbytes=None):
    """Unpack the packed data that starts at `offset` of `data`, as
    `zvk unpack FILE OFFSET` does.

    Without `blocks` or `nbytes`, everything from `offset` to the end of
    `data` is decoded, as `zvkpack FILE OFFSET` does: every byte after a
    complete block starts another block of 32 bytes, so the trailing byte
    and whatever else follows the packed data come out as more blocks.
    `blocks=N` gives exactly N blocks (32 * N bytes), `nbytes=N` the first N
    unpacked bytes; the packed data may go on after them, and only what
    they need is read. unpack(pack(x), nbytes=len(x)) == x.

    The format has no check: packed data read at a wrong offset unpacks
    without an error, to other bytes.

    Raises zvkpack.Error (a ValueError) when the offset is outside `data`,
    a count is negative, both counts are given, or the data holds fewer
    whole blocks than asked for (error.whole_blocks says how many);
    OverflowError when a count or the result would pass 2**31 - 1 bytes.
    """
    return _zvkpack.unpack(data, offset, blocks, nbytes, False)


def unpack_from(data, offset=0, *, blocks=None, nbytes=None):
    """unpack(data, offset, blocks=..., nbytes=...) and the number of packed
    bytes it decoded, in one pass: (unpacked, packed_nbytes).

    offset + packed_nbytes is where the next packed data would begin. For a
    count, packed_nbytes is what extent() gives for it; without one,
    everything to the end of `data` was decoded. Raises as unpack().
    """
    return _zvkpack.unpack(data, offset, blocks, nbytes, True)


def extent(data, offset=0, *, blocks=None, nbytes=None):
    """How many bytes the packed data at `offset` of `data` takes for its
    first `blocks` blocks, or for the blocks that hold its first `nbytes`
    unpacked bytes (ceil(nbytes / 32) blocks), as `zvk extent` prints:
    offset + extent is the offset of the first byte after them.

    Raises zvkpack.Error as unpack() does for the same count, and when no
    count is given; OverflowError past the format's 32-bit limits.
    """
    return _zvkpack.extent(data, offset, blocks, nbytes)


def find(game, dump, *, min_blocks=4, any_alignment=False, best=False):
    """Every place in `game` where `min_blocks` or more consecutive 32-byte
    blocks of `dump` stand in packed form, one right after the other, sorted
    by offset: the matches `zvk find GAME DUMP` prints, in the same order, as
    a list of Match. With `best`, as `zvk find --best` lists them: the
    longest match first (by its short_blocks), then each next-longest one
    that overlaps none listed before it.

    Every block packs on its own, so the packed form of each dump block is
    looked for directly. A match is made as long as it goes, forwards and
    back; matches may overlap, where the same game bytes read as different
    dump blocks. Blocks that pack very short (an all-zero block is four zero
    bytes) may be part of a match, at either end, but never start one. A
    match is returned when its `blocks` is `min_blocks` or more; one that
    holds only one block able to start a match needs `min_blocks` from that
    block on, so zero padding before one lone block never makes a match. The
    dump is cut into blocks from its first byte; with `any_alignment` also
    from each of the 31 other starting points. Packed data is found only
    where it is stored exactly as the packer writes it.

    Raises zvkpack.Error when `min_blocks` is below 1 or the dump holds no
    whole block.
    """
    return [Match(*m) for m in _zvkpack.find(game, dump, min_blocks, any_alignment, best)]


def insert(game, offset, data, *, old_blocks=None, fill=None, force=False):
    """A new game image: `game` with `data` packed and written at `offset`,
    as `zvk insert GAME OFFSET FILE` would leave the file. `game` itself is
    not changed; insert_into() changes a writable buffer in place instead,
    without the copy.

    Only the packed blocks are written, not the packer's trailing byte. The
    old packed data at `offset` is measured for as many blocks as `data` has
    (ceil(len(data) / 32)), or for `old_blocks`; new packed data longer than
    that is refused unless `force=True` (which still never writes past the
    end of `game`). Old bytes the new data does not cover stay as they were,
    or are set to `fill`. The result is checked by unpacking it again.

    Warns with OffsetWarning where nothing shows that the old data begins at
    `offset` (see InsertPlan.offset_doubtful); the insert is done all the same.

    Raises zvkpack.Error when the data does not fit (error.offset,
    error.new_nbytes and error.old_nbytes give where and both sizes), the old
    data there does not hold its blocks whole, `data` is a PNG picture (read
    its tiles with png_to_tiles() first), or an argument is out of range;
    OverflowError for sizes past the format's 32-bit limits.
    """
    _, warning, image = _zvkpack.insert(game, offset, data, old_blocks, fill, force, 0)
    _warn_of_offset(warning)
    return image


def insert_into(buffer, offset, data, *, old_blocks=None, fill=None, force=False):
    """Insert as insert() does, but into `buffer` itself, which must be
    writable (a bytearray, a writable mmap or memoryview): only the bytes
    of the new packed data (and of `fill`) are written, nothing is copied.
    Returns the InsertPlan that was carried out. On any failure `buffer`
    is left unchanged. Warns and raises as insert().
    """
    fields, warning, _ = _zvkpack.insert(buffer, offset, data, old_blocks, fill, force, 1)
    _warn_of_offset(warning)
    return InsertPlan(*fields)


def plan_insert(game, offset, data, *, old_blocks=None, fill=None, force=False):
    """The dry run of insert(): the InsertPlan (old and new packed sizes, the
    left-over bytes) it would carry out, with every check made, and nothing
    written or copied; its offset_doubtful says what insert() would warn of
    (plan_insert itself does not warn). Raises as insert().
    """
    fields, _, _ = _zvkpack.insert(game, offset, data, old_blocks, fill, force, 2)
    return InsertPlan(*fields)


def _warn_of_offset(warning):
    # At the caller of insert() or insert_into(), in the library's words.
    if warning is not None:
        warnings.warn(warning, OffsetWarning, stacklevel=3)


class SetReport(TypedDict):
    """One set of a build: where it was and is, its new and old packed sizes,
    its blocks and how many of them changed, its pointers and how many of
    them changed."""

    name: str
    old_offset: int
    new_offset: int
    moved: bool
    new_nbytes: int
    old_nbytes: int
    blocks: int
    changed_blocks: int
    pointers: int
    pointers_changed: int


class BuildReport(TypedDict):
    """What a build did, or would do (see build()): each set, the places
    emptied and filled, the base's and the result's paths, sizes, CRC32s and
    SHA-1s, whether the result was written, and what was said on the side."""

    sets: List[SetReport]
    emptied: List[Tuple[int, int]]
    fill: int
    base: str
    base_nbytes: int
    base_crc32: int
    base_sha1: str
    output: str
    output_nbytes: int
    output_crc32: int
    output_sha1: str
    written: bool
    notes: List[str]


def build(manifest_path, *, dry_run=False, output=None, bps=None, ips=None):
    """Build a game from the manifest at `manifest_path` as `zvk build` does
    (docs/manifest.md): every set packed and checked, a set that no longer
    fits moved to free space with its pointers rewritten, its old place
    filled. Unless `dry_run`, the result is written to the manifest's output
    (or `output`) whole or not at all, and the patches from the base to it to
    `bps` and `ips` when given.

    Returns the report as a dict: "sets" (a dict for each set: "name",
    "old_offset", "new_offset", "moved", "new_nbytes", "old_nbytes",
    "blocks", "changed_blocks", "pointers", "pointers_changed"), "emptied"
    ((start, end) of each place filled), "fill", "base", "base_nbytes",
    "base_crc32", "base_sha1", "output", "output_nbytes", "output_crc32",
    "output_sha1", "written", and "notes" (what was said on the side).

    Raises zvkpack.Error when the manifest is wrong (its message names the
    line and the key), a set cannot be placed, or a file cannot be read or
    written; nothing is written then.
    """
    return _zvkpack.build(manifest_path, dry_run, output, bps, ips)


def make_patch(old, new, format="bps"):
    """The patch that turns `old` into `new`, as `zvk diff` writes it:
    format "bps" (with the sizes and CRC32s that keep it to `old`) or "ips"
    (refused with zvkpack.Error past 16 MiB or when `new` is shorter).
    """
    return _zvkpack.make_patch(old, new, format)


def apply_patch(game, patch):
    """`game` with the BPS or IPS `patch` applied, as `zvk patch` does: a
    BPS patch refuses a game of another size or CRC32, a result whose CRC32
    is not the one it names and a damaged or cut patch (zvkpack.Error).
    """
    return _zvkpack.apply_patch(game, patch)


# ---- pictures ------------------------------------------------------------------
#
# A 32-byte block is an 8x8 tile, 4 bytes a row, two pixels a byte; with
# nibbles="high" (the usual order) a byte's high nibble is the left pixel.
# The tiles stand `columns` to a row: a sheet of T tiles is 8 * min(T,
# columns) pixels wide and 8 * ceil(T / columns) high. A palette is a list of
# (r, g, b) tuples, 0 to 255, of which the first 16 count.

def tiles_to_png(tiles, palette=None, *, columns=16, nibbles="high", arrange="8x8", order="row",
                 offset=None):
    """An indexed PNG of the tiles, 4 bits a pixel, painted with the first 16
    colours of `palette` (16 greys, index k as 17k, without one), with the
    layout in a tEXt chunk "zvkpack" ("blocks=64;columns=16;nibbles=high"), as
    `zvk unpack ... -o tiles.png` and the page write it. A last tile cut short
    reads as if zero bytes followed. `arrange="16x16"` draws the tiles in
    sprites of 16 x 16 pixels (any width and height that are multiples of 8
    up to 1024; "8x8" is a tile each), `order="column"` their tiles top to
    bottom first; `columns` still counts tiles and must be a multiple of the
    sprite's width in tiles. The chunk records the arrangement
    ("...;arrange=16x16;order=column"), as zvk's `--arrange` and `--order`
    do. `offset`, where the tiles were unpacked from in a game, is recorded
    too ("offset=0x100;blocks=64;..."), as zvk records it: zvk insert then
    warns when the sheet goes back to another offset.

    Raises zvkpack.Error for no tiles, a palette of fewer than 16 colours,
    columns below 1 or not whole sprites, nibbles other than "high" or
    "low", a bad arrange or order, or a negative offset.
    """
    return _zvkpack.tiles_to_png(tiles, palette, columns, nibbles, arrange, order, offset)


def png_to_tiles(png, palette=None, *, by_index=False, columns=None, nibbles=None, tiles=None,
                 arrange=None, order=None):
    """The tiles of a PNG sheet, by the rules zvk and the page read it with.

    The layout is what is given, else the picture's zvkpack text chunk, else
    16 columns, high nibble first, 8 x 8 tiles (arrange="8x8", order="row",
    as tiles_to_png takes them) and every cell a tile; the picture must
    be the sheet of those tiles at its size; padding cells of a last sprite
    are not read. An indexed picture whose
    palette equals `palette` at every index its tiles use is read by index;
    else, where each colour it uses stands once in `palette`, by colour
    (with a PaletteOrderWarning); else it is refused at its first pixel,
    unless `by_index=True`. Without a palette, `palette` is the 16 greys
    that tiles_to_png paints with. Other pictures (RGB, grey, 8 or 16 bits)
    are read by colour against `palette`. Interlaced
    pictures are read; damaged, cut or trailed ones refused.

    Raises zvkpack.Error with the message zvk gives (error.x and error.y name
    the pixel where one is at fault); OverflowError for a picture of more
    than 2**26 pixels.
    """
    data, note = _zvkpack.png_to_tiles(png, palette, by_index, columns, nibbles, tiles, arrange,
                                       order)
    if note is not None:
        warnings.warn(note, PaletteOrderWarning, stacklevel=2)
    return data


def read_palette(data, format=None):
    """The colours of a palette file's bytes as a list of (r, g, b): GIMP
    .gpl, JASC-PAL or #RRGGBB lines (told by the first line), else 16-bit
    colour-memory words (0000BBB0GGG0RRR0, big-endian). format="rgb" reads
    raw RGB triples instead (48 bytes can be either); "hex", "gpl", "jasc"
    and "words" name the others. Raises zvkpack.Error naming the bad line.
    """
    return [tuple(c) for c in _zvkpack.read_palette(data, format)]


def tiles_to_indices(tiles, *, columns=16, nibbles="high", arrange="8x8", order="row"):
    """(width, height, indices): the sheet of the tiles as one palette index
    (0 to 15) a byte, row by row, for numpy and Pillow
    (Image.frombytes("P", (width, height), indices)), in the arrangement of
    tiles_to_png. Cells after the last tile (padding) are 0.
    """
    return _zvkpack.tiles_to_indices(tiles, columns, nibbles, arrange, order)


def indices_to_tiles(indices, width, *, tiles=None, nibbles="high", arrange="8x8", order="row"):
    """The tiles of a sheet of indices (one a byte, row by row, `width`
    pixels a row, width / 8 tiles a row): the inverse of tiles_to_indices.
    `tiles` counts the tiles to take (every cell without it); the sheet must
    be theirs at its size, in the arrangement given (padding cells are not
    read). Raises zvkpack.Error at an index of 16 or more (error.x, error.y)
    or a size that is no sheet of tiles.
    """
    return _zvkpack.indices_to_tiles(indices, width, tiles, nibbles, arrange, order)
