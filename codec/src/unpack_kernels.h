// Internal interface of the unpacker's variants.
#ifndef ZVKPACK_UNPACK_KERNELS_H
#define ZVKPACK_UNPACK_KERNELS_H

#include "zvkpack/unpack.h"

#include <cstdint>

namespace zvkpack::detail {

constexpr std::int32_t unpack_measure_too_large = -1;

// A block that starts with at least this many input bytes left is reached at
// every position, so it needs none of the end-of-input tests.
constexpr std::int32_t unpack_whole_block_nbytes = 36;

struct unpack_walk_end {
    std::int64_t blocks; // blocks started
    std::int32_t in_pos; // read position after them
};

// Walks at most max_blocks blocks from in_pos, with the end-of-input rules.
unpack_walk_end unpack_walk(const std::uint8_t* in, std::int32_t in_nbytes, std::int32_t in_pos,
                            std::int64_t max_blocks);

std::int32_t unpack_size_from_blocks(std::int64_t blocks);

// The block buffer: the previous block's output, as four groups in memory order.
struct unpack_block_buffer {
    std::uint64_t group[4];
};

// Decodes every block from in_pos to the end of the input, with the
// end-of-input rules, starting from the block buffer `buf`.
void unpack_decode_exact_from(const std::uint8_t* in, std::int32_t in_nbytes, std::int32_t in_pos,
                              unpack_block_buffer buf, std::uint8_t* out);

// Each variant's unpack_measure_planned(), unpack_decode_planned() and
// unpack_measure_decode() for in_nbytes > 0.
std::int32_t unpack_measure_portable(const std::uint8_t* in, std::int32_t in_nbytes,
                                     unpack_plan* plan);
void unpack_decode_portable(const std::uint8_t* in, std::int32_t in_nbytes, const unpack_plan* plan,
                            std::uint8_t* out);
std::int32_t unpack_measure_decode_portable(const std::uint8_t* in, std::int32_t in_nbytes,
                                            unpack_plan* plan, std::uint8_t* out);

#if defined(ZVKPACK_X86_VARIANTS)
// codec/src/x86/
std::int32_t unpack_measure_ssse3(const std::uint8_t* in, std::int32_t in_nbytes,
                                  unpack_plan* plan);
void unpack_decode_ssse3(const std::uint8_t* in, std::int32_t in_nbytes, const unpack_plan* plan,
                         std::uint8_t* out);
std::int32_t unpack_measure_decode_ssse3(const std::uint8_t* in, std::int32_t in_nbytes,
                                         unpack_plan* plan, std::uint8_t* out);
std::int32_t unpack_measure_avx2(const std::uint8_t* in, std::int32_t in_nbytes, unpack_plan* plan);
void unpack_decode_avx2(const std::uint8_t* in, std::int32_t in_nbytes, const unpack_plan* plan,
                        std::uint8_t* out);
std::int32_t unpack_measure_decode_avx2(const std::uint8_t* in, std::int32_t in_nbytes,
                                        unpack_plan* plan, std::uint8_t* out);
#endif

#if defined(ZVKPACK_WASM_SIMD_VARIANTS)
// codec/src/wasm/
std::int32_t unpack_measure_simd128(const std::uint8_t* in, std::int32_t in_nbytes,
                                    unpack_plan* plan);
void unpack_decode_simd128(const std::uint8_t* in, std::int32_t in_nbytes, const unpack_plan* plan,
                           std::uint8_t* out);
std::int32_t unpack_measure_decode_simd128(const std::uint8_t* in, std::int32_t in_nbytes,
                                           unpack_plan* plan, std::uint8_t* out);
#endif

} // namespace zvkpack::detail

#endif
