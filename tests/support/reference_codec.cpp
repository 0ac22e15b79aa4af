#include "reference_codec.h"

namespace zvkpack::reference {
namespace {

// Positions past the input count as zero before the delta is taken, so a lone 0x41 gives 0x41 at
// positions 0 and 4.
void load_delta(const std::uint8_t* in, std::int32_t in_nbytes, std::int32_t offset,
                std::uint8_t (&block)[32]) {
    for (int n = 0; n < 32; ++n) block[n] = offset + n < in_nbytes ? in[offset + n] : 0;
    // Runs downwards so that block[n - 4] is still the plain byte.
    for (int n = 31; n >= 4; --n) block[n] ^= block[n - 4];
}

} // namespace

std::int32_t pack_measure(const std::uint8_t* in, std::int32_t in_nbytes) {
    std::int64_t count = 1;
    for (std::int32_t offset = 0; offset < in_nbytes; offset += 32) {
        std::uint8_t block[32];
        load_delta(in, in_nbytes, offset, block);
        count += 4;
        for (const std::uint8_t b : block)
            if (b != 0) ++count;
    }
    return count > INT32_MAX ? -1 : static_cast<std::int32_t>(count);
}

void pack_encode(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    std::int32_t flag_pos = 0;
    std::int32_t write_pos = 1;
    for (std::int32_t offset = 0; offset < in_nbytes; offset += 32) {
        std::uint8_t block[32];
        load_delta(in, in_nbytes, offset, block);
        for (int g = 0; g < 4; ++g) {
            std::uint8_t flag = 0;
            for (int i = 0; i < 8; ++i) {
                if (block[8 * g + i] != 0) {
                    flag |= static_cast<std::uint8_t>(0x80 >> i);
                    out[write_pos++] = block[8 * g + i];
                }
            }
            out[flag_pos] = flag;
            // Reserves the next group's flag byte; after the last group it is the trailing byte,
            // left for the caller to fill.
            flag_pos = write_pos++;
        }
    }
}

std::int32_t unpack_measure(const std::uint8_t* in, std::int32_t in_nbytes) {
    std::int64_t count = 0;
    std::int32_t pos = 0;
    while (pos < in_nbytes) {
        // A block that is only begun counts in full, so packed blocks with their trailing byte
        // measure 32 bytes more than without it.
        count += 32;
        for (int g = 0; g < 4; ++g) {
            if (pos == in_nbytes) break;
            const std::uint8_t flag = in[pos++];
            for (int i = 0; i < 8; ++i) {
                if (pos == in_nbytes) break;
                if (flag & (0x80 >> i)) ++pos;
            }
        }
    }
    return count > INT32_MAX ? -1 : static_cast<std::int32_t>(count);
}

void unpack_decode(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    // Kept across blocks: when the input ends early, positions not reached still hold the previous
    // block's decoded bytes and go through the XOR again.
    std::uint8_t block[32] = {};
    std::int32_t pos = 0;
    std::int32_t out_pos = 0;
    while (pos < in_nbytes) {
        bool stop = false;
        for (int g = 0; g < 4 && !stop; ++g) {
            if (pos == in_nbytes) break;
            const std::uint8_t flag = in[pos++];
            for (int i = 0; i < 8; ++i) {
                if (pos == in_nbytes) {
                    stop = true;
                    break;
                }
                block[8 * g + i] = (flag & (0x80 >> i)) ? in[pos++] : 0;
            }
        }
        // Runs upwards, as each byte needs the one four before it already decoded.
        for (int n = 4; n < 32; ++n) block[n] ^= block[n - 4];
        for (const std::uint8_t b : block) out[out_pos++] = b;
    }
}

std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& in) {
    const auto n = static_cast<std::int32_t>(in.size());
    std::vector<std::uint8_t> out(static_cast<std::size_t>(pack_measure(in.data(), n)), 0x7D);
    pack_encode(in.data(), n, out.data());
    return out;
}

std::vector<std::uint8_t> pack_blocks(const std::vector<std::uint8_t>& in) {
    std::vector<std::uint8_t> out = pack(in);
    out.pop_back();
    return out;
}

std::vector<std::uint8_t> unpack(const std::vector<std::uint8_t>& in) {
    const auto n = static_cast<std::int32_t>(in.size());
    std::vector<std::uint8_t> out(static_cast<std::size_t>(unpack_measure(in.data(), n)));
    unpack_decode(in.data(), n, out.data());
    return out;
}

} // namespace zvkpack::reference
