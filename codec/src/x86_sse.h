// Block coders built on SSSE3 shuffles. Included by each x86-64 path's
// translation unit, which compiles them for its own instruction set; the
// anonymous namespace keeps every copy private to that unit.
#ifndef ZVKPACK_X86_SSE_H
#define ZVKPACK_X86_SSE_H

#include "x86_tables.h"
#include "zvkpack/format.h"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace zvkpack::detail {
namespace {

// Bytes of the packed group with this flag, as a pointer step: zero-extended
// and without a separate +1, so the step is one add.
inline std::size_t group_step(unsigned flag) {
    return std::size_t{1} + static_cast<unsigned>(__builtin_popcount(flag));
}

inline __m128i load_8(const std::uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Word delta of a block given as two 16-byte halves.
inline void block_delta_sse(const std::uint8_t* in, __m128i& lo, __m128i& hi) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    lo = _mm_xor_si128(a, _mm_slli_si128(a, 4));
    hi = _mm_xor_si128(b, _mm_alignr_epi8(b, a, 12));
}

inline unsigned nonzero_mask_sse(__m128i v) {
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) &
           0xFFFFu;
}

// Writes the group's flag and data; stores 8 data bytes, so it may write up
// to 8 bytes past the group, which later groups overwrite.
inline std::uint8_t* encode_group_sse(__m128i delta, unsigned mask, int half, std::uint8_t* out) {
    const __m128i packed = _mm_shuffle_epi8(delta, load_8(x86_lookup.compact[half][mask]));
    out[0] = x86_lookup.flag_of_mask[mask];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 1), packed);
    return out + 1 + __builtin_popcount(mask);
}

inline std::uint8_t* encode_halves_sse(__m128i lo, __m128i hi, std::uint8_t* out) {
    const unsigned mlo = nonzero_mask_sse(lo);
    const unsigned mhi = nonzero_mask_sse(hi);
    out = encode_group_sse(lo, mlo & 0xFF, 0, out);
    out = encode_group_sse(lo, mlo >> 8, 1, out);
    out = encode_group_sse(hi, mhi & 0xFF, 0, out);
    return encode_group_sse(hi, mhi >> 8, 1, out);
}

// Decodes a whole block; reads up to 8 bytes past the block's last group,
// which the bulk margin keeps inside the input. Returns the next block.
inline const std::uint8_t* decode_block_sse(const std::uint8_t* p, std::uint8_t* out) {
    const unsigned f0 = p[0];
    const __m128i d0 = load_8(p + 1);
    p += group_step(f0);
    const unsigned f1 = p[0];
    const __m128i d1 = load_8(p + 1);
    p += group_step(f1);
    const unsigned f2 = p[0];
    const __m128i d2 = load_8(p + 1);
    p += group_step(f2);
    const unsigned f3 = p[0];
    const __m128i d3 = load_8(p + 1);
    p += group_step(f3);

    __m128i lo = _mm_shuffle_epi8(
        _mm_unpacklo_epi64(d0, d1),
        _mm_unpacklo_epi64(load_8(x86_lookup.expand[0][f0]), load_8(x86_lookup.expand[1][f1])));
    __m128i hi = _mm_shuffle_epi8(
        _mm_unpacklo_epi64(d2, d3),
        _mm_unpacklo_epi64(load_8(x86_lookup.expand[0][f2]), load_8(x86_lookup.expand[1][f3])));
    // Word chain: a running XOR over the eight words.
    lo = _mm_xor_si128(lo, _mm_slli_si128(lo, 4));
    lo = _mm_xor_si128(lo, _mm_slli_si128(lo, 8));
    hi = _mm_xor_si128(hi, _mm_slli_si128(hi, 4));
    hi = _mm_xor_si128(hi, _mm_slli_si128(hi, 8));
    hi = _mm_xor_si128(hi, _mm_shuffle_epi32(lo, 0xFF));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), hi);
    return p;
}

#if defined(__AVX2__)
inline __m256i halves(__m128i low, __m128i high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// The same with a whole block in one 32-byte register: groups 0 and 1 in the
// low half, 2 and 3 in the high half, one shuffle for all four, and the word
// chain on the whole block.
inline const std::uint8_t* decode_block_avx2(const std::uint8_t* p, std::uint8_t* out) {
    const std::uint8_t* g1 = p + group_step(p[0]);
    const std::uint8_t* g2 = g1 + group_step(g1[0]);
    const std::uint8_t* g3 = g2 + group_step(g2[0]);
    const std::uint8_t* next = g3 + group_step(g3[0]);
    const auto& lo = x86_lookup.expand[0];
    const auto& hi = x86_lookup.expand[1];
    const __m256i data = halves(_mm_unpacklo_epi64(load_8(p + 1), load_8(g1 + 1)),
                                _mm_unpacklo_epi64(load_8(g2 + 1), load_8(g3 + 1)));
    const __m256i spread = halves(_mm_unpacklo_epi64(load_8(lo[p[0]]), load_8(hi[g1[0]])),
                                  _mm_unpacklo_epi64(load_8(lo[g2[0]]), load_8(hi[g3[0]])));
    __m256i words = _mm256_shuffle_epi8(data, spread);
    // Word chain: a running XOR within each half, then the low half's last
    // word into every word of the high half.
    words = _mm256_xor_si256(words, _mm256_slli_si256(words, 4));
    words = _mm256_xor_si256(words, _mm256_slli_si256(words, 8));
    const __m256i last_words = _mm256_shuffle_epi32(words, 0xFF);
    words = _mm256_xor_si256(words, _mm256_permute2x128_si256(last_words, last_words, 0x08));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
    return next;
}
#endif

} // namespace
} // namespace zvkpack::detail

#endif
