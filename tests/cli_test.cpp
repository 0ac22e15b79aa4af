// The built tool, run in a scratch directory: exact console output, exit
// status, and which files exist afterwards with what content.
#include "support/bytes.h"
#include "support/process.h"
#include "support/reference_codec.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    if (tool_is_a_windows_build()) GTEST_SKIP() << "Windows has no /dev/stdin";
    scratch_dir dir;
    run_options pipe_input;
    pipe_input.stdin_pipe = std::string(100, '\0');
    expect_failure(dir, {"/dev/stdin", "0"}, "Cannot read input file!\n", pipe_input);
}

TEST(CliFailure, WriteFailureLeavesTheOldOutput) {
    if (tool_is_a_windows_build())
        GTEST_SKIP() << "a file-size limit would hit wine's own files too";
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
    // The output is made a chunk at a time, but the input of 128 MiB can be
    // neither mapped nor read into memory under the limit.
    ASSERT_TRUE(dir.write_sparse("zeros.bin", 128 << 20));
    run_options small_memory;
    small_memory.address_space_limit = 96ul << 20;
    expect_failure(dir, {"zeros.bin", "0"}, "Not enough memory!\n", small_memory);
}

// Root may write anywhere, so a root test run drops to the user 'nobody' for
// tests of permissions. Gives the reason to skip, or nothing.
std::optional<std::string> run_unprivileged(const scratch_dir& dir, run_options& options) {
    if (geteuid() != 0) return std::nullopt;
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) return "running as root and there is no user 'nobody'";
    options.uid = nobody->pw_uid;
    options.gid = nobody->pw_gid;
    // The tool itself must be reachable by that user.
    if (run_tool(dir.path(), {}, options).exit_code != 0)
        return "user 'nobody' cannot run the tool from this build directory";
    return std::nullopt;
}

// A directory the tool may not write to.
TEST(CliFailure, DirectoryWithoutWritePermission) {
    scratch_dir dir;
    dir.write("f.bin", repeat(64, 7));
    run_options options;
    if (const auto reason = run_unprivileged(dir, options)) GTEST_SKIP() << *reason;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
    expect_failure(dir, {"f.bin"}, "Cannot open output file!\n", options);
    expect_failure(dir, {"f.bin", "0"}, "Cannot open output file!\n", options);
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
}

TEST(Cli, NamesInOtherScripts) {
    scratch_dir dir;
    const bytes original = make_data(data_kind::tile_like, 700, 4);
    std::filesystem::create_directory(dir.file("日本語"));
    dir.write("ゲーム.bin", original);
    dir.write("日本語/ゲーム.bin", original);
    const bytes packed = reference::pack(original);
    for (const char* name : {"ゲーム.bin", "日本語/ゲーム.bin"}) {
        SCOPED_TRACE(name);
        expect_run(dir, {name}, 0, report(700, packed.size()));
        EXPECT_EQ(dir.read("data_000000_enc.bin"), packed);
        expect_run(dir, {name, "40"}, 0,
                   report(700 - 0x40, reference::unpack(region_of(original, 0x40)).size()));
        EXPECT_EQ(dir.read("data_000040_dec.bin"), reference::unpack(region_of(original, 0x40)));
    }
}

// A file whose length, found by seeking to its end, is not what reading it
// gives; a FIFO, which has no length and would block the run.
TEST(CliFailure, InputThatDoesNotEndWhereItsLengthSays) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "Windows has no /proc or FIFOs";
    scratch_dir dir;
    scratch_dir elsewhere; // the FIFO stays out of the directory that is compared
    ASSERT_EQ(mkfifo(elsewhere.file("fifo").c_str(), 0644), 0);
    for (const std::string& input :
         {std::string("/proc/self/status"), std::string("/dev/zero"), elsewhere.file("fifo")}) {
        SCOPED_TRACE(input);
        if (!std::filesystem::exists(input)) continue;
        expect_failure(dir, {input}, "Cannot read input file!\n");
        expect_failure(dir, {input, "0"}, "Cannot read input file!\n");
    }
}

// A /sys file gives fewer bytes than the length it reports.
TEST(CliFailure, InputThatGivesLessThanItsLength) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "Windows has no /sys";
    const std::string input = "/sys/kernel/mm/transparent_hugepage/enabled";
    std::error_code ec;
    if (!std::filesystem::exists(input, ec)) GTEST_SKIP() << input << " is not there";
    scratch_dir dir;
    expect_failure(dir, {input}, "Cannot read input file!\n");
}

// Smaller than the stdio buffer: only the flush at the end can fail.
TEST(CliFailure, FlushFailureLeavesTheOldOutput) {
    if (tool_is_a_windows_build())
        GTEST_SKIP() << "a file-size limit would hit wine's own files too";
    scratch_dir dir;
    dir.write("zeros.bin", bytes(256, 0)); // unpacks to 64 blocks, 2 KiB
    dir.write("data_000000_dec.bin", hex("01 02 03"));
    run_options small_files;
    small_files.file_size_limit = 1024;
    expect_failure(dir, {"zeros.bin", "0"}, "Cannot write output file!\n", small_files);
}

// The temporary file exists, but its stream cannot be set up.
TEST(CliFailure, StreamForTheOutputCannotBeSetUp) {
#if !defined(ZVKPACK_FAILING_FDOPEN)
    GTEST_SKIP() << "needs a dynamically linked, unsanitized tool on Linux";
#else
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "the preload would reach the runner";
    scratch_dir dir;
    dir.write("f.bin", repeat(64, 7));
    run_options failing;
    failing.environment = {{"LD_PRELOAD", ZVKPACK_FAILING_FDOPEN}};
    expect_failure(dir, {"f.bin"}, "Cannot open output file!\n", failing);
#endif
}

// Another program changes the input while zvkpack works on it: appends to
// it after it was measured, or while the output is being written, or cuts
// it short within the last page of the mapping (which then reads as zeros,
// with no SIGBUS). The output would not be of the file as it is: refused.
TEST(CliFailure, InputThatChangesWhileItIsRead) {
#if !defined(ZVKPACK_CHANGE_WHILE_READ)
    GTEST_SKIP() << "needs a dynamically linked, unsanitized tool on Linux";
#else
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "the preload would reach the runner";
    struct row {
        const char* change;
        const char* when;
        std::size_t nbytes_after;
    };
    // 5000 bytes end 904 bytes into a page of 4096.
    const row rows[] = {{"grow", "map", 5001}, {"grow", "write", 5001}, {"cut", "map", 4900}};
    for (const row& r : rows) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"f.bin"}, std::vector<std::string>{"f.bin", "0"}}) {
            SCOPED_TRACE(std::string(r.change) + " at " + r.when + ", " +
                         (args.size() == 1 ? "pack" : "unpack"));
            scratch_dir dir;
            dir.write("f.bin", make_data(data_kind::random, 5000, 3));
            run_options changing;
            changing.environment = {{"LD_PRELOAD", ZVKPACK_CHANGE_WHILE_READ},
                                    {"ZVKPACK_CHANGE_NAME", "f.bin"},
                                    {"ZVKPACK_CHANGE", r.change},
                                    {"ZVKPACK_CHANGE_WHEN", r.when}};
            expect_run(dir, args, failure_status, "Cannot read input file!\n", changing);
            EXPECT_EQ(dir.read("f.bin").size(), r.nbytes_after) << "the preload did not act";
            EXPECT_FALSE(std::filesystem::exists(dir.file("data_000000_enc.bin")));
            EXPECT_FALSE(std::filesystem::exists(dir.file("data_000000_dec.bin")));
            EXPECT_FALSE(has_temporary_file(dir.path()));
        }
    }
#endif
}

// The report is part of the result: a run whose standard output cannot take
// it fails, though its output file is complete.
TEST(CliFailure, StandardOutputThatCannotBeWritten) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "wine keeps its own standard output";
    scratch_dir dir;
    const bytes original = make_data(data_kind::random, 300, 8);
    dir.write("f.bin", original);
    run_options full, closed;
    full.stdout_file = "/dev/full";
    closed.stdout_closed = true;
    for (const run_options& options : {full, closed}) {
        SCOPED_TRACE(options.stdout_closed ? "closed" : "/dev/full");
        EXPECT_EQ(run_tool(dir.path(), {}, options).exit_code, failure_status);
        const run_result r = run_tool(dir.path(), {"f.bin"}, options);
        EXPECT_EQ(r.exit_code, failure_status);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("data_000000_enc.bin"), reference::pack(original));
        std::filesystem::remove(dir.file("data_000000_enc.bin"));
    }
}

std::filesystem::perms mode_of(const std::string& path) {
    return std::filesystem::status(path).permissions();
}

// An output name that is a symbolic link: the link's final target gets the
// output and the link stays.
TEST(CliOutput, SymbolicLinkKeepsTheLinkAndReplacesItsTarget) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "Windows has neither the links nor the bits";
    scratch_dir dir;
    const bytes input = hex("F0 41 41 41 41 00 00 00 7D");
    const bytes expected = reference::unpack(input);
    dir.write("in.bin", input);
    std::filesystem::create_directory(dir.file("real"));
    struct row {
        const char* what;
        std::string link_to; // what data_000000_dec.bin points to
        std::string target;  // the file that must get the output
        bool target_exists;
    };
    const row rows[] = {
        {"relative", "real/t.bin", dir.file("real/t.bin"), true},
        {"absolute", dir.file("real/t.bin"), dir.file("real/t.bin"), true},
        {"chain of two", "hop", dir.file("real/t.bin"), true},
        {"dangling", "real/new.bin", dir.file("real/new.bin"), false},
    };
    std::filesystem::create_symlink("real/t.bin", dir.file("hop"));
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::filesystem::remove(dir.file("real/new.bin"));
        dir.write("real/t.bin", repeat(100, 0xEE));
        std::filesystem::permissions(dir.file("real/t.bin"), std::filesystem::perms(0640));
        std::filesystem::create_symlink(r.link_to, dir.file("data_000000_dec.bin"));
        expect_run(dir, {"in.bin", "0"}, 0, report(input.size(), expected.size()));
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("data_000000_dec.bin")));
        EXPECT_EQ(std::filesystem::read_symlink(dir.file("data_000000_dec.bin")), r.link_to);
        EXPECT_EQ(dir.read(r.target.substr(dir.path().size() + 1)), expected);
        if (r.target_exists) {
            EXPECT_EQ(mode_of(r.target), std::filesystem::perms(0640));
        }
        EXPECT_FALSE(has_temporary_file(dir.path()));
        EXPECT_FALSE(has_temporary_file(dir.file("real")));
        std::filesystem::remove(dir.file("data_000000_dec.bin"));
    }
}

// A replaced file keeps its permission bits, as a plain write into it would.
TEST(CliOutput, ReplacedFileKeepsItsPermissions) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "Windows has neither the links nor the bits";
    scratch_dir dir;
    const bytes input = make_data(data_kind::sparse, 200, 3);
    dir.write("in.bin", input);
    for (const auto mode : {std::filesystem::perms(0600), std::filesystem::perms(0640),
                            std::filesystem::perms(0664), std::filesystem::perms(0755)}) {
        dir.write("data_000000_enc.bin", hex("01"));
        std::filesystem::permissions(dir.file("data_000000_enc.bin"), mode);
        expect_run(dir, {"in.bin"}, 0, report(200, reference::pack(input).size()));
        EXPECT_EQ(dir.read("data_000000_enc.bin"), reference::pack(input));
        EXPECT_EQ(mode_of(dir.file("data_000000_enc.bin")), mode);
    }
}

// A file the user may not write is refused, as a plain write would refuse it.
TEST(CliFailure, OutputFileWithoutWritePermission) {
    scratch_dir dir;
    dir.write("f.bin", repeat(64, 7));
    run_options options;
    if (const auto reason = run_unprivileged(dir, options)) GTEST_SKIP() << *reason;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
    for (const char* name : {"data_000000_enc.bin", "data_000000_dec.bin"}) {
        dir.write(name, hex("AA BB"));
        std::filesystem::permissions(dir.file(name), std::filesystem::perms(0444));
    }
    expect_failure(dir, {"f.bin"}, "Cannot open output file!\n", options);
    expect_failure(dir, {"f.bin", "0"}, "Cannot open output file!\n", options);
    EXPECT_EQ(mode_of(dir.file("data_000000_enc.bin")), std::filesystem::perms(0444));
}

// The largest file the tool takes, and its very last offset.
TEST(CliSize, InputOf2GiBLessOneByte) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit process cannot hold a 2 GiB buffer";
#if defined(ZVKPACK_TOOL_SANITIZED)
    GTEST_SKIP() << "a sanitized tool needs too much memory for a 2 GiB buffer";
#endif
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "2 GiB through an emulator takes too long";
    scratch_dir dir;
    constexpr std::size_t nbytes = 0x7FFFFFFF;
    ASSERT_TRUE(dir.write_sparse("huge.bin", nbytes));
    // Every all-zero block packs to four zero flag bytes, then the trailing byte.
    constexpr std::size_t packed_nbytes = (nbytes + 31) / 32 * 4 + 1;
    expect_run(dir, {"huge.bin"}, 0, report(nbytes, packed_nbytes));
    EXPECT_EQ(std::filesystem::file_size(dir.file("data_000000_enc.bin")), packed_nbytes);
    std::filesystem::remove(dir.file("data_000000_enc.bin"));
    expect_run(dir, {"huge.bin", "7FFFFFFF"}, 0, report(0, 0));
    EXPECT_EQ(dir.read("data_7FFFFFFF_dec.bin"), bytes{});
}

// Interrupted while the output is written: the temporary file goes, the old
// output stays, and the tool dies of the signal as it would have without the
// clean-up.
TEST(CliSignal, InterruptedWriteLeavesNoTemporaryFile) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "Windows has no such signals";
    scratch_dir dir;
    ASSERT_TRUE(dir.write_sparse("zeros.bin", 16 << 20)); // unpacks to 128 MiB
    const bytes old_output = hex("01 02 03");
    // Every signal whose default action ends the process, not just the three
    // a terminal sends most.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                    SIGXCPU, SIGVTALRM, SIGPROF}) {
        SCOPED_TRACE(signal_number);
        dir.write("data_000000_dec.bin", old_output);
        running_tool tool = start_tool(dir.path(), {"zeros.bin", "0"});
        const bool caught_writing = temporary_appears_while_running(dir.path(), tool.pid);
        if (caught_writing) kill(tool.pid, signal_number);
        const run_result r = wait_for_tool(tool);
        EXPECT_FALSE(has_temporary_file(dir.path()));
        if (r.exit_code == -signal_number) {
            // Or the signal came just after the rename: the new output, whole.
            const bytes now = dir.read("data_000000_dec.bin");
            EXPECT_TRUE(now == old_output || now.size() == (128u << 20));
        } else { // it had finished before the signal came
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(std::filesystem::file_size(dir.file("data_000000_dec.bin")), 128u << 20);
        }
        std::error_code ec;
        std::filesystem::remove(dir.file("core"), ec);
    }
}

// A report into a pipe that nobody reads any more fails as any lost report
// does (status -1), instead of ending the tool by SIGPIPE; the output file is
// complete.
TEST(CliFailure, ReportIntoABrokenPipe) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "wine keeps its own standard output";
    scratch_dir dir;
    const bytes original = make_data(data_kind::random, 300, 8);
    dir.write("f.bin", original);
    run_options broken;
    broken.stdout_broken_pipe = true;
    EXPECT_EQ(run_tool(dir.path(), {}, broken).exit_code, failure_status);
    const run_result r = run_tool(dir.path(), {"f.bin"}, broken);
    EXPECT_EQ(r.exit_code, failure_status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("data_000000_enc.bin"), reference::pack(original));
}

// The output is made a chunk of 65536 blocks (2 MiB unpacked) at a time:
// sizes around the chunks' edges give what one pass over the whole gives,
// also where the input ends inside a block, whose positions not reached keep
// the block before it.
TEST(Cli, OutputMadeInChunksIsTheWholeOutput) {
    scratch_dir dir;
    constexpr std::size_t chunk = std::size_t{2} << 20;
    for (const std::size_t nbytes :
         {chunk - 32, chunk - 1, chunk, chunk + 1, chunk + 32, 2 * chunk + 31, 3 * chunk}) {
        SCOPED_TRACE(nbytes);
        const bytes original = make_data(data_kind::tile_like, nbytes, 11);
        dir.write("f.bin", original);
        expect_run(dir, {"f.bin"}, 0, report(nbytes, reference::pack(original).size()));
        const bytes packed = dir.read("data_000000_enc.bin");
        ASSERT_EQ(packed, reference::pack(original));
        // The packed data cut after its last whole block and 1, 2 or 3
        // bytes into the next, and whole.
        for (const std::size_t cut :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{0}}) {
            SCOPED_TRACE(cut);
            const bytes input(packed.begin(),
                              packed.end() - static_cast<std::ptrdiff_t>(cut == 0 ? 0 : cut + 1));
            dir.write("p.bin", input);
            expect_run(dir, {"p.bin", "0"}, 0,
                       report(input.size(), reference::unpack(input).size()));
            EXPECT_TRUE(dir.read("data_000000_dec.bin") == reference::unpack(input));
        }
    }
}

} // namespace
} // namespace zvkpack::testing
