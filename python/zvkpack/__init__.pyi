"""Pack, unpack, find and insert the "Non-zero-bytes + XOR" data of the
Orvane Z.V.K. games, without files or subprocesses."""

from typing import Final, List, NamedTuple, Optional

from typing_extensions import Buffer

BLOCK_NBYTES: Final[int]
FILL_VALUE: Final[int]

class Match(NamedTuple):
    """A run of consecutive dump blocks found packed in a game file."""

    offset: int
    first_block: int
    blocks: int
    dump_offset: int

def pack(data: Buffer) -> bytes:
    """The packed form of `data`, as `zvkpack FILE` writes it, trailing byte 0x7D included."""

def unpack(data: Buffer, *, blocks: Optional[int] = None, nbytes: Optional[int] = None) -> bytes:
    """Everything in `data` unpacked, or exactly `blocks` blocks, or the first `nbytes` bytes."""

def extent(data: Buffer, blocks: int) -> int:
    """How many bytes of packed `data` its first `blocks` blocks take."""

def find(game: Buffer, dump: Buffer, *, min_blocks: int = 4,
         any_alignment: bool = False) -> List[Match]:
    """Where runs of `min_blocks` or more blocks of `dump` stand packed in `game`, by offset."""

def insert(game: Buffer, offset: int, data: Buffer, *, old_blocks: Optional[int] = None,
           fill: Optional[int] = None, force: bool = False) -> bytes:
    """The new content of `game` with `data` packed and written at `offset`, checked to fit."""
