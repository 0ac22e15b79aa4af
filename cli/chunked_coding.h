// Packing and unpacking a whole region a chunk at a time, into one reused
// buffer, for the tools that write their output to a file or a stream: packed
// blocks are independent, and unpacking can stop after any whole block, so
// memory does not grow with the data.
#ifndef ZVKPACK_CLI_CHUNKED_CODING_H
#define ZVKPACK_CLI_CHUNKED_CODING_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zvkpack::cli {

// Takes the next piece of output; false stops the work (a failed write).
using chunk_sink = std::function<bool(const std::uint8_t* bytes, std::size_t nbytes)>;

// Blocks made per chunk: 2 MiB of unpacked data.
inline constexpr std::int32_t chunk_blocks = std::int32_t{1} << 16;

// The buffer the functions below need, for packing or for unpacking.
std::size_t chunk_buffer_nbytes(bool pack);

// True when packing (or unpacking everything of) in_nbytes bytes cannot give
// more than INT32_MAX bytes, whatever they hold; otherwise only measuring
// them tells.
bool packed_size_always_fits(std::int64_t in_nbytes);
bool unpacked_size_always_fits(std::int64_t in_nbytes);

// The same bytes as pack_measure/pack_encode of the whole input with its
// trailing byte, a chunk at a time. Gives the bytes made, or -1 when the sink
// stopped. The packed size must fit INT32_MAX.
std::int64_t pack_in_chunks(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* buffer,
                            const chunk_sink& sink);

// The same bytes as unpack_decode of the whole input, a chunk at a time,
// whatever their size. Gives the bytes made, or -1 when the sink stopped.
std::int64_t unpack_in_chunks(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* buffer,
                              const chunk_sink& sink);

// The first out_nbytes bytes of exactly `blocks` whole blocks (out_nbytes at
// most 32 * blocks), as unpack_decode_blocks gives them, a chunk at a time.
// The input must hold that many whole blocks. Gives out_nbytes, or -1 when
// the sink stopped.
std::int64_t unpack_blocks_in_chunks(const std::uint8_t* in, std::int32_t in_nbytes,
                                     std::int32_t blocks, std::int64_t out_nbytes,
                                     std::uint8_t* buffer, const chunk_sink& sink);

} // namespace zvkpack::cli

#endif
