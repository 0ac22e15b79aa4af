// Block coders built on WebAssembly SIMD (128-bit): the same shuffles as the
// SSSE3 variants, with i8x16.swizzle for pshufb (an index of 16 or more gives
// a zero byte, as the tables' 0x80 does there), from the same tables.
#ifndef ZVKPACK_WASM_SIMD128_CODERS_H
#define ZVKPACK_WASM_SIMD128_CODERS_H

#include "x86/tables.h"
#include "zvkpack/format.h"

#include <cstddef>
#include <cstdint>
#include <wasm_simd128.h>

namespace zvkpack::detail {
namespace {

inline v128_t load_8(const std::uint8_t* p) {
    return wasm_v128_load64_zero(p);
}

// The bytes of v moved up by four places (towards the end), zeros coming in.
inline v128_t shift_up_4(v128_t v) {
    return wasm_i8x16_shuffle(v, wasm_i64x2_const(0, 0), 16, 16, 16, 16, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                              9, 10, 11);
}

inline v128_t shift_up_8(v128_t v) {
    return wasm_i8x16_shuffle(v, wasm_i64x2_const(0, 0), 16, 16, 16, 16, 16, 16, 16, 16, 0, 1, 2, 3,
                              4, 5, 6, 7);
}

// Word delta of a block given as two 16-byte halves.
inline void block_delta_simd128(const std::uint8_t* in, v128_t& lo, v128_t& hi) {
    const v128_t a = wasm_v128_load(in);
    const v128_t b = wasm_v128_load(in + 16);
    lo = wasm_v128_xor(a, shift_up_4(a));
    // The last word of a, then the first three of b.
    hi = wasm_v128_xor(b, wasm_i8x16_shuffle(a, b, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                             24, 25, 26, 27));
}

inline unsigned nonzero_mask_simd128(v128_t v) {
    return ~static_cast<unsigned>(wasm_i8x16_bitmask(wasm_i8x16_eq(v, wasm_i64x2_const(0, 0)))) &
           0xFFFFu;
}

// Writes the group's flag and data; stores 8 data bytes, so it may write up
// to 8 bytes past the group, which later groups overwrite.
inline std::uint8_t* encode_group_simd128(v128_t delta, unsigned mask, int half,
                                          std::uint8_t* out) {
    const v128_t packed = wasm_i8x16_swizzle(delta, load_8(x86_lookup.compact[half][mask]));
    out[0] = x86_lookup.flag_of_mask[mask];
    wasm_v128_store64_lane(out + 1, packed, 0);
    return out + 1 + __builtin_popcount(mask);
}

inline std::uint8_t* encode_halves_simd128(v128_t lo, v128_t hi, std::uint8_t* out) {
    const unsigned mlo = nonzero_mask_simd128(lo);
    const unsigned mhi = nonzero_mask_simd128(hi);
    out = encode_group_simd128(lo, mlo & 0xFF, 0, out);
    out = encode_group_simd128(lo, mlo >> 8, 1, out);
    out = encode_group_simd128(hi, mhi & 0xFF, 0, out);
    return encode_group_simd128(hi, mhi >> 8, 1, out);
}

// Decodes a whole block; reads up to 8 bytes past the block's last group,
// which the bulk margin keeps inside the input. Returns the next block.
inline const std::uint8_t* decode_block_simd128(const std::uint8_t* p, std::uint8_t* out) {
    const unsigned f0 = p[0];
    const v128_t d0 = load_8(p + 1);
    p += 1 + __builtin_popcount(f0);
    const unsigned f1 = p[0];
    const v128_t d1 = load_8(p + 1);
    p += 1 + __builtin_popcount(f1);
    const unsigned f2 = p[0];
    const v128_t d2 = load_8(p + 1);
    p += 1 + __builtin_popcount(f2);
    const unsigned f3 = p[0];
    const v128_t d3 = load_8(p + 1);
    p += 1 + __builtin_popcount(f3);

    v128_t lo = wasm_i8x16_swizzle(wasm_i64x2_shuffle(d0, d1, 0, 2),
                                   wasm_i64x2_shuffle(load_8(x86_lookup.expand[0][f0]),
                                                      load_8(x86_lookup.expand[1][f1]), 0, 2));
    v128_t hi = wasm_i8x16_swizzle(wasm_i64x2_shuffle(d2, d3, 0, 2),
                                   wasm_i64x2_shuffle(load_8(x86_lookup.expand[0][f2]),
                                                      load_8(x86_lookup.expand[1][f3]), 0, 2));
    // Word chain: a running XOR over the eight words.
    lo = wasm_v128_xor(lo, shift_up_4(lo));
    lo = wasm_v128_xor(lo, shift_up_8(lo));
    hi = wasm_v128_xor(hi, shift_up_4(hi));
    hi = wasm_v128_xor(hi, shift_up_8(hi));
    hi = wasm_v128_xor(hi, wasm_i32x4_shuffle(lo, lo, 3, 3, 3, 3));
    wasm_v128_store(out, lo);
    wasm_v128_store(out + 16, hi);
    return p;
}

} // namespace
} // namespace zvkpack::detail

#endif
