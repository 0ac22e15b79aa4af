// Decoding an exact number of blocks, on top of the unpacker's public
// functions: the fast paths do the bulk, and a plain walk of one block settles
// the last one, whose completion depends on the byte after it.
#include "zvkpack/format.h"
#include "zvkpack/unpack.h"

namespace zvkpack {
namespace {

// Walks one block from in[pos]; tells where it ends and whether every one of
// its positions was reached before the input ran out.
struct block_walk {
    std::int32_t end;
    bool whole;
};

block_walk walk_block(const std::uint8_t* in, std::int32_t in_nbytes, std::int32_t pos) {
    for (std::int32_t g = 0; g < groups_per_block; ++g) {
        if (pos == in_nbytes) return {pos, false};
        const std::uint8_t flag = in[pos++];
        for (std::int32_t i = 0; i < group_nbytes; ++i) {
            if (pos == in_nbytes) return {pos, false};
            if ((flag & flag_bit(i)) != 0) ++pos;
        }
    }
    return {pos, true};
}

// Unpacks a block that the input holds whole, so every position comes from
// its own packed bytes: a 0 bit is a zero delta byte.
void decode_whole_block(const std::uint8_t* in, std::uint8_t* out) {
    std::int32_t pos = 0;
    for (std::int32_t g = 0; g < groups_per_block; ++g) {
        const std::uint8_t flag = in[pos++];
        for (std::int32_t i = 0; i < group_nbytes; ++i)
            out[g * group_nbytes + i] = (flag & flag_bit(i)) != 0 ? in[pos++] : 0;
    }
    for (std::int32_t n = word_nbytes; n < block_nbytes; ++n)
        out[n] = static_cast<std::uint8_t>(out[n] ^ out[n - word_nbytes]);
}

} // namespace

std::int32_t unpack_whole_blocks(const std::uint8_t* in, std::int32_t in_nbytes,
                                 std::int32_t max_blocks) {
    if (in_nbytes <= 0 || max_blocks <= 0) return 0;
    // A byte after the last of the blocks makes all of them whole.
    if (unpack_extent(in, in_nbytes, max_blocks) < in_nbytes) return max_blocks;
    std::int32_t whole = 0;
    std::int32_t pos = 0;
    while (whole < max_blocks && pos < in_nbytes) {
        const block_walk b = walk_block(in, in_nbytes, pos);
        if (!b.whole) break;
        ++whole;
        pos = b.end;
    }
    return whole;
}

std::int32_t unpack_decode_blocks(const std::uint8_t* in, std::int32_t in_nbytes,
                                  std::int32_t blocks, std::uint8_t* out) {
    if (blocks < 0 || blocks > unpack_max_blocks) return -1;
    if (blocks == 0) return 0;
    // One walk finds where the last block starts and where it ends. A byte
    // after it makes every block whole; only without one are they counted.
    const std::int32_t last_start = unpack_extent(in, in_nbytes, blocks - 1);
    const std::int32_t end = last_start + unpack_extent(in + last_start, in_nbytes - last_start, 1);
    if (end >= in_nbytes) {
        const std::int32_t whole = unpack_whole_blocks(in, in_nbytes, blocks);
        if (whole < blocks) return whole;
    }
    // Cut right after the last block, the input starts exactly `blocks`
    // blocks; all but the last are followed by a byte and so come out whole.
    unpack_decode(in, end, out);
    decode_whole_block(in + last_start, out + (blocks - 1) * block_nbytes);
    return blocks;
}

} // namespace zvkpack
