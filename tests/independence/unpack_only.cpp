// Built from the unpacker's sources alone.
#include "zvkpack/unpack.h"

#include <cstdio>

// Unpacks a fixed 9-byte sample, expecting a measure of 64 bytes and 0x41 in the first 32, and
// returns 1 on a mismatch.
int main() {
    const std::uint8_t packed[] = {0xF0, 0x41, 0x41, 0x41, 0x41, 0x00, 0x00, 0x00, 0x7D};
    std::uint8_t out[64];
    if (zvkpack::unpack_measure(packed, sizeof packed) != 64) return 1;
    zvkpack::unpack_decode(packed, sizeof packed, out);
    for (int i = 0; i < 32; ++i)
        if (out[i] != 0x41) return 1;
    std::puts("unpacker alone: ok");
    return 0;
}
