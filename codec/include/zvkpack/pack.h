// Packer: unpacked bytes to the packed stream.
//
// Packing rule: the input is cut into blocks of 32 bytes and every block is
// packed, the final one too. A final block shorter than 32 bytes is packed as
// if it were followed by zero bytes; those bytes are never read. The packed
// blocks are followed by one trailing byte that the encoder never writes, so it
// keeps whatever the caller preset (fill_value, 0x7D, by convention). The
// trailing byte lets an unpacker complete the last packed group; an unpacker
// then also reads it as the start of one more block.
//
// Unpacking the output of these functions gives back the input, then zero
// bytes up to the next multiple of 32, then one extra 32-byte block.
//
// Neither function allocates, prints, touches files, keeps state between calls
// or changes its input. Both are safe to call from several threads at once.
#ifndef ZVKPACK_PACK_H
#define ZVKPACK_PACK_H

#include <cstdint>

namespace zvkpack {

// Returns the exact number of bytes pack_encode() lays out for the same input,
// trailing byte included: 1 + the packed size of ceil(in_nbytes / 32) blocks.
// Returns 1 for in_nbytes <= 0 (nothing is read then), and -1 when that size
// would exceed INT32_MAX (possible only for in_nbytes above about 1.9e9).
// Reads in[0 .. in_nbytes-1] and nothing else; writes nothing.
std::int32_t pack_measure(const std::uint8_t* in, std::int32_t in_nbytes);

// Packs in[0 .. in_nbytes-1] into out, which must hold at least
// pack_measure(in, in_nbytes) bytes (that value must not be -1).
// Writes out[0 .. n-2] for n = pack_measure(in, in_nbytes); never writes
// out[n-1] (the trailing byte) nor anything at or beyond out[n]; never reads
// out. For in_nbytes <= 0 it writes nothing.
void pack_encode(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out);

// The name of the implementation the two functions above use in this process
// ("portable", "ssse3", "avx512" or, in WebAssembly, "simd128"), chosen once
// for this CPU, as a report or a check of a build may want to show it.
const char* pack_variant_name();

} // namespace zvkpack

#endif
