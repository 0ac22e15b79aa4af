// The block coders (vector_coders.h) on WebAssembly SIMD (128-bit):
// i8x16.swizzle is the byte shuffle (an index of 16 or more gives a zero
// byte, as the tables' 0x80 does for pshufb).
#ifndef ZVKPACK_WASM_SIMD128_CODERS_H
#define ZVKPACK_WASM_SIMD128_CODERS_H

#include "vector_coders.h"

#include <cstdint>
#include <wasm_simd128.h>

namespace zvkpack::detail {
namespace {

struct simd128_ops {
    using vec = v128_t;
    static vec load_8(const std::uint8_t* p) { return wasm_v128_load64_zero(p); }
    static vec load_16(const std::uint8_t* p) { return wasm_v128_load(p); }
    // 8 bytes at a into the low half, 8 at b into the high half.
    static vec load_8_8(const std::uint8_t* a, const std::uint8_t* b) {
        return wasm_v128_load64_lane(b, load_8(a), 1);
    }
    static void store_8(std::uint8_t* p, vec v) { wasm_v128_store64_lane(p, v, 0); }
    static void store_16(std::uint8_t* p, vec v) { wasm_v128_store(p, v); }
    static vec xor_(vec a, vec b) { return wasm_v128_xor(a, b); }
    // The bytes moved up by four or eight places (towards the end), zeros coming in.
    static vec shift_up_4(vec v) {
        return wasm_i8x16_shuffle(v, wasm_i64x2_const(0, 0), 16, 16, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7,
                                  8, 9, 10, 11);
    }
    static vec shift_up_8(vec v) {
        return wasm_i8x16_shuffle(v, wasm_i64x2_const(0, 0), 16, 16, 16, 16, 16, 16, 16, 16, 0, 1,
                                  2, 3, 4, 5, 6, 7);
    }
    // The last word of a, then the first three of b.
    static vec last_word_then_three(vec a, vec b) {
        return wasm_i8x16_shuffle(a, b, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                  27);
    }
    static vec last_word_everywhere(vec v) { return wasm_i32x4_shuffle(v, v, 3, 3, 3, 3); }
    // The low 8 bytes of a, then the low 8 of b.
    static vec low_halves(vec a, vec b) { return wasm_i64x2_shuffle(a, b, 0, 2); }
    static vec shuffle(vec v, vec indices) { return wasm_i8x16_swizzle(v, indices); }
    // Bit i set where byte i is not zero.
    static unsigned nonzero_mask(vec v) {
        return ~static_cast<unsigned>(
                   wasm_i8x16_bitmask(wasm_i8x16_eq(v, wasm_i64x2_const(0, 0)))) &
               0xFFFFu;
    }
};

} // namespace
} // namespace zvkpack::detail

#endif
