// SSSE3 packer: the word delta in two 16-byte registers, and one shuffle per
// group gathers its non-zero bytes.
#include "pack_driver.h"
#include "x86/sse_coders.h"

namespace zvkpack::detail {

std::int32_t pack_measure_ssse3(const std::uint8_t* in, std::int32_t in_nbytes) {
    return pack_measure_driven<1>(in, in_nbytes, [](const std::uint8_t* block) {
        sse_ops::vec lo, hi;
        block_delta<sse_ops>(block, lo, hi);
        return __builtin_popcount(sse_ops::nonzero_mask(lo) | sse_ops::nonzero_mask(hi) << 16);
    });
}

void pack_encode_ssse3(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    pack_encode_driven<1, 4>(in, in_nbytes, out, [](const std::uint8_t* block, std::uint8_t* o) {
        sse_ops::vec lo, hi;
        block_delta<sse_ops>(block, lo, hi);
        return encode_halves<sse_ops>(lo, hi, o);
    });
}

} // namespace zvkpack::detail
