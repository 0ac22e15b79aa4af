// AVX-512 packer (needs VBMI2): two blocks a step. The word delta and the
// flag bytes are formed for 64 bytes at once; each block is then laid out as
// [flag, 8 delta bytes] x 4 and one compress keeps its flags and non-zero
// bytes, which is exactly its packed block.
#include "pack_driver.h"

#include <immintrin.h>

namespace zvkpack::detail {
namespace {

struct avx512_pack_tables {
    alignas(64) std::uint8_t word_up[64];   // byte n takes byte n - 4 of its block
    alignas(64) std::uint8_t flag_bit[64];  // 80 40 20 ... 01 in every group
    alignas(64) std::uint8_t layout[2][64]; // block b as [flag, 8 bytes] x 4
    constexpr avx512_pack_tables() : word_up(), flag_bit(), layout() {
        for (int n = 0; n < 64; ++n) {
            word_up[n] = static_cast<std::uint8_t>(n % 32 >= 4 ? n - 4 : 0);
            flag_bit[n] = static_cast<std::uint8_t>(0x80 >> (n % 8));
        }
        for (int b = 0; b < 2; ++b) {
            for (int t = 0; t < 64; ++t) {
                const int g = t / 9;
                const int r = t % 9;
                if (t >= 36)
                    layout[b][t] = 0;
                else if (r == 0)
                    layout[b][t] = static_cast<std::uint8_t>(64 + 8 * (4 * b + g)); // the flag
                else
                    layout[b][t] = static_cast<std::uint8_t>(32 * b + 8 * g + r - 1);
            }
        }
    }
};
constexpr avx512_pack_tables tables{};

constexpr __mmask64 not_word_0 = 0xFFFFFFF0FFFFFFF0ull;
constexpr __mmask64 packed_block_positions = (1ull << 36) - 1;

inline __m512i load_64(const std::uint8_t* p) {
    return _mm512_loadu_si512(p);
}

inline __m512i two_block_delta(const std::uint8_t* in) {
    const __m512i v = load_64(in);
    return _mm512_xor_si512(v,
                            _mm512_maskz_permutexvar_epi8(not_word_0, load_64(tables.word_up), v));
}

// Places of the flags, and of the delta bytes, in the [flag, 8 bytes] x 4 layout.
constexpr std::uint64_t flag_places = 1ull | 1ull << 9 | 1ull << 18 | 1ull << 27;
constexpr std::uint64_t byte_places = packed_block_positions & ~flag_places;

// The bit deposit instruction is fast on every CPU with AVX-512 (it is slow
// only on AMD processors before Zen 3, none of which have AVX-512).
inline std::uint8_t* encode_one(__m512i delta, __m512i flags, std::uint32_t nonzero, int b,
                                std::uint8_t* out) {
    const __m512i laid_out = _mm512_permutex2var_epi8(delta, load_64(tables.layout[b]), flags);
    const __mmask64 keep = _pdep_u64(nonzero, byte_places) | flag_places;
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, laid_out));
    return out + __builtin_popcountll(keep);
}

} // namespace

std::int32_t pack_measure_avx512(const std::uint8_t* in, std::int32_t in_nbytes) {
    return pack_measure_driven<2>(in, in_nbytes, [](const std::uint8_t* blocks) {
        const __m512i d = two_block_delta(blocks);
        return __builtin_popcountll(_mm512_test_epi8_mask(d, d));
    });
}

void pack_encode_avx512(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    // A 64-byte store may reach 60 bytes past a packed block: 16 blocks of
    // at least 4 bytes each cover that.
    pack_encode_driven<2, 16>(in, in_nbytes, out, [](const std::uint8_t* blocks, std::uint8_t* o) {
        const __m512i d = two_block_delta(blocks);
        const __mmask64 nonzero = _mm512_test_epi8_mask(d, d);
        const __m512i flags = _mm512_sad_epu8(
            _mm512_maskz_mov_epi8(nonzero, load_64(tables.flag_bit)), _mm512_setzero_si512());
        o = encode_one(d, flags, static_cast<std::uint32_t>(nonzero), 0, o);
        return encode_one(d, flags, static_cast<std::uint32_t>(nonzero >> 32), 1, o);
    });
}

} // namespace zvkpack::detail
