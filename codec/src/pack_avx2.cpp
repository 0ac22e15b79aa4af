// AVX2 packer: the word delta and the non-zero mask of a whole block in one
// 32-byte register, then the SSSE3 group shuffles.
#include "pack_driver.h"
#include "x86_sse.h"

namespace zvkpack::detail {
namespace {

inline __m256i block_delta_avx2(const std::uint8_t* in) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    // Bytes moved up by one word across the whole block, zeros in word 0.
    const __m256i low_half_up = _mm256_permute2x128_si256(v, v, 0x08);
    return _mm256_xor_si256(v, _mm256_alignr_epi8(v, low_half_up, 12));
}

inline unsigned nonzero_mask_avx2(__m256i d) {
    return ~static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(d, _mm256_setzero_si256())));
}

} // namespace

std::int32_t pack_measure_avx2(const std::uint8_t* in, std::int32_t in_nbytes) {
    return pack_measure_driven<2>(in, in_nbytes, [](const std::uint8_t* blocks) {
        return __builtin_popcount(nonzero_mask_avx2(block_delta_avx2(blocks))) +
               __builtin_popcount(nonzero_mask_avx2(block_delta_avx2(blocks + 32)));
    });
}

void pack_encode_avx2(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    pack_encode_driven<1, 4>(in, in_nbytes, out, [](const std::uint8_t* block, std::uint8_t* o) {
        const __m256i d = block_delta_avx2(block);
        const unsigned m = nonzero_mask_avx2(d);
        const __m128i lo = _mm256_castsi256_si128(d);
        const __m128i hi = _mm256_extracti128_si256(d, 1);
        o = encode_group_sse(lo, m & 0xFF, 0, o);
        o = encode_group_sse(lo, (m >> 8) & 0xFF, 1, o);
        o = encode_group_sse(hi, (m >> 16) & 0xFF, 0, o);
        return encode_group_sse(hi, m >> 24, 1, o);
    });
}

} // namespace zvkpack::detail
