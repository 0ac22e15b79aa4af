// The portable packer, 64 bits at a time. It is the reference for the other
// variants, and its exact block encoder finishes the last blocks for all of them.
#include "pack_kernels.h"

#include "words.h"
#include "zvkpack/format.h"

#include <bit>
#include <cstring>
#include <limits>

namespace zvkpack::detail {
namespace {

struct block_delta {
    std::uint64_t group[4];
};

block_delta delta_of_block(const std::uint8_t* block) {
    block_delta d;
    std::uint64_t prev = 0;
    for (int g = 0; g < 4; ++g) {
        const std::uint64_t cur = load_u64(block + 8 * g);
        d.group[g] = group_delta(cur, prev);
        prev = cur;
    }
    return d;
}

int nonzero_bytes_of_block(const std::uint8_t* block) {
    const block_delta d = delta_of_block(block);
    int n = 0;
    for (const std::uint64_t g : d.group) n += count_byte_tops(nonzero_byte_tops(g));
    return n;
}

// Copies the block at block_offset into scratch, zero-padded past in_nbytes.
const std::uint8_t* padded_block(const std::uint8_t* in, std::int32_t in_nbytes,
                                 std::int64_t block_offset, std::uint8_t (&scratch)[32]) {
    const std::int64_t avail = in_nbytes - block_offset;
    if (avail >= block_nbytes) return in + block_offset;
    std::memset(scratch, 0, sizeof scratch);
    std::memcpy(scratch, in + block_offset, static_cast<std::size_t>(avail));
    return scratch;
}

// Writes only the flag and the non-zero bytes: nothing lands past the group.
std::uint8_t* encode_group_exact(std::uint64_t delta, std::uint8_t* out) {
    *out++ = group_flag(delta);
    for (int i = 0; i < 8; ++i) {
        const std::uint8_t b = group_byte(delta, i);
        if (b != 0) *out++ = b;
    }
    return out;
}

// Stores every byte and advances only over the non-zero ones, so it may write
// one byte past the group; callers use it only where a later write covers it.
std::uint8_t* encode_group_spilling(std::uint64_t delta, std::uint8_t* out) {
    *out++ = group_flag(delta);
    for (int i = 0; i < 8; ++i) {
        const std::uint8_t b = group_byte(delta, i);
        *out = b;
        out += b != 0;
    }
    return out;
}

} // namespace

std::int32_t pack_size_from_counts(std::int64_t blocks, std::int64_t nonzero_bytes) {
    const std::int64_t size = 1 + blocks * packed_block_min_nbytes + nonzero_bytes;
    if (size > std::numeric_limits<std::int32_t>::max()) return pack_measure_too_large;
    return static_cast<std::int32_t>(size);
}

std::int64_t pack_count_nonzero_from(const std::uint8_t* in, std::int32_t in_nbytes,
                                     std::int64_t first_block) {
    std::int64_t n = 0;
    std::uint8_t scratch[32];
    for (std::int64_t k = first_block; k < pack_block_count(in_nbytes); ++k)
        n += nonzero_bytes_of_block(padded_block(in, in_nbytes, k * block_nbytes, scratch));
    return n;
}

std::uint8_t* pack_encode_exact_from(const std::uint8_t* in, std::int32_t in_nbytes,
                                     std::int64_t first_block, std::uint8_t* out) {
    std::uint8_t scratch[32];
    for (std::int64_t k = first_block; k < pack_block_count(in_nbytes); ++k) {
        const block_delta d =
            delta_of_block(padded_block(in, in_nbytes, k * block_nbytes, scratch));
        for (const std::uint64_t g : d.group) out = encode_group_exact(g, out);
    }
    return out;
}

std::int32_t pack_measure_portable(const std::uint8_t* in, std::int32_t in_nbytes) {
    return pack_size_from_counts(pack_block_count(in_nbytes),
                                 pack_count_nonzero_from(in, in_nbytes, 0));
}

void pack_encode_portable(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    const std::int64_t blocks = pack_block_count(in_nbytes);
    if (blocks == 0) return;
    // Every block but the last may spill one byte: that byte is the next flag
    // position, which a later group always writes.
    for (std::int64_t k = 0; k + 1 < blocks; ++k) {
        const block_delta d = delta_of_block(in + k * block_nbytes);
        for (const std::uint64_t g : d.group) out = encode_group_spilling(g, out);
    }
    pack_encode_exact_from(in, in_nbytes, blocks - 1, out);
}

} // namespace zvkpack::detail
