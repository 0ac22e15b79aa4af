// Block coders over 16-byte vectors with a byte shuffle, written once for
// every instruction set that has one. V is a small set of vector operations
// (x86/sse_coders.h, wasm/simd128_coders.h): the unit that includes it is
// built for that instruction set, and the anonymous namespace keeps every
// copy private to its unit. The shuffles' indices come from the x86-64
// tables; an index with its top bit set gives a zero byte in each of them.
#ifndef ZVKPACK_VECTOR_CODERS_H
#define ZVKPACK_VECTOR_CODERS_H

#include "x86/tables.h"
#include "zvkpack/format.h"

#include <cstddef>
#include <cstdint>

namespace zvkpack::detail {
namespace {

// Bytes of the packed group with this flag, as a pointer step. A 64-bit
// count needs no widening on x86-64, so the step is one popcnt and one lea; a
// 32-bit one costs the decoder an add and a sign extension a group on top.
inline std::size_t group_step(unsigned flag) {
    return std::size_t{1} + static_cast<std::size_t>(__builtin_popcountll(flag));
}

// Data bytes of the packed group with this flag, for the measuring walk of
// every vector variant. A lambda, not a function, so that the walk inlines it.
constexpr auto data_nbytes_by_popcount = [](unsigned flag) -> unsigned {
    return static_cast<unsigned>(__builtin_popcount(flag));
};

// Word delta of a block given as two 16-byte halves.
template <class V>
void block_delta(const std::uint8_t* in, typename V::vec& lo, typename V::vec& hi) {
    const typename V::vec a = V::load_16(in);
    const typename V::vec b = V::load_16(in + 16);
    lo = V::xor_(a, V::shift_up_4(a));
    hi = V::xor_(b, V::last_word_then_three(a, b));
}

// Writes the group's flag and data; stores 8 data bytes, so it may write up
// to 8 bytes past the group, which later groups overwrite.
template <class V>
std::uint8_t* encode_group(typename V::vec delta, unsigned mask, int half, std::uint8_t* out) {
    const typename V::vec packed = V::shuffle(delta, V::load_8(x86_lookup.compact[half][mask]));
    out[0] = x86_lookup.flag_of_mask[mask];
    V::store_8(out + 1, packed);
    return out + 1 + __builtin_popcount(mask);
}

template <class V>
std::uint8_t* encode_halves(typename V::vec lo, typename V::vec hi, std::uint8_t* out) {
    const unsigned mlo = V::nonzero_mask(lo);
    const unsigned mhi = V::nonzero_mask(hi);
    out = encode_group<V>(lo, mlo & 0xFF, 0, out);
    out = encode_group<V>(lo, mlo >> 8, 1, out);
    out = encode_group<V>(hi, mhi & 0xFF, 0, out);
    return encode_group<V>(hi, mhi >> 8, 1, out);
}

// Word chain of a block given as two 16-byte halves of its delta: a running
// XOR over the eight words. Stores the block.
template <class V>
void store_word_chain(typename V::vec lo, typename V::vec hi, std::uint8_t* out) {
    lo = V::xor_(lo, V::shift_up_4(lo));
    lo = V::xor_(lo, V::shift_up_8(lo));
    hi = V::xor_(hi, V::shift_up_4(hi));
    hi = V::xor_(hi, V::shift_up_8(hi));
    hi = V::xor_(hi, V::last_word_everywhere(lo));
    V::store_16(out, lo);
    V::store_16(out + 16, hi);
}

// Decodes a whole block; reads up to 8 bytes past the block's last group,
// which the bulk margin keeps inside the input. Returns the next block.
// Always inlined, so that interleaved streams keep their pointers in
// registers and their flag chains overlap; out of line, each block's pointer
// went through memory and the calls ran the streams nearly one at a time.
template <class V>
[[gnu::always_inline]] inline const std::uint8_t* decode_block(const std::uint8_t* p,
                                                               std::uint8_t* out) {
    const unsigned f0 = p[0];
    const typename V::vec d0 = V::load_8(p + 1);
    p += group_step(f0);
    const unsigned f1 = p[0];
    const typename V::vec d1 = V::load_8(p + 1);
    p += group_step(f1);
    const unsigned f2 = p[0];
    const typename V::vec d2 = V::load_8(p + 1);
    p += group_step(f2);
    const unsigned f3 = p[0];
    const typename V::vec d3 = V::load_8(p + 1);
    p += group_step(f3);

    const typename V::vec lo =
        V::shuffle(V::low_halves(d0, d1), V::low_halves(V::load_8(x86_lookup.expand[0][f0]),
                                                        V::load_8(x86_lookup.expand[1][f1])));
    const typename V::vec hi =
        V::shuffle(V::low_halves(d2, d3), V::low_halves(V::load_8(x86_lookup.expand[0][f2]),
                                                        V::load_8(x86_lookup.expand[1][f3])));
    store_word_chain<V>(lo, hi, out);
    return p;
}

// decode_block() for data that hardly packs, where most blocks have no zero
// delta byte: four flags FF, each followed by its group's 8 bytes, so the
// block takes 36 bytes and its delta needs no shuffle. Reads the bytes where
// those four flags would be, all within decode_block()'s reach. The other
// blocks are rare there, and take decode_block() out of line: inlined in
// each stream it made the dense loop too large for the registers.
//
// Most of those blocks lack a single byte and take 35 bytes. The next
// block's start is then given as this block's start plus 35, behind a branch
// the CPU predicts, so that the next blocks need not wait for this one's
// flag chain (four loads, one after the other). The empty asm hides that the
// two are equal, or the compiler returns the chain's end in both cases; being
// volatile, it also keeps the branch from becoming a conditional move.
template <class V>
[[gnu::noinline]] const std::uint8_t* decode_block_out_of_line(const std::uint8_t* p,
                                                               std::uint8_t* out) {
    const std::uint8_t* const next = decode_block<V>(p, out);
    if (next == p + (packed_block_max_nbytes - 1)) {
        const std::uint8_t* start = p;
        __asm__ volatile("" : "+r"(start));
        return start + (packed_block_max_nbytes - 1);
    }
    return next;
}

template <class V>
const std::uint8_t* decode_dense_block(const std::uint8_t* p, std::uint8_t* out) {
    if ((p[0] & p[9] & p[18] & p[27]) != 0xFF) return decode_block_out_of_line<V>(p, out);
    store_word_chain<V>(V::load_8_8(p + 1, p + 10), V::load_8_8(p + 19, p + 28), out);
    return p + packed_block_max_nbytes;
}

// The two decoders as the lanes' decoding takes them: lambdas, so that it
// inlines them.
template <class V>
constexpr auto any_block_decoder =
    [](const std::uint8_t* p, std::uint8_t* out) { return decode_block<V>(p, out); };
template <class V>
constexpr auto dense_block_decoder =
    [](const std::uint8_t* p, std::uint8_t* out) { return decode_dense_block<V>(p, out); };

} // namespace
} // namespace zvkpack::detail

#endif
