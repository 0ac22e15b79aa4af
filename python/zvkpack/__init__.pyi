from typing import Final, Optional

from typing_extensions import Buffer

BLOCK_NBYTES: Final[int]
FILL_VALUE: Final[int]

def pack(data: Buffer) -> bytes: ...
def unpack(data: Buffer, *, blocks: Optional[int] = None, nbytes: Optional[int] = None) -> bytes: ...
def extent(data: Buffer, blocks: int) -> int: ...
