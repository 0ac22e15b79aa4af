// The packed form, "Non-zero-bytes + XOR".
//
// Unpacked data is cut into blocks of 32 bytes. Inside a block every 4-byte
// word after the first is replaced by itself XOR the word before it (the word
// delta), so a word that repeats its predecessor becomes four zero bytes. The
// 32 delta bytes are then stored as four groups of 8 bytes; each group is one
// flag byte followed by the group's non-zero bytes only. Bit 7 of the flag
// stands for the group's first byte, bit 0 for its eighth. A packed block takes
// 4 to 36 bytes. The stream has no header, length or end marker.
#ifndef ZVKPACK_FORMAT_H
#define ZVKPACK_FORMAT_H

#include <cstdint>

namespace zvkpack {

inline constexpr std::int32_t block_nbytes = 32;
inline constexpr std::int32_t word_nbytes = 4;
inline constexpr std::int32_t words_per_block = 8;
inline constexpr std::int32_t group_nbytes = 8;
inline constexpr std::int32_t groups_per_block = 4;

// Smallest and largest packed block: four flag bytes alone, or four flag bytes
// and all 32 delta bytes.
inline constexpr std::int32_t packed_block_min_nbytes = groups_per_block;
inline constexpr std::int32_t packed_block_max_nbytes = groups_per_block + block_nbytes;

// The byte the caller presets the packer's output with. The packer never
// writes the last output byte, so every packed output ends with it.
inline constexpr std::uint8_t fill_value = 0x7D;

// Flag bit of group byte i (0..7): the first byte of a group is the top bit.
constexpr std::uint8_t flag_bit(std::int32_t group_byte) {
    return static_cast<std::uint8_t>(0x80u >> group_byte);
}

} // namespace zvkpack

#endif
