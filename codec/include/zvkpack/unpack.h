// Unpacker: the packed stream back to unpacked bytes.
//
// The stream carries no length, so the unpacker decodes all the input it is
// given: every byte after a complete packed block starts another block. Each
// block takes at least one input byte and always yields 32 output bytes. When
// the input runs out inside a block, the positions not yet reached keep the
// bytes of the previous block's output (zero for the first block), and the
// word chain still runs over all 32 bytes. A group is reached position by
// position: its trailing zero positions are filled in only when at least one
// more input byte follows the group.
//
// No function here allocates, prints, touches files, keeps state between
// calls or changes its input. Every byte sequence is valid input.
#ifndef ZVKPACK_UNPACK_H
#define ZVKPACK_UNPACK_H

#include <cstdint>

namespace zvkpack {

// Returns the exact number of bytes unpack_decode() writes for the same input:
// 32 for every block the input starts, so a multiple of 32, between
// 32 * ceil(in_nbytes / 36) and 32 * ceil(in_nbytes / 4). Returns 0 for
// in_nbytes <= 0, and -1 when the size would exceed INT32_MAX (possible only
// for in_nbytes above 268,435,452). Reads in[0 .. in_nbytes-1] and nothing
// else; writes nothing.
std::int32_t unpack_measure(const std::uint8_t* in, std::int32_t in_nbytes);

// Unpacks in[0 .. in_nbytes-1] into out, which must hold at least
// unpack_measure(in, in_nbytes) bytes (that value must not be -1).
// Writes every byte of out[0 .. n-1] for n = unpack_measure(in, in_nbytes),
// whatever out held before; never writes at or beyond out[n]; never reads out.
// For in_nbytes <= 0 it reads and writes nothing.
void unpack_decode(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out);

// Returns how many input bytes the first `blocks` blocks of the stream take,
// walking the input exactly as unpack_measure() does. Stops early, returning
// in_nbytes, when the input runs out first (the last block counted may then be
// cut short). Returns 0 when blocks <= 0 or in_nbytes <= 0.
//
// With it a caller that knows how many 32-byte blocks to expect finds where the
// packed data of those blocks ends. Reads only in[0 .. result-1].
std::int32_t unpack_extent(const std::uint8_t* in, std::int32_t in_nbytes, std::int32_t blocks);

} // namespace zvkpack

#endif
