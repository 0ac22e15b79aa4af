// Built from the packer's sources alone.
#include "zvkpack/pack.h"

#include <cstdio>
#include <cstring>

// Packs 32 bytes of 0x41 and compares the measured size, then the bytes, with a fixed 9-byte
// answer; a mismatch returns 1, so the exit status tells the result.
int main() {
    std::uint8_t block[32];
    std::memset(block, 0x41, sizeof block);
    const std::uint8_t expected[] = {0xF0, 0x41, 0x41, 0x41, 0x41, 0x00, 0x00, 0x00, 0x7D};
    std::uint8_t out[sizeof expected];
    if (zvkpack::pack_measure(block, sizeof block) != sizeof expected) return 1;
    std::memset(out, 0x7D, sizeof out);
    zvkpack::pack_encode(block, sizeof block, out);
    if (std::memcmp(out, expected, sizeof out) != 0) return 1;
    std::puts("packer alone: ok");
    return 0;
}
