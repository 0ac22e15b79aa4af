// AVX2 unpacker: the SSSE3 coders, in the VEX encoding, for every block but
// the dense ones of the one walk over small inputs, whose eight words'
// running XOR takes one 256-bit register. The streams of both passes keep
// the 128-bit dense decoder, which measured a little faster there.
#include "unpack_kernels.h"
#include "unpack_lanes.h"
#include "x86/sse_coders.h"

namespace zvkpack::detail {

namespace {

// decode_dense_block() of vector_coders.h, with the block in one register:
// the running XOR within each half, then the first half's last word into
// every word of the second half.
const std::uint8_t* decode_dense_block_avx2(const std::uint8_t* p, std::uint8_t* out) {
    if ((p[0] & p[9] & p[18] & p[27]) != 0xFF) return decode_block_out_of_line<sse_ops>(p, out);
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(sse_ops::load_8_8(p + 1, p + 10)),
                                        sse_ops::load_8_8(p + 19, p + 28), 1);
    v = _mm256_xor_si256(v, _mm256_slli_si256(v, 4));
    v = _mm256_xor_si256(v, _mm256_slli_si256(v, 8));
    const __m256i last_words = _mm256_shuffle_epi32(v, 0xFF);
    // The low half's into the high half, zeros into the low half.
    v = _mm256_xor_si256(v, _mm256_permute2x128_si256(last_words, last_words, 0x08));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    return p + packed_block_max_nbytes;
}

constexpr auto dense_block_decoder_avx2 = [](const std::uint8_t* p, std::uint8_t* out) {
    return decode_dense_block_avx2(p, out);
};

} // namespace

std::int32_t unpack_measure_avx2(const std::uint8_t* in, std::int32_t in_nbytes,
                                 unpack_plan* plan) {
    return measure_on_lanes(in, in_nbytes, *plan, data_nbytes_by_popcount);
}

void unpack_decode_avx2(const std::uint8_t* in, std::int32_t in_nbytes, const unpack_plan* plan,
                        std::uint8_t* out) {
    decode_on_lanes(in, in_nbytes, *plan, out, any_block_decoder<sse_ops>,
                    dense_block_decoder<sse_ops>);
}

std::int32_t unpack_measure_decode_avx2(const std::uint8_t* in, std::int32_t in_nbytes,
                                        unpack_plan* plan, std::uint8_t* out) {
    return measure_decode_on_lanes(in, in_nbytes, *plan, out, data_nbytes_by_popcount,
                                   any_block_decoder<sse_ops>, dense_block_decoder<sse_ops>,
                                   dense_block_decoder_avx2);
}

} // namespace zvkpack::detail
