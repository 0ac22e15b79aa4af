// Decoding an exact number of blocks and counting whole blocks, against
// tables of cases and the plain model.
#include "support/bytes.h"
#include "support/guarded_buffer.h"
#include "support/reference_codec.h"
#include "zvkpack/format.h"
#include "zvkpack/pack.h"
#include "zvkpack/unpack.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace zvkpack::testing {
namespace {

// The packed blocks of whole blocks, without the trailing byte.
struct decode_outcome {
    std::int32_t result;
    bytes out;
};

// Decodes with the input ending at a guard page, and the output preset so
// that bytes left unwritten show.
decode_outcome decode_blocks(const bytes& input, std::int32_t blocks) {
    guarded_buffer in(input.data(), input.size());
    // Invalid counts get one block of room: writing anything would overrun it.
    const bool valid = blocks >= 0 && blocks <= unpack_max_blocks;
    bytes out(static_cast<std::size_t>(valid ? blocks : 1) * 32, 0xEE);
    const std::int32_t r = unpack_decode_blocks(in.data(), static_cast<std::int32_t>(input.size()),
                                                blocks, out.data());
    return {r, out};
}

struct exact_case {
    const char* name;
    bytes input;
    std::int32_t blocks;
    std::int32_t result;
    bytes out; // empty: nothing written
};

TEST(UnpackDecodeBlocks, Table) {
    const bytes a = repeat(32, 0x41);
    const bytes b = concat({repeat(31, 0x42), hex("00")});
    const bytes c = concat({repeat(31, 0), hex("5A")});
    const bytes pa = reference::pack_blocks(a); // F0 41 41 41 41 00 00 00: ends in zero positions
    const bytes pc = reference::pack_blocks(c); // 00 00 00 01 5A: ends with position 31
    const exact_case cases[] = {
        {"n_inside_the_data", concat({pa, pa, pa, hex("7D")}), 2, 2, concat({a, a})},
        {"n_at_the_end_with_the_trailing_byte", concat({pa, reference::pack_blocks(b), hex("7D")}),
         2, 2, concat({a, b})},
        {"trailing_byte_is_no_whole_block", concat({pa, pa, hex("7D")}), 3, 2, {}},
        {"data_ends_inside_the_nth_block", concat({pa, hex("FF 11 22")}), 2, 1, {}},
        {"last_group_needs_the_next_byte", pa, 1, 0, {}},
        {"last_group_completed_by_any_next_byte", concat({pa, hex("00")}), 1, 1, a},
        {"last_position_stored_needs_no_next_byte", concat({pa, pc}), 2, 2, concat({a, c})},
        {"zero_blocks", pa, 0, 0, {}},
        {"empty_input", {}, 1, 0, {}},
        {"one_flag_byte", hex("00"), 1, 0, {}},
        {"negative_count", pa, -1, -1, {}},
        {"count_past_the_int32_size", pa, unpack_max_blocks + 1, -1, {}},
    };
    for (const exact_case& t : cases) {
        SCOPED_TRACE(t.name);
        const decode_outcome got = decode_blocks(t.input, t.blocks);
        EXPECT_EQ(got.result, t.result);
        if (t.blocks < 0 || t.blocks > unpack_max_blocks) continue;
        const bytes expected =
            t.out.empty() ? bytes(static_cast<std::size_t>(t.blocks) * 32, 0xEE) : t.out;
        EXPECT_EQ(to_hex(got.out), to_hex(expected));
    }
}

// Any bytes can be read as a packed stream, since a flag may have any value, so the made data is
// decoded as it stands, not packed first.
TEST(UnpackDecodeBlocks, EqualsDecodingEverythingAndCutting) {
    for (const data_kind kind : {data_kind::random, data_kind::sparse, data_kind::tile_like}) {
        const bytes input = make_data(kind, 1500, 11);
        const bytes all = reference::unpack(input);
        const auto n = static_cast<std::int32_t>(input.size());
        const std::int32_t whole = unpack_whole_blocks(input.data(), n, INT32_MAX);
        // The model also writes out a block that the input only begins, so it may give one more
        // than the whole ones.
        EXPECT_GE(whole, static_cast<std::int32_t>(all.size() / 32) - 1);
        for (std::int32_t k = 0; k <= whole; ++k) {
            const decode_outcome got = decode_blocks(input, k);
            ASSERT_EQ(got.result, k);
            ASSERT_TRUE(std::equal(got.out.begin(), got.out.end(), all.begin())) << k;
        }
        // Asking for one more must report the whole blocks, not decode the partial one as the
        // model does.
        EXPECT_EQ(decode_blocks(input, whole + 1).result, whole);
    }
}

TEST(UnpackDecodeBlocks, ReadsNoFurtherThanTheByteAfterTheLastBlock) {
    const bytes tiles = make_data(data_kind::tile_like, 32 * 20, 3);
    const bytes packed = reference::pack(tiles);
    for (std::int32_t k = 1; k <= 20; ++k) {
        // A block ending in zero positions needs one byte after it, and one is enough. For k = 20
        // that byte is the packer's trailing one.
        const std::int32_t end =
            unpack_extent(packed.data(), static_cast<std::int32_t>(packed.size()), k);
        // The input as given is long, but only end + 1 bytes are readable.
        guarded_buffer in(packed.data(), static_cast<std::size_t>(end) + 1);
        bytes out(static_cast<std::size_t>(k) * 32);
        ASSERT_EQ(unpack_decode_blocks(in.data(), end + 1, k, out.data()), k);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), tiles.begin())) << k;
    }
}

TEST(UnpackWholeBlocks, Table) {
    const bytes pa = reference::pack_blocks(repeat(32, 0x41));
    const bytes pc = reference::pack_blocks(concat({repeat(31, 0), hex("5A")}));
    const struct {
        const char* name;
        bytes input;
        std::int32_t max_blocks;
        std::int32_t whole;
    } cases[] = {
        {"empty", {}, 5, 0},
        {"stops_at_the_limit", concat({pa, pa, pa, pa}), 2, 2},
        {"last_block_ends_in_zero_positions", concat({pa, pa}), 5, 1},
        {"last_block_ends_with_position_31", concat({pa, pc}), 5, 2},
        {"a_byte_after_completes_it", concat({pa, pa, hex("7D")}), 5, 2},
        {"cut_inside_a_group", concat({pa, hex("FF 11")}), 5, 1},
        {"zero_limit", pa, 0, 0},
    };
    for (const auto& t : cases) {
        guarded_buffer in(t.input.data(), t.input.size());
        EXPECT_EQ(
            unpack_whole_blocks(in.data(), static_cast<std::int32_t>(t.input.size()), t.max_blocks),
            t.whole)
            << t.name;
    }
}

} // namespace
} // namespace zvkpack::testing
