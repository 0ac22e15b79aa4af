/*
 * Pins down how the command line is read: hex offsets in loose spelling, the argument count that
 * picks the mode, and the output name made from offset and mode. The offset tests call
 * read_c_hex_offset alone, first on ordinary and malformed text, then past 32 bits, then side by
 * side with sscanf. The last test passes whole argument lists through parse_arguments, where the
 * count also decides whether an offset is read at all.
 */
#include "args.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zvkpack::cli {
namespace {

// Reading stops at the first character that does not fit, so "5935E.bin" still counts. What
// matters is one digit: "0x" and "0xg" give 0 through their leading 0, while "x5" and "+" have
// none and give no value.
TEST(ReadHexOffset, ReadsLikePercentX) {
    struct row {
        const char* text;
        std::optional<std::int64_t> value;
    };
    const row rows[] = {
        {"5935E", 0x5935E},
        {"5935e", 0x5935E},
        {"0x5935E", 0x5935E},
        {"0X5935e", 0x5935E},
        {"5935E.bin", 0x5935E},
        {"  \t\n1a2b", 0x1A2B},
        {"+10", 0x10},
        {"1000000", 0x1000000},
        {"7FFFFFFF", 0x7FFFFFFF},
        {"0", 0},
        {"0x", 0},
        {"0xg", 0},
        {"-0", 0},
        {"00000000001F", 0x1F},
        {"zz", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"x5", std::nullopt},
        {"-x1", std::nullopt},
        {" ", std::nullopt},
    };
    for (const row& r : rows) EXPECT_EQ(read_c_hex_offset(r.text), r.value) << "'" << r.text << "'";
}

TEST(ReadHexOffset, NeverWrapsOutOfRangeValues) {
    EXPECT_EQ(read_c_hex_offset("-1"), -1);
    EXPECT_EQ(read_c_hex_offset("-0x10"), -16);
    // Eight digits are still exact and stay positive, where a signed 32-bit result would turn
    // negative.
    EXPECT_EQ(read_c_hex_offset("80000000"), 0x80000000LL);
    EXPECT_EQ(read_c_hex_offset("FFFFFFFF"), 0xFFFFFFFFLL);
    // Past eight digits the value stays at 2^32 instead of wrapping.
    EXPECT_EQ(read_c_hex_offset("100000000"), 1LL << 32);
    EXPECT_EQ(read_c_hex_offset("123456789ABCDEF0123"), 1LL << 32);
    // The cap applies to the magnitude, before the sign.
    EXPECT_EQ(read_c_hex_offset("-FFFFFFFFFFFFFFFFFFFF"), -(1LL << 32));
}

// The texts keep to values that fit 32 bits, because sscanf has no defined result for %x beyond
// the range of unsigned.
TEST(ReadHexOffset, AgreesWithScanfWhereThatIsDefined) {
    const char* texts[] = {"1",      "abc",      "0x0",  "0xABCDEF12", "DEADBEEF",
                           " 0Xff0", "12345678", "0x1q", "ff ff",      "0009"};
    for (const char* t : texts) {
        unsigned v = 0;
        ASSERT_EQ(std::sscanf(t, "%x", &v), 1) << t;
        EXPECT_EQ(read_c_hex_offset(t), static_cast<std::int64_t>(v)) << t;
    }
}

TEST(ModeAndName, FollowTheArguments) {
    EXPECT_EQ(mode_for_argument_count(1), run_mode::usage);
    EXPECT_EQ(mode_for_argument_count(2), run_mode::pack);
    EXPECT_EQ(mode_for_argument_count(3), run_mode::unpack);
    EXPECT_EQ(mode_for_argument_count(7), run_mode::unpack);
    EXPECT_EQ(output_name(0, run_mode::pack), "data_000000_enc.bin");
    EXPECT_EQ(output_name(0x5935E, run_mode::unpack), "data_05935E_dec.bin");
    // Six digits are a minimum width: shorter offsets are padded with zeros, longer ones are not
    // cut.
    EXPECT_EQ(output_name(0x1000000, run_mode::unpack), "data_1000000_dec.bin");
    EXPECT_EQ(output_name(0x7FFFFFFF, run_mode::unpack), "data_7FFFFFFF_dec.bin");
}

// The first element is the program's name, so the offset is read only from a list of three. An
// unreadable offset and one ignored for extra arguments both end up as nullopt.
TEST(ParseArguments, OnlyTheSecondOfExactlyTwoIsAnOffset) {
    struct row {
        std::vector<std::string> args;
        run_mode mode;
        std::string input_path;
        std::optional<std::int64_t> start_offset;
    };
    const row rows[] = {
        {{}, run_mode::usage, "", std::nullopt},
        {{"zvkpack"}, run_mode::usage, "", std::nullopt},
        {{"zvkpack", "game.bin"}, run_mode::pack, "game.bin", std::nullopt},
        {{"zvkpack", "game.bin", "5935E"}, run_mode::unpack, "game.bin", 0x5935E},
        {{"zvkpack", "game.bin", "zz"}, run_mode::unpack, "game.bin", std::nullopt},
        {{"zvkpack", "game.bin", "-1"}, run_mode::unpack, "game.bin", -1},
        {{"zvkpack", "game.bin", "5935E", "10"}, run_mode::unpack, "game.bin", std::nullopt},
        {{"zvkpack", "a", "5935E", "10", "x"}, run_mode::unpack, "a", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args.size());
        const run_request request = parse_arguments(r.args);
        EXPECT_EQ(request.mode, r.mode);
        EXPECT_EQ(request.input_path, r.input_path);
        EXPECT_EQ(request.start_offset, r.start_offset);
    }
}

} // namespace
} // namespace zvkpack::cli
