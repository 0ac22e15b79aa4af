"""Pack and unpack the "Non-zero-bytes + XOR" format of the Orvane Z.V.K. games.

The functions work on bytes-like objects (bytes, bytearray, memoryview, mmap,
anything with the buffer protocol) and return new bytes; no files are
involved. Inputs are read in place, never copied or changed, and the codec
runs without the GIL on read-only inputs (bytes, a read-only memoryview or
mmap), so threads working on different data run in parallel. A writable
input keeps the GIL for the length of the call, so that nothing changes it
while it is read.

- pack(data): the packed form, as `zvkpack FILE` writes it.
- unpack(data, blocks=None, nbytes=None): everything, exactly N blocks, or
  the first N unpacked bytes, as `zvk unpack`.
- extent(data, blocks): how many packed bytes the first blocks take.

Bad arguments and data that cannot give what is asked raise ValueError with
the same message as `zvk`; sizes past the format's 32-bit limits raise
OverflowError.
"""

from ._zvkpack import BLOCK_NBYTES, FILL_VALUE, extent, pack, unpack

__all__ = ["BLOCK_NBYTES", "FILL_VALUE", "extent", "pack", "unpack"]
