// WebAssembly SIMD packer: the word delta in two 16-byte vectors, and one
// swizzle per group gathers its non-zero bytes.
#include "pack_driver.h"
#include "wasm/simd128_coders.h"

namespace zvkpack::detail {

std::int32_t pack_measure_simd128(const std::uint8_t* in, std::int32_t in_nbytes) {
    return pack_measure_driven<1>(in, in_nbytes, [](const std::uint8_t* block) {
        v128_t lo, hi;
        block_delta_simd128(block, lo, hi);
        return __builtin_popcount(nonzero_mask_simd128(lo) | nonzero_mask_simd128(hi) << 16);
    });
}

void pack_encode_simd128(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    pack_encode_driven<1, 4>(in, in_nbytes, out, [](const std::uint8_t* block, std::uint8_t* o) {
        v128_t lo, hi;
        block_delta_simd128(block, lo, hi);
        return encode_halves_simd128(lo, hi, o);
    });
}

} // namespace zvkpack::detail
