// The round trip in memory: what each function gives, and the exact message
// and kind of each failure, which every front end shows as it is.
#include "support/bytes.h"
#include "support/reference_codec.h"
#include "support/reference_find.h"
#include "support/region.h"
#include "zvkpack/find.h"
#include "zvkpack/roundtrip.h"
#include "zvkpack/unpack.h"

#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <random>
#include <set>

namespace zvkpack::testing {
namespace {

using namespace zvkpack::roundtrip;

// Reads the error only when there is one. An unexpected success gives "(ok)", which differs from
// the expected messages and so shows up as an ordinary mismatch.
template <typename T> std::string message_of(const outcome<T>& o) {
    return o.ok() ? "(ok)" : message(o.error(), zvk_names());
}

// The EXPECT does not stop the function, so the return must still keep from reading the error of a
// success. It falls back to failure_kind::internal, a kind that no table here expects.
template <typename T> failure_kind kind_of(const outcome<T>& o) {
    EXPECT_FALSE(o.ok());
    return o.ok() ? failure_kind::internal : o.error().kind;
}

TEST(ParseOffset, Table) {
    // The last good row is the largest signed 64-bit value, and 8000000000000000 is one more. The
    // longer row after it checks that digits which no longer fit in 64 bits are refused, not
    // wrapped round to a small offset.
    const struct {
        const char* text;
        std::int64_t value; // -1: fails
        const char* message;
    } cases[] = {
        {"5935E", 0x5935E, ""},
        {"5935e", 0x5935E, ""},
        {"0x5935E", 0x5935E, ""},
        {"0X5935e", 0x5935E, ""},
        {"$5935E", 0x5935E, ""},
        {"0", 0, ""},
        {"7FFFFFFFFFFFFFFF", INT64_MAX, ""},
        {"", -1, "offset '' has no hex digits; write it like 5935E, 0x5935E or $5935E"},
        {"0x", -1, "offset '0x' has no hex digits; write it like 5935E, 0x5935E or $5935E"},
        {"5935E.bin", -1,
         "offset '5935E.bin' is not a hex number ('.' is not a hex digit); write it like "
         "5935E, 0x5935E or $5935E"},
        {"-1", -1,
         "offset '-1' is not a hex number ('-' is not a hex digit); write it like 5935E, "
         "0x5935E or $5935E"},
        {" 10", -1,
         "offset ' 10' is not a hex number (' ' is not a hex digit); write it like 5935E, "
         "0x5935E or $5935E"},
        {"zz", -1,
         "offset 'zz' is not a hex number ('z' is not a hex digit); write it like 5935E, "
         "0x5935E or $5935E"},
        {"8000000000000000", -1, "offset '8000000000000000' is too large"},
        {"100000000000000000", -1, "offset '100000000000000000' is too large"},
    };
    for (const auto& t : cases) {
        const outcome<std::int64_t> r = parse_offset(t.text);
        // Good offsets are 0 or more, so a negative value is free to mark the failing rows.
        if (t.value >= 0) {
            // Must be an ASSERT: the next line calls value(), which needs a success.
            ASSERT_TRUE(r.ok()) << t.text << ": " << message_of(r);
            EXPECT_EQ(r.value(), t.value) << t.text;
        } else {
            EXPECT_EQ(message_of(r), t.message);
        }
    }
}

// The whole text has to be digits: a sign, a hex prefix, an exponent or a trailing space fails,
// where a lenient number parser would stop early and take "12 " as 12 or "1e3" as 1.
TEST(ParseCount, RejectsAnythingButDecimalDigits) {
    EXPECT_EQ(parse_count("--blocks", "64").value(), 64);
    EXPECT_EQ(parse_count("--blocks", "0").value(), 0);
    for (const char* bad : {"", "-1", "+1", "0x10", "1e3", "12 ", "ten"})
        EXPECT_EQ(message_of(parse_count("--blocks", bad)),
                  std::string("--blocks '") + bad + "' is not a decimal count; write it like 64");
    // Digits alone are not enough: a number past the 64-bit range gets its own message, so it is
    // not mistaken for a typing error.
    EXPECT_EQ(message_of(parse_count("--blocks", "99999999999999999999")),
              "--blocks '99999999999999999999' is too large");
    EXPECT_EQ(parse_byte("--fill", "0xFF").value(), 0xFF);
    EXPECT_EQ(parse_byte("--fill", "$7d").value(), 0x7D);
    // Without a prefix a byte is decimal, so "255" is 255 and "ff" below fails. parse_offset
    // differs: there bare digits are hex.
    EXPECT_EQ(parse_byte("--fill", "255").value(), 255);
    for (const char* bad : {"256", "0x100", "", "0x", "-1", "ff"})
        EXPECT_EQ(message_of(parse_byte("--fill", bad)),
                  std::string("--fill '") + bad +
                      "' is not a byte value; write it like 0, 255 or 0xFF");
}

// The optional third argument is the least value allowed. Text that is not a number is reported as
// such first, whatever the least value is.
TEST(ParseCount, KeepsToTheLeastValue) {
    EXPECT_EQ(parse_count("--old-blocks", "1", 1).value(), 1);
    EXPECT_EQ(message_of(parse_count("--old-blocks", "0", 1)), "--old-blocks must be at least 1");
    EXPECT_EQ(message_of(parse_count("--old-blocks", "x", 1)),
              "--old-blocks 'x' is not a decimal count; write it like 64");
    // check_amount gives a failure or nothing, so a false result means that the amount is allowed.
    // The limits themselves pass, and one more fails.
    EXPECT_FALSE(check_amount({amount::unit::blocks, max_blocks}));
    EXPECT_EQ(check_amount({amount::unit::blocks, max_blocks + 1})->what, problem::too_many_blocks);
    EXPECT_FALSE(check_amount({amount::unit::bytes, max_bytes}));
    EXPECT_EQ(check_amount({amount::unit::bytes, max_bytes + 1})->what, problem::too_many_bytes);
}

// A file with tiles packed at 0x100 between unrelated bytes.
struct game_file {
    // Must stay the first member: file and packed_nbytes are initialized from it, and members are
    // initialized in the order of their declaration. It holds 20 blocks of 32 bytes, 640 in all.
    bytes tiles = make_data(data_kind::tile_like, 32 * 20, 21);
    bytes file = concat({make_data(data_kind::random, 0x100, 22), reference::pack(tiles),
                         make_data(data_kind::random, 0x40, 23)});
    // Less 1 for the closing byte, which belongs to no block; this is the size that extent and
    // plan_insert give for the 20 blocks.
    std::int32_t packed_nbytes = static_cast<std::int32_t>(reference::pack(tiles).size()) - 1;
};

TEST(Unpack, GivesExactlyWhatWasAskedFor) {
    const game_file g;
    const auto blocks = unpack(at(g.file, 0x100), {amount::unit::blocks, 20});
    ASSERT_TRUE(blocks.ok()) << message_of(blocks);
    EXPECT_EQ(blocks.value(), g.tiles);
    // 100 bytes are three whole blocks and 4 bytes of the fourth, so the result must be cut inside
    // a block.
    const auto some = unpack(at(g.file, 0x100), {amount::unit::bytes, 100});
    ASSERT_TRUE(some.ok());
    EXPECT_EQ(some.value(), bytes(g.tiles.begin(), g.tiles.begin() + 100));
    // A default amount asks for everything up to the end of the file. That takes in the closing
    // byte and the random bytes after the tiles, so the expected value is the reference unpacking
    // of the whole rest, not g.tiles.
    const auto all = unpack(at(g.file, 0x100), {});
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.value(), reference::unpack(bytes(g.file.begin() + 0x100, g.file.end())));
    // Asking for no blocks is a success with an empty result, not a failure.
    const auto none = unpack(at(g.file, 0x100), {amount::unit::blocks, 0});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().empty());
}

TEST(Unpack, NeedsOnlyTheRegionItSays) {
    const game_file g;
    const amount a{amount::unit::blocks, 20};
    region_view r = at(g.file, 0x100);
    // A block packs to at most 36 bytes, and one more byte may be needed after the last block, so
    // 20 blocks ask for 20 * 36 + 1 = 721 bytes, or for what the file still holds if that is less.
    r.nbytes = unpack_region_nbytes(a, 0x100, r.file_nbytes);
    EXPECT_EQ(r.nbytes, std::min<std::int64_t>(20 * 36 + 1, r.file_nbytes - 0x100));
    // r still carries the true file size, so the library can tell a region that was cut short on
    // purpose from the end of the file.
    const auto got = unpack(r, a);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), g.tiles);
}

TEST(Unpack, Failures) {
    const bytes a41 = reference::pack_blocks(repeat(32, 0x41)); // ends in zero positions
    const bytes file = concat({hex("00 00"), a41, a41, a41});
    const struct {
        const char* name;
        std::int64_t offset;
        amount a;
        failure_kind kind;
        const char* message;
    } cases[] = {
        {"offset_beyond_end",
         27,
         {amount::unit::blocks, 1},
         failure_kind::job,
         "offset 0x1B is beyond the end of the file (26 bytes)"},
        {"ends_before_the_nth_block",
         2,
         {amount::unit::blocks, 3},
         failure_kind::job,
         "the packed data at 0x2 holds only 2 whole blocks, not 3; ask for at most 2 blocks"},
        {"ends_before_the_nth_block_bytes",
         2,
         {amount::unit::bytes, 65},
         failure_kind::job,
         "the packed data at 0x2 holds only 2 whole blocks (64 bytes), not 65 bytes; ask for at "
         "most 64 bytes"},
        {"no_whole_block",
         18,
         {amount::unit::blocks, 1},
         failure_kind::job,
         "the packed data at 0x12 holds no whole block; check the offset"},
        {"negative",
         2,
         {amount::unit::blocks, -1},
         failure_kind::job,
         "the count must not be negative"},
        {"too_many_blocks",
         2,
         {amount::unit::blocks, 67108864},
         failure_kind::too_large,
         "67108864 blocks are more than 2147483647 bytes; ask for at most 67108863 blocks"},
        {"too_many_bytes",
         2,
         {amount::unit::bytes, 2147483648},
         failure_kind::too_large,
         "2147483648 bytes are more than 2147483647; ask for at most 2147483647 bytes"},
    };
    for (const auto& t : cases) {
        const auto r = unpack(at(file, t.offset), t.a);
        EXPECT_EQ(message_of(r), t.message) << t.name;
        EXPECT_EQ(kind_of(r), t.kind) << t.name;
    }
    // The same amounts through extent.
    EXPECT_EQ(message_of(extent(at(file, 2), {amount::unit::blocks, 3})), cases[1].message);
    // zvk names its options for a count; a front end without such words
    // gets the plain ones.
    EXPECT_EQ(message_of(extent(at(file, 2), {})), "extent needs --blocks N or --bytes N");
    EXPECT_EQ(message(extent(at(file, 2), {}).error(), front_end_names{}),
              "give a block or byte count to measure");
}

TEST(Unpack, EverythingPastTheInt32SizeIsTooLarge) {
    // 300,000,000 zero bytes unpack to 2.4e9 bytes.
    const bytes zeros(300000000, 0);
    // Four zero bytes make one block of 32, so the data stands for 75,000,000 blocks. The failure
    // has to come from measuring, as the result would not fit the size limit.
    const auto r = unpack(at(zeros, 0), {});
    EXPECT_EQ(kind_of(r), failure_kind::too_large);
    EXPECT_EQ(message_of(r), "unpacking the data from 0x0 to the end of the file would give more "
                             "than 2147483647 bytes; unpack a part of it with a block or byte "
                             "count");
    // A count needs only its own blocks.
    const auto some = unpack(at(zeros, 0), {amount::unit::blocks, 2});
    // The same input works with a count, which shows that the limit is on the result asked for and
    // not on the size of the file.
    ASSERT_TRUE(some.ok());
    EXPECT_EQ(some.value(), bytes(64, 0));
}

TEST(Extent, MeasuresTheBlocksAsked) {
    const game_file g;
    const auto e = extent(at(g.file, 0x100), {amount::unit::blocks, 20});
    ASSERT_TRUE(e.ok()) << message_of(e);
    EXPECT_EQ(e.value().packed_nbytes, g.packed_nbytes);
    // The end offset is counted from the start of the file, not of the region, so 0x100 is added
    // to the packed size.
    EXPECT_EQ(e.value().end_offset, 0x100 + g.packed_nbytes);
    EXPECT_EQ(extent_line(e.value()),
              std::to_string(g.packed_nbytes) + " " + hex_offset(0x100 + g.packed_nbytes));
    // 20 * 32 - 31 = 609 bytes, one more than 19 blocks hold. The count is rounded up to 20
    // blocks, so the extent equals the one above.
    const auto by_bytes = extent(at(g.file, 0x100), {amount::unit::bytes, 20 * 32 - 31});
    ASSERT_TRUE(by_bytes.ok());
    EXPECT_EQ(by_bytes.value().packed_nbytes, g.packed_nbytes);
}

TEST(Pack, GivesWhatZvkpackWrites) {
    // 1000 is not a multiple of 32: 31 blocks take 992 bytes and 8 are left, so the handling of a
    // last partial block is compared with the reference too.
    const bytes data = make_data(data_kind::tile_like, 1000, 5);
    const auto p = pack(data.data(), static_cast<std::int64_t>(data.size()));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.value(), reference::pack(data));
    // A null pointer is accepted with size 0, and the result is the closing byte alone.
    const auto empty = pack(nullptr, 0);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value(), hex("7D"));
    // The size passed is far more than the 1000 bytes that data holds. pack must refuse on the
    // size before it reads the data, or this call would run off the end of the buffer.
    const auto big = pack(data.data(), std::int64_t{INT32_MAX} + 1);
    EXPECT_EQ(kind_of(big), failure_kind::too_large);
    EXPECT_EQ(message_of(big), "the data to pack is 2147483648 bytes, more than 2147483647");
}

// ---- insert --------------------------------------------------------------------

bytes applied(bytes file, const insert_plan& plan) {
    // Works on the by-value copy, so callers can still compare the result with the file they
    // passed. With no piece offset given, the buffer is taken to start at the beginning of the
    // file.
    apply_insert(file.data(), static_cast<std::int64_t>(file.size()), plan);
    return file;
}

// `file` with the plan applied a piece of piece_nbytes at a time, as a tool
// that reads the file in parts would: each piece in a buffer of its own with
// guard bytes on both sides, which must be left as they were.
bytes applied_in_guarded_pieces(const bytes& file, const insert_plan& plan,
                                std::int64_t piece_nbytes) {
    constexpr std::size_t guard_nbytes = 64;
    constexpr std::uint8_t guard = 0xA5;
    bytes out;
    for (std::int64_t at = 0; at < static_cast<std::int64_t>(file.size()); at += piece_nbytes) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(piece_nbytes, static_cast<std::int64_t>(file.size()) - at));
        bytes buffer(guard_nbytes + n + guard_nbytes, guard);
        std::copy_n(file.begin() + at, n, buffer.begin() + guard_nbytes);
        apply_insert(buffer.data() + guard_nbytes, static_cast<std::int64_t>(n), plan, at);
        const bytes guards_expected(guard_nbytes, guard);
        EXPECT_EQ(bytes(buffer.begin(), buffer.begin() + guard_nbytes), guards_expected)
            << "written before the piece at " << at;
        EXPECT_EQ(bytes(buffer.end() - guard_nbytes, buffer.end()), guards_expected)
            << "written after the piece at " << at;
        out.insert(out.end(), buffer.begin() + guard_nbytes, buffer.end() - guard_nbytes);
    }
    return out;
}

TEST(Insert, WritesThePackedBlocksAndKeepsTheRest) {
    const game_file g;
    bytes edited = g.tiles;
    // Two tiles swapped: the same packed size, other content.
    std::swap_ranges(edited.begin() + 5 * 32, edited.begin() + 6 * 32, edited.begin() + 6 * 32);
    ASSERT_NE(edited, g.tiles);
    const auto plan =
        plan_insert(at(g.file, 0x100), edited.data(), static_cast<std::int64_t>(edited.size()), {});
    ASSERT_TRUE(plan.ok()) << message_of(plan);
    const insert_plan& p = plan.value();
    EXPECT_EQ(p.blocks, 20);
    EXPECT_EQ(p.old_blocks, 20);
    EXPECT_EQ(p.old_nbytes, g.packed_nbytes);
    EXPECT_EQ(p.new_nbytes, static_cast<std::int32_t>(reference::pack_blocks(edited).size()));
    EXPECT_EQ(p.patch, reference::pack_blocks(edited)) << "no trailing byte";
    const bytes out = applied(g.file, p);
    ASSERT_EQ(out.size(), g.file.size());
    const auto back = unpack(at(out, 0x100), {amount::unit::blocks, 20});
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), edited);
    // Outside the new packed bytes nothing changed.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 0x100, g.file.begin()));
    EXPECT_TRUE(std::equal(out.begin() + 0x100 + p.new_nbytes, out.end(),
                           g.file.begin() + 0x100 + p.new_nbytes));
    EXPECT_EQ(insert_report(p, false), "inserted at 0x100: new " + std::to_string(p.new_nbytes) +
                                           " bytes, old " + std::to_string(p.old_nbytes) +
                                           " bytes, " + std::to_string(p.left_over) +
                                           " bytes left over");
    EXPECT_EQ(insert_changes_line(p), "2 of 20 blocks change");
}

TEST(Insert, FillsTheLeftOverBytes) {
    const game_file g;
    const bytes smaller(g.tiles.size(), 0); // packs to 4 bytes a block
    insert_options o;
    // With a fill set, the bytes between the end of the new packed data and the end of the old are
    // overwritten too; without one they are left alone.
    o.fill = 0xFF;
    const auto plan = plan_insert(at(g.file, 0x100), smaller.data(),
                                  static_cast<std::int64_t>(smaller.size()), o);
    ASSERT_TRUE(plan.ok()) << message_of(plan);
    const insert_plan& p = plan.value();
    // 20 all-zero blocks at 4 bytes each.
    EXPECT_EQ(p.new_nbytes, 80);
    EXPECT_EQ(p.left_over, g.packed_nbytes - 80);
    const bytes out = applied(g.file, p);
    EXPECT_EQ(bytes(out.begin() + 0x100, out.begin() + 0x100 + 80), repeat(80, 0));
    EXPECT_EQ(bytes(out.begin() + 0x100 + 80, out.begin() + 0x100 + g.packed_nbytes),
              repeat(static_cast<std::size_t>(p.left_over), 0xFF));
    // The fill must stop where the old packed data ended, as what follows belongs to something
    // else in the game.
    EXPECT_TRUE(std::equal(out.begin() + 0x100 + g.packed_nbytes, out.end(),
                           g.file.begin() + 0x100 + g.packed_nbytes));
    // The second argument turns the report into that of a dry run: "would insert" in place of
    // "inserted". The fill is named only because there are bytes left over to fill.
    EXPECT_EQ(insert_report(p, true),
              "would insert at 0x100: new 80 bytes, old " + std::to_string(g.packed_nbytes) +
                  " bytes, " + std::to_string(p.left_over) + " bytes left over, filled with 0xFF");
}

TEST(Insert, Failures) {
    const game_file g;
    const bytes longer = make_data(data_kind::random, g.tiles.size(), 30); // packs larger
    const std::int32_t longer_nbytes =
        static_cast<std::int32_t>(reference::pack_blocks(longer).size());
    const std::int64_t end = static_cast<std::int64_t>(g.file.size());
    insert_options forced;
    forced.force = true;
    insert_options zero_old;
    zero_old.old_blocks = 0;
    insert_options more_old;
    more_old.old_blocks = 21;
    const bytes tail = repeat(32, 0x41); // last group needs a byte after it
    bytes tail_file = concat({g.file, repeat(8, 0x55)});
    // The file ends inside the old data's last block.
    const bytes cut_file(g.file.begin(), g.file.begin() + 0x100 + g.packed_nbytes - 1);
    const struct {
        const char* name;
        region_view game;
        bytes data;
        insert_options options;
        failure_kind kind;
        std::string message;
    } cases[] = {
        {"does_not_fit",
         at(g.file, 0x100),
         longer,
         {},
         failure_kind::job,
         "the new packed data is " + std::to_string(longer_nbytes) + " bytes, " +
             std::to_string(longer_nbytes - g.packed_nbytes) + " more than the " +
             std::to_string(g.packed_nbytes) + " bytes of the old data at 0x100; with --force, " +
             std::to_string(longer_nbytes - g.packed_nbytes) + " bytes past the old data, up to " +
             hex_offset(0x100 + longer_nbytes - 1) +
             ", would be overwritten: make the new data pack smaller, or move it to free space "
             "with zvk build and a manifest"},
        {"forced_past_the_end", at(g.file, end - 100), longer, forced, failure_kind::job,
         "the new packed data (" + std::to_string(longer_nbytes) + " bytes at " +
             hex_offset(end - 100) + ") would run " + std::to_string(longer_nbytes - 100) +
             " bytes past the end of the file (" + std::to_string(end) +
             " bytes); choose another offset"},
        {"needs_a_byte_after_it", at(tail_file, end), tail, forced, failure_kind::job,
         "the new packed data would end at the end of the file, where its last block cannot be "
         "unpacked whole; it needs one more byte after it"},
        {"old_data_not_whole",
         at(cut_file, 0x100),
         g.tiles,
         {},
         failure_kind::job,
         "the old packed data at 0x100 holds only 19 whole blocks, not 20; check the offset, give "
         "the old block count with --old-blocks, or use --force to write anyway"},
        {"old_blocks_counted", at(cut_file, 0x100), g.tiles, more_old, failure_kind::job,
         "the old packed data at 0x100 holds only 19 whole blocks, not 21; check the offset, give "
         "the old block count with --old-blocks, or use --force to write anyway"},
        {"empty",
         at(g.file, 0x100),
         {},
         {},
         failure_kind::job,
         "the new data is empty; there is nothing to insert"},
        {"zero_old_blocks", at(g.file, 0x100), g.tiles, zero_old, failure_kind::job,
         "the old block count must be at least 1"},
        {"offset_beyond_end",
         at(g.file, end + 1),
         g.tiles,
         {},
         failure_kind::job,
         "offset " + hex_offset(end + 1) + " is beyond the end of the file (" +
             std::to_string(end) + " bytes)"},
    };
    for (const auto& t : cases) {
        const auto r =
            plan_insert(t.game, t.data.data(), static_cast<std::int64_t>(t.data.size()), t.options);
        EXPECT_EQ(message_of(r), t.message) << t.name;
        EXPECT_EQ(kind_of(r), t.kind) << t.name;
    }
}

TEST(Insert, ForceWritesALongerBlockIntoFreeSpace) {
    // Free space of zero bytes at the end of a file.
    const bytes tiles = make_data(data_kind::random, 96, 40);
    // Three random blocks pack to at most 3 * 36 = 108 bytes, so the 200 zero bytes have room for
    // them and for a byte after them.
    const bytes file = concat({make_data(data_kind::random, 64, 41), repeat(200, 0)});
    insert_options o;
    o.force = true;
    const auto plan = plan_insert(at(file, 64), tiles.data(), 96, o);
    ASSERT_TRUE(plan.ok()) << message_of(plan);
    // The free space itself is measured as old data, at 4 bytes a block. The random tiles pack
    // larger than these 12 bytes, which is why force is needed.
    EXPECT_EQ(plan.value().old_nbytes, 12); // three zero blocks
    const bytes out = applied(file, plan.value());
    EXPECT_EQ(unpack(at(out, 64), {amount::unit::blocks, 3}).value(), tiles);
}

TEST(Insert, OldBlocksMeasuresAnotherCount) {
    const game_file g;
    const bytes fewer(g.tiles.begin(), g.tiles.begin() + 10 * 32);
    insert_options o;
    // Ten new blocks replace twenty old ones. Without this count only the first ten old blocks
    // would be measured, and the space of the other ten would not be counted as left over.
    o.old_blocks = 20;
    const auto plan = plan_insert(at(g.file, 0x100), fewer.data(), 320, o);
    ASSERT_TRUE(plan.ok()) << message_of(plan);
    EXPECT_EQ(plan.value().old_nbytes, g.packed_nbytes);
    EXPECT_EQ(plan.value().left_over, g.packed_nbytes - plan.value().new_nbytes);
    // Here the count falls back to the new data's ten blocks. These are the first ten old tiles
    // unchanged, so the old and the new packed sizes agree and nothing is left over.
    const auto same_count = plan_insert(at(g.file, 0x100), fewer.data(), 320, {});
    ASSERT_TRUE(same_count.ok());
    EXPECT_EQ(same_count.value().old_nbytes, plan.value().new_nbytes);
}

// ---- insert: what changes, the report, and a game held in part -------------------

TEST(Insert, CountsTheBlocksThatChangeAndWarnsWhenNoneStays) {
    const game_file g;
    bytes one = g.tiles;
    one[5 * 32 + 3] ^= 0x10;
    // A game whose 20 tiles hold two blank ones (3 and 11), and new data that
    // keeps those two blank and changes every other tile, or keeps tile 7 too.
    bytes old_tiles = g.tiles;
    std::fill_n(old_tiles.begin() + 3 * 32, 32, 0);
    std::fill_n(old_tiles.begin() + 11 * 32, 32, 0);
    bytes blanked_game = g.file;
    const bytes old_packed = reference::pack(old_tiles);
    std::copy(old_packed.begin(), old_packed.end() - 1, blanked_game.begin() + 0x100);
    bytes zeros_stay = old_tiles;
    for (std::size_t i = 0; i < zeros_stay.size(); ++i)
        if (i / 32 != 3 && i / 32 != 11) zeros_stay[i] ^= 0x5A;
    bytes one_tile_stays = zeros_stay;
    std::copy_n(old_tiles.begin() + 7 * 32, 32, one_tile_stays.begin() + 7 * 32);
    struct {
        const char* name;
        const bytes* game;
        bytes data;
        std::int32_t changed;
        bool warned;
    } cases[] = {
        {"same", &g.file, g.tiles, 0, false},
        {"one_tile", &g.file, one, 1, false},
        {"fewer_blocks", &g.file, bytes(g.tiles.begin(), g.tiles.begin() + 96), 0, false},
        {"all_new", &g.file, make_data(data_kind::zeros, 640, 0), 20, true},
        // Only all-zero blocks stay: they agree wherever they are read.
        {"zeros_stay", &blanked_game, zeros_stay, 18, true},
        {"zeros_and_one_tile_stay", &blanked_game, one_tile_stays, 17, false},
        {"all_blank_again", &blanked_game, old_tiles, 0, false},
    };
    insert_options forced; // the sizes do not matter here
    forced.force = true;
    for (const auto& t : cases) {
        const auto plan = plan_insert(at(*t.game, 0x100), t.data.data(),
                                      static_cast<std::int64_t>(t.data.size()), forced);
        ASSERT_TRUE(plan.ok()) << t.name << ": " << message_of(plan);
        EXPECT_EQ(plan.value().changed_blocks, t.changed) << t.name;
        EXPECT_EQ(plan.value().offset_doubtful, t.warned) << t.name;
        EXPECT_EQ(insert_warning(plan.value(), zvk_names()).has_value(), t.warned) << t.name;
    }
    // One byte off: the old data there unpacks to other blocks.
    const auto off = plan_insert(at(g.file, 0x101), g.tiles.data(), 640, forced);
    ASSERT_TRUE(off.ok()) << message_of(off);
    EXPECT_EQ(off.value().changed_blocks, 20);
    EXPECT_EQ(*insert_warning(off.value(), zvk_names()),
              "warning: not one block of the new data that holds a non-zero byte equals the old "
              "block at its place; 0x101 may not be where the old data begins");
    EXPECT_EQ(insert_changes_line(off.value()), "20 of 20 blocks change");
}

TEST(Insert, ReportNeverGoesNegativeNorNamesAFillWithNothingLeftOver) {
    // Tiles, then free space of zero bytes for longer data to move into.
    const bytes tiles = make_data(data_kind::tile_like, 32 * 8, 90);
    const bytes file = concat({reference::pack(tiles), repeat(600, 0)});
    const bytes longer = make_data(data_kind::random, 32 * 8, 91);
    const std::int32_t old_nbytes = static_cast<std::int32_t>(reference::pack_blocks(tiles).size());
    const std::int32_t new_nbytes =
        static_cast<std::int32_t>(reference::pack_blocks(longer).size());
    ASSERT_GT(new_nbytes, old_nbytes);
    insert_options forced_fill;
    forced_fill.force = true;
    forced_fill.fill = 0;
    insert_options exact_fill;
    exact_fill.fill = 0xFF;
    const struct {
        const char* name;
        bytes data;
        insert_options options;
        std::string report;
    } cases[] = {
        {"forced_longer", longer, forced_fill,
         "inserted at 0x0: new " + std::to_string(new_nbytes) + " bytes, old " +
             std::to_string(old_nbytes) + " bytes, 0 bytes left over"},
        {"exact_fit", tiles, exact_fill,
         "inserted at 0x0: new " + std::to_string(old_nbytes) + " bytes, old " +
             std::to_string(old_nbytes) + " bytes, 0 bytes left over"},
    };
    for (const auto& t : cases) {
        const auto plan = plan_insert(at(file, 0), t.data.data(),
                                      static_cast<std::int64_t>(t.data.size()), t.options);
        ASSERT_TRUE(plan.ok()) << t.name << ": " << message_of(plan);
        EXPECT_EQ(plan.value().left_over, 0) << t.name;
        EXPECT_EQ(insert_report(plan.value(), false), t.report) << t.name;
        EXPECT_EQ(plan.value().patch, reference::pack_blocks(t.data))
            << t.name << ": nothing filled";
        const bytes out = applied(file, plan.value());
        EXPECT_EQ(unpack(at(out, 0), {amount::unit::blocks, 8}).value(), t.data) << t.name;
    }
}

TEST(Insert, NeedsOnlyTheRegionItSaysAndAppliesInParts) {
    const game_file g;
    const bytes fewer(g.tiles.begin(), g.tiles.begin() + 10 * 32);
    insert_options more_old;
    more_old.old_blocks = 20;
    more_old.fill = 0x7D;
    insert_options forced;
    forced.force = true;
    const bytes longer = make_data(data_kind::random, 5 * 32, 3);
    const struct {
        bytes data;
        insert_options options;
    } cases[] = {{g.tiles, {}}, {fewer, more_old}, {longer, forced}};
    for (const auto& t : cases) {
        const auto n = static_cast<std::int64_t>(t.data.size());
        const auto whole = plan_insert(at(g.file, 0x100), t.data.data(), n, t.options);
        ASSERT_TRUE(whole.ok()) << message_of(whole);
        region_view part = at(g.file, 0x100);
        part.nbytes = insert_region_nbytes(n, t.options, 0x100, part.file_nbytes);
        ASSERT_LT(part.nbytes, 0x100 + 36 * 20 + 1);
        const auto in_part = plan_insert(part, t.data.data(), n, t.options);
        ASSERT_TRUE(in_part.ok()) << message_of(in_part);
        EXPECT_EQ(in_part.value().patch, whole.value().patch);
        EXPECT_EQ(insert_report(in_part.value(), false), insert_report(whole.value(), false));
        EXPECT_EQ(in_part.value().changed_blocks, whole.value().changed_blocks);
        // Applied to the file in pieces, each in a buffer of its own, the same
        // as applied whole, and nothing written around a piece.
        for (const std::int64_t piece_nbytes : {1, 7, 36, 333}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece_nbytes) + " bytes");
            EXPECT_EQ(applied_in_guarded_pieces(g.file, whole.value(), piece_nbytes),
                      applied(g.file, whole.value()));
        }
    }
}

// The old data packed at `offset` of a game, between random bytes before it
// and runs of 0xFF and zero bytes after it (or nothing after it).
struct large_game {
    bytes old_data;
    bytes file;
    std::int64_t offset = 0x1234;
    large_game(std::size_t data_nbytes, std::uint32_t seed, bool ends_after_data = false)
        : old_data(game_like(data_nbytes, seed)) {
        file = concat({make_data(data_kind::random, static_cast<std::size_t>(offset), seed + 1),
                       reference::pack_blocks(old_data)});
        if (!ends_after_data)
            file = concat({file, repeat(300, 0xFF), repeat(200, 0x00),
                           make_data(data_kind::random, 100, seed + 2)});
    }
};

// The new data's blocks overwritten here and there with zeros, 0xFF or noise.
bytes edited(bytes data, std::uint32_t seed, std::size_t edits) {
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < edits; ++i) {
        const std::size_t at = rng() % data.size();
        const std::size_t n = std::min<std::size_t>(1 + rng() % 200, data.size() - at);
        const std::uint8_t value = rng() % 3 == 0 ? 0x00 : rng() % 2 ? 0xFF : rng();
        std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, value);
    }
    return data;
}

struct planned_in_pieces {
    outcome<insert_plan> plan;
    bytes patch;                    // what write_insert_patch() handed on
    std::int64_t largest_read = 0;  // bytes of the largest window asked for
    std::int64_t largest_write = 0; // bytes of the largest piece handed on
};

// plan_insert_in_pieces() and write_insert_patch() over a game in memory,
// read through a reader that checks where it is asked to read and, as a
// front end's reader does, copies each window into the one buffer, after as
// many bytes of 0xA5 as the file has: a view kept past the next read, or read
// before its start, sees other bytes.
planned_in_pieces plan_in_pieces(const bytes& file, std::int64_t offset, const bytes& data,
                                 const insert_options& options, std::int32_t piece_blocks,
                                 std::int32_t threads = 1) {
    planned_in_pieces r{failure{}, {}, 0, 0};
    const auto file_nbytes = static_cast<std::int64_t>(file.size());
    bytes window;
    const window_reader read = [&](std::int64_t at, std::int64_t nbytes) {
        EXPECT_GE(at, offset);
        EXPECT_LE(at + nbytes, file_nbytes);
        r.largest_read = std::max(r.largest_read, nbytes);
        window.assign(file.size(), 0xA5);
        window.insert(window.end(), file.begin() + at, file.begin() + at + nbytes);
        return std::optional<region_view>(
            region_view{window.data() + file.size(), nbytes, at, file_nbytes});
    };
    r.plan = plan_insert_in_pieces(read, offset, file_nbytes, data.data(),
                                   static_cast<std::int64_t>(data.size()), options, piece_blocks,
                                   threads);
    if (!r.plan.ok()) return r;
    EXPECT_TRUE(r.plan.value().patch.empty()) << "the patch is made as it is written";
    const byte_sink keep = [&r](const std::uint8_t* bytes_in, std::size_t nbytes) {
        r.patch.insert(r.patch.end(), bytes_in, bytes_in + nbytes);
        r.largest_write = std::max(r.largest_write, static_cast<std::int64_t>(nbytes));
        return true;
    };
    const auto refused =
        write_insert_patch(r.plan.value(), data.data(), static_cast<std::int64_t>(data.size()),
                           keep, piece_blocks, threads);
    EXPECT_FALSE(refused) << (refused ? message(*refused, zvk_names()) : "");
    return r;
}

// The game after the insert, from the codec's reference packer alone.
bytes expected_game(const bytes& file, std::int64_t offset, const bytes& data,
                    const insert_plan& plan) {
    bytes patch = reference::pack_blocks(data);
    if (plan.fill) patch.insert(patch.end(), static_cast<std::size_t>(plan.left_over), *plan.fill);
    bytes out = file;
    std::copy(patch.begin(), patch.end(), out.begin() + offset);
    return out;
}

TEST(Insert, InPiecesIsTheInMemoryInsertAcrossPieceBoundaries) {
    const large_game g(32 * 300 + 17, 40);
    const large_game at_end(32 * 300 + 17, 41, true);
    const auto old_nbytes = static_cast<std::int64_t>(g.old_data.size());
    const bytes same_size = edited(g.old_data, 1, 0);
    const bytes shorter(g.old_data.begin(), g.old_data.begin() + 32 * 200 + 5);
    insert_options all_old_filled;
    all_old_filled.old_blocks = (old_nbytes + 31) / 32;
    all_old_filled.fill = 0xFF;
    insert_options zero_filled;
    zero_filled.fill = 0x00;
    insert_options forced;
    forced.force = true;
    insert_options few_old;
    few_old.old_blocks = 3;
    few_old.force = true;
    const bytes noisy = edited(g.old_data, 2, 60); // packs longer
    const struct {
        const char* name;
        const large_game* game;
        std::int64_t offset;
        bytes data;
        insert_options options;
    } cases[] = {
        {"the old data again", &g, g.offset, same_size, {}},
        {"edited, forced", &g, g.offset, noisy, forced},
        {"edited, too long", &g, g.offset, noisy, {}},
        {"fewer blocks, all the old ones filled", &g, g.offset, shorter, all_old_filled},
        {"fewer blocks, zero-filled", &g, g.offset, shorter, zero_filled},
        {"three old blocks, forced", &g, g.offset, shorter, few_old},
        {"one byte off, forced", &g, g.offset + 1, same_size, forced},
        {"one byte off", &g, g.offset + 1, same_size, {}},
        {"data up to the end of the file", &at_end, at_end.offset, at_end.old_data, {}},
        {"edited up to the end, forced", &at_end, at_end.offset, noisy, forced},
        {"offset in the last bytes, forced", &g, static_cast<std::int64_t>(g.file.size()) - 40,
         shorter, forced},
    };
    for (const auto& t : cases) {
        const auto whole = plan_insert(at(t.game->file, t.offset), t.data.data(),
                                       static_cast<std::int64_t>(t.data.size()), t.options);
        for (const auto& [piece_blocks, threads] : {std::pair{1, 1},
                                                    {2, 1},
                                                    {7, 1},
                                                    {7, 3},
                                                    {64, 1},
                                                    {64, 4},
                                                    {insert_piece_blocks, 1},
                                                    {insert_piece_blocks, 3}}) {
            SCOPED_TRACE(std::string(t.name) + ", pieces of " + std::to_string(piece_blocks) +
                         " blocks in " + std::to_string(threads) + " threads");
            const planned_in_pieces p =
                plan_in_pieces(t.game->file, t.offset, t.data, t.options, piece_blocks, threads);
            ASSERT_EQ(p.plan.ok(), whole.ok()) << message_of(p.plan) << " / " << message_of(whole);
            if (!whole.ok()) {
                EXPECT_EQ(message_of(p.plan), message_of(whole));
                continue;
            }
            const insert_plan& a = p.plan.value();
            const insert_plan& b = whole.value();
            EXPECT_EQ(p.patch, b.patch);
            EXPECT_EQ(insert_patch_nbytes(a), static_cast<std::int64_t>(b.patch.size()));
            EXPECT_EQ(insert_report(a, false), insert_report(b, false));
            EXPECT_EQ(insert_changes_line(a), insert_changes_line(b));
            EXPECT_EQ(insert_warning(a, zvk_names()), insert_warning(b, zvk_names()));
            EXPECT_EQ(a.old_blocks, b.old_blocks);
            EXPECT_EQ(a.next_byte, b.next_byte);
            EXPECT_EQ(applied(t.game->file, b), expected_game(t.game->file, t.offset, t.data, b));
            // Windows and pieces stay bounded by the piece size.
            EXPECT_LE(p.largest_read,
                      std::max(4, 2 * threads + 1) * (36 * std::int64_t{piece_blocks} + 1));
            EXPECT_LE(p.largest_write, 36 * std::int64_t{piece_blocks});
        }
    }
}

TEST(Insert, LargeDataInPiecesIsTheInMemoryInsert) {
    const large_game g((std::size_t{6} << 20) + 3, 50);
    const bytes changed = edited(g.old_data, 3, 4000);
    insert_options forced_filled;
    forced_filled.force = true;
    forced_filled.fill = 0xFF;
    for (const bytes* data : {&g.old_data, &changed}) {
        const auto whole = plan_insert(at(g.file, g.offset), data->data(),
                                       static_cast<std::int64_t>(data->size()), forced_filled);
        ASSERT_TRUE(whole.ok()) << message_of(whole);
        EXPECT_EQ(applied(g.file, whole.value()),
                  expected_game(g.file, g.offset, *data, whole.value()));
        for (const auto& [piece_blocks, threads] :
             {std::pair{1000, 1}, {1000, 5}, {insert_piece_blocks, 1}, {insert_piece_blocks, 8}}) {
            SCOPED_TRACE(std::to_string(piece_blocks) + " blocks a piece, " +
                         std::to_string(threads) + " threads");
            const planned_in_pieces p =
                plan_in_pieces(g.file, g.offset, *data, forced_filled, piece_blocks, threads);
            ASSERT_TRUE(p.plan.ok()) << message_of(p.plan);
            EXPECT_TRUE(p.patch == whole.value().patch);
            EXPECT_EQ(insert_changes_line(p.plan.value()), insert_changes_line(whole.value()));
            EXPECT_EQ(insert_report(p.plan.value(), false), insert_report(whole.value(), false));
        }
    }
}

TEST(Insert, InPiecesStopsWhereItsReaderOrItsWriterStops) {
    const large_game g(32 * 300, 60);
    const auto n = static_cast<std::int64_t>(g.old_data.size());
    const auto file_nbytes = static_cast<std::int64_t>(g.file.size());
    int reads = 0;
    const window_reader fails_second = [&](std::int64_t at, std::int64_t nbytes) {
        if (++reads > 1) return std::optional<region_view>();
        return std::optional<region_view>(region_view{g.file.data() + at, nbytes, at, file_nbytes});
    };
    const auto unread =
        plan_insert_in_pieces(fails_second, g.offset, file_nbytes, g.old_data.data(), n, {}, 4);
    ASSERT_FALSE(unread.ok());
    EXPECT_EQ(unread.error().what, problem::window_unreadable);
    EXPECT_EQ(message_of(unread), "") << "the reader has said why";

    for (const std::int32_t threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const planned_in_pieces p = plan_in_pieces(g.file, g.offset, g.old_data, {}, 16, threads);
        ASSERT_TRUE(p.plan.ok());
        int writes = 0;
        const byte_sink stops_third = [&writes](const std::uint8_t*, std::size_t) {
            return ++writes < 3;
        };
        EXPECT_FALSE(
            write_insert_patch(p.plan.value(), g.old_data.data(), n, stops_third, 16, threads));
        EXPECT_EQ(writes, 3) << "nothing is handed on after a write that failed";

        // A last block whose last group ends in zero positions needs the byte
        // after it: a plan that names none fails the check at the last piece,
        // which is not handed on, but every piece before it is.
        insert_plan cut = p.plan.value();
        ASSERT_TRUE(cut.next_byte);
        ASSERT_EQ(g.old_data.back(), g.old_data[g.old_data.size() - 5]) << "last delta byte zero";
        cut.next_byte.reset();
        std::int64_t handed = 0;
        const byte_sink count = [&handed](const std::uint8_t*, std::size_t nbytes) {
            handed += static_cast<std::int64_t>(nbytes);
            return true;
        };
        const auto refused = write_insert_patch(cut, g.old_data.data(), n, count, 16, threads);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->what, problem::check_failed);
        EXPECT_EQ(handed,
                  unpack_extent(g.file.data() + g.offset, static_cast<std::int32_t>(n), 288));
    }
}

// ---- find ----------------------------------------------------------------------

TEST(Find, ReportsTheTilesAndFailsClearly) {
    const game_file g;
    const auto r = find(g.file.data(), static_cast<std::int64_t>(g.file.size()), g.tiles.data(),
                        static_cast<std::int64_t>(g.tiles.size()), {});
    ASSERT_TRUE(r.ok()) << message_of(r);
    ASSERT_FALSE(r.value().empty());
    const match& m = r.value().front();
    // The first tile that does not pack to a very short form starts it.
    EXPECT_GE(m.game_offset, 0x100);
    // Holds wherever the match starts: if short-packing tiles at the front are skipped,
    // first_block grows by as much as blocks shrinks, and the match still runs to the dump's last
    // tile.
    EXPECT_EQ(m.first_block + m.blocks, 20);
    EXPECT_EQ(find_line(m, false),
              hex_offset(m.game_offset) + " " + std::to_string(m.first_block) + " 20");
    // Only the first 100 bytes of the game are searched and the tiles start at byte 256, so there
    // is nothing to find. That is a success with an empty list.
    const auto none = find(g.file.data(), 100, g.tiles.data(), 640, {});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().empty());
    // 31 bytes are one short of a block. An empty result would hide that the search could not have
    // found anything, so this is a failure.
    EXPECT_EQ(message_of(find(g.file.data(), 100, g.tiles.data(), 31, {})),
              "the dump holds no whole 32-byte block; there is nothing to look for");
    EXPECT_EQ(message_of(find(g.file.data(), 100, g.tiles.data(), 640, {0, false})),
              "the least number of blocks in a match must be at least 1");
}

TEST(Find, WindowsGiveTheSameMatchesAsOneSearch) {
    // Many copies of parts of the dump, some back to back, in a sparse game;
    // some start with all-zero tiles, which a match takes in reaching back
    // from its first longer tile, across window boundaries too.
    bytes dump = make_data(data_kind::tile_like, 32 * 30, 50);
    for (const std::size_t tile : {0, 1, 3, 4, 5, 12})
        std::fill_n(dump.begin() + static_cast<std::ptrdiff_t>(32 * tile), 32, 0);
    bytes game = make_data(data_kind::sparse, 3000, 51);
    // Run k starts at tile k % 7 and is 8 + k tiles long. The furthest reaches tile 4 + 19 = 23 at
    // k = 11, so each run stays inside the dump's 30 tiles.
    for (std::uint32_t k = 0; k < 12; ++k) {
        const std::size_t from = 32 * (k % 7);
        const bytes p =
            reference::pack(bytes(dump.begin() + static_cast<std::ptrdiff_t>(from),
                                  dump.begin() + static_cast<std::ptrdiff_t>(from) + 32 * (8 + k)));
        // Every third run has an empty gap after it, so the next run starts right at its end. That
        // is where a window could start a match in the wrong place.
        const bytes gap = make_data(data_kind::sparse, k % 3 == 0 ? 0 : 50 + 13 * k, 60 + k);
        // Leaves out the closing byte; with it, runs meant to be back to back would be one byte
        // apart.
        game.insert(game.end(), p.begin(), p.end() - 1);
        game.insert(game.end(), gap.begin(), gap.end());
    }
    const auto n = static_cast<std::int64_t>(game.size());
    for (const bool any : {false, true}) {
        // A window as large as the game makes a single search, the yardstick for the smaller
        // windows below.
        const auto whole = find(game.data(), n, dump.data(), 960, {2, any, n});
        ASSERT_TRUE(whole.ok());
        // Makes sure there are matches to compare; two empty lists would agree for any window
        // size.
        ASSERT_GE(whole.value().size(), 10u);
        for (const std::int64_t w : {1, 7, 100, 333, 1000, 4096}) {
            const auto windowed = find(game.data(), n, dump.data(), 960, {2, any, w});
            ASSERT_TRUE(windowed.ok());
            // An ASSERT, as the loop below indexes both lists up to the size of the first.
            ASSERT_EQ(windowed.value().size(), whole.value().size()) << w;
            for (std::size_t i = 0; i < whole.value().size(); ++i) {
                const match& a = whole.value()[i];
                const match& b = windowed.value()[i];
                EXPECT_EQ(std::tie(a.game_offset, a.dump_offset, a.blocks, a.packed_nbytes),
                          std::tie(b.game_offset, b.dump_offset, b.blocks, b.packed_nbytes))
                    << "window " << w << ", match " << i;
            }
        }
    }
}

TEST(Find, AnyAlignmentGivesTheDumpOffset) {
    const game_file g;
    // Three bytes in front put the tiles off the 32-byte grid of the dump, so only a search at any
    // alignment can find them as blocks.
    const bytes dump = concat({hex("AA BB CC"), g.tiles});
    const auto r = find(g.file.data(), static_cast<std::int64_t>(g.file.size()), dump.data(),
                        static_cast<std::int64_t>(dump.size()), {4, true});
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().size(), 1u);
    const match& m = r.value().front();
    // first_block counts blocks from the match's own alignment, here 3, so the exact place in the
    // dump needs dump_offset as well: block 2 would be at 3 + 64 = 67.
    EXPECT_EQ(m.dump_offset, 3 + 32 * m.first_block);
    EXPECT_EQ(find_line(m, true), hex_offset(m.game_offset) + " " + std::to_string(m.first_block) +
                                      " " + std::to_string(m.blocks) + " " +
                                      hex_offset(m.dump_offset));
}

// ---- find over windows against one plain search -------------------------------

// A game made of packed runs of the dump, back to back or with gaps.
bytes game_of_runs(const bytes& dump, std::mt19937& rng) {
    const std::size_t blocks = dump.size() / 32;
    bytes game = make_data(data_kind::sparse, rng() % 40, rng());
    for (unsigned k = rng() % 6 + 1; k > 0; --k) {
        const std::size_t from = rng() % blocks;
        // At least one block and at most what is left from the start tile, so the run stays inside
        // the dump.
        const std::size_t n = 1 + rng() % (blocks - from);
        const bytes p =
            reference::pack(bytes(dump.begin() + static_cast<std::ptrdiff_t>(32 * from),
                                  dump.begin() + static_cast<std::ptrdiff_t>(32 * (from + n))));
        // The closing byte is left out so that, when no gap follows, the next run begins right
        // after this one's last block.
        game.insert(game.end(), p.begin(), p.end() - 1);
        if (rng() % 2 == 0) {
            const bytes gap = make_data(data_kind::random, rng() % 20, rng());
            game.insert(game.end(), gap.begin(), gap.end());
        }
    }
    return game;
}

// Reduces matches to values that compare and print as a whole; packed_nbytes is not among them and
// has to be checked separately.
std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>
fields(const std::vector<match>& ms) {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> out;
    for (const match& m : ms) out.emplace_back(m.game_offset, m.dump_offset, m.blocks);
    return out;
}

// The plain search's matches in the order find() lists them: by game offset,
// then by dump offset.
std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>
fields_by_offset(const std::vector<find_match>& ms) {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> out;
    for (const find_match& m : ms) out.emplace_back(m.game_offset, m.dump_offset, m.blocks);
    std::sort(out.begin(), out.end());
    return out;
}

// Random window sizes from one byte up give the matches the plain search
// gives over the whole game, in its order, for dumps of tiles and of random
// bytes (which pack to nearly 36 bytes a block, the most a window overlap
// must hold).
TEST(Find, RandomWindowsGiveWhatOnePlainSearchGives) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 600; ++round) {
        const data_kind kind = round % 2 == 0 ? data_kind::random : data_kind::tile_like;
        bytes dump = make_data(kind, 32 * (3 + rng() % 6), rng());
        // All-zero tiles pack short and are reached back over, also into
        // where a match before ended, unless the window keeps out of it.
        for (std::size_t b = 0; b < dump.size() / 32; ++b)
            if (rng() % 3 == 0)
                std::fill_n(dump.begin() + static_cast<std::ptrdiff_t>(32 * b), 32, 0);
        const bytes game = game_of_runs(dump, rng);
        const auto n = static_cast<std::int64_t>(game.size());
        const std::int64_t k = 1 + rng() % 3;
        const bool any = round % 4 >= 2;
        const std::vector<find_match> plain =
            reference::find(game.data(), static_cast<std::int32_t>(n), dump.data(),
                            static_cast<std::int32_t>(dump.size()), static_cast<std::int32_t>(k),
                            any ? find_any_alignment : 0u);
        const auto expected = fields_by_offset(plain);
        for (int w = 0; w < 6; ++w) {
            const std::int64_t window = w < 3 ? 1 + w * 2 + rng() % 3 : 1 + rng() % (n + 1);
            // Alone, and in threads that search windows ahead of where the
            // matches before them end.
            for (const std::int32_t threads : {1, 4}) {
                const auto r =
                    find(game.data(), n, dump.data(), static_cast<std::int64_t>(dump.size()),
                         {k, any, window, threads});
                ASSERT_TRUE(r.ok());
                EXPECT_EQ(fields(r.value()), expected) << "round " << round << ", window " << window
                                                       << ", K " << k << ", threads " << threads;
                for (const match& m : r.value())
                    EXPECT_EQ(m.packed_nbytes,
                              unpack_extent(game.data() + m.game_offset,
                                            static_cast<std::int32_t>(n - m.game_offset),
                                            static_cast<std::int32_t>(m.blocks)));
            }
        }
    }
}

// A reader of an in-memory game that notes every window asked for, from any
// thread, and can fail from an offset on.
struct noting_reader {
    explicit noting_reader(const bytes& g) : game(g) {}
    // A reference, not a copy: the game has to outlive the reader and must not be resized while
    // views into it are in use.
    const bytes& game;
    std::int64_t fail_from = INT64_MAX;
    std::mutex m;
    std::vector<std::tuple<std::int32_t, std::int64_t, std::int64_t>> reads;

    // The function returned holds a pointer to this object, so the object must stay alive and in
    // place for as long as a search uses it.
    thread_window_reader reader() {
        return [this](std::int32_t thread, std::int64_t offset,
                      std::int64_t nbytes) -> std::optional<region_view> {
            {
                // Searching threads call the reader at the same time; the lock covers just the
                // shared list, and the game itself is only read.
                const std::lock_guard<std::mutex> hold(m);
                reads.emplace_back(thread, offset, nbytes);
            }
            // Fails any window that reaches past fail_from, not only those that start there. The
            // read is already noted, so failed reads are in the list too.
            if (offset + nbytes > fail_from) return std::nullopt;
            region_view v;
            v.bytes = game.data() + offset;
            v.nbytes = nbytes;
            v.offset = offset;
            v.file_nbytes = static_cast<std::int64_t>(game.size());
            return v;
        };
    }
};

// Matches back to back, so that many cross from one window into the next:
// every window of the grid is read once, from as far before its first offset
// as a match may reach back, by whichever thread takes it, and the matches
// are those of one search over the whole game. More threads than windows,
// and a game of one window, searched alone; a window that cannot be read
// fails the search.
TEST(Find, ThreadsSearchEachWindowOnceWhereMatchesCrossInto) {
    const bytes dump = make_data(data_kind::tile_like, 32 * 40, 7);
    bytes game = make_data(data_kind::random, 100, 8);
    for (int k = 0; k < 30; ++k) {
        const auto from = dump.begin() + 32 * (k % 9);
        bytes p = reference::pack(bytes(from, from + 32 * (4 + k % 5)));
        game.insert(game.end(), p.begin(), p.end() - 1);
        if (k % 4 == 3) game.insert(game.end(), 7, 0x55);
    }
    const auto n = static_cast<std::int64_t>(game.size());
    const auto dn = static_cast<std::int64_t>(dump.size());
    const auto one = find(game.data(), n, dump.data(), dn, {4, false, n, 1});
    ASSERT_TRUE(one.ok());
    ASSERT_GE(one.value().size(), 25u);
    for (const std::int64_t window : {std::int64_t{50}, std::int64_t{333}, n / 3, n}) {
        for (const std::int32_t threads : {2, 3, 16}) {
            noting_reader r{game};
            const auto found = find(r.reader(), n, dump.data(), dn, {4, false, window, threads});
            ASSERT_TRUE(found.ok());
            EXPECT_EQ(fields(found.value()), fields(one.value()))
                << "window " << window << ", threads " << threads;
            std::multiset<std::int64_t> starts;
            for (const auto& [thread, offset, nbytes] : r.reads) {
                EXPECT_GE(thread, 0);
                EXPECT_LT(thread, threads);
                starts.insert(offset);
            }
            const std::int64_t overlap = dn / 32 * 36 + 1;
            const std::int64_t grid =
                std::max<std::int64_t>(1, (n - overlap + window - 1) / window);
            std::multiset<std::int64_t> expected;
            for (std::int64_t k = 0; k < grid; ++k)
                expected.insert(std::max<std::int64_t>(0, k * window - overlap));
            EXPECT_EQ(starts, expected) << "window " << window << ", threads " << threads;
        }
    }
    for (const std::int32_t threads : {1, 4}) {
        noting_reader r{game};
        r.fail_from = n / 2;
        const auto found = find(r.reader(), n, dump.data(), dn, {4, false, 100, threads});
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error().what, problem::window_unreadable) << threads;
    }
}

// Back-to-back copies of A,B in a game whose dump also holds B,A: the B,A
// runs overlap the A,B ones and are matches too, in every window size, with
// windows that begin inside either.
TEST(Find, WindowsFindOverlappingMatches) {
    const bytes a = make_data(data_kind::random, 32, 1);
    const bytes b = make_data(data_kind::random, 32, 2);
    const bytes dump = concat(
        {a, b, make_data(data_kind::random, 64, 3), b, a, make_data(data_kind::random, 32, 5)});
    bytes ab = reference::pack(concat({a, b}));
    ab.pop_back();
    const auto a_nbytes = static_cast<std::int64_t>(reference::pack(a).size()) - 1;
    bytes game = make_data(data_kind::random, 5, 9);
    for (int i = 0; i < 8; ++i) game.insert(game.end(), ab.begin(), ab.end());
    game.push_back(0x7D);
    const auto n = static_cast<std::int64_t>(game.size());
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> expected;
    for (std::int64_t i = 0; i < 8; ++i) {
        expected.emplace_back(5 + i * static_cast<std::int64_t>(ab.size()), 0, 2);
        if (i < 7)
            expected.emplace_back(5 + i * static_cast<std::int64_t>(ab.size()) + a_nbytes, 128, 2);
    }
    for (std::int64_t window = 1; window <= n + 1; ++window) {
        for (const std::int32_t threads : {1, 3}) {
            const auto r = find(game.data(), n, dump.data(), static_cast<std::int64_t>(dump.size()),
                                {2, false, window, threads});
            ASSERT_TRUE(r.ok());
            ASSERT_EQ(fields(r.value()), expected)
                << "window " << window << ", threads " << threads;
        }
    }
}
// ---- find: the shapes that hid a set or its start ----------------------------

std::vector<std::string> find_lines(const std::vector<match>& ms, bool any_alignment = false) {
    std::vector<std::string> lines;
    for (const match& m : ms) lines.push_back(find_line(m, any_alignment));
    return lines;
}

// Each shape as zvk lists it, and as --best does: the set at its own start,
// both readings where zero tiles and zero bytes make the start or end
// unsure, and the set first.
TEST(Find, ShapesThatHidASetOrItsStart) {
    const bytes t = make_data(data_kind::random, 32 * 10, 40);
    const auto tile = [&t](std::size_t k) {
        return bytes(t.begin() + 32 * k, t.begin() + 32 * k + 32);
    };
    const bytes z = repeat(32, 0);
    const bytes y = make_data(data_kind::random, 32, 41);
    const bytes w = make_data(data_kind::random, 32, 42);
    bytes junk = make_data(data_kind::random, 300, 43);
    junk.back() = 0x5A; // a set after it follows non-zero bytes
    const bytes junk2 = concat({hex("5A"), make_data(data_kind::random, 77, 44)});
    const std::int64_t x = 300;
    const auto len = [](const bytes& data) {
        return static_cast<std::int64_t>(reference::pack_blocks(data).size());
    };
    const auto h = [](std::int64_t offset) { return hex_offset(offset); };
    // The case from the report: a dump of 40 tiles of 0x55 then 8 tiles whose
    // last two rows are 0x55 (which pack to the first's form shifted by 3).
    const bytes a = repeat(32, 0x55);
    const bytes b = concat({repeat(24, 0), repeat(8, 0x55)});
    bytes a40, b8, counting;
    for (int i = 0; i < 40; ++i) a40 = concat({a40, a});
    for (int i = 0; i < 8; ++i) b8 = concat({b8, b});
    for (int i = 1; i <= 32; ++i) counting.push_back(static_cast<std::uint8_t>(i));
    // Two sets joined in the game, and a dump that also holds the run across
    // their join.
    const bytes s1 = make_data(data_kind::random, 32 * 6, 45);
    const bytes s2 = make_data(data_kind::random, 32 * 6, 46);
    const bytes join = concat({bytes(s1.end() - 64, s1.end()), bytes(s2.begin(), s2.begin() + 64)});
    const struct {
        const char* name;
        bytes game;
        bytes dump;
        std::int64_t min_blocks;
        std::vector<std::string> listed; // among the lines zvk find prints
        std::vector<std::string> best;   // what zvk find --best prints
    } cases[] = {
        {"an_earlier_short_run_reaches_into_the_set",
         concat({repeat(3, 0), reference::pack(concat({a40, counting}))}),
         concat({a40, b8}),
         4,
         {"0x3 0 40"},
         {"0x3 0 40"}},
        {"zero_tiles_before_the_set_on_zero_bytes",
         concat({junk, repeat(8, 0), reference::pack_blocks(t), junk2}),
         concat({z, z, t}),
         4,
         {h(x) + " 0 12 or " + h(x + 8) + " 2 10"},
         {h(x) + " 0 12 or " + h(x + 8) + " 2 10"}},
        {"more_zero_tiles_before_it_than_zero_bytes",
         concat({junk, repeat(4, 0), reference::pack_blocks(t), junk2}),
         concat({z, z, z, t}),
         4,
         {h(x) + " 2 11 or " + h(x + 4) + " 3 10"},
         {h(x) + " 2 11 or " + h(x + 4) + " 3 10"}},
        {"zero_tiles_after_the_set_then_zero_bytes",
         concat({junk, reference::pack_blocks(t), repeat(12, 0), junk2}),
         concat({t, z, z, z}),
         4,
         {h(x) + " 0 13 or " + h(x) + " 0 10"},
         {h(x) + " 0 13 or " + h(x) + " 0 10"}},
        {"a_spurious_run_overlaps_the_start",
         concat({junk, reference::pack_blocks(y), reference::pack_blocks(t), junk2}),
         concat({t, y, tile(0), tile(1)}),
         3,
         {h(x) + " 10 3", h(x + len(y)) + " 0 10"},
         {h(x + len(y)) + " 0 10"}},
        {"a_spurious_run_overlaps_the_end",
         concat({junk, reference::pack_blocks(t), reference::pack_blocks(w), junk2}),
         concat({t, tile(8), tile(9), w}),
         3,
         {h(x) + " 0 10", h(x + len(bytes(t.begin(), t.begin() + 32 * 8))) + " 10 3"},
         {h(x) + " 0 10"}},
        {"the_sets_own_blank_tile_after_non_zero_bytes",
         concat({junk, reference::pack_blocks(concat({z, t})), junk2}),
         concat({z, t}),
         4,
         {h(x) + " 0 11 or " + h(x + 4) + " 1 10"},
         {h(x) + " 0 11 or " + h(x + 4) + " 1 10"}},
        {"two_sets_joined_by_a_spurious_run",
         concat({junk, reference::pack_blocks(s1), reference::pack_blocks(s2), junk2}),
         concat({s1, y, s2, join}),
         4,
         {h(x) + " 0 6", h(x + len(bytes(s1.begin(), s1.begin() + 128))) + " 13 4",
          h(x + len(s1)) + " 7 6"},
         {h(x) + " 0 6", h(x + len(s1)) + " 7 6"}},
    };
    for (const auto& c : cases) {
        const auto r = find(c.game.data(), static_cast<std::int64_t>(c.game.size()), c.dump.data(),
                            static_cast<std::int64_t>(c.dump.size()), {c.min_blocks, false});
        ASSERT_TRUE(r.ok()) << c.name;
        const std::vector<std::string> lines = find_lines(r.value());
        for (const std::string& want : c.listed)
            EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end())
                << c.name << ": " << want << " not among " << ::testing::PrintToString(lines);
        EXPECT_EQ(find_lines(best_first(r.value())), c.best) << c.name;
        // Every reading of every line unpacks to the dump's blocks.
        for (const match& m : r.value()) {
            for (const match& reading : {m, shorter_reading(m)}) {
                bytes out(static_cast<std::size_t>(32 * reading.blocks));
                ASSERT_EQ(unpack_decode_blocks(
                              c.game.data() + reading.game_offset,
                              static_cast<std::int32_t>(static_cast<std::int64_t>(c.game.size()) -
                                                        reading.game_offset),
                              static_cast<std::int32_t>(reading.blocks), out.data()),
                          reading.blocks)
                    << c.name;
                EXPECT_TRUE(
                    std::equal(out.begin(), out.end(),
                               c.dump.begin() + static_cast<std::ptrdiff_t>(reading.dump_offset)))
                    << c.name;
            }
        }
    }
}

// ---- failures as data ----------------------------------------------------------

// Python's names, to show that the words take the front end's names.
front_end_names python_names() {
    front_end_names n;
    n.force = "force=True";
    n.old_blocks = "old_blocks=";
    n.move = "zvkpack.build() and a manifest";
    return n;
}

TEST(Failure, OneByteTooLongIsOneByte) {
    failure f;
    f.what = problem::new_data_longer;
    f.offset = 0x100;
    f.new_nbytes = 771;
    f.old_nbytes = 770;
    f.over_nbytes = 1;
    EXPECT_EQ(message(f, zvk_names()),
              "the new packed data is 771 bytes, 1 more than the 770 bytes of the old data at "
              "0x100; with --force, 1 byte past the old data, up to 0x402, would be overwritten: "
              "make the new data pack smaller, or move it to free space with zvk build and a "
              "manifest");
}

TEST(Failure, CarriesItsNumbersAndTakesTheFrontEndsNames) {
    const game_file g;
    const bytes longer = make_data(data_kind::random, g.tiles.size(), 30);
    const auto r =
        plan_insert(at(g.file, 0x100), longer.data(), static_cast<std::int64_t>(longer.size()), {});
    ASSERT_FALSE(r.ok());
    const failure& f = r.error();
    EXPECT_EQ(f.what, problem::new_data_longer);
    EXPECT_EQ(f.offset, 0x100);
    EXPECT_EQ(f.old_nbytes, g.packed_nbytes);
    EXPECT_EQ(f.new_nbytes, static_cast<std::int64_t>(reference::pack_blocks(longer).size()));
    EXPECT_EQ(f.over_nbytes, f.new_nbytes - f.old_nbytes);
    const std::string words = message(f, python_names());
    EXPECT_NE(words.find("; with force=True, " + std::to_string(f.over_nbytes) +
                         " bytes past the old data, up to " + hex_offset(0x100 + f.new_nbytes - 1) +
                         ", would be overwritten: make the new data pack smaller, or move it to "
                         "free space with zvkpack.build() and a manifest"),
              std::string::npos)
        << words;

    const bytes cut(g.file.begin(), g.file.begin() + 0x100 + g.packed_nbytes - 1);
    const auto short_old = plan_insert(at(cut, 0x100), g.tiles.data(), 640, {});
    ASSERT_FALSE(short_old.ok());
    EXPECT_EQ(short_old.error().whole_blocks, 19);
    EXPECT_EQ(short_old.error().count, 20);
    EXPECT_EQ(message(short_old.error(), python_names()),
              "the old packed data at 0x100 holds only 19 whole blocks, not 20; check the offset, "
              "give the old block count with old_blocks=, or use force=True to write anyway");

    const auto beyond = unpack(at(g.file, -1), {amount::unit::blocks, 1});
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(beyond.error().offset, -1);
    EXPECT_EQ(message_of(beyond), "offset -0x1 is beyond the end of the file (" +
                                      std::to_string(g.file.size()) + " bytes)");
}

// A failure with its names and a count given, to word any problem with.
failure with_names() {
    failure f;
    f.argument = "N";
    f.text = "x";
    f.file = "a.bin";
    f.other_file = "b.bin";
    f.count = 4;
    return f;
}

// The library words every problem without naming an option of its own: the
// names come from the front end alone.
TEST(Failure, NoWordsNameAnOptionOfTheirOwn) {
    failure f = with_names();
    for (int p = 0; p <= static_cast<int>(problem::standard_not_taken); ++p) {
        f.what = static_cast<problem>(p);
        const std::string words = message(f, {});
        EXPECT_EQ(words.find("--"), std::string::npos) << p << ": " << words;
        EXPECT_EQ(words.find("force"), std::string::npos) << p << ": " << words;
        const std::string zvk_words = message(f, zvk_names());
        EXPECT_TRUE(zvk_words.empty() == (f.what == problem::window_unreadable)) << p;
        EXPECT_EQ(zvk_words.find('\n'), std::string::npos) << p;
    }
}

// A build or an extract has the manifest's keys, not a command's options or a
// function's arguments: whichever front end words its failures, no advice
// names what only zvk insert, zvkpack.insert() or a command line offers.
TEST(Failure, AManifestsFailuresNameNoOptionOfAFrontEnd) {
    front_end_names python = python_names();
    python.by_index = "pass by_index=True to read its indices as they are";
    const char* const theirs[] = {"--",  "force=True", "old_blocks=", "by_index=True",
                                  "'-'", "'' for",     "the insert",  "with ,"};
    failure f = with_names();
    f.whole_blocks = 2;
    f.of_manifest = true;
    for (int p = 0; p <= static_cast<int>(problem::not_a_patch_format); ++p) {
        f.what = static_cast<problem>(p);
        for (const front_end_names* names :
             {&zvk_names(), static_cast<const front_end_names*>(&python)}) {
            const std::string words = message(f, *names);
            for (const char* option : theirs)
                EXPECT_EQ(words.find(option), std::string::npos) << p << ": " << words;
        }
    }
}

// A name or an argument with control characters in it (a newline, an escape
// sequence) keeps every message on one line, as C would write them.
TEST(Failure, ControlCharactersInNamesAndArgumentsAreQuoted) {
    const std::pair<const char*, const char*> names[] = {
        {"a\nb.bin", "'a\\nb.bin'"},
        {"tab\there\r", "'tab\\there\\r'"},
        {"\x1B[2Jgame.bin", "'\\x1B[2Jgame.bin'"},
        {"del\x7F\x01", "'del\\x7F\\x01'"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.bin", "'\xE6\x97\xA5\xE6\x9C\xAC.bin'"}, // 日本 as it is
        {"C:\\games\\n.bin", "'C:\\games\\n.bin'"},                         // a backslash as it is
    };
    for (const auto& [name, shown] : names) {
        EXPECT_EQ(quoted_file(name, zvk_names()), shown);
        failure f;
        f.what = problem::cannot_open;
        f.file = name;
        EXPECT_EQ(message(f, zvk_names()).find(shown), std::string("cannot open ").size());
    }
    EXPECT_EQ(unpack_line(64, 0x100, "o\nut.bin", zvk_names()),
              "unpacked 64 bytes (2 blocks) from 0x100 into 'o\\nut.bin'");
    EXPECT_EQ(dry_run_line("g\n.bin", zvk_names()), "dry run: 'g\\n.bin' was not changed");
    failure f;
    f.argument = "--x\n";
    f.text = "5\n3";
    f.culprit = "\n";
    f.file = "a\n\x1B.bin";
    f.other_file = "b\r.bin";
    f.count = 4;
    for (int p = 0; p <= static_cast<int>(problem::not_a_patch_name); ++p) {
        f.what = static_cast<problem>(p);
        const std::string words = message(f, zvk_names());
        EXPECT_EQ(words.find_first_of("\n\r\x1B"), std::string::npos) << p << ": " << words;
    }
    const auto typed = parse_offset("12\n");
    ASSERT_FALSE(typed.ok());
    EXPECT_EQ(message_of(typed), "offset '12\\n' is not a hex number ('\\n' is not a hex digit); "
                                 "write it like 5935E, 0x5935E or $5935E");
}

TEST(Failure, QuotesAWholeCharacterOfANonAsciiArgument) {
    const struct {
        const char* text;
        const char* culprit;
    } cases[] = {
        {"1\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5"}, // 1日本
        {"0x\xC3\xA9", "\xC3\xA9"},                    // 0xé
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // an emoji
        {"1\x80", "\x80"},                             // a stray continuation byte
        {"1\xE6\x97", "\xE6\x97"},                     // a character cut short
        {"1\xE0\xA4\x85", "\xE0\xA4\x85"},             // the lowest lead byte of three
    };
    // The culprit is the first whole UTF-8 character that is not a hex digit, after any prefix and
    // good digits. Quoting just its first byte would put broken text into the message. Malformed
    // input is quoted as far as it goes: a stray byte alone, a cut character with the bytes it
    // has.
    for (const auto& t : cases) {
        const auto r = parse_offset(t.text);
        ASSERT_FALSE(r.ok()) << t.text;
        EXPECT_EQ(r.error().culprit, t.culprit) << t.text;
        EXPECT_NE(message_of(r).find(std::string("('") + t.culprit + "' is not a hex digit)"),
                  std::string::npos);
    }
}

// Only exactly one block takes the singular; zero takes the plural like two. The semicolon in the
// expected words makes sure the phrase ends there.
TEST(Failure, CountsAreWordedForNoneOneAndMore) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "holds only 0 whole blocks, not 3;"},
        {1, "holds only 1 whole block, not 3;"},
        {2, "holds only 2 whole blocks, not 3;"},
    };
    for (const auto& [whole, words] : cases) {
        failure f;
        f.what = problem::old_data_not_whole;
        f.count = 3;
        f.whole_blocks = whole;
        EXPECT_NE(message(f, zvk_names()).find(words), std::string::npos)
            << message(f, zvk_names());
    }
}

// ---- results into the caller's storage -------------------------------------------

TEST(CallerStorage, AskedOnceForTheExactSize) {
    const game_file g;
    // The amounts cover whole blocks, a part of the first block, one byte past a block (33), one
    // byte short of the end (639), nothing at all, and everything.
    for (const amount a : {amount{amount::unit::blocks, 20}, amount{amount::unit::bytes, 1},
                           amount{amount::unit::bytes, 33}, amount{amount::unit::bytes, 639},
                           amount{amount::unit::bytes, 0}, amount{}}) {
        // Everything runs on past the tiles to the end of the file, so only the reference can say
        // what it gives; a count is a plain prefix of the tiles.
        const bytes expected =
            a.what == amount::unit::everything
                ? reference::unpack(bytes(g.file.begin() + 0x100, g.file.end()))
                : bytes(g.tiles.begin(),
                        g.tiles.begin() +
                            (a.what == amount::unit::blocks ? 32 * a.count : a.count));
        bytes storage;
        int calls = 0;
        const auto r = unpack_into(at(g.file, 0x100), a, [&](std::size_t n) {
            ++calls;
            // The storage starts as 0xEE, not zero, so a byte that unpack_into fails to write
            // shows up in the comparison instead of passing for a real zero.
            storage.assign(n, 0xEE);
            return storage.data();
        });
        ASSERT_TRUE(r.ok()) << message_of(r);
        // One call even when 0 bytes are asked for: the size is known before storage is requested,
        // so a caller can hand out a buffer of its final size.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(storage, expected) << a.count;
        EXPECT_EQ(r.value().nbytes, static_cast<std::int64_t>(expected.size()));
        // Rounds up to whole blocks: 33 bytes give (33 + 31) / 32 = 2, and 0 gives 0. The packed
        // size reported covers the last block completely even when only part of it is unpacked.
        const std::int64_t whole_blocks = (static_cast<std::int64_t>(expected.size()) + 31) / 32;
        if (a.what != amount::unit::everything) {
            EXPECT_EQ(r.value().packed_nbytes,
                      extent(at(g.file, 0x100), {amount::unit::blocks, whole_blocks})
                          .value()
                          .packed_nbytes);
        }
    }
    bytes packed;
    const auto p = pack_into(g.tiles.data(), 640, [&](std::size_t n) {
        packed.resize(n);
        return packed.data();
    });
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(packed, reference::pack(g.tiles));
    // Here the size includes the closing byte, unlike the packed size that extent reports for the
    // same tiles.
    EXPECT_EQ(p.value(), static_cast<std::int64_t>(packed.size()));
}

TEST(CallerStorage, NoStorageIsAFailureAndNothingIsAskedOnAnotherFailure) {
    const game_file g;
    // A null pointer is how an allocator says that it has no storage; this must become a failure
    // and not a write through null.
    const byte_allocator none = [](std::size_t) { return nullptr; };
    const auto u = unpack_into(at(g.file, 0x100), {amount::unit::blocks, 20}, none);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().what, problem::no_memory);
    // The failure carries the size that was asked for, 20 * 32 = 640 bytes.
    EXPECT_EQ(u.error().nbytes, 640);
    EXPECT_EQ(pack_into(g.tiles.data(), 640, none).error().what, problem::no_memory);
    int calls = 0;
    const byte_allocator counting = [&](std::size_t) {
        ++calls;
        return nullptr;
    };
    // The amount is checked and the data measured before storage is requested, so a caller is not
    // left with a buffer allocated for a result that does not come.
    EXPECT_FALSE(unpack_into(at(g.file, 0x100), {amount::unit::blocks, 100}, counting).ok());
    EXPECT_FALSE(unpack_into(at(g.file, 0x100), {amount::unit::blocks, -1}, counting).ok());
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace zvkpack::testing
