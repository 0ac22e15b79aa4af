// Internal interface of the packer's variants.
#ifndef ZVKPACK_PACK_KERNELS_H
#define ZVKPACK_PACK_KERNELS_H

#include <cstdint>

namespace zvkpack::detail {

constexpr std::int32_t pack_measure_too_large = -1;

// Internal linkage: this header is compiled into units built for different
// instruction sets, and the linker must never pick a copy built for a newer
// CPU than the one running.
namespace {
// Number of blocks the packer visits: every block, the partial final one too.
constexpr std::int64_t pack_block_count(std::int32_t in_nbytes) {
    return in_nbytes <= 0 ? 0 : (std::int64_t{in_nbytes} + 31) / 32;
}
} // namespace

// Output size from the number of visited blocks and non-zero delta bytes.
std::int32_t pack_size_from_counts(std::int64_t blocks, std::int64_t nonzero_bytes);

// Non-zero delta bytes of blocks [first_block, end), the final one too,
// counted exactly and without reading past in_nbytes.
std::int64_t pack_count_nonzero_from(const std::uint8_t* in, std::int32_t in_nbytes,
                                     std::int64_t first_block);

// Encodes blocks [first_block, end) starting at out (the flag position of the
// block's first group), writing exactly the packed bytes and nothing at the
// trailing position. Returns the trailing position.
std::uint8_t* pack_encode_exact_from(const std::uint8_t* in, std::int32_t in_nbytes,
                                     std::int64_t first_block, std::uint8_t* out);

std::int32_t pack_measure_portable(const std::uint8_t* in, std::int32_t in_nbytes);
void pack_encode_portable(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out);

#if defined(ZVKPACK_X86_VARIANTS)
// codec/src/x86/
std::int32_t pack_measure_ssse3(const std::uint8_t* in, std::int32_t in_nbytes);
void pack_encode_ssse3(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out);
std::int32_t pack_measure_avx512(const std::uint8_t* in, std::int32_t in_nbytes);
void pack_encode_avx512(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out);
#endif

#if defined(ZVKPACK_WASM_SIMD_VARIANTS)
// codec/src/wasm/
std::int32_t pack_measure_simd128(const std::uint8_t* in, std::int32_t in_nbytes);
void pack_encode_simd128(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out);
#endif

} // namespace zvkpack::detail

#endif
