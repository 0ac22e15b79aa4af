// The block coders (vector_coders.h) on SSSE3: pshufb is the byte shuffle.
// Included by the x86-64 variants' units, each built for its own instruction
// set.
#ifndef ZVKPACK_X86_SSE_CODERS_H
#define ZVKPACK_X86_SSE_CODERS_H

#include "vector_coders.h"

#include <cstdint>
#include <immintrin.h>

namespace zvkpack::detail {
namespace {

struct sse_ops {
    using vec = __m128i;
    static vec load_8(const std::uint8_t* p) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
    static vec load_16(const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    // 8 bytes at a into the low half, 8 at b into the high half.
    static vec load_8_8(const std::uint8_t* a, const std::uint8_t* b) {
        return _mm_castps_si128(
            _mm_loadh_pi(_mm_castsi128_ps(load_8(a)), reinterpret_cast<const __m64*>(b)));
    }
    static void store_8(std::uint8_t* p, vec v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
    static void store_16(std::uint8_t* p, vec v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
    static vec xor_(vec a, vec b) { return _mm_xor_si128(a, b); }
    // The bytes moved up by four or eight places (towards the end), zeros coming in.
    static vec shift_up_4(vec v) { return _mm_slli_si128(v, 4); }
    static vec shift_up_8(vec v) { return _mm_slli_si128(v, 8); }
    // The last word of a, then the first three of b.
    static vec last_word_then_three(vec a, vec b) { return _mm_alignr_epi8(b, a, 12); }
    static vec last_word_everywhere(vec v) { return _mm_shuffle_epi32(v, 0xFF); }
    // The low 8 bytes of a, then the low 8 of b.
    static vec low_halves(vec a, vec b) { return _mm_unpacklo_epi64(a, b); }
    static vec shuffle(vec v, vec indices) { return _mm_shuffle_epi8(v, indices); }
    // Bit i set where byte i is not zero.
    static unsigned nonzero_mask(vec v) {
        return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) &
               0xFFFFu;
    }
};

} // namespace
} // namespace zvkpack::detail

#endif
