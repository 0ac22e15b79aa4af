// The built tool, run in a scratch directory: exact console output, exit
// status, and which files exist afterwards with what content.
#include "support/bytes.h"
#include "support/process.h"
#include "support/reference_codec.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace zvkpack::testing {
namespace {

const std::string banner = "-= Z.V.K. compressor v1.0 [Ulvarex] =-\n"
                           "-----------------------------\n";
const std::string usage = "Compression type: Non-zero-bytes + XOR\n"
                          "Coding: Ulvarex\n"
                          "Info: Compressor for Orvane Z.V.K. games\n\n"
                          "Unpack: [filename] [hex_offset]\n"
                          "Example: harbor_quest.bin 5935E\n"
                          "Pack: [filename]\n"
                          "Example: data_5935E_dec.bin\n\n"
                          "-----------------------------\n\n";
constexpr int failure_status = 255; // -1 as a process exit status

// Console text as the tool prints it on this platform.
std::string console(std::string text) {
    if (!tool_lines_end_in_crlf()) return text;
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string report(std::size_t in_nbytes, std::size_t out_nbytes) {
    return "input:  " + std::to_string(in_nbytes) +
           " bytes\noutput: " + std::to_string(out_nbytes) + " bytes\n";
}

using snapshot_t = std::map<std::string, bytes>;

// Runs the tool and checks status, exact output and that stderr stays empty.
void expect_run(const scratch_dir& dir, const std::vector<std::string>& args, int status,
                const std::string& after_banner, const run_options& options = {}) {
    const run_result r = run_tool(dir.path(), args, options);
    EXPECT_EQ(r.exit_code, status);
    EXPECT_EQ(r.out, console(banner + after_banner));
    EXPECT_EQ(r.err, "");
}

// A failing run: its message, status -1, and the directory left as it was.
void expect_failure(const scratch_dir& dir, const std::vector<std::string>& args,
                    const std::string& message, const run_options& options = {}) {
    const snapshot_t before = dir.snapshot();
    expect_run(dir, args, failure_status, message, options);
    EXPECT_EQ(dir.snapshot(), before) << "a file was created, changed or left behind";
}

bytes region_of(const bytes& file, std::size_t offset) {
    return bytes(file.begin() + static_cast<std::ptrdiff_t>(offset), file.end());
}

TEST(Cli, NoArgumentPrintsUsage) {
    scratch_dir dir;
    expect_run(dir, {}, 0, usage);
    EXPECT_TRUE(dir.snapshot().empty());
}

TEST(Cli, OutputNameFollowsArguments) {
    scratch_dir dir;
    bytes game = make_data(data_kind::tile_like, 0x1000000 + 64, 3);
    dir.write("game.bin", game);
    struct row {
        std::vector<std::string> args;
        std::size_t offset;
        std::string name;
    };
    const row rows[] = {
        {{"game.bin"}, 0, "data_000000_enc.bin"},
        {{"game.bin", "5935E"}, 0x5935E, "data_05935E_dec.bin"},
        {{"game.bin", "0x5935e"}, 0x5935E, "data_05935E_dec.bin"},
        {{"game.bin", "5935E.bin"}, 0x5935E, "data_05935E_dec.bin"},
        {{"game.bin", "1a2b"}, 0x1A2B, "data_001A2B_dec.bin"},
        {{"game.bin", "1000000"}, 0x1000000, "data_1000000_dec.bin"},
        {{"game.bin", "zz"}, 0, "data_000000_dec.bin"},
        {{"game.bin", "5935E", "10"}, 0, "data_000000_dec.bin"},
        {{"game.bin", "5935E", "10", "x"}, 0, "data_000000_dec.bin"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name + " from " + std::to_string(r.offset));
        const bytes region = region_of(game, r.offset);
        const bool pack = r.args.size() == 1;
        const bytes expected = pack ? reference::pack(region) : reference::unpack(region);
        expect_run(dir, r.args, 0, report(region.size(), expected.size()));
        const snapshot_t files = dir.snapshot();
        EXPECT_EQ(files.size(), 2u);
        ASSERT_EQ(files.count(r.name), 1u);
        EXPECT_TRUE(files.at(r.name) == expected) << "output content differs";
        std::filesystem::remove(dir.file(r.name));
    }
}

TEST(Cli, ReportsSizesInDecimal) {
    scratch_dir dir;
    const bytes file = make_data(data_kind::random, 512, 11);
    dir.write("f.bin", file);
    const bytes expected = reference::unpack(region_of(file, 256));
    expect_run(dir, {"f.bin", "100"}, 0, report(256, expected.size()));
    EXPECT_EQ(dir.read("data_000100_dec.bin"), expected);
}

TEST(Cli, PacksSoThatUnpackingGivesTheInputBack) {
    scratch_dir dir;
    const bytes original = make_data(data_kind::tile_like, 1000, 5);
    dir.write("tiles.bin", original);
    const bytes packed = reference::pack(original);
    expect_run(dir, {"tiles.bin"}, 0, report(1000, packed.size()));
    ASSERT_EQ(dir.read("data_000000_enc.bin"), packed);
    expect_run(dir, {"data_000000_enc.bin", "0"}, 0, report(packed.size(), 1024 + 32));
    const bytes unpacked = dir.read("data_000000_dec.bin");
    ASSERT_EQ(unpacked.size(), 1056u);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), unpacked.begin()));
    EXPECT_EQ(bytes(unpacked.begin() + 1000, unpacked.begin() + 1024), bytes(24, 0));
}

TEST(Cli, EmptyRegions) {
    scratch_dir dir;
    dir.write("empty.bin", {});
    dir.write("four.bin", hex("01 02 03 04"));
    expect_run(dir, {"empty.bin", "0"}, 0, report(0, 0));
    EXPECT_EQ(dir.read("data_000000_dec.bin"), bytes{});
    expect_run(dir, {"four.bin", "4"}, 0, report(0, 0));
    EXPECT_EQ(dir.read("data_000004_dec.bin"), bytes{});
    expect_run(dir, {"empty.bin"}, 0, report(0, 1));
    EXPECT_EQ(dir.read("data_000000_enc.bin"), hex("7D"));
}

TEST(Cli, ReplacesAnExistingOutput) {
    scratch_dir dir;
    dir.write("in.bin", hex("F0 41 41 41 41 00 00 00 7D"));
    dir.write("data_000000_dec.bin", repeat(5000, 0xEE));
    expect_run(dir, {"in.bin", "0"}, 0, report(9, 64));
    EXPECT_EQ(dir.read("data_000000_dec.bin"),
              reference::unpack(hex("F0 41 41 41 41 00 00 00 7D")));
    EXPECT_EQ(dir.snapshot().size(), 2u);
}

TEST(Cli, PacksItsOwnOutputInPlace) {
    scratch_dir dir;
    const bytes original = make_data(data_kind::sparse, 300, 9);
    dir.write("data_000000_enc.bin", original);
    const bytes packed = reference::pack(original);
    expect_run(dir, {"data_000000_enc.bin"}, 0, report(300, packed.size()));
    EXPECT_EQ(dir.read("data_000000_enc.bin"), packed);
    EXPECT_EQ(dir.snapshot().size(), 1u);
}

TEST(CliFailure, InputCannotBeOpened) {
    scratch_dir dir;
    std::filesystem::create_directory(dir.file("folder"));
    expect_failure(dir, {"missing.bin"}, "Cannot open input file!\n");
    expect_failure(dir, {"missing.bin", "10"}, "Cannot open input file!\n");
    expect_failure(dir, {"folder"}, "Cannot open input file!\n");
    expect_failure(dir, {"folder", "0"}, "Cannot open input file!\n");
}

TEST(CliFailure, OffsetBeyondTheEnd) {
    scratch_dir dir;
    dir.write("f.bin", repeat(16, 1));
    dir.write("data_000000_dec.bin", hex("AA BB"));
    for (const char* offset :
         {"11", "-1", "-10", "80000000", "FFFFFFFF", "100000000", "123456789", "0x7FFFFFFF"}) {
        SCOPED_TRACE(offset);
        expect_failure(dir, {"f.bin", offset}, "Offset is beyond the end of the input file!\n");
    }
}

TEST(CliFailure, OutputNameIsADirectory) {
    scratch_dir dir;
    dir.write("f.bin", repeat(40, 3));
    std::filesystem::create_directory(dir.file("data_000000_enc.bin"));
    std::filesystem::create_directory(dir.file("data_000000_dec.bin"));
    expect_failure(dir, {"f.bin"}, "Cannot open output file!\n");
    expect_failure(dir, {"f.bin", "0"}, "Cannot open output file!\n");
}

TEST(CliFailure, InputOf2GiBIsTooLarge) {
    scratch_dir dir;
    ASSERT_TRUE(dir.write_sparse("huge.bin", std::uintmax_t{1} << 31));
    expect_failure(dir, {"huge.bin"}, "Input file is too large!\n");
    expect_failure(dir, {"huge.bin", "7FFFFFFF"}, "Input file is too large!\n");
}

TEST(CliFailure, OutputTooLargeForA32BitCount) {
    scratch_dir dir;
    ASSERT_TRUE(dir.write_sparse("zeros.bin", 300'000'000));
    expect_failure(dir, {"zeros.bin", "0"}, "Input file is too large!\n");
}

TEST(CliFailure, InputThatCannotBeSeekedIsNotRead) {
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "needs /dev/stdin as a pipe";
    scratch_dir dir;
    run_options pipe_input;
    pipe_input.stdin_pipe = std::string(100, '\0');
    expect_failure(dir, {"/dev/stdin", "0"}, "Cannot read input file!\n", pipe_input);
}

TEST(CliFailure, WriteFailureLeavesTheOldOutput) {
    if (tool_runs_under_a_runner())
        GTEST_SKIP() << "a file-size limit would hit the runner's own files too";
    scratch_dir dir;
    dir.write("f.bin", make_data(data_kind::random, 64 * 1024, 2));
    dir.write("data_000000_enc.bin", hex("01 02 03"));
    run_options small_files;
    small_files.file_size_limit = 4096;
    expect_failure(dir, {"f.bin"}, "Cannot write output file!\n", small_files);
}

TEST(CliFailure, AllocationFailure) {
#if defined(ZVKPACK_TOOL_SANITIZED)
    GTEST_SKIP() << "a sanitized tool cannot run under an address-space limit";
#elif defined(__APPLE__)
    GTEST_SKIP() << "macOS does not enforce an address-space limit";
#endif
    if (tool_runs_under_a_runner())
        GTEST_SKIP() << "an address-space limit would hit the runner too";
    scratch_dir dir;
    // 16 MiB of zero bytes unpack to 128 MiB, more than the limit allows.
    ASSERT_TRUE(dir.write_sparse("zeros.bin", 16 << 20));
    run_options small_memory;
    small_memory.address_space_limit = 96ul << 20;
    expect_failure(dir, {"zeros.bin", "0"}, "Not enough memory!\n", small_memory);
}

// A directory the tool may not write to; root can write anywhere, so a root
// test run drops to an unprivileged user for it.
TEST(CliFailure, DirectoryWithoutWritePermission) {
    scratch_dir dir;
    dir.write("f.bin", repeat(64, 7));
    run_options options;
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr) GTEST_SKIP() << "running as root and there is no user 'nobody'";
        options.uid = nobody->pw_uid;
        options.gid = nobody->pw_gid;
        // The tool itself must be reachable by that user.
        if (run_tool(dir.path(), {}, options).exit_code != 0)
            GTEST_SKIP() << "user 'nobody' cannot run the tool from this build directory";
    }
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
    expect_failure(dir, {"f.bin"}, "Cannot open output file!\n", options);
    expect_failure(dir, {"f.bin", "0"}, "Cannot open output file!\n", options);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
}

} // namespace
} // namespace zvkpack::testing
