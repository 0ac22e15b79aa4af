"""Pack, unpack, find and insert the "Non-zero-bytes + XOR" data of the
Orvane Z.V.K. games in memory."""

# _typeshed exists only for type checkers: Debian's mypy (1.0) has no
# typing_extensions.Buffer, and there bytes-like arguments are these unions;
# newer checkers define them through the buffer protocol. A str is neither.
from _typeshed import ReadableBuffer, WriteableBuffer
from typing import Final, List, NamedTuple, Optional, Sequence, Tuple, TypedDict

__version__: Final[str]
BLOCK_NBYTES: Final[int]
FILL_VALUE: Final[int]

class Error(ValueError):
    """A job that cannot be done; the numbers it is about, or None."""

    offset: Optional[int]
    whole_blocks: Optional[int]
    new_nbytes: Optional[int]
    old_nbytes: Optional[int]
    x: Optional[int]
    y: Optional[int]
    def __init__(self, message: str, *, offset: Optional[int] = None,
                 whole_blocks: Optional[int] = None, new_nbytes: Optional[int] = None,
                 old_nbytes: Optional[int] = None, x: Optional[int] = None,
                 y: Optional[int] = None) -> None: ...

class PaletteOrderWarning(UserWarning):
    """An indexed picture read by colour: its palette is in another order."""

class OffsetWarning(UserWarning):
    """An insert at an offset where nothing shows that the old data begins."""

class Match(NamedTuple):
    """A run of consecutive dump blocks found packed in a game file."""

    offset: int
    first_block: int
    blocks: int
    dump_offset: int
    short_offset: int
    short_first_block: int
    short_blocks: int
    short_dump_offset: int
    @property
    def ambiguous(self) -> bool: ...

class InsertPlan(NamedTuple):
    """What an insert writes, or would write."""

    offset: int
    blocks: int
    old_blocks: int
    new_nbytes: int
    old_nbytes: int
    left_over_nbytes: int
    fill: Optional[int]
    changed_blocks: int
    offset_doubtful: bool

def pack(data: ReadableBuffer) -> bytes:
    """The packed form of `data`, trailing byte 0x7D included."""

def unpack(data: ReadableBuffer, offset: int = 0, *, blocks: Optional[int] = None,
           nbytes: Optional[int] = None) -> bytes:
    """Everything from `offset` unpacked, or exactly `blocks` blocks, or the first `nbytes` bytes."""

def unpack_from(data: ReadableBuffer, offset: int = 0, *, blocks: Optional[int] = None,
                nbytes: Optional[int] = None) -> Tuple[bytes, int]:
    """unpack() and the number of packed bytes it decoded."""

def extent(data: ReadableBuffer, offset: int = 0, *, blocks: Optional[int] = None,
           nbytes: Optional[int] = None) -> int:
    """How many packed bytes from `offset` the first blocks take."""

def find(game: ReadableBuffer, dump: ReadableBuffer, *, min_blocks: int = 4,
         any_alignment: bool = False, best: bool = False) -> List[Match]:
    """Where runs of `min_blocks` or more blocks of `dump` stand packed in `game`, by offset."""

def insert(game: ReadableBuffer, offset: int, data: ReadableBuffer, *,
           old_blocks: Optional[int] = None, fill: Optional[int] = None,
           force: bool = False) -> bytes:
    """A new image of `game` with `data` packed and written at `offset`, checked to fit."""

def insert_into(buffer: WriteableBuffer, offset: int, data: ReadableBuffer, *,
                old_blocks: Optional[int] = None, fill: Optional[int] = None,
                force: bool = False) -> InsertPlan:
    """Insert into the writable `buffer` in place; the plan carried out."""

def plan_insert(game: ReadableBuffer, offset: int, data: ReadableBuffer, *,
                old_blocks: Optional[int] = None, fill: Optional[int] = None,
                force: bool = False) -> InsertPlan:
    """The dry run of insert(): what it would write, nothing written."""

class SetReport(TypedDict):
    """One set of a build."""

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
    """What a build did, or would do."""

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

def build(manifest_path: str, *, dry_run: bool = False, output: Optional[str] = None,
          bps: Optional[str] = None, ips: Optional[str] = None) -> BuildReport:
    """A game built from a manifest, written whole or not at all; the report."""

def make_patch(old: ReadableBuffer, new: ReadableBuffer, format: str = "bps") -> bytes:
    """The BPS or IPS patch that turns `old` into `new`."""

def apply_patch(game: ReadableBuffer, patch: ReadableBuffer) -> bytes:
    """`game` with the BPS or IPS `patch` applied, its checks made."""

Colour = Tuple[int, int, int]

def tiles_to_png(tiles: ReadableBuffer, palette: Optional[Sequence[Colour]] = None, *,
                 columns: int = 16, nibbles: str = "high", arrange: str = "8x8",
                 order: str = "row", offset: Optional[int] = None) -> bytes:
    """An indexed 4-bit PNG of the tiles with the zvkpack layout chunk."""

def png_to_tiles(png: ReadableBuffer, palette: Optional[Sequence[Colour]] = None, *,
                 by_index: bool = False, columns: Optional[int] = None,
                 nibbles: Optional[str] = None, tiles: Optional[int] = None,
                 arrange: Optional[str] = None, order: Optional[str] = None) -> bytes:
    """The tiles of a PNG sheet, by the rules zvk and the page use."""

def read_palette(data: ReadableBuffer, format: Optional[str] = None) -> List[Colour]:
    """The colours of a palette file: .gpl, JASC-PAL, #RRGGBB lines, colour words or raw RGB."""

def tiles_to_indices(tiles: ReadableBuffer, *, columns: int = 16, nibbles: str = "high",
                     arrange: str = "8x8", order: str = "row") -> Tuple[int, int, bytes]:
    """(width, height, one palette index a byte) of the tiles' sheet."""

def indices_to_tiles(indices: ReadableBuffer, width: int, *, tiles: Optional[int] = None,
                     nibbles: str = "high", arrange: str = "8x8",
                     order: str = "row") -> bytes:
    """The tiles of a sheet of indices: the inverse of tiles_to_indices."""
