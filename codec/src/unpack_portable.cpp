// The portable unpacker, 64 bits at a time. It is the reference for the other
// variants, and its exact walk finishes the last blocks for all of them.
#include "unpack_kernels.h"
#include "unpack_lanes.h"

#include "words.h"
#include "zvkpack/format.h"

#include <bit>
#include <limits>

namespace zvkpack::detail {
namespace {

// Skips a whole packed block; the caller guarantees it lies in the input.
std::int32_t skip_whole_block(const std::uint8_t* in, std::int32_t in_pos) {
    for (int g = 0; g < groups_per_block; ++g) in_pos += packed_group_nbytes.nbytes[in[in_pos]];
    return in_pos;
}

// Skips one block with the end-of-input tests: before every flag byte and
// before every position, a 0 bit too.
std::int32_t skip_block_exact(const std::uint8_t* in, std::int32_t in_nbytes, std::int32_t in_pos) {
    for (int g = 0; g < groups_per_block; ++g) {
        if (in_pos == in_nbytes) return in_pos;
        const unsigned flag = in[in_pos++];
        for (int i = 0; i < group_nbytes; ++i) {
            if (in_pos == in_nbytes) return in_pos;
            in_pos += (flag & flag_bit(i)) != 0;
        }
    }
    return in_pos;
}

// Spreading four data bytes over the four places of a half group: for each
// 4-bit pattern (place 0 is the top bit) and shift s, the places that take
// the data byte s places before them.
struct half_group_spread {
    std::uint32_t mask[16][4];
    constexpr half_group_spread() : mask() {
        for (int pattern = 0; pattern < 16; ++pattern) {
            int taken = 0;
            for (int place = 0; place < 4; ++place) {
                if ((pattern >> (3 - place)) & 1) {
                    mask[pattern][place - taken] |= 0xFFu << (8 * place);
                    ++taken;
                }
            }
        }
    }
};
constexpr half_group_spread spread_table{};

std::uint32_t spread_half(std::uint32_t data, unsigned pattern) {
    const std::uint32_t* m = spread_table.mask[pattern];
    return (data & m[0]) | ((data << 8) & m[1]) | ((data << 16) & m[2]) | ((data << 24) & m[3]);
}

// Rebuilds one delta group of a whole block from its flag byte and up to
// eight data bytes read as one word, and moves past it.
std::uint64_t read_group_whole(const std::uint8_t*& packed) {
    const unsigned flag = packed[0];
    const std::uint64_t data = load_u64(packed + 1);
    const unsigned high = flag >> 4;
    const unsigned high_count = packed_group_nbytes.nbytes[high] - 1u;
    std::uint64_t delta;
    if constexpr (little_endian) {
        const std::uint32_t first = spread_half(static_cast<std::uint32_t>(data), high);
        const std::uint32_t second =
            spread_half(static_cast<std::uint32_t>(data >> (8 * high_count)), flag & 15u);
        delta = first | std::uint64_t{second} << 32;
    } else {
        delta = 0;
        unsigned taken = 0;
        for (int i = 0; i < group_nbytes; ++i) {
            const unsigned bit = (flag >> (7 - i)) & 1u;
            delta |= byte_at(
                static_cast<std::uint8_t>(group_byte(data, static_cast<int>(taken)) & (0u - bit)),
                i);
            taken += bit;
        }
    }
    packed += packed_group_nbytes.nbytes[flag];
    return delta;
}

} // namespace

const std::uint8_t* unpack_decode_whole_block_portable(const std::uint8_t* packed,
                                                       std::uint8_t* out32) {
    std::uint64_t prev = 0;
    for (int g = 0; g < groups_per_block; ++g) {
        prev = group_chain(read_group_whole(packed), prev);
        store_u64(out32 + 8 * g, prev);
    }
    return packed;
}

unpack_walk_end unpack_walk(const std::uint8_t* in, std::int32_t in_nbytes, std::int32_t in_pos,
                            std::int64_t max_blocks) {
    std::int64_t blocks = 0;
    while (blocks < max_blocks && in_nbytes - in_pos >= unpack_whole_block_nbytes) {
        in_pos = skip_whole_block(in, in_pos);
        ++blocks;
    }
    while (blocks < max_blocks && in_pos < in_nbytes) {
        in_pos = skip_block_exact(in, in_nbytes, in_pos);
        ++blocks;
    }
    return {blocks, in_pos};
}

std::int32_t unpack_size_from_blocks(std::int64_t blocks) {
    const std::int64_t size = blocks * block_nbytes;
    if (size > std::numeric_limits<std::int32_t>::max()) return unpack_measure_too_large;
    return static_cast<std::int32_t>(size);
}

void unpack_decode_exact_from(const std::uint8_t* in, std::int32_t in_nbytes, std::int32_t in_pos,
                              unpack_block_buffer buf, std::uint8_t* out) {
    while (in_pos < in_nbytes) {
        // Positions the input does not reach keep the previous block's bytes.
        bool input_left = true;
        for (int g = 0; g < groups_per_block && input_left; ++g) {
            if (in_pos == in_nbytes) break;
            const unsigned flag = in[in_pos++];
            std::uint64_t group = buf.group[g];
            for (int i = 0; i < group_nbytes; ++i) {
                if (in_pos == in_nbytes) {
                    input_left = false;
                    break;
                }
                const std::uint8_t value = (flag & flag_bit(i)) ? in[in_pos++] : 0;
                group = (group & ~byte_at(0xFF, i)) | byte_at(value, i);
            }
            buf.group[g] = group;
        }
        std::uint64_t prev = 0;
        for (std::uint64_t& group : buf.group) {
            group = group_chain(group, prev);
            prev = group;
        }
        for (int g = 0; g < groups_per_block; ++g) store_u64(out + 8 * g, buf.group[g]);
        out += block_nbytes;
    }
}

namespace {
// A lambda, not a function, so that the walk inlines it.
constexpr auto data_nbytes_by_table = [](unsigned flag) -> unsigned {
    return group_data_nbytes.nbytes[flag];
};
} // namespace

std::int32_t unpack_measure_portable(const std::uint8_t* in, std::int32_t in_nbytes,
                                     unpack_plan* plan) {
    return measure_on_lanes(in, in_nbytes, *plan, data_nbytes_by_table);
}

void unpack_decode_portable(const std::uint8_t* in, std::int32_t in_nbytes, const unpack_plan* plan,
                            std::uint8_t* out) {
    decode_on_lanes(in, in_nbytes, *plan, out, [](const std::uint8_t* packed, std::uint8_t* o) {
        return unpack_decode_whole_block_portable(packed, o);
    });
}

// Both passes always: without a dense decoder, a walk that decoded as it went
// would wait on every block's flag chain.
std::int32_t unpack_measure_decode_portable(const std::uint8_t* in, std::int32_t in_nbytes,
                                            unpack_plan* plan, std::uint8_t* out) {
    const std::int32_t out_nbytes = unpack_measure_portable(in, in_nbytes, plan);
    if (out_nbytes > 0) unpack_decode_portable(in, in_nbytes, plan, out);
    return out_nbytes;
}

} // namespace zvkpack::detail
