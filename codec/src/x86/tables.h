// Lookup tables of the x86-64 variants, computed at compile time. Mask bit i
// stands for group byte i, flag bit 7 - i for the same byte.
#ifndef ZVKPACK_X86_TABLES_H
#define ZVKPACK_X86_TABLES_H

#include <cstdint>

namespace zvkpack::detail {
// Internal linkage, like every helper of the x86-64 units.
namespace {

struct x86_tables {
    // Shuffle that gathers the bytes of mask m to the front (packing), for a
    // group in the low (index 0) or high (index 1) half of a 16-byte register.
    alignas(16) std::uint8_t compact[2][256][8];
    // Shuffle that spreads data bytes to the 1 bits of flag f (unpacking),
    // zeroing the others, for the low or high half.
    alignas(16) std::uint8_t expand[2][256][8];
    // Flag byte of mask m: the bit order reversed.
    std::uint8_t flag_of_mask[256];

    constexpr x86_tables() : compact(), expand(), flag_of_mask() {
        for (int m = 0; m < 256; ++m) {
            int taken = 0;
            int flag = 0;
            for (int i = 0; i < 8; ++i) {
                compact[0][m][i] = compact[1][m][i] = 0x80;
                if ((m >> i) & 1) {
                    compact[0][m][taken] = static_cast<std::uint8_t>(i);
                    compact[1][m][taken] = static_cast<std::uint8_t>(i + 8);
                    ++taken;
                    flag |= 0x80 >> i;
                }
            }
            flag_of_mask[m] = static_cast<std::uint8_t>(flag);
        }
        for (int f = 0; f < 256; ++f) {
            int taken = 0;
            for (int i = 0; i < 8; ++i) {
                if ((f >> (7 - i)) & 1) {
                    expand[0][f][i] = static_cast<std::uint8_t>(taken);
                    expand[1][f][i] = static_cast<std::uint8_t>(taken + 8);
                    ++taken;
                } else {
                    expand[0][f][i] = expand[1][f][i] = 0x80;
                }
            }
        }
    }
};

constexpr x86_tables x86_lookup{};

} // namespace
} // namespace zvkpack::detail

#endif
