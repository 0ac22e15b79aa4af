// Block coders built on SSSE3 shuffles. Included by the x86-64 variants'
// units, each built for its own instruction set; the anonymous namespace
// keeps every copy private to its unit.
#ifndef ZVKPACK_X86_SSE_CODERS_H
#define ZVKPACK_X86_SSE_CODERS_H

#include "x86/tables.h"
#include "zvkpack/format.h"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace zvkpack::detail {
namespace {

// Bytes of the packed group with this flag, as a pointer step. A 64-bit
// count needs no widening, so the step is one popcnt and one lea; a 32-bit
// one costs the decoder an add and a sign extension a group on top.
inline std::size_t group_step(unsigned flag) {
    return std::size_t{1} + static_cast<std::size_t>(__builtin_popcountll(flag));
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

// Word chain of a block given as two 16-byte halves of its delta: a running
// XOR over the eight words. Stores the block.
inline void store_word_chain_sse(__m128i lo, __m128i hi, std::uint8_t* out) {
    lo = _mm_xor_si128(lo, _mm_slli_si128(lo, 4));
    lo = _mm_xor_si128(lo, _mm_slli_si128(lo, 8));
    hi = _mm_xor_si128(hi, _mm_slli_si128(hi, 4));
    hi = _mm_xor_si128(hi, _mm_slli_si128(hi, 8));
    hi = _mm_xor_si128(hi, _mm_shuffle_epi32(lo, 0xFF));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), hi);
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
    store_word_chain_sse(lo, hi, out);
    return p;
}

// Loads 8 bytes at a into the low half and 8 at b into the high half.
inline __m128i load_8_8(const std::uint8_t* a, const std::uint8_t* b) {
    return _mm_castps_si128(
        _mm_loadh_pi(_mm_castsi128_ps(load_8(a)), reinterpret_cast<const __m64*>(b)));
}

// decode_block_sse() for data that hardly packs, where most blocks have no
// zero delta byte: four flags FF, each followed by its group's 8 bytes, so
// the block takes 36 bytes and its delta needs no shuffle. Reads the bytes
// where those four flags would be, all within decode_block_sse()'s reach.
inline const std::uint8_t* decode_dense_block_sse(const std::uint8_t* p, std::uint8_t* out) {
    if ((p[0] & p[9] & p[18] & p[27]) != 0xFF) return decode_block_sse(p, out);
    store_word_chain_sse(load_8_8(p + 1, p + 10), load_8_8(p + 19, p + 28), out);
    return p + packed_block_max_nbytes;
}

} // namespace
} // namespace zvkpack::detail

#endif
