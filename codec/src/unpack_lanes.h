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
#include <limits>

namespace zvkpack::detail {

constexpr int unpack_max_lanes = 8;

struct unpack_block_start {
    std::int32_t in_pos;
    std::int64_t block;
};

struct unpack_lane_plan {
    int lane_count;
    unpack_block_start lanes[unpack_max_lanes]; // lanes[0] is {0, 0}
    // The first block that may need the end-of-input rules; every block before
    // it is whole and lies far enough from the end for the decoders' over-reads.
    unpack_block_start tail;
};

// Bytes that must follow the start of a block for it to count as bulk.
constexpr std::int32_t unpack_bulk_margin = 64;

// Decodes the whole block that starts at packed into out32 with the portable
// decoder; returns the start of the next block.
const std::uint8_t* unpack_decode_whole_block_portable(const std::uint8_t* packed,
                                                       std::uint8_t* out32);

namespace {

#if defined(ZVKPACK_SMALL_LANES)
// Fuzzing builds: lanes on inputs of a few KiB, so that the fuzzers reach the
// stitching of lanes too.
constexpr int sync_record_steps = 16;
constexpr std::int32_t min_lane_nbytes = 160;
#else
constexpr int sync_record_steps = 256;
// Long enough that recording never leaves a lane's stretch (9 bytes a step
// at most) and that the lanes pay for the stitching.
constexpr std::int32_t min_lane_nbytes = 16384;
#endif
static_assert(sync_record_steps * 9 < min_lane_nbytes);
constexpr std::int32_t packed_group_max_nbytes = 1 + group_nbytes;

struct lane_walk {
    std::int32_t pos;
    std::int32_t stop;
    std::int64_t steps;
    std::int32_t record[sync_record_steps];
};

// Steps every lane until it reaches its stop, all lanes in lockstep so that
// their loads overlap. A step moves at most 9 bytes, which bounds how many
// steps every lane can take before any needs its stop tested.
template <class GroupSize>
void walk_lanes(const std::uint8_t* in, lane_walk* lanes, GroupSize group_size) {
    constexpr int k = unpack_max_lanes;
    std::int32_t pos[k];
    for (int j = 0; j < k; ++j) pos[j] = lanes[j].pos;
    for (int s = 0; s < sync_record_steps; ++s) {
        for (int j = 0; j < k; ++j) {
            lanes[j].record[s] = pos[j];
            pos[j] += group_size(in[pos[j]]);
        }
    }
    std::int64_t steps = sync_record_steps;
    for (;;) {
        std::int32_t safe = (lanes[0].stop - pos[0]) / packed_group_max_nbytes;
        for (int j = 1; j < k; ++j) {
            const std::int32_t lane_safe = (lanes[j].stop - pos[j]) / packed_group_max_nbytes;
            safe = lane_safe < safe ? lane_safe : safe;
        }
        if (safe <= 0) break;
        // Pointers, so that each step is a load, a count and an add.
        const std::uint8_t* at[k];
        for (int j = 0; j < k; ++j) at[j] = in + pos[j];
        for (std::int32_t s = 0; s < safe; ++s)
            for (int j = 0; j < k; ++j) at[j] += group_size(*at[j]);
        for (int j = 0; j < k; ++j) pos[j] = static_cast<std::int32_t>(at[j] - in);
        steps += safe;
    }
    for (int j = 0; j < k; ++j) {
        lanes[j].steps = steps;
        while (pos[j] < lanes[j].stop) {
            pos[j] += group_size(in[pos[j]]);
            ++lanes[j].steps;
        }
        lanes[j].pos = pos[j];
    }
}

template <class GroupSize>
void unpack_plan_lanes(const std::uint8_t* in, std::int32_t in_nbytes, unpack_lane_plan& plan,
                       GroupSize group_size) {
    plan.lane_count = 1;
    plan.lanes[0] = {0, 0};
    const std::int32_t bulk_limit = in_nbytes - unpack_bulk_margin;
    if (bulk_limit <= 0) {
        plan.tail = {0, 0};
        return;
    }
    // Lanes pay off only on larger inputs; smaller ones take one serial walk.
    const int count = bulk_limit >= unpack_max_lanes * min_lane_nbytes ? unpack_max_lanes : 1;
    std::int32_t q = 0; // the true walk: a group start
    std::int64_t g = 0; // and its group number
    if (count == 1) {
        while (q < bulk_limit) q += group_size(in[q]), ++g;
    } else {
        lane_walk lanes[unpack_max_lanes];
        const std::int32_t stretch = bulk_limit / count;
        for (int j = 0; j < count; ++j) {
            lanes[j].pos = j * stretch;
            lanes[j].stop = j + 1 == count ? bulk_limit : (j + 1) * stretch;
        }
        walk_lanes(in, lanes, group_size);
        q = lanes[0].pos;
        g = lanes[0].steps;
        for (int j = 1; j < count; ++j) {
            const lane_walk& lane = lanes[j];
            int r = 0;
            while (r < sync_record_steps && q != lane.record[r]) {
                if (q < lane.record[r])
                    q += group_size(in[q]), ++g;
                else
                    ++r;
            }
            if (r == sync_record_steps) {
                // Never met: walk this stretch for real.
                while (q < lane.stop) q += group_size(in[q]), ++g;
                continue;
            }
            // Met at lane step r: the lane's remaining steps are the true ones.
            std::int32_t b = q;
            std::int64_t bg = g;
            while (bg % groups_per_block != 0) b += group_size(in[b]), ++bg;
            plan.lanes[plan.lane_count++] = {b, bg / groups_per_block};
            q = lane.pos;
            g += lane.steps - r;
        }
    }
    // Finish the block in hand; it started before bulk_limit, so it is whole.
    while (g % groups_per_block != 0) q += group_size(in[q]), ++g;
    plan.tail = {q, g / groups_per_block};
}

struct decode_stream {
    const std::uint8_t* packed;
    std::uint8_t* out;
    std::int64_t blocks;
};

// Decodes N streams of whole blocks, one block of each in turn, so that their
// flag chains overlap; the locals stay in registers for a fixed N.
template <int N, class BlockDecoder>
void decode_interleaved(decode_stream* streams, BlockDecoder decode_block) {
    const std::uint8_t* packed[N];
    std::uint8_t* out[N];
    std::int64_t fewest = streams[0].blocks;
    for (int j = 0; j < N; ++j) {
        packed[j] = streams[j].packed;
        out[j] = streams[j].out;
        fewest = streams[j].blocks < fewest ? streams[j].blocks : fewest;
    }
    for (std::int64_t round = 0; round < fewest; ++round) {
        for (int j = 0; j < N; ++j) {
            packed[j] = decode_block(packed[j], out[j]);
            out[j] += block_nbytes;
        }
    }
    for (int j = 0; j < N; ++j) {
        for (std::int64_t k = fewest; k < streams[j].blocks; ++k) {
            packed[j] = decode_block(packed[j], out[j]);
            out[j] += block_nbytes;
        }
        streams[j].packed = packed[j];
        streams[j].out = out[j];
    }
}

// Runs `decode_block(packed, out) -> next packed` over every bulk block of
// the plan, in up to four interleaved streams, then finishes the tail
// exactly. Adjacent lanes of the plan join into one stream: a lane ends
// exactly where the next one starts.
template <class GroupSize, class BlockDecoder>
void unpack_decode_planned(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out,
                           GroupSize group_size, BlockDecoder decode_block) {
    unpack_lane_plan plan;
    unpack_plan_lanes(in, in_nbytes, plan, group_size);
    constexpr int max_streams = 4;
    const int streams = plan.lane_count < max_streams ? plan.lane_count : max_streams;
    decode_stream stream[max_streams];
    for (int j = 0; j < streams; ++j) {
        const unpack_block_start& first = plan.lanes[j * plan.lane_count / streams];
        const std::int64_t end = j + 1 < streams
                                     ? plan.lanes[(j + 1) * plan.lane_count / streams].block
                                     : plan.tail.block;
        stream[j] = {in + first.in_pos, out + first.block * block_nbytes, end - first.block};
    }
    // The last bulk block is decoded on its own below, as the tail needs it.
    int last = streams - 1;
    while (last >= 0 && stream[last].blocks == 0) --last;
    if (last >= 0) --stream[last].blocks;

    if (streams == max_streams) {
        decode_interleaved<max_streams>(stream, decode_block);
    } else {
        for (int j = 0; j < streams; ++j) decode_interleaved<1>(stream + j, decode_block);
    }

    // The tail starts from the last bulk block's output, kept in the block
    // buffer, since the output is never read back.
    unpack_block_buffer buf{};
    if (last >= 0) {
        std::uint8_t block[32];
        unpack_decode_whole_block_portable(stream[last].packed, block);
        decode_block(stream[last].packed, stream[last].out);
        for (int g = 0; g < groups_per_block; ++g) buf.group[g] = load_u64(block + 8 * g);
    }
    unpack_decode_exact_from(in, in_nbytes, plan.tail.in_pos, buf,
                             out + plan.tail.block * block_nbytes);
}

// The measuring pass on the same plan: bulk blocks, then the exact tail.
template <class GroupSize>
std::int32_t unpack_measure_planned(const std::uint8_t* in, std::int32_t in_nbytes,
                                    GroupSize group_size) {
    unpack_lane_plan plan;
    unpack_plan_lanes(in, in_nbytes, plan, group_size);
    const unpack_walk_end tail =
        unpack_walk(in, in_nbytes, plan.tail.in_pos, std::numeric_limits<std::int64_t>::max());
    return unpack_size_from_blocks(plan.tail.block + tail.blocks);
}

} // namespace
} // namespace zvkpack::detail

#endif
