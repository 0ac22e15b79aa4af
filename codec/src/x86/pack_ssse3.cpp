// SSSE3 packer: the word delta in two 16-byte registers, and one shuffle per
// group gathers its non-zero bytes.
#include "pack_driver.h"
#include "x86/sse_coders.h"

namespace zvkpack::detail {

std::int32_t pack_measure_ssse3(const std::uint8_t* in, std::int32_t in_nbytes) {
    return pack_measure_driven<1>(in, in_nbytes, [](const std::uint8_t* block) {
        __m128i lo, hi;
        block_delta_sse(block, lo, hi);
        return __builtin_popcount(nonzero_mask_sse(lo) | nonzero_mask_sse(hi) << 16);
    });
}

void pack_encode_ssse3(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    pack_encode_driven<1, 4>(in, in_nbytes, out, [](const std::uint8_t* block, std::uint8_t* o) {
        __m128i lo, hi;
        block_delta_sse(block, lo, hi);
        return encode_halves_sse(lo, hi, o);
    });
}

} // namespace zvkpack::detail
