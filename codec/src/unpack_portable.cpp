// The portable unpacker, 64 bits at a time. It is the reference for the other
// paths, and its exact walk finishes the last blocks for all of them.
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

// Rebuilds one delta group of a whole block: the flag byte, then up to eight
// data bytes read as one word, each placed by the number of 1 bits before it.
std::uint64_t read_group_whole(const std::uint8_t* in, std::int32_t& in_pos) {
    const unsigned flag = in[in_pos];
    const std::uint64_t data = load_u64(in + in_pos + 1);
    std::uint64_t delta = 0;
    unsigned taken = 0;
    for (int i = 0; i < group_nbytes; ++i) {
        const unsigned bit = (flag >> (7 - i)) & 1u;
        const std::uint8_t value = static_cast<std::uint8_t>(group_byte(data, static_cast<int>(taken)) & (0u - bit));
        delta |= byte_at(value, i);
        taken += bit;
    }
    in_pos += 1 + static_cast<std::int32_t>(taken);
    return delta;
}

std::int32_t next_group(const std::uint8_t* in, std::int32_t in_pos) {
    return in_pos + packed_group_nbytes.nbytes[in[in_pos]];
}

constexpr int sync_record_steps = 256;
// Long enough that recording never leaves a lane's stretch (9 bytes a step
// at most) and that the lanes pay for the stitching.
constexpr std::int32_t min_lane_nbytes = 16384;

struct lane_walk {
    std::int32_t pos;
    std::int32_t stop;
    std::int64_t steps;
    std::int32_t record[sync_record_steps];
};

// Steps every lane until it reaches its stop; all lanes in lockstep while
// they can, so their loads overlap.
void walk_lanes(const std::uint8_t* in, lane_walk* lanes, int count) {
    for (int s = 0; s < sync_record_steps; ++s) {
        for (int j = 0; j < count; ++j) {
            lanes[j].record[s] = lanes[j].pos;
            lanes[j].pos = next_group(in, lanes[j].pos);
        }
    }
    std::int32_t pos[unpack_max_lanes];
    for (int j = 0; j < count; ++j) pos[j] = lanes[j].pos;
    std::int64_t steps = sync_record_steps;
    for (;;) {
        bool all_inside = true;
        for (int j = 0; j < count; ++j) all_inside &= pos[j] < lanes[j].stop;
        if (!all_inside) break;
        for (int j = 0; j < count; ++j) pos[j] = next_group(in, pos[j]);
        ++steps;
    }
    for (int j = 0; j < count; ++j) {
        lanes[j].steps = steps;
        while (pos[j] < lanes[j].stop) {
            pos[j] = next_group(in, pos[j]);
            ++lanes[j].steps;
        }
        lanes[j].pos = pos[j];
    }
}

} // namespace

void unpack_plan_lanes(const std::uint8_t* in, std::int32_t in_nbytes, unpack_lane_plan& plan) {
    plan.lane_count = 1;
    plan.lanes[0] = {0, 0};
    const std::int32_t bulk_limit = in_nbytes - unpack_bulk_margin;
    if (bulk_limit <= 0) {
        plan.tail = {0, 0};
        return;
    }
    std::int32_t count = bulk_limit / min_lane_nbytes;
    count = count < 1 ? 1 : (count > unpack_max_lanes ? unpack_max_lanes : count);
    std::int32_t q = 0;  // the true walk: a group start
    std::int64_t g = 0;  // and its group number
    if (count == 1) {
        while (q < bulk_limit) q = next_group(in, q), ++g;
    } else {
        lane_walk lanes[unpack_max_lanes];
        const std::int32_t stretch = bulk_limit / count;
        for (int j = 0; j < count; ++j) {
            lanes[j].pos = j * stretch;
            lanes[j].stop = j + 1 == count ? bulk_limit : (j + 1) * stretch;
        }
        walk_lanes(in, lanes, count);
        q = lanes[0].pos;
        g = lanes[0].steps;
        for (int j = 1; j < count; ++j) {
            const lane_walk& lane = lanes[j];
            int r = 0;
            while (r < sync_record_steps && q != lane.record[r]) {
                if (q < lane.record[r])
                    q = next_group(in, q), ++g;
                else
                    ++r;
            }
            if (r == sync_record_steps) {
                // Never met: walk this stretch for real.
                while (q < lane.stop) q = next_group(in, q), ++g;
                continue;
            }
            // Met at lane step r: the lane's remaining steps are the true ones.
            std::int32_t b = q;
            std::int64_t bg = g;
            while (bg % groups_per_block != 0) b = next_group(in, b), ++bg;
            plan.lanes[plan.lane_count++] = {b, bg / groups_per_block};
            q = lane.pos;
            g += lane.steps - r;
        }
    }
    // Finish the block in hand; it started before bulk_limit, so it is whole.
    while (g % groups_per_block != 0) q = next_group(in, q), ++g;
    plan.tail = {q, g / groups_per_block};
}

std::int32_t unpack_decode_whole_block_portable(const std::uint8_t* in, std::int32_t in_pos,
                                                std::uint8_t* out32) {
    std::uint64_t prev = 0;
    for (int g = 0; g < groups_per_block; ++g) {
        prev = group_chain(read_group_whole(in, in_pos), prev);
        store_u64(out32 + 8 * g, prev);
    }
    return in_pos;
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

std::int32_t unpack_measure_portable(const std::uint8_t* in, std::int32_t in_nbytes) {
    if (in_nbytes <= 0) return 0;
    unpack_lane_plan plan;
    unpack_plan_lanes(in, in_nbytes, plan);
    const unpack_walk_end tail =
        unpack_walk(in, in_nbytes, plan.tail.in_pos, std::numeric_limits<std::int64_t>::max());
    return unpack_size_from_blocks(plan.tail.block + tail.blocks);
}

void unpack_decode_portable(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    if (in_nbytes <= 0) return;
    unpack_decode_planned(in, in_nbytes, out, unpack_decode_whole_block_portable);
}

} // namespace zvkpack::detail
