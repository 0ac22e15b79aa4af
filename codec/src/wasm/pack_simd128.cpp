// WebAssembly SIMD packer: the word delta in two 16-byte vectors, and one
// swizzle per group gathers its non-zero bytes.
#include "pack_driver.h"
#include "wasm/simd128_coders.h"

namespace zvkpack::detail {

std::int32_t pack_measure_simd128(const std::uint8_t* in, std::int32_t in_nbytes) {
    return pack_measure_driven<1>(in, in_nbytes, [](const std::uint8_t* block) {
        simd128_ops::vec lo, hi;
        block_delta<simd128_ops>(block, lo, hi);
        return __builtin_popcount(simd128_ops::nonzero_mask(lo) | simd128_ops::nonzero_mask(hi)
                                                                      << 16);
    });
}

void pack_encode_simd128(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    pack_encode_driven<1, 4>(in, in_nbytes, out, [](const std::uint8_t* block, std::uint8_t* o) {
        simd128_ops::vec lo, hi;
        block_delta<simd128_ops>(block, lo, hi);
        return encode_halves<simd128_ops>(lo, hi, o);
    });
}

} // namespace zvkpack::detail
