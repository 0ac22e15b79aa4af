// Helpers for handling one 8-byte group as a 64-bit integer. The group's bytes
// are loaded in memory order, so "first word" and "second word" depend on the
// machine's byte order; the helpers hide that. The format pairs bytes at the
// same place in two words, so it is independent of byte order itself.
#ifndef ZVKPACK_WORDS_H
#define ZVKPACK_WORDS_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace zvkpack::detail {
// Internal linkage on purpose: these helpers are compiled into translation
// units built for different instruction sets, and the linker must never pick a
// copy built for a newer CPU than the one running.
namespace {

inline std::uint64_t load_u64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_u64(std::uint8_t* p, std::uint64_t v) {
    std::memcpy(p, &v, sizeof v);
}

inline constexpr bool little_endian = std::endian::native == std::endian::little;

// Moves the group's first word into the place of its second word.
constexpr std::uint64_t first_word_to_second(std::uint64_t g) {
    return little_endian ? g << 32 : g >> 32;
}

// Moves the group's second word into the place of its first word.
constexpr std::uint64_t second_word_to_first(std::uint64_t g) {
    return little_endian ? g >> 32 : g << 32;
}

// Word delta of a group: first word ^= last word of the previous group (0 for
// group 0), second word ^= first word. Both operands are unpacked words.
constexpr std::uint64_t group_delta(std::uint64_t group, std::uint64_t prev_group) {
    return group ^ first_word_to_second(group) ^ second_word_to_first(prev_group);
}

// Word chain of a group, undoing group_delta(): prev_group is the previous
// group's restored bytes.
constexpr std::uint64_t group_chain(std::uint64_t delta, std::uint64_t prev_group) {
    const std::uint64_t g = delta ^ second_word_to_first(prev_group);
    return g ^ first_word_to_second(g);
}

// Top bit of each byte set where that byte is non-zero; other bits clear.
constexpr std::uint64_t nonzero_byte_tops(std::uint64_t v) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((v & low7) + low7) | v) & ~low7;
}

// Number of bytes whose top bit is set, for values from nonzero_byte_tops().
constexpr int count_byte_tops(std::uint64_t tops) {
    return static_cast<int>(((tops >> 7) * 0x0101010101010101ull) >> 56);
}

// Bytes a packed group takes, by its flag byte: the flag and one byte per 1
// bit. A table, because the baseline x86-64 has no population count
// instruction and this sits on the unpacker's critical path.
// The second table leaves the flag out: its data bytes alone.
struct group_size_table {
    std::uint8_t nbytes[256];
    constexpr explicit group_size_table(int flag_nbytes) : nbytes() {
        for (int f = 0; f < 256; ++f) {
            int n = flag_nbytes;
            for (int b = 0; b < 8; ++b) n += (f >> b) & 1;
            nbytes[f] = static_cast<std::uint8_t>(n);
        }
    }
};
inline constexpr group_size_table packed_group_nbytes{1};
inline constexpr group_size_table group_data_nbytes{0};

constexpr std::uint64_t byte_swap(std::uint64_t v) {
    v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
    return (v << 32) | (v >> 32);
}

// Flag byte of a delta group: group byte i (memory order) gives bit 7 - i.
constexpr std::uint8_t group_flag(std::uint64_t delta) {
    std::uint64_t tops = nonzero_byte_tops(delta);
    if (!little_endian) tops = byte_swap(tops);
    // One bit per byte at bit 8i; the multiply moves bit 8i to bit 63 - i and
    // nothing else lands in the top byte.
    return static_cast<std::uint8_t>(((tops >> 7) * 0x8040201008040201ull) >> 56);
}

constexpr std::uint8_t group_byte(std::uint64_t group, int i) {
    return static_cast<std::uint8_t>(little_endian ? group >> (8 * i) : group >> (56 - 8 * i));
}

constexpr std::uint64_t byte_at(std::uint8_t value, int i) {
    return little_endian ? std::uint64_t{value} << (8 * i) : std::uint64_t{value} << (56 - 8 * i);
}

} // namespace
} // namespace zvkpack::detail

#endif
