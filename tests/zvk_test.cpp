// zvk run as a user runs it, in a scratch directory: exit status, what goes to
// each stream, and which files exist afterwards with what content.
#include "support/bytes.h"
#include "support/process.h"
#include "support/reference_codec.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zvkpack::testing {
namespace {

using snapshot_t = std::map<std::string, bytes>;

// An offset as zvk prints it: "0x40B".
std::string upper_hex(std::size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%zX", n);
    return text;
}

// zvk of this build, or $ZVK_EXE (the Windows build under wine).
run_result zvk(const scratch_dir& dir, const std::vector<std::string>& args,
               run_options options = {}) {
    // The options come in by value, so setting the executable here leaves the caller's copy as it
    // was. A call straight to run_tool skips this step and gets that function's default
    // executable, which is how the comparison with zvkpack is made.
    options.executable = executable_named_by("ZVK_EXE", ZVK_TOOL_PATH);
    run_result r = run_tool(dir.path(), args, options);
    return r;
}

// Captured streams are strings while expected contents are bytes. This pair converts between them
// byte for byte, so zeros and values above 0x7F survive in both directions.
bytes as_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

std::string as_string(const bytes& b) {
    return std::string(b.begin(), b.end());
}

// One line on standard error, prefixed "zvk: ".
void expect_one_message(const run_result& r, const std::string& contains) {
    const std::string err = printed_text(r.err);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test. A result of 0 means the line begins with "zvk: ".
    EXPECT_EQ(err.rfind("zvk: ", 0), 0u) << err;
    // Counting line ends rejects a second message as well as a missing newline. Commands that
    // rightly print two lines, such as an insert dry run, therefore compare the whole text instead
    // of using this helper.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // This is a substring match, so callers may pass a fragment or the whole line. Passing the
    // whole line with its newline, together with the checks above, also pins how the message ends.
    EXPECT_NE(err.find(contains), std::string::npos) << err;
}

// A failed job: status 1, nothing on standard output, one message, and the
// directory exactly as it was.
void expect_failure(const scratch_dir& dir, const std::vector<std::string>& args,
                    const std::string& message, const run_options& options = {}) {
    // The snapshot must be taken before the run. It maps names to contents, so the comparison at
    // the end catches a new, lost or altered file, but not a changed permission; tests that care
    // about modes call stat themselves.
    const snapshot_t before = dir.snapshot();
    const run_result r = zvk(dir, args, options);
    EXPECT_EQ(r.exit_code, 1);
    // Standard output is checked even when the job was to write there with "-o -", so a tool that
    // streamed some blocks before noticing the error would fail here.
    EXPECT_EQ(r.out, "");
    expect_one_message(r, message);
    EXPECT_EQ(dir.snapshot(), before) << "a file was created, changed or left behind";
}

// Tiles packed at 0x100 of a file with unrelated bytes around them.
struct game_dir {
    // Members are initialised in the order they are declared, and game is built from before, tiles
    // and after. Moving game above any of them would read a vector that does not exist yet.
    scratch_dir dir;
    // 32 * 40 is 1280 bytes, or 40 blocks of 32. Those two figures are written out in the expected
    // messages of many tests below, so a change of size here has to be carried through to them.
    bytes tiles = make_data(data_kind::tile_like, 32 * 40, 77);
    // The length of this prefix is what puts the packed tiles at 0x100, the offset the tests pass
    // on the command line.
    bytes before = make_data(data_kind::random, 0x100, 78);
    bytes after = make_data(data_kind::random, 0x40, 79);
    bytes game = concat({before, reference::pack(tiles), after});
    // Size of the 40 packed blocks without the packer's final byte, the same cut that
    // packed_blocks makes. In game.bin that final byte sits at 0x100 + packed_nbytes, ahead of the
    // unrelated bytes.
    std::size_t packed_nbytes = reference::pack(tiles).size() - 1;

    game_dir() {
        dir.write("game.bin", game);
        dir.write("tiles.bin", tiles);
    }
};

TEST(Zvk, UnpackExactBlocksAndBytes) {
    game_dir g;
    // No -o is given, so the output name is made from the offset, padded to six hex digits: 0x100
    // gives data_000100_dec.bin.
    const run_result r = zvk(g.dir, {"unpack", "game.bin", "0x100", "--blocks", "40"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(printed_text(r.out), "unpacked 1280 bytes (40 blocks) from 0x100 into "
                                   "'data_000100_dec.bin'\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(g.dir.read("data_000100_dec.bin"), g.tiles);

    // With "-o -" the data takes standard output, so the report moves to standard error and gains
    // the "zvk: " prefix. 100 bytes are reported as 4 blocks because three blocks hold only 96.
    // The output is still cut at exactly 100 bytes.
    const run_result b = zvk(g.dir, {"unpack", "game.bin", "$100", "--bytes", "100", "-o", "-"});
    EXPECT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(as_bytes(b.out), bytes(g.tiles.begin(), g.tiles.begin() + 100));
    EXPECT_EQ(printed_text(b.err),
              "zvk: unpacked 100 bytes (4 blocks) from 0x100 into standard output\n");

    // With neither --blocks nor --bytes, unpacking runs to the end of the file. The raw tiles
    // serve here as arbitrary packed input, and the reference decoder says what must come out of
    // them.
    const run_result s = zvk(g.dir, {"unpack", "tiles.bin", "0", "-o", "x.bin"});
    EXPECT_EQ(s.exit_code, 0) << s.err;
    EXPECT_EQ(g.dir.read("x.bin"), reference::unpack(g.tiles)) << "to the end, as zvkpack";
}

TEST(Zvk, UnpackEverythingWritesWhatZvkpackWrites) {
    game_dir g;
    // Both tools choose the same default output name, so they need separate directories; in a
    // shared one the second run would meet the first one's file and the comparison would prove
    // nothing.
    scratch_dir other;
    other.write("game.bin", g.game);
    // The offset has no prefix here and is still read as hex, so 100 means 0x100.
    ASSERT_EQ(zvk(g.dir, {"unpack", "game.bin", "100"}).exit_code, 0);
    ASSERT_EQ(run_tool(other.path(), {"game.bin", "100"}).exit_code, 0);
    EXPECT_EQ(g.dir.read("data_000100_dec.bin"), other.read("data_000100_dec.bin"));
}

TEST(Zvk, UnpackFailsWhenTheDataEndsEarly) {
    scratch_dir dir;
    const bytes tiles = concat({make_data(data_kind::random, 32 * 3, 5), repeat(32, 0x41)});
    dir.write("cut.bin",
              concat({hex("AA"), reference::pack_blocks(tiles)})); // the last block needs a byte
    expect_failure(dir, {"unpack", "cut.bin", "1", "--blocks", "4"},
                   "zvk: the packed data at 0x1 holds only 3 whole blocks, not 4; ask for at most "
                   "3 blocks\n");
    expect_failure(dir, {"unpack", "cut.bin", "1", "--blocks", "4", "-o", "-"}, "holds only 3");
    expect_failure(dir, {"unpack", "cut.bin", "9999"},
                   "offset 0x9999 is beyond the end of the file");
}

TEST(Zvk, UnpackReadsOnlyWhatItNeeds) {
#if defined(ZVKPACK_TOOL_SANITIZED)
    GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "the limit would act on the runner";
    scratch_dir dir;
    // The file is 1 GiB and the limit below is 128 MiB of address space, so reading or mapping the
    // whole file would fail. Being sparse, it costs hardly any disk space and reads as zeros.
    ASSERT_TRUE(dir.write_sparse("disc.iso", std::uintmax_t{1} << 30));
    run_options small;
    small.address_space_limit = 128ul << 20;
    const run_result r = zvk(dir, {"unpack", "disc.iso", "0", "--blocks", "64", "-o", "-"}, small);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A block of zeros packs to four zero bytes, so the 64 blocks asked for take just 256 bytes of
    // the image and unpack to 2048 zeros.
    EXPECT_EQ(as_bytes(r.out), bytes(64 * 32, 0));
}

TEST(Zvk, UnpackCountsTheWholeBlocksBeforeItAllocates) {
#if defined(ZVKPACK_TOOL_SANITIZED)
    GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "the limit would act on the runner";
    scratch_dir dir;
    // 3 whole blocks; the largest block count would need 2 GiB of output.
    dir.write("small.bin", concat({bytes(12, 0), hex("7D")}));
    // The twelve zero bytes are three zero blocks of four bytes each, and the single 7D after them
    // cannot complete a fourth. The count asked for stands for 67108863 * 32 = 2147483616 bytes,
    // far above this limit. A buffer sized from the request would fail with a different error than
    // the one expected.
    run_options small;
    small.address_space_limit = 128ul << 20;
    const run_result r = zvk(dir, {"unpack", "small.bin", "0", "--blocks", "67108863"}, small);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(printed_text(r.err),
              "zvk: the packed data at 0x0 holds only 3 whole blocks, not 67108863; "
              "ask for at most 3 blocks\n");
    EXPECT_TRUE(r.out.empty());
    // The one file is small.bin itself: no output under the default name may be left behind.
    EXPECT_EQ(dir.snapshot().size(), 1u);
}

// Past 268,435,452 bytes of packed data everything could unpack to more than
// 2147483647 bytes; it is still made a chunk at a time, in memory of a chunk
// beside the mapped input, and refused, with no output begun, only where the
// data really gives more.
TEST(ZvkLarge, UnpackOfEverythingStreamsWhateverTheDataCouldGive) {
#if defined(ZVKPACK_TOOL_SANITIZED)
    GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "the limit would act on the runner";
    if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit process cannot map the input beside the rest";
    scratch_dir dir;
    // Blocks of 36 bytes FF: 300,000,024 bytes unpack to 266,666,688.
    constexpr std::size_t blocks = 8'333'334;
    dir.write("dense.bin", repeat(blocks * 36, 0xFF));
    run_options small;
    small.address_space_limit = (300ul << 20) + (128ul << 20);
    const run_result r = zvk(dir, {"unpack", "dense.bin", "0", "-o", "out.bin"}, small);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(printed_text(r.out), "unpacked 266666688 bytes (8333334 blocks) from 0x0 into "
                                   "'out.bin'\n");
    const bytes block = reference::unpack(repeat(36, 0xFF));
    const bytes out = dir.read("out.bin");
    ASSERT_EQ(out.size(), blocks * 32);
    for (std::size_t at = 0; at < out.size(); at += 32)
        ASSERT_TRUE(
            std::equal(block.begin(), block.end(), out.begin() + static_cast<std::ptrdiff_t>(at)))
            << at;

    // Zero bytes unpack to 8 times as many.
    ASSERT_TRUE(dir.write_sparse("zeros.bin", 300'000'000));
    for (const char* output : {"-", "data_000000_dec.bin"}) {
        SCOPED_TRACE(output);
        const run_result z = zvk(dir, {"unpack", "zeros.bin", "0", "-o", output}, small);
        EXPECT_EQ(z.exit_code, 1);
        EXPECT_EQ(z.out, "");
        EXPECT_EQ(printed_text(z.err),
                  "zvk: unpacking the data from 0x0 to the end of the file would give more than "
                  "2147483647 bytes; unpack a part of it with a block or byte count\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("data_000000_dec.bin")));
    }
}

TEST(Zvk, UnpackPast4GiBInADiscImage) {
    scratch_dir dir;
    // The extra 4096 bytes leave room for data beyond the 4 GiB mark. The count is built as
    // uintmax_t because shifting a plain int by 32 is undefined.
    ASSERT_TRUE(dir.write_sparse("disc.iso", (std::uintmax_t{1} << 32) + 4096));
    // 0x100000010 is 16 bytes past 2^32, and cut to 32 bits it would become 0x10. The image is
    // zero throughout, so the contents cannot tell the two apart; the offset in the report and in
    // the file name does. Six digits is a minimum width, and this name has nine.
    const run_result r = zvk(dir, {"unpack", "disc.iso", "100000010", "--blocks", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(printed_text(r.out), "unpacked 64 bytes (2 blocks) from 0x100000010 into "
                                   "'data_100000010_dec.bin'\n");
    EXPECT_EQ(dir.read("data_100000010_dec.bin"), bytes(64, 0));
    const run_result e = zvk(dir, {"extent", "disc.iso", "0x100000010", "--blocks", "3"});
    // Three zero blocks take 3 * 4 = 12 bytes, and 0x100000010 + 12 is 0x10000001C, so the end
    // offset must be computed in more than 32 bits as well.
    EXPECT_EQ(printed_text(e.out), "12 0x10000001C\n");
}

TEST(Zvk, PackWritesWhatZvkpackWrites) {
    game_dir g;
    const run_result r = zvk(g.dir, {"pack", "tiles.bin"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The 1 added back is the packer's final byte, which packed_nbytes leaves out but the written
    // file contains.
    EXPECT_EQ(printed_text(r.out), "packed 1280 bytes into " + std::to_string(g.packed_nbytes + 1) +
                                       " bytes in 'data_000000_enc.bin'\n");
    EXPECT_EQ(g.dir.read("data_000000_enc.bin"), reference::pack(g.tiles));

    // "-" as the input reads standard input, and "-o -" writes to standard output. The tiles
    // contain arbitrary bytes, so both pipes must carry them without any text translation.
    run_options piped;
    piped.stdin_pipe = as_string(g.tiles);
    const run_result p = zvk(g.dir, {"pack", "-", "-o", "-"}, piped);
    EXPECT_EQ(p.exit_code, 0) << p.err;
    EXPECT_EQ(as_bytes(p.out), reference::pack(g.tiles));
    EXPECT_EQ(printed_text(p.err).rfind("zvk: packed 1280 bytes", 0), 0u) << p.err;
}

TEST(Zvk, NamesOutsideAsciiReachTheFiles) {
    scratch_dir dir;
    const bytes tiles = make_data(data_kind::tile_like, 320, 8);
    // The names are spelled as UTF-8 bytes to be independent of the source file's encoding. A hex
    // escape swallows every hex digit that follows it, so when editing these names the character
    // after an escape must not be 0-9 or a-f; "t" and "." end it cleanly.
    dir.write("tuiles_\xC3\xA9t\xC3\xA9.bin", tiles);
    const run_result r =
        zvk(dir, {"pack", "tuiles_\xC3\xA9t\xC3\xA9.bin", "-o", "\xE6\xB3\xA2.bin"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.read("\xE6\xB3\xA2.bin"), reference::pack(tiles));
}

TEST(Zvk, ExtentPrintsSizeAndNextOffset) {
    game_dir g;
    const run_result r = zvk(g.dir, {"extent", "game.bin", "100", "--blocks", "40"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The expected line is the packed size in decimal and the offset of the next byte in
    // upper-case hex. 64 characters are ample for two 64-bit numbers with the prefix, the space
    // and the newline.
    char expected[64];
    std::snprintf(expected, sizeof expected, "%zu 0x%zX\n", g.packed_nbytes,
                  0x100 + g.packed_nbytes);
    EXPECT_EQ(printed_text(r.out), expected);
    EXPECT_EQ(r.err, "");
    // 1249 is 39 * 32 + 1, the smallest byte count that reaches into the fortieth block. Since
    // packed data is measured in whole blocks, it must give the same answer as --blocks 40; 1248
    // would stop one block earlier.
    EXPECT_EQ(printed_text(zvk(g.dir, {"extent", "game.bin", "100", "--bytes", "1249"}).out),
              expected);
}

TEST(Zvk, UsageErrors) {
    game_dir g;
    // A message that ends in a newline is the complete expected text and is compared for equality
    // further down. One without it is a fragment that has to appear somewhere in the line. The
    // entries with just "zvk: " leave the wording open and pin the status and the single line.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "zvk: A subcommand is required; see 'zvk --help'\n"},
        {{"frobnicate"}, "zvk: "},
        {{"unpack", "game.bin", "0x1g"},
         "zvk: offset '0x1g' is not a hex number ('g' is not a hex digit); write it like 5935E, "
         "0x5935E or $5935E; see 'zvk unpack --help'\n"},
        {{"unpack", "game.bin", "-5"}, "offset '-5' is not a hex number"},
        {{"unpack", "game.bin", ""}, "offset '' has no hex digits"},
        {{"unpack", "game.bin"}, "zvk: OFFSET is required; see 'zvk unpack --help'\n"},
        {{"insert", "game.bin", "100"}, "FILE is required"},
        {{"unpack", "game.bin", "100", "--blocks", "2", "--bytes", "3"},
         "zvk: --blocks excludes --bytes; see 'zvk unpack --help'\n"},
        {{"unpack", "game.bin", "100", "--blocks", "0x10"},
         "--blocks '0x10' is not a decimal count"},
        {{"extent", "game.bin", "100"},
         "zvk: extent needs --blocks N or --bytes N; see 'zvk "
         "extent --help'\n"},
        {{"insert", "game.bin", "100", "tiles.bin", "--fill", "300"}, "--fill '300' is not a byte"},
        {{"insert", "game.bin", "100", "tiles.bin", "--old-blocks", "0"},
         "--old-blocks must be at least 1"},
        {{"find", "game.bin", "tiles.bin", "--min-blocks", "0"}, "--min-blocks must be at least 1"},
        {{"find", "game.bin"}, "DUMP is required"},
        {{"insert", "-", "100", "tiles.bin"},
         "zvk: GAME cannot be '-': it is replaced by its new content; see 'zvk insert --help'\n"},
        {{"pack", "tiles.bin", "extra"}, "zvk: "},
    };
    for (const auto& t : cases) {
        const snapshot_t before = g.dir.snapshot();
        const run_result r = zvk(g.dir, t.args);
        std::string line;
        // The joined arguments label each check, so a failure names the command line that caused
        // it.
        for (const auto& a : t.args) line += a + " ";
        // Status 2 marks a command line that was refused, while expect_failure looks for 1, a
        // well-formed job that could not be done. Scripts can tell the two apart, so a new case
        // belongs in the table that matches its status.
        EXPECT_EQ(r.exit_code, 2) << line;
        EXPECT_EQ(r.out, "") << line;
        expect_one_message(r, t.message);
        // back() needs a message that is not empty, so every row has to give at least the "zvk: "
        // prefix.
        if (t.message.back() == '\n') {
            EXPECT_EQ(printed_text(r.err), t.message) << line;
        }
        EXPECT_EQ(g.dir.snapshot(), before) << line;
    }
}

// Counts past what the format can hold, an empty output name: usage errors
// (status 2) before any file is opened (the file named does not exist).
TEST(Zvk, CountsPastTheFormatsLimitAreUsageErrors) {
    scratch_dir dir;
    // The limit is 2147483647 bytes. 67108863 blocks make 2147483616 bytes and fit; one block more
    // makes 2147483648, one byte too many. 9223372036854775807 blocks would overflow 64 bits if
    // multiplied by 32, and 99999999999999999999 does not fit in 64 bits at all, which is why it
    // gets a different message.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"unpack", "missing.bin", "100", "--blocks", "9223372036854775807"},
         "zvk: 9223372036854775807 blocks are more than 2147483647 bytes; ask for at most 67108863 "
         "blocks; see 'zvk unpack --help'\n"},
        {{"unpack", "missing.bin", "100", "--blocks", "67108864"},
         "zvk: 67108864 blocks are more than 2147483647 bytes"},
        {{"extent", "missing.bin", "100", "--bytes", "2147483648"},
         "zvk: 2147483648 bytes are more than 2147483647; ask for at most 2147483647 bytes; see "
         "'zvk extent --help'\n"},
        {{"unpack", "missing.bin", "100", "--bytes", "99999999999999999999"},
         "zvk: --bytes '99999999999999999999' is too large; see 'zvk unpack --help'\n"},
        {{"insert", "missing.bin", "100", "missing.bin", "--old-blocks", "67108864"},
         "zvk: 67108864 old blocks are more than 2147483647 bytes; give at most 67108863; see "
         "'zvk insert --help'\n"},
        {{"find", "missing.bin", "missing.bin", "--min-blocks", "67108864"},
         "zvk: --min-blocks '67108864' is more than the format can hold; give at most 67108863; "
         "see 'zvk find --help'\n"},
        {{"unpack", "missing.bin", "100", "-o", ""},
         "zvk: -o '' names no file; give a file name, or '-' for standard output; see 'zvk "
         "unpack --help'\n"},
        {{"pack", "missing.bin", "--output", ""}, "zvk: -o '' names no file"},
        // An argument outside ASCII is quoted by whole characters.
        {{"unpack", "missing.bin", "1\xE6\x97\xA5\xE6\x9C\xAC"},
         "zvk: offset '1\xE6\x97\xA5\xE6\x9C\xAC' is not a hex number ('\xE6\x97\xA5' is not a "
         "hex digit)"},
    };
    for (const auto& t : cases) {
        const run_result r = zvk(dir, t.args);
        std::string line;
        for (const auto& a : t.args) line += a + " ";
        EXPECT_EQ(r.exit_code, 2) << line;
        EXPECT_EQ(r.out, "") << line;
        expect_one_message(r, t.message);
        if (t.message.back() == '\n') {
            EXPECT_EQ(printed_text(r.err), t.message) << line;
        }
    }
    // The largest counts pass to the file.
    const run_result most = zvk(dir, {"unpack", "missing.bin", "100", "--blocks", "67108863"});
    // Status 1 in place of 2 shows that the count was accepted and that the run got as far as
    // opening the file.
    EXPECT_EQ(most.exit_code, 1);
    expect_one_message(most, "cannot open 'missing.bin'");
    // Checked once for the whole test: the directory started empty, so any file created by one of
    // the runs above would show up here.
    EXPECT_TRUE(dir.snapshot().empty());
}

// What find prints tells what --min-blocks finds: a match printed with K
// blocks is found by --min-blocks K, and not by K + 1.
TEST(Zvk, MinBlocksIsReadOffWhatFindPrints) {
    game_dir g;
    const run_result plain = zvk(g.dir, {"find", "game.bin", "tiles.bin"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    unsigned long long offset = 0, first = 0, blocks = 0;
    ASSERT_EQ(
        std::sscanf(printed_text(plain.out).c_str(), "0x%llX %llu %llu", &offset, &first, &blocks),
        3);
    const std::string k = std::to_string(blocks);
    const run_result exactly = zvk(g.dir, {"find", "game.bin", "tiles.bin", "--min-blocks", k});
    EXPECT_EQ(exactly.exit_code, 0) << exactly.err;
    EXPECT_EQ(exactly.out, plain.out);
    const run_result more =
        zvk(g.dir, {"find", "game.bin", "tiles.bin", "--min-blocks", std::to_string(blocks + 1)});
    EXPECT_EQ(more.exit_code, 1);
    expect_one_message(more, "no run of " + std::to_string(blocks + 1) + " or more blocks");
    // The rule is in the help.
    const run_result help = zvk(g.dir, {"find", "--help"});
    EXPECT_NE(printed_text(help.out).find("its first reading holds K blocks or more"),
              std::string::npos)
        << help.out;
}

TEST(Zvk, OneBlockIsOneBlock) {
    game_dir g;
    // One byte still needs one block to be unpacked. The noun for blocks becomes singular, while
    // "1 bytes" keeps its plural; both are part of the expected text.
    const run_result r = zvk(g.dir, {"unpack", "game.bin", "100", "--bytes", "1", "-o", "-"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(printed_text(r.err),
              "zvk: unpacked 1 bytes (1 block) from 0x100 into standard output\n");
}

TEST(Zvk, HelpAndVersion) {
    scratch_dir dir;
    const run_result v = zvk(dir, {"--version"});
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_EQ(printed_text(v.out), "zvk " ZVKPACK_PROJECT_VERSION "\n");
    for (const char* sub : {"unpack", "pack", "extent", "insert", "find"}) {
        const run_result h = zvk(dir, {sub, "--help"});
        EXPECT_EQ(h.exit_code, 0) << sub;
        EXPECT_NE(printed_text(h.out).find(std::string("Usage: zvk ") + sub), std::string::npos)
            << h.out;
        EXPECT_EQ(h.err, "");
    }
    EXPECT_TRUE(dir.snapshot().empty());
}

// ---- insert --------------------------------------------------------------------

// The game with `data`'s packed blocks written at 0x100.
bytes spliced(const game_dir& g, const bytes& data, std::optional<std::uint8_t> fill = {}) {
    bytes out = g.game;
    const bytes p = reference::pack_blocks(data);
    std::copy(p.begin(), p.end(), out.begin() + 0x100);
    if (fill)
        for (std::size_t i = p.size(); i < g.packed_nbytes; ++i) out[0x100 + i] = *fill;
    return out;
}

// Insert's lines on standard error, counted plainly: "zvk: C of N blocks
// change", and the warning at 0x100 when blocks change and none that stays
// holds a non-zero byte.
std::string blocks_change(const bytes& old_data, const bytes& new_data) {
    const std::size_t n = (new_data.size() + 31) / 32;
    std::size_t changed = 0;
    std::size_t same_with_data = 0;
    for (std::size_t b = 0; b < n; ++b) {
        bytes a(32, 0), c(32, 0);
        for (std::size_t i = 0; i < 32; ++i) {
            if (32 * b + i < old_data.size()) a[i] = old_data[32 * b + i];
            if (32 * b + i < new_data.size()) c[i] = new_data[32 * b + i];
        }
        changed += a != c;
        same_with_data += a == c && a != bytes(32, 0);
    }
    std::string lines = "zvk: " + std::to_string(changed) + " of " + std::to_string(n) +
                        (n == 1 ? " block" : " blocks") +
                        (changed == 1 ? " changes\n" : " change\n");
    if (changed > 0 && same_with_data == 0)
        lines += "zvk: warning: not one block of the new data that holds a non-zero byte equals "
                 "the old block at its place; 0x100 may not be where the old data begins\n";
    return lines;
}

TEST(Zvk, InsertWritesTheNewPackedBlocks) {
    game_dir g;
    bytes edited = g.tiles;
    // Exchanges blocks 0 and 7. The same blocks in another order pack to the same total size, so
    // the report must show equal sizes and nothing left over, while exactly two blocks differ.
    std::swap_ranges(edited.begin(), edited.begin() + 32, edited.begin() + 32 * 7);
    // If blocks 0 and 7 happened to be equal, the swap would change nothing and the expected count
    // of 2 would be wrong. This stops the test with a clear cause if the generated tiles ever
    // change.
    ASSERT_NE(edited, g.tiles);
    g.dir.write("edited.bin", edited);
    const run_result r = zvk(g.dir, {"insert", "game.bin", "0x100", "edited.bin"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string n = std::to_string(g.packed_nbytes);
    EXPECT_EQ(printed_text(r.out),
              "inserted at 0x100: new " + n + " bytes, old " + n + " bytes, 0 bytes left over\n");
    EXPECT_EQ(printed_text(r.err), "zvk: 2 of 40 blocks change\n");
    EXPECT_EQ(g.dir.read("game.bin"), spliced(g, edited));
    // The three files are game.bin, tiles.bin and edited.bin, so a temporary file left from the
    // replacement would be counted.
    EXPECT_EQ(g.dir.snapshot().size(), 3u) << "no stray file";
}

TEST(Zvk, InsertFillsTheLeftOverBytesAndReadsStandardInput) {
    game_dir g;
    const bytes blank(g.tiles.size(), 0);
    run_options piped;
    piped.stdin_pipe = as_string(blank);
    const run_result r = zvk(g.dir, {"insert", "game.bin", "100", "-", "--fill", "0xFF"}, piped);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Forty zero blocks pack to four bytes each, 160 in all. The rest of the old length is left
    // over and must read as 0xFF afterwards.
    const std::string left = std::to_string(g.packed_nbytes - 160);
    EXPECT_EQ(printed_text(r.out), "inserted at 0x100: new 160 bytes, old " +
                                       std::to_string(g.packed_nbytes) + " bytes, " + left +
                                       " bytes left over, filled with 0xFF\n");
    // The count is computed here and not written as 40, because any tile that is already blank
    // does not change.
    EXPECT_EQ(printed_text(r.err), blocks_change(g.tiles, blank));
    EXPECT_EQ(g.dir.read("game.bin"), spliced(g, blank, 0xFF));
}

// Forced data longer than the old leaves nothing over (never a negative
// count), and no fill is named when nothing is left over.
TEST(Zvk, InsertReportsNothingLeftOverWhenForcedLongerOrAnExactFit) {
    game_dir g;
    // Free space after the tiles for the longer data to run into.
    g.dir.write("game.bin", concat({g.before, reference::pack(g.tiles), bytes(4096, 0)}));
    const bytes longer = make_data(data_kind::random, g.tiles.size(), 80);
    g.dir.write("longer.bin", longer);
    const std::string n = std::to_string(g.packed_nbytes);
    const std::string longer_n = std::to_string(reference::pack_blocks(longer).size());
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"insert", "game.bin", "100", "longer.bin", "--force", "--fill", "0", "--dry-run"},
         "would insert at 0x100: new " + longer_n + " bytes, old " + n +
             " bytes, 0 bytes left over\n"},
        {{"insert", "game.bin", "100", "tiles.bin", "--fill", "0xFF", "--dry-run"},
         "would insert at 0x100: new " + n + " bytes, old " + n + " bytes, 0 bytes left over\n"},
        {{"insert", "game.bin", "100", "longer.bin", "--force", "--fill", "0"},
         "inserted at 0x100: new " + longer_n + " bytes, old " + n + " bytes, 0 bytes left over\n"},
    };
    for (const auto& t : cases) {
        const run_result r = zvk(g.dir, t.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(printed_text(r.out), t.out);
    }
    const bytes now = g.dir.read("game.bin");
    EXPECT_EQ(bytes(now.begin() + 0x100,
                    now.begin() + 0x100 +
                        static_cast<std::ptrdiff_t>(reference::pack_blocks(longer).size())),
              reference::pack_blocks(longer));
}

TEST(Zvk, InsertRefusals) {
    game_dir g;
    const bytes longer = make_data(data_kind::random, g.tiles.size(), 80);
    const std::size_t longer_nbytes = reference::pack_blocks(longer).size();
    g.dir.write("longer.bin", longer);
    const std::string n = std::to_string(g.packed_nbytes);
    expect_failure(g.dir, {"insert", "game.bin", "100", "longer.bin"},
                   "zvk: the new packed data is " + std::to_string(longer_nbytes) + " bytes, " +
                       std::to_string(longer_nbytes - g.packed_nbytes) + " more than the " + n +
                       " bytes of the old data at 0x100; with --force, " +
                       std::to_string(longer_nbytes - g.packed_nbytes) +
                       " bytes past the old data, up to " + upper_hex(0x100 + longer_nbytes - 1) +
                       ", would be overwritten: make the new data pack smaller, or move it to "
                       "free space with zvk build and a manifest\n");
    char end[32];
    std::snprintf(end, sizeof end, "%zX", g.game.size() - 16);
    expect_failure(g.dir, {"insert", "game.bin", end, "longer.bin", "--force"},
                   "bytes past the end of the file");
    expect_failure(g.dir, {"insert", "game.bin", "100", "missing.bin"},
                   "cannot open 'missing.bin'");
    expect_failure(g.dir, {"insert", "game.bin", "2000", "tiles.bin"}, "is beyond the end");
}

TEST(Zvk, InsertDryRunChangesNothing) {
    game_dir g;
    const snapshot_t before = g.dir.snapshot();
    const run_result r = zvk(g.dir, {"insert", "game.bin", "100", "tiles.bin", "--dry-run"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string n = std::to_string(g.packed_nbytes);
    // Even a dry run measures the old and new data in full; only the verb differs from the real
    // report. Inserting the tiles over themselves gives equal sizes and no changed block.
    EXPECT_EQ(printed_text(r.out), "would insert at 0x100: new " + n + " bytes, old " + n +
                                       " bytes, 0 bytes left over\n");
    EXPECT_EQ(printed_text(r.err),
              "zvk: 0 of 40 blocks change\nzvk: dry run: 'game.bin' was not changed\n");
    EXPECT_EQ(g.dir.snapshot(), before);
}

TEST(Zvk, InsertWriteFailureLeavesGameAsItWas) {
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "the limit would act on the runner";
    game_dir g;
    bytes edited = g.tiles;
    std::swap_ranges(edited.begin(), edited.begin() + 32, edited.begin() + 32 * 7);
    g.dir.write("edited.bin", edited);
    run_options limited;
    // The limit has to stay below the size of game.bin, or the write would succeed. The snapshot
    // comparison in expect_failure then shows that the old contents survived whole and that no
    // half-written file remains.
    limited.file_size_limit = 512; // the new content cannot be written whole
    expect_failure(g.dir, {"insert", "game.bin", "100", "edited.bin"},
                   "zvk: cannot write the new 'game.bin' (disk full, or a file-size limit?); it "
                   "was not changed\n",
                   limited);
}

TEST(Zvk, InsertRefusesAReadOnlyGame) {
    game_dir g;
    // The mode is set after game_dir has written the file. Replacing a file by renaming another
    // over it needs write permission on the directory, not on the file, so the tool has to look at
    // this mode itself to refuse.
    chmod(g.dir.file("game.bin").c_str(), 0444);
    expect_failure(g.dir, {"insert", "game.bin", "100", "tiles.bin"},
                   "zvk: 'game.bin' is read-only; make it writable first if it is to be changed\n");
    // A snapshot holds names and contents but no modes, so the permissions are checked separately.
    struct stat st;
    ASSERT_EQ(stat(g.dir.file("game.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST(Zvk, InsertThroughASymlinkKeepsTheLinkAndThePermissions) {
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "links are the host's";
    game_dir g;
    // Set-user-ID is not kept: it would hand privileges to content nobody checked.
    chmod(g.dir.file("game.bin").c_str(), 04640);
    // The link's target is relative and is resolved from the directory the link is in, so it
    // reaches game.bin whatever the current directory of the test is.
    ASSERT_EQ(symlink("game.bin", g.dir.file("link.bin").c_str()), 0);
    bytes edited = g.tiles;
    std::swap_ranges(edited.begin(), edited.begin() + 32, edited.begin() + 32 * 7);
    g.dir.write("edited.bin", edited);
    ASSERT_EQ(zvk(g.dir, {"insert", "link.bin", "100", "edited.bin"}).exit_code, 0);
    // is_symlink looks at the link itself and does not follow it. Renaming a new file over the
    // name given on the command line would have turned link.bin into a regular file and left
    // game.bin with its old contents.
    EXPECT_TRUE(std::filesystem::is_symlink(g.dir.file("link.bin")));
    EXPECT_EQ(g.dir.read("game.bin"), spliced(g, edited));
    struct stat st;
    ASSERT_EQ(stat(g.dir.file("game.bin").c_str(), &st), 0);
    // The mask 07777 takes in the set-ID and sticky bits, which 0777 would hide. From 04640 the
    // owner and group permissions remain and the leading 4 is gone.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// ---- find ----------------------------------------------------------------------

TEST(Zvk, FindPrintsEachMatch) {
    game_dir g;
    // A second copy further on.
    g.dir.write("two.bin", concat({g.game, reference::pack(g.tiles)}));
    const run_result r = zvk(g.dir, {"find", "two.bin", "tiles.bin", "--min-blocks", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines;
    // Splits the output at each newline by erasing from this copy. Text after the last newline
    // would not be counted as a line.
    std::string t = printed_text(r.out);
    for (std::size_t p; (p = t.find('\n')) != std::string::npos; t.erase(0, p + 1))
        lines.push_back(t.substr(0, p));
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(r.err, "");
    // Each line: the offset, the first block, the count; unpacking there
    // gives the dump's blocks.
    for (const std::string& line : lines) {
        unsigned long long offset = 0, first = 0, blocks = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "0x%llX %llu %llu", &offset, &first, &blocks), 3);
        // A match may begin after the first tiles, so first is not fixed, but it must run on to
        // the last of the 40 blocks.
        EXPECT_EQ(first + blocks, 40u);
        // The offset is passed on exactly as printed, 0x included, which shows that find's output
        // can be used directly as an argument to unpack.
        const run_result u = zvk(g.dir, {"unpack", "two.bin", line.substr(0, line.find(' ')),
                                         "--blocks", std::to_string(blocks), "-o", "-"});
        // Starting at 32 * first turns the block number into a byte position in the dump; the end
        // of the range follows from first + blocks being 40.
        EXPECT_EQ(as_bytes(u.out),
                  bytes(g.tiles.begin() + static_cast<std::ptrdiff_t>(32 * first), g.tiles.end()));
    }
}

// The hint names only what could still find a match: a smaller --min-blocks
// above 1, --any-alignment when it was not given. The largest --min-blocks
// the format holds is taken.
TEST(Zvk, FindWithoutMatchFails) {
    game_dir g;
    g.dir.write("other.bin", make_data(data_kind::random, 640, 90));
    const std::string none = "zvk: no run of ";
    const std::string of = " or more blocks of 'other.bin' was found packed in 'game.bin'";
    // The rows without --min-blocks show that the default is 4. A threshold of 1 cannot be
    // lowered, so that hint disappears, and with --any-alignment given as well no hint is left.
    // The last row asks for far more than the 20 blocks in other.bin and still counts as an
    // ordinary search without a match.
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{}, none + "4" + of + "; try a smaller --min-blocks or --any-alignment\n"},
        {{"--min-blocks", "1"}, none + "1" + of + "; try --any-alignment\n"},
        {{"--min-blocks", "1", "--any-alignment"}, none + "1" + of + "\n"},
        {{"--any-alignment"}, none + "4" + of + "; try a smaller --min-blocks\n"},
        {{"--min-blocks", "67108863"},
         none + "67108863" + of + "; try a smaller --min-blocks or --any-alignment\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"find", "game.bin", "other.bin"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        expect_failure(g.dir, args, c.message);
    }
}

TEST(Zvk, AReportThatCannotBeWrittenFails) {
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "/dev/full is the host's";
    game_dir g;
    run_options full;
    // On Linux every write to /dev/full fails with "no space left". With a buffered stream that
    // error may not appear until the flush, so the tool has to check its output after flushing
    // before it may return 0.
    full.stdout_file = "/dev/full";
    const run_result r = zvk(g.dir, {"find", "game.bin", "tiles.bin"}, full);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "zvk: cannot write the report to standard output\n");
}

// One byte off on the shipped examples: the old data there unpacks to other
// tiles, except the blank ones, which agree at any offset. They are no sign
// that the offset is right, so the warning comes.
TEST(Zvk, InsertOneByteOffTheShippedExampleWarns) {
    scratch_dir dir;
    for (const char* f : {"game_like.bin", "tiles.bin"})
        std::filesystem::copy_file(std::string(ZVK_EXAMPLES_DIR) + "/" + f, dir.file(f));
    const run_result r = zvk(dir, {"insert", "game_like.bin", "101", "tiles.bin", "--dry-run"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(printed_text(r.err),
              "zvk: 58 of 64 blocks change\n"
              "zvk: warning: not one block of the new data that holds a non-zero byte equals the "
              "old block at its place; 0x101 may not be where the old data begins\n"
              "zvk: dry run: 'game_like.bin' was not changed\n");
}

// ---- the manual's walk-through ---------------------------------------------------

// The commands of the walk-through in zvk's manual (cli/zvk.1.md), on the
// shipped examples, with the outputs it shows.
TEST(Zvk, ManualWalkThrough) {
    scratch_dir dir;
    for (const char* f : {"game_like.bin", "tiles.bin"})
        std::filesystem::copy_file(std::string(ZVK_EXAMPLES_DIR) + "/" + f, dir.file(f));
    const bytes original = dir.read("game_like.bin");
    const bytes tiles = dir.read("tiles.bin");

    run_result r = zvk(dir, {"find", "game_like.bin", "tiles.bin"});
    EXPECT_EQ(r.exit_code, 0);
    // All 64 tiles, tile 0 (all zero, too short to start a match) included,
    // or the 63 after it: the four zero bytes of its packed form read as it
    // from anywhere.
    EXPECT_EQ(printed_text(r.out), "0x100 0 64 or 0x104 1 63\n");

    r = zvk(dir, {"extent", "game_like.bin", "0x100", "--blocks", "64"});
    EXPECT_EQ(printed_text(r.out), "770 0x402\n");

    r = zvk(dir, {"unpack", "game_like.bin", "0x100", "--blocks", "64", "-o", "tiles_0_64.bin"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(printed_text(r.out),
              "unpacked 2048 bytes (64 blocks) from 0x100 into 'tiles_0_64.bin'\n");
    // The edit below writes into these bytes.
    ASSERT_EQ(dir.read("tiles_0_64.bin"), tiles);

    // Change a tile: tile 2, a frame, becomes a solid tile of its colour (the
    // manual does it with dd).
    bytes edited = dir.read("tiles_0_64.bin");
    std::fill(edited.begin() + 64, edited.begin() + 96, 0xBB);
    dir.write("tiles_0_64.bin", edited);

    r = zvk(dir, {"insert", "game_like.bin", "0x100", "tiles_0_64.bin", "--dry-run"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(printed_text(r.err),
              "zvk: 1 of 64 blocks changes\nzvk: dry run: 'game_like.bin' was not changed\n");
    EXPECT_EQ(dir.read("game_like.bin"), original);
    EXPECT_EQ(printed_text(r.out),
              "would insert at 0x100: new 762 bytes, old 770 bytes, 8 bytes left over\n");
    r = zvk(dir, {"insert", "game_like.bin", "0x100", "tiles_0_64.bin", "--fill", "0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(printed_text(r.out),
              "inserted at 0x100: new 762 bytes, old 770 bytes, 8 bytes left over, "
              "filled with 0x00\n");
    EXPECT_EQ(printed_text(r.err), "zvk: 1 of 64 blocks changes\n");

    r = zvk(dir, {"unpack", "game_like.bin", "0x100", "--blocks", "64", "-o", "-"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(as_bytes(r.out), edited);
    EXPECT_EQ(printed_text(r.err),
              "zvk: unpacked 2048 bytes (64 blocks) from 0x100 into standard output\n");
    // The bytes around the tiles are as before.
    const bytes now = dir.read("game_like.bin");
    ASSERT_EQ(now.size(), original.size());
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + 0x100, original.begin()));
    EXPECT_TRUE(std::equal(now.begin() + 0x402, now.end(), original.begin() + 0x402));
}

} // namespace
} // namespace zvkpack::testing
