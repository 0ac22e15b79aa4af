// Decoding the bulk of a stream in several independent lanes at once.
//
// A packed stream can only be walked from its start, one group after the
// other, and each step waits for the load of the flag byte before it. To keep
// the CPU busy, unpack_plan_lanes() walks K stretches of the input at once:
// lane 0 from the start, every other lane from a guessed position inside the
// input. Walks from different starting points almost always meet within a few
// groups, and from the position where they meet they are the same walk. So
// once the true walk reaches a lane's stretch and meets that lane's recorded
// positions, the lane's own count carries on exactly. A lane that the true
// walk does not meet is simply walked again, serially. The result is a set of
// block starts known to lie on the true walk, from which the lanes' blocks can
// be decoded independently: a block reached at every position depends on its
// own bytes alone.
#ifndef ZVKPACK_UNPACK_LANES_H
#define ZVKPACK_UNPACK_LANES_H

#include "unpack_kernels.h"
#include "words.h"
#include "zvkpack/format.h"

#include <cstdint>

namespace zvkpack::detail {

inline constexpr int unpack_max_lanes = 8;

struct unpack_block_start {
    std::int32_t in_pos;
    std::int64_t block;
};

struct unpack_lane_plan {
    int lane_count;
    unpack_block_start lanes[unpack_max_lanes]; // lanes[0] is {0, 0}
    // The first block that may need the end-of-input rules; every block before
    // it is whole and lies far enough from the end for 16-byte over-reads.
    unpack_block_start tail;
};

// Bytes that must follow the start of a block for it to count as bulk.
inline constexpr std::int32_t unpack_bulk_margin = 64;

void unpack_plan_lanes(const std::uint8_t* in, std::int32_t in_nbytes, unpack_lane_plan& plan);

// Decodes a whole block at in_pos into out32 with the portable decoder.
std::int32_t unpack_decode_whole_block_portable(const std::uint8_t* in, std::int32_t in_pos,
                                                std::uint8_t* out32);

namespace {

// Runs `decode_block(in, in_pos, out) -> next in_pos` over every bulk block of
// the plan, interleaving the lanes, then finishes the tail exactly.
template <class BlockDecoder>
void unpack_decode_planned(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out,
                           BlockDecoder decode_block) {
    unpack_lane_plan plan;
    unpack_plan_lanes(in, in_nbytes, plan);
    const int lanes = plan.lane_count;
    std::int32_t pos[unpack_max_lanes];
    std::int64_t left[unpack_max_lanes] = {};
    std::uint8_t* dst[unpack_max_lanes];
    int last_lane = -1; // the lane that holds the last bulk block
    for (int j = 0; j < lanes; ++j) {
        const std::int64_t next = j + 1 < lanes ? plan.lanes[j + 1].block : plan.tail.block;
        pos[j] = plan.lanes[j].in_pos;
        left[j] = next - plan.lanes[j].block;
        dst[j] = out + plan.lanes[j].block * block_nbytes;
        if (left[j] > 0) last_lane = j;
    }
    // The last bulk block is decoded on its own below, as the tail needs it.
    if (last_lane >= 0) --left[last_lane];
    std::int64_t fewest = left[0];
    for (int j = 1; j < lanes; ++j) fewest = left[j] < fewest ? left[j] : fewest;

    for (std::int64_t round = 0; round < fewest; ++round) {
        for (int j = 0; j < lanes; ++j) {
            pos[j] = decode_block(in, pos[j], dst[j]);
            dst[j] += block_nbytes;
        }
    }
    for (int j = 0; j < lanes; ++j) {
        for (std::int64_t k = fewest; k < left[j]; ++k) {
            pos[j] = decode_block(in, pos[j], dst[j]);
            dst[j] += block_nbytes;
        }
    }

    // The tail starts from the last bulk block's output, kept in the block
    // buffer, since the output is never read back.
    unpack_block_buffer buf{};
    if (last_lane >= 0) {
        std::uint8_t block[32];
        unpack_decode_whole_block_portable(in, pos[last_lane], block);
        decode_block(in, pos[last_lane], dst[last_lane]);
        for (int g = 0; g < groups_per_block; ++g) buf.group[g] = load_u64(block + 8 * g);
    }
    unpack_decode_exact_from(in, in_nbytes, plan.tail.in_pos, buf, out + plan.tail.block * block_nbytes);
}

} // namespace
} // namespace zvkpack::detail

#endif
