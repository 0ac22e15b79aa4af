// Decoding the bulk of a stream in several independent lanes at once.
//
// A packed stream can only be walked from its start, one group after the
// other, and each step waits for the load of the flag byte before it. To keep
// the CPU busy, unpack_plan_lanes() walks walked_lanes stretches of the input at once:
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
#include "zvkpack/unpack.h"

#include <cstdint>
#include <cstring>

namespace zvkpack::detail {

// How many block starts a plan holds. In a plan, lanes[0] is {0, 0}, and the
// tail is the first block that may need the end-of-input rules: every block
// before it is whole and lies far enough from the end for the decoders'
// over-reads.
constexpr int max_lanes = unpack_plan_max_lanes;

// Lanes walked at once. A step is a load, a count and an add, a chain of
// about 6 cycles, so it takes about 12 lanes to keep the ALUs busy; that many
// lanes' positions still fit in x86-64's registers beside the step count and
// the flag byte (with 16, some spill and their chains grow by a store and a
// load).
constexpr int walked_lanes = 12;

// Bytes that must follow the start of a block for it to count as bulk: a whole
// packed block (at most 36 bytes) and the 8 bytes the vector decoders read
// past its last group, with room to spare.
constexpr std::int32_t bulk_block_margin_nbytes = 64;

// Decodes the whole block that starts at packed into out32 with the portable
// decoder; returns the start of the next block.
const std::uint8_t* unpack_decode_whole_block_portable(const std::uint8_t* packed,
                                                       std::uint8_t* out32);

namespace {

// A step of any walk moves from one group start to the next: 1 to 9 bytes.
constexpr std::int32_t packed_group_max_nbytes = 1 + group_nbytes;

#if defined(ZVKPACK_SMALL_LANES)
// Fuzzing builds: lanes on inputs of a few KiB, so that the fuzzers reach the
// stitching of lanes too.
constexpr int meeting_search_steps = 16;
constexpr std::int32_t min_stretch_nbytes = 160;
#else
// How many of a lane's first positions are kept, at most, to look for the
// true walk among them. Walks from different starting points meet within a
// few groups on any data but contrived data (on incompressible data, whose
// flags are all FF, a lane that starts off the true walk meets it at each
// step with a chance of 1 in 9), so this is ample; a lane that is not met
// within them only costs a serial walk of its stretch.
constexpr int meeting_search_steps = 128;
// The shortest stretch a lane walks: at least 35 recorded steps. The
// stitching costs a few groups a lane, so lanes pay off from inputs of about
// 4 KiB on.
constexpr std::int32_t min_stretch_nbytes = 320;
#endif
// Every lane records as many steps as fit in the shortest stretch, so that
// the recorded steps never leave a lane's stretch: they need no test of its
// stop, and every recorded position lies before the stop.
constexpr int recorded_steps(std::int32_t shortest_stretch_nbytes) {
    const std::int32_t fit = (shortest_stretch_nbytes - 1) / packed_group_max_nbytes;
    return fit < meeting_search_steps ? static_cast<int>(fit) : meeting_search_steps;
}
static_assert(recorded_steps(min_stretch_nbytes) >= 16);

// The shortest input walked in lanes.
constexpr std::int32_t lanes_min_input_nbytes =
    walked_lanes * min_stretch_nbytes + bulk_block_margin_nbytes;

struct lane_walk {
    std::int32_t pos; // the start, then where the lane ended: the first group start at or past stop
    std::int32_t stop;
    std::int64_t steps;                        // steps from the start to the end
    int recorded;                              // steps recorded, the same in every lane
    std::int32_t record[meeting_search_steps]; // record[s]: the position after s steps
};

// On large inputs (see split_into_stretches()) the lanes ask for their input
// ahead of their loads: with a dozen streams at once the hardware's own
// prefetching left many steps waiting for memory. Every prefetch_every_steps
// steps each lane asks for the bytes prefetch_ahead_nbytes past its
// position: on dense input about one line a lane, which 8 steps cross.
constexpr int prefetch_every_steps = 8;
constexpr std::uintptr_t prefetch_ahead_nbytes = 512;

// A hint only: the address may lie past the input, so it is formed as an
// integer, and a prefetch never faults.
inline void prefetch_ahead(const std::uint8_t* p) {
    __builtin_prefetch(
        reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + prefetch_ahead_nbytes));
}

// Steps every lane until it reaches its stop, all lanes in lockstep so that
// their loads overlap. A step moves at most packed_group_max_nbytes, which
// bounds how many steps every lane can take before any needs its stop tested.
//
// In a round of steps each lane keeps its position less the steps it took
// in the round: a step then adds only the group's data bytes, and the flag
// byte's 1 is the step count in the load's address. The chain of a step is a
// load, a count and an add, with no add of 1 on it.
template <class DataBytes>
void walk_lanes(const std::uint8_t* in, lane_walk* lanes, bool prefetch, DataBytes data_nbytes) {
    constexpr int k = walked_lanes;
    std::int32_t shortest = lanes[0].stop - lanes[0].pos;
    for (int j = 1; j < k; ++j)
        shortest =
            lanes[j].stop - lanes[j].pos < shortest ? lanes[j].stop - lanes[j].pos : shortest;
    const int recorded = recorded_steps(shortest);
    std::int32_t pos[k];
    {
        const std::uint8_t* less_steps[k];
        for (int j = 0; j < k; ++j) less_steps[j] = in + lanes[j].pos;
        for (int s = 0; s < recorded; ++s) {
            for (int j = 0; j < k; ++j) {
                lanes[j].record[s] = static_cast<std::int32_t>(less_steps[j] - in) + s;
                less_steps[j] += data_nbytes(less_steps[j][s]);
            }
        }
        for (int j = 0; j < k; ++j) {
            pos[j] = static_cast<std::int32_t>(less_steps[j] - in) + recorded;
            lanes[j].recorded = recorded;
        }
    }
    std::int64_t steps = recorded;
    // A lane that reached its stop walks on as a copy of a lane still
    // walking, with that lane's stop: its steps are wasted, but the lanes
    // still walking stay in lockstep and need no other test. Stretches of
    // different densities (zeros beside dense data) take very different
    // step counts, and the lanes left would otherwise each walk the rest of
    // their stretch alone.
    std::int32_t stop[k];
    bool reached[k];
    for (int j = 0; j < k; ++j) {
        stop[j] = lanes[j].stop;
        reached[j] = false;
    }
    for (;;) {
        std::int32_t steps_before_any_stop = (stop[0] - pos[0]) / packed_group_max_nbytes;
        for (int j = 1; j < k; ++j) {
            const std::int32_t lane_safe = (stop[j] - pos[j]) / packed_group_max_nbytes;
            steps_before_any_stop =
                lane_safe < steps_before_any_stop ? lane_safe : steps_before_any_stop;
        }
        if (steps_before_any_stop > 0) {
            const std::uint8_t* less_steps[k];
            for (int j = 0; j < k; ++j) less_steps[j] = in + pos[j];
            std::int32_t s = 0;
            if (prefetch) {
                for (; s + prefetch_every_steps <= steps_before_any_stop;
                     s += prefetch_every_steps) {
                    for (int j = 0; j < k; ++j) prefetch_ahead(less_steps[j] + s);
                    for (int u = 0; u < prefetch_every_steps; ++u)
                        for (int j = 0; j < k; ++j)
                            less_steps[j] += data_nbytes(less_steps[j][s + u]);
                }
            }
            for (; s < steps_before_any_stop; ++s)
                for (int j = 0; j < k; ++j) less_steps[j] += data_nbytes(less_steps[j][s]);
            for (int j = 0; j < k; ++j)
                pos[j] = static_cast<std::int32_t>(less_steps[j] - in) + steps_before_any_stop;
            steps += steps_before_any_stop;
            continue;
        }
        // Each lane less than a step from its stop takes its last steps alone.
        int walking = -1;
        for (int j = 0; j < k; ++j) {
            if (reached[j]) continue;
            if ((stop[j] - pos[j]) / packed_group_max_nbytes == 0) {
                std::int64_t lane_steps = steps;
                while (pos[j] < stop[j]) {
                    pos[j] += 1 + static_cast<std::int32_t>(data_nbytes(in[pos[j]]));
                    ++lane_steps;
                }
                lanes[j].pos = pos[j];
                lanes[j].steps = lane_steps;
                reached[j] = true;
            } else {
                walking = j;
            }
        }
        if (walking < 0) break;
        for (int j = 0; j < k; ++j) {
            if (reached[j]) {
                pos[j] = pos[walking];
                stop[j] = stop[walking];
            }
        }
    }
}

#if defined(ZVKPACK_SMALL_LANES)
constexpr std::int32_t density_split_min_nbytes = 2048;
constexpr int density_samples = 2 * walked_lanes;
#else
// Inputs from this size on are split by how densely they hold groups, from
// this many samples of it; smaller ones into stretches of equal length.
constexpr std::int32_t density_split_min_nbytes = 1 << 20;
constexpr int density_samples = 32 * walked_lanes;
#endif
constexpr int density_sample_steps = 8;
// A sample's walk stays inside its piece of the input.
static_assert(density_split_min_nbytes / density_samples >=
              density_sample_steps * packed_group_max_nbytes);
static_assert(density_split_min_nbytes >= walked_lanes * min_stretch_nbytes);
static_assert(density_samples % walked_lanes == 0);

// The weight of a piece whose sample walk took `nbytes` bytes: in proportion
// to the groups the piece holds.
struct sample_weight_table {
    std::int32_t weight[density_sample_steps * packed_group_max_nbytes + 1];
    constexpr sample_weight_table() : weight() {
        for (int nbytes = density_sample_steps;
             nbytes <= density_sample_steps * packed_group_max_nbytes; ++nbytes)
            weight[nbytes] = (1 << 20) / nbytes;
    }
};
constexpr sample_weight_table sample_weights{};
// The weight of a piece that holds a group every 2 bytes: on inputs that hold
// them more densely, such as runs of zero bytes, a lane's 8 steps stay inside
// one line and its prefetches would only cost.
constexpr std::int32_t prefetch_max_sample_weight = sample_weights.weight[2 * density_sample_steps];

// Splits [0, bulk_limit) into the lanes' stretches. The lanes walk in
// lockstep until the last one is done, so they should all take about as many
// steps; but a run of zero bytes holds a group a byte, and dense data one
// every 5 to 9 bytes. So larger inputs are sampled: each of density_samples
// equal pieces counts for as many groups as a short walk from its start
// suggests. When stretches of equal length would hold shares of that
// estimate that differ by more than the samples' own noise, the stretches are
// cut to hold equal shares of it instead (which also evens out the decoding
// pass's streams, which start at the lanes' blocks). Each stretch stays at
// least min_stretch_nbytes long.
//
// Returns whether the lanes should prefetch: the input was sampled, so it is
// larger than the caches closest to the core (1 MiB or more), and it holds on
// average at most one group in 2 bytes.
template <class DataBytes>
bool split_into_stretches(const std::uint8_t* in, std::int32_t bulk_limit, lane_walk* lanes,
                          DataBytes data_nbytes) {
    constexpr int k = walked_lanes;
    std::int32_t start[k + 1];
    start[0] = 0;
    start[k] = bulk_limit;
    const std::int32_t stretch = bulk_limit / k;
    for (int j = 1; j < k; ++j) start[j] = j * stretch;
    bool prefetch = false;
    if (bulk_limit >= density_split_min_nbytes) {
        const std::int32_t piece = bulk_limit / density_samples;
        std::int32_t weight[density_samples];
        // The samples' walks k at a time, in lockstep like the lanes.
        for (int first = 0; first < density_samples; first += k) {
            std::int32_t pos[k];
            for (int j = 0; j < k; ++j) pos[j] = (first + j) * piece;
            for (int s = 0; s < density_sample_steps; ++s)
                for (int j = 0; j < k; ++j)
                    pos[j] += 1 + static_cast<std::int32_t>(data_nbytes(in[pos[j]]));
            for (int j = 0; j < k; ++j)
                weight[first + j] = sample_weights.weight[pos[j] - (first + j) * piece];
        }
        std::int64_t total = 0, heaviest_stretch = 0;
        constexpr int pieces_per_stretch = density_samples / k;
        for (int j = 0; j < k; ++j) {
            std::int64_t in_stretch = 0;
            for (int i = j * pieces_per_stretch; i < (j + 1) * pieces_per_stretch; ++i)
                in_stretch += weight[i];
            total += in_stretch;
            heaviest_stretch = in_stretch > heaviest_stretch ? in_stretch : heaviest_stretch;
        }
        prefetch = total <= std::int64_t{density_samples} * prefetch_max_sample_weight;
        if (heaviest_stretch * k * 8 > total * 9) {
            int i = 0;
            std::int64_t before = 0; // the weight of the pieces before piece i
            for (int j = 1; j < k; ++j) {
                const std::int64_t share = total * j / k;
                while (before + weight[i] <= share) before += weight[i++];
                const std::int64_t into_piece = (share - before) * piece / weight[i];
                const std::int32_t lowest = start[j - 1] + min_stretch_nbytes;
                const std::int32_t highest = bulk_limit - (k - j) * min_stretch_nbytes;
                const auto at = static_cast<std::int32_t>(std::int64_t{i} * piece + into_piece);
                start[j] = at < lowest ? lowest : at > highest ? highest : at;
            }
        }
    }
    for (int j = 0; j < k; ++j) {
        lanes[j].pos = start[j];
        lanes[j].stop = start[j + 1];
    }
    return prefetch;
}

// A position of the true walk, the walk from the stream's first byte: a group
// start and the number of groups before it.
struct true_walk {
    std::int32_t pos;
    std::int64_t group;
};

// The walk one group on. By value, so that the walk stays in registers.
template <class DataBytes>
true_walk step(const std::uint8_t* in, true_walk walk, DataBytes data_nbytes) {
    return {walk.pos + 1 + static_cast<std::int32_t>(data_nbytes(in[walk.pos])), walk.group + 1};
}

// The walk on to the first group start at or past `limit`. As in the lanes,
// the walk keeps its position less its steps, so that a step's chain is a
// load, a count and an add.
template <class DataBytes>
true_walk walk_to(const std::uint8_t* in, true_walk walk, std::int32_t limit,
                  DataBytes data_nbytes) {
    const std::uint8_t* less_steps = in + walk.pos;
    const std::uint8_t* const end = in + limit;
    std::int64_t s = 0;
    for (; less_steps + s < end; ++s) less_steps += data_nbytes(less_steps[s]);
    return {static_cast<std::int32_t>(less_steps + s - in), walk.group + s};
}

struct stitched_lane {
    true_walk walk; // where the true walk stands after the lane's stretch
    bool met;
    unpack_block_start lane_start; // when met: where the lane's blocks start
};

// Carries the true walk across one lane's stretch, and tells whether it met
// the lane and then where the blocks the lane can decode start.
//
// On entry the walk has just crossed the previous stretch, which ends where
// this lane starts: walk.pos lies in [start, start + 9), a group start.
// Both the walk and the lane's recorded positions rise strictly, so
// advancing whichever is behind, as when intersecting two sorted lists,
// finds their first common position if the recorded ones hold one. The walk
// from a position is fixed by the position alone, so from there the two are
// the same walk: the lane took lane.steps - r steps from record[r] to its
// end, and so does the true walk. The lane alone could not place its blocks:
// the block a group belongs to is its number / 4, which only the true walk
// knows, hence the step on to the next group number that starts a block.
template <class DataBytes>
stitched_lane stitch_lane(const std::uint8_t* in, const lane_walk& lane, true_walk walk,
                          DataBytes data_nbytes) {
    int r = 0;
    while (r < lane.recorded && walk.pos != lane.record[r]) {
        if (walk.pos < lane.record[r])
            walk = step(in, walk, data_nbytes);
        else
            ++r;
    }
    if (r == lane.recorded) {
        // Never met: walk this stretch for real.
        walk = walk_to(in, walk, lane.stop, data_nbytes);
        return {walk, false, {}};
    }
    true_walk block = walk; // at most 3 steps on, still inside the stretch
    while (block.group % groups_per_block != 0) block = step(in, block, data_nbytes);
    return {{lane.pos, walk.group + (lane.steps - r)},
            true,
            {block.pos, static_cast<std::int32_t>(block.group / groups_per_block)}};
}

// Finds block starts on the true walk for up to max_lanes lanes of bulk
// blocks, and where the tail begins.
template <class DataBytes>
void unpack_plan_lanes(const std::uint8_t* in, std::int32_t in_nbytes, unpack_plan& plan,
                       DataBytes data_nbytes) {
    plan.lane_count = 1;
    plan.lanes[0] = {0, 0};
    const std::int32_t bulk_limit = in_nbytes - bulk_block_margin_nbytes;
    if (bulk_limit <= 0) {
        plan.tail = {0, 0};
        return;
    }
    true_walk walk{0, 0};
    if (in_nbytes < lanes_min_input_nbytes) {
        // Lanes pay off only on larger inputs; smaller ones take one serial walk.
        walk = walk_to(in, walk, bulk_limit, data_nbytes);
    } else {
        lane_walk lanes[walked_lanes];
        const bool prefetch = split_into_stretches(in, bulk_limit, lanes, data_nbytes);
        walk_lanes(in, lanes, prefetch, data_nbytes);
        // Lane 0 starts at the stream's start: it is the true walk.
        walk = {lanes[0].pos, lanes[0].steps};
        // The plan has room for fewer starts than there are lanes: a met lane
        // in share s of max_lanes equal shares of the lanes is kept while the
        // plan holds at most s starts, so that the starts spread over the
        // input and never overflow the plan.
        for (int j = 1; j < walked_lanes; ++j) {
            const stitched_lane lane = stitch_lane(in, lanes[j], walk, data_nbytes);
            walk = lane.walk;
            const int share = j * max_lanes / walked_lanes;
            if (lane.met && plan.lane_count <= share)
                plan.lanes[plan.lane_count++] = lane.lane_start;
        }
    }
    // Finish the block in hand; it started before bulk_limit, so it is whole.
    while (walk.group % groups_per_block != 0) walk = step(in, walk, data_nbytes);
    plan.tail = {walk.pos, static_cast<std::int32_t>(walk.group / groups_per_block)};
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

// Streams of bulk blocks decoded at once. A block's four flag loads form a
// chain, but its shuffles and stores do not, so four chains in flight keep
// the CPU as busy as the lanes of the walk (whose steps are one load
// and one add each), with every stream's pointers in registers.
constexpr int max_decode_streams = 4;

// Decodes `streams` (1 to N) streams, interleaved when there are several.
template <int N, class BlockDecoder>
void decode_streams(decode_stream* stream, int streams, BlockDecoder decode_block) {
    if constexpr (N > 1) {
        if (streams < N) return decode_streams<N - 1>(stream, streams, decode_block);
    }
    decode_interleaved<N>(stream, decode_block);
}

// The measuring pass: the lanes' plan, then the exact walk of the tail.
template <class DataBytes>
std::int32_t measure_on_lanes(const std::uint8_t* in, std::int32_t in_nbytes, unpack_plan& plan,
                              DataBytes data_nbytes) {
    unpack_plan_lanes(in, in_nbytes, plan, data_nbytes);
    const unpack_walk_end tail = unpack_walk(in, in_nbytes, plan.tail.in_pos, INT64_MAX);
    plan.in_nbytes = in_nbytes;
    plan.out_nbytes = unpack_size_from_blocks(plan.tail.block + tail.blocks);
    return plan.out_nbytes;
}

// Whether the bulk blocks of a plan take on average at least 35.8 bytes, so
// that at least 4 in 5 of them take 36 (every other block takes at most 35):
// data that hardly packs, such as data that was compressed or enciphered
// before it was packed.
inline bool plan_bulk_is_dense(const unpack_plan& plan) {
    return std::int64_t{plan.tail.in_pos} * 5 >= std::int64_t{plan.tail.block} * 179;
}

// Whether they take on average at most 4.2 bytes, so that at least 4 in 5
// of them take 4 (every other block takes at least 5): data that is mostly
// zero bytes, or words that repeat all through their blocks.
inline bool plan_bulk_is_sparse(const unpack_plan& plan) {
    return std::int64_t{plan.tail.in_pos} * 5 <= std::int64_t{plan.tail.block} * 21;
}

// A whole block of four flags 00 is 32 zero bytes, whatever came before it.
template <class BlockDecoder>
const std::uint8_t* decode_sparse_block(const std::uint8_t* packed, std::uint8_t* out,
                                        BlockDecoder decode_block) {
    std::uint32_t flags;
    std::memcpy(&flags, packed, sizeof flags);
    if (flags != 0) return decode_block(packed, out);
    std::memset(out, 0, block_nbytes);
    return packed + packed_block_min_nbytes;
}

// Runs `decode_block(packed, out) -> next packed` over every bulk block of
// the plan, in up to max_decode_streams interleaved streams, then finishes
// the tail exactly. Adjacent lanes of the plan join into one stream: a lane
// ends exactly where the next one starts. `decode_dense_block` does the same
// as decode_block, faster where most blocks take 36 bytes and slower
// elsewhere; it decodes the plans whose bulk is dense. The plans whose bulk
// is sparse take a test for a zero block first.
template <class BlockDecoder, class DenseBlockDecoder>
void decode_on_lanes(const std::uint8_t* in, std::int32_t in_nbytes, const unpack_plan& plan,
                     std::uint8_t* out, BlockDecoder decode_block,
                     DenseBlockDecoder decode_dense_block) {
    const int streams = plan.lane_count < max_decode_streams ? plan.lane_count : max_decode_streams;
    decode_stream stream[max_decode_streams];
    for (int j = 0; j < streams; ++j) {
        const unpack_block_start& first = plan.lanes[j * plan.lane_count / streams];
        const std::int64_t end = j + 1 < streams
                                     ? plan.lanes[(j + 1) * plan.lane_count / streams].block
                                     : plan.tail.block;
        stream[j] = {in + first.in_pos, out + std::int64_t{first.block} * block_nbytes,
                     end - first.block};
    }
    // The last bulk block is decoded on its own below, as the tail needs it.
    int last = streams - 1;
    while (last >= 0 && stream[last].blocks == 0) --last;
    if (last >= 0) --stream[last].blocks;

    if (plan_bulk_is_dense(plan)) {
        decode_streams<max_decode_streams>(stream, streams, decode_dense_block);
    } else if (plan_bulk_is_sparse(plan)) {
        decode_streams<max_decode_streams>(
            stream, streams, [decode_block](const std::uint8_t* packed, std::uint8_t* o) {
                return decode_sparse_block(packed, o, decode_block);
            });
    } else {
        decode_streams<max_decode_streams>(stream, streams, decode_block);
    }

    // The tail starts from the last bulk block's output (the positions its
    // input does not reach keep it), and the output is never read back: that
    // block goes through a local copy, which becomes the block buffer.
    unpack_block_buffer buf{};
    if (last >= 0) {
        std::uint8_t block[block_nbytes];
        decode_block(stream[last].packed, block);
        std::memcpy(stream[last].out, block, sizeof block);
        for (int g = 0; g < groups_per_block; ++g) buf.group[g] = load_u64(block + 8 * g);
    }
    unpack_decode_exact_from(in, in_nbytes, plan.tail.in_pos, buf,
                             out + std::int64_t{plan.tail.block} * block_nbytes);
}

// decode_on_lanes() with one decoder for every plan.
template <class BlockDecoder>
void decode_on_lanes(const std::uint8_t* in, std::int32_t in_nbytes, const unpack_plan& plan,
                     std::uint8_t* out, BlockDecoder decode_block) {
    decode_on_lanes(in, in_nbytes, plan, out, decode_block, decode_block);
}

// Both passes, as unpack_measure_decode() runs them where one walk does not
// serve.
template <class DataBytes, class BlockDecoder, class DenseBlockDecoder>
std::int32_t measure_then_decode(const std::uint8_t* in, std::int32_t in_nbytes, unpack_plan& plan,
                                 std::uint8_t* out, DataBytes data_nbytes,
                                 BlockDecoder decode_block, DenseBlockDecoder decode_dense_block) {
    const std::int32_t out_nbytes = measure_on_lanes(in, in_nbytes, plan, data_nbytes);
    if (out_nbytes > 0) decode_on_lanes(in, in_nbytes, plan, out, decode_block, decode_dense_block);
    return out_nbytes;
}

// Inputs up to this size that hardly pack are decoded as they are walked: the
// dense decoder needs no flag chain for a block of four flags FF, so one
// serial walk keeps the CPU as busy as the lanes do, and the measuring walk
// is saved. Larger inputs took longer that way than in lanes and streams
// (see docs/building.md).
constexpr std::int32_t one_walk_max_input_nbytes = 1 << 19;
// The walk goes a round of blocks at a time, and stops after a round whose
// blocks took less than 35.75 bytes on average (where, say, one in four
// holds a zero delta byte): each such block waits on its flag chain. The
// rest of the input then takes both passes.
constexpr int one_walk_round_blocks = 64;
constexpr std::int32_t one_walk_round_min_nbytes =
    one_walk_round_blocks * (4 * packed_block_max_nbytes - 1) / 4;

struct dense_walk_end {
    unpack_block_start stop;  // the first block start not decoded
    std::int32_t last_in_pos; // where the last block decoded starts
};

// Decodes the bulk blocks from the stream's start while their rounds are
// dense; stops at a block start at or past bulk_limit when it decoded them
// all. Decodes at least one block: bulk_limit > 0.
template <class DenseBlockDecoder>
dense_walk_end decode_dense_as_walked(const std::uint8_t* in, std::int32_t bulk_limit,
                                      std::uint8_t* out, DenseBlockDecoder decode_dense_block) {
    const std::uint8_t* packed = in;
    const std::uint8_t* last = in;
    const std::uint8_t* const limit = in + bulk_limit;
    std::uint8_t* o = out;
    // A round that starts this far before the limit ends before it: every
    // block of it is a bulk block, with no test of its own.
    constexpr std::int32_t round_reach = (one_walk_round_blocks - 1) * packed_block_max_nbytes;
    while (limit - packed > round_reach) {
        const std::uint8_t* const round_start = packed;
        for (int k = 0; k < one_walk_round_blocks; ++k) {
            last = packed;
            packed = decode_dense_block(packed, o);
            o += block_nbytes;
        }
        if (packed - round_start < one_walk_round_min_nbytes) {
            const auto blocks = static_cast<std::int32_t>((o - out) / block_nbytes);
            return {{static_cast<std::int32_t>(packed - in), blocks},
                    static_cast<std::int32_t>(last - in)};
        }
    }
    while (packed < limit) {
        last = packed;
        packed = decode_dense_block(packed, o);
        o += block_nbytes;
    }
    const auto blocks = static_cast<std::int32_t>((o - out) / block_nbytes);
    return {{static_cast<std::int32_t>(packed - in), blocks}, static_cast<std::int32_t>(last - in)};
}

// unpack_measure_decode() for the vector variants: the dense walk where the
// input is small enough, then both passes on whatever it left.
// `decode_dense_walked` decodes the dense walk's blocks, `decode_dense_block`
// the dense plans' streams of both passes.
template <class DataBytes, class BlockDecoder, class DenseBlockDecoder, class WalkedDenseDecoder>
std::int32_t measure_decode_on_lanes(const std::uint8_t* in, std::int32_t in_nbytes,
                                     unpack_plan& plan, std::uint8_t* out, DataBytes data_nbytes,
                                     BlockDecoder decode_block,
                                     DenseBlockDecoder decode_dense_block,
                                     WalkedDenseDecoder decode_dense_walked) {
    const std::int32_t bulk_limit = in_nbytes - bulk_block_margin_nbytes;
    if (in_nbytes > one_walk_max_input_nbytes || bulk_limit <= 0)
        return measure_then_decode(in, in_nbytes, plan, out, data_nbytes, decode_block,
                                   decode_dense_block);
    const dense_walk_end end = decode_dense_as_walked(in, bulk_limit, out, decode_dense_walked);
    const unpack_block_start walked = end.stop;
    if (walked.in_pos >= bulk_limit) {
        // Every bulk block decoded: the tail starts from the last one's
        // output, decoded again on the side, as out is never read.
        std::uint8_t block[block_nbytes];
        decode_block(in + end.last_in_pos, block);
        unpack_block_buffer buf;
        for (int g = 0; g < groups_per_block; ++g) buf.group[g] = load_u64(block + 8 * g);
        const unpack_walk_end tail = unpack_walk(in, in_nbytes, walked.in_pos, INT64_MAX);
        unpack_decode_exact_from(in, in_nbytes, walked.in_pos, buf,
                                 out + std::int64_t{walked.block} * block_nbytes);
        plan = {};
        plan.in_nbytes = in_nbytes;
        plan.out_nbytes = unpack_size_from_blocks(std::int64_t{walked.block} + tail.blocks);
        plan.lane_count = 1;
        plan.tail = walked;
        return plan.out_nbytes;
    }
    // The rest, from a block start of the stream that leaves more than the
    // bulk margin: its own plan has bulk blocks, whose last one starts its tail.
    unpack_plan rest;
    const std::int32_t rest_nbytes =
        measure_then_decode(in + walked.in_pos, in_nbytes - walked.in_pos, rest,
                            out + std::int64_t{walked.block} * block_nbytes, data_nbytes,
                            decode_block, decode_dense_block);
    plan = {};
    plan.in_nbytes = in_nbytes;
    plan.out_nbytes =
        unpack_size_from_blocks(std::int64_t{walked.block} + rest_nbytes / block_nbytes);
    plan.lane_count = 2;
    plan.lanes[1] = walked;
    for (int j = 1; j < rest.lane_count && plan.lane_count < max_lanes; ++j)
        plan.lanes[plan.lane_count++] = {walked.in_pos + rest.lanes[j].in_pos,
                                         walked.block + rest.lanes[j].block};
    plan.tail = {walked.in_pos + rest.tail.in_pos, walked.block + rest.tail.block};
    return plan.out_nbytes;
}

// measure_decode_on_lanes() with one dense decoder for the walk and the streams.
template <class DataBytes, class BlockDecoder, class DenseBlockDecoder>
std::int32_t measure_decode_on_lanes(const std::uint8_t* in, std::int32_t in_nbytes,
                                     unpack_plan& plan, std::uint8_t* out, DataBytes data_nbytes,
                                     BlockDecoder decode_block,
                                     DenseBlockDecoder decode_dense_block) {
    return measure_decode_on_lanes(in, in_nbytes, plan, out, data_nbytes, decode_block,
                                   decode_dense_block, decode_dense_block);
}

} // namespace
} // namespace zvkpack::detail

#endif
