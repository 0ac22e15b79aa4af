// How both tools reach their files: standard input as a pipe or a redirected
// file (larger than a pipe holds, too), relative symbolic links met from
// another directory, and a FIFO where the output should go. Each case is a
// command with its exact output and exit status, and the files afterwards.
// The Windows build runs the standard input cases under wine.
#include "support/bytes.h"
#include "support/process.h"
#include "support/reference_codec.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace zvkpack::testing {
namespace {

namespace fs = std::filesystem;

const std::string banner = "-= Z.V.K. compressor v1.0 [Ulvarex] =-\n"
                           "-----------------------------\n";
constexpr int zvkpack_failure_status = 255; // -1 as a process exit status

run_result zvk(const scratch_dir& dir, const std::vector<std::string>& args,
               run_options options = {}) {
    options.executable = executable_named_by("ZVK_EXE", ZVK_TOOL_PATH);
    return run_tool(dir.path(), args, options);
}

std::string as_string(const bytes& b) {
    return std::string(b.begin(), b.end());
}

// Every entry under dir, with what it is: "d/link.bin -> real.bin",
// "sub/" for a directory, "f.fifo |" for a FIFO, a plain name for a file.
std::set<std::string> tree(const scratch_dir& dir) {
    std::set<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        std::string name = e.path().lexically_relative(dir.path()).string();
        if (e.is_symlink())
            name += " -> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            name += "/";
        else if (e.is_fifo())
            name += " |";
        entries.insert(name);
    }
    return entries;
}

// The shipped examples, in a scratch directory.
struct examples_dir {
    scratch_dir dir;
    bytes tiles = read_file(std::string(ZVK_EXAMPLES_DIR) + "/tiles.bin");
    bytes game = read_file(std::string(ZVK_EXAMPLES_DIR) + "/game_like.bin");

    examples_dir() {
        dir.write("tiles.bin", tiles);
        dir.write("game_like.bin", game);
    }
    static bytes read_file(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(f), {});
    }
};

// Either file of find may come from standard input, a pipe or a redirected
// file; the search is the same.
TEST(FileAccess, FindReadsEitherFileFromStandardInput) {
    examples_dir ex;
    struct row {
        std::vector<std::string> args;
        std::string on_stdin;
    };
    const row rows[] = {
        {{"find", "game_like.bin", "-"}, "tiles.bin"},
        {{"find", "-", "tiles.bin"}, "game_like.bin"},
    };
    for (const row& r : rows) {
        for (const bool piped : {true, false}) {
            SCOPED_TRACE(r.args[1] + " " + r.args[2] + (piped ? " from a pipe" : " from a file"));
            run_options in;
            if (piped)
                in.stdin_pipe = as_string(ex.dir.read(r.on_stdin));
            else
                in.stdin_file = ex.dir.file(r.on_stdin);
            const run_result f = zvk(ex.dir, r.args, in);
            EXPECT_EQ(f.exit_code, 0);
            EXPECT_EQ(printed_text(f.out), "0x100 0 64 or 0x104 1 63\n");
            EXPECT_EQ(f.err, "");
        }
    }
}

// Standard input is read to its end however much it holds, not one buffer's
// worth: more than a pipe holds at once, and more than 64 KiB from a file.
TEST(FileAccess, StandardInputLargerThanAPipeIsReadWhole) {
    scratch_dir dir;
    const bytes data = make_data(data_kind::random, 100'000, 31);
    dir.write("big.bin", data);
    const bytes packed = reference::pack(data);
    for (const bool piped : {true, false}) {
        SCOPED_TRACE(piped ? "a pipe" : "a file");
        run_options in;
        if (piped)
            in.stdin_pipe = as_string(data);
        else
            in.stdin_file = dir.file("big.bin");
        const run_result r = zvk(dir, {"pack", "-", "-o", "o.bin"}, in);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(printed_text(r.out), "packed 100000 bytes into " + std::to_string(packed.size()) +
                                           " bytes in 'o.bin'\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("o.bin"), packed);
        fs::remove(dir.file("o.bin"));
    }
}

// Standard input that cannot be read (a directory redirected into it) says
// so, without the advice to give '-', which was given.
TEST(FileAccess, UnreadableStandardInputSaysSoAlone) {
    if (tool_lines_end_in_crlf()) GTEST_SKIP() << "a directory cannot be redirected under wine";
    scratch_dir dir;
    fs::create_directory(dir.file("sub"));
    run_options in;
    in.stdin_file = dir.file("sub");
    const run_result r = zvk(dir, {"pack", "-", "-o", "o.bin"}, in);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(printed_text(r.err), "zvk: cannot read standard input\n");
    EXPECT_FALSE(fs::exists(dir.file("o.bin")));
}

// d/link.bin -> real.bin names d/real.bin, whichever directory the tool runs
// in: a relative link is read from the link's own directory.
TEST(FileAccess, RelativeSymlinkUsedFromAnotherDirectory) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "the Windows build follows no links";
    examples_dir ex;
    bytes edited = ex.tiles;
    std::swap_ranges(edited.begin() + 32, edited.begin() + 64, edited.begin() + 32 * 9);
    ex.dir.write("edited.bin", edited);
    const bytes packed_tiles = reference::pack(ex.tiles);
    bytes inserted = ex.game;
    const bytes packed_edit = reference::pack(edited);
    std::copy(packed_edit.begin(), packed_edit.end() - 1, inserted.begin() + 0x100);
    const std::string n = std::to_string(packed_edit.size() - 1);

    struct row {
        const char* what;
        bool zvkpack; // else zvk
        std::vector<std::string> args;
        std::string out;
        std::string err;
        bytes real_before; // d/real.bin before the run
        bytes real_after;  // and after
    };
    const row rows[] = {
        {"zvk insert",
         false,
         {"insert", "d/link.bin", "100", "edited.bin"},
         "inserted at 0x100: new " + n + " bytes, old " + n + " bytes, 0 bytes left over\n",
         "zvk: 2 of 64 blocks change\n",
         ex.game,
         inserted},
        {"zvk pack -o",
         false,
         {"pack", "tiles.bin", "-o", "d/link.bin"},
         "packed 2048 bytes into " + std::to_string(packed_tiles.size()) +
             " bytes in 'd/link.bin'\n",
         "",
         bytes(10, 0xEE),
         packed_tiles},
        // zvkpack writes into the working directory: its output name is a
        // link to the one in d.
        {"zvkpack",
         true,
         {"tiles.bin"},
         banner + "input:  2048 bytes\noutput: " + std::to_string(packed_tiles.size()) + " bytes\n",
         "",
         bytes(10, 0xEE),
         packed_tiles},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::create_directory(ex.dir.file("d"));
        ex.dir.write("d/real.bin", r.real_before);
        fs::create_symlink("real.bin", ex.dir.file("d/link.bin"));
        if (r.zvkpack) fs::create_symlink("d/link.bin", ex.dir.file("data_000000_enc.bin"));
        std::set<std::string> expected_tree = tree(ex.dir);

        const run_result run = r.zvkpack ? run_tool(ex.dir.path(), r.args) : zvk(ex.dir, r.args);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(printed_text(run.out), r.out);
        EXPECT_EQ(printed_text(run.err), r.err);
        EXPECT_EQ(ex.dir.read("d/real.bin"), r.real_after);
        EXPECT_EQ(tree(ex.dir), expected_tree) << "the links stay and nothing else appears";
        fs::remove_all(ex.dir.file("d"));
        fs::remove(ex.dir.file("data_000000_enc.bin"));
    }
}

// A FIFO where the output should go is neither written into (which would
// wait for a reader, or feed one) nor replaced.
TEST(FileAccess, FifoAsTheOutputNameIsRefusedAndStays) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "Windows has no FIFOs";
    examples_dir ex;
    struct row {
        const char* what;
        bool zvkpack;
        std::vector<std::string> args;
        int status;
    };
    const row rows[] = {
        {"zvkpack", true, {"tiles.bin"}, zvkpack_failure_status},
        {"zvk pack -o", false, {"pack", "tiles.bin", "-o", "data_000000_enc.bin"}, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(mkfifo(ex.dir.file("data_000000_enc.bin").c_str(), 0644), 0);
        // A reader, so that a tool that wrongly opens the FIFO does not hang
        // the test, and what it wrote there can be seen.
        const int reader = open(ex.dir.file("data_000000_enc.bin").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const std::set<std::string> before = tree(ex.dir);

        const run_result run = r.zvkpack ? run_tool(ex.dir.path(), r.args) : zvk(ex.dir, r.args);
        EXPECT_EQ(run.exit_code, r.status);
        if (r.zvkpack) {
            EXPECT_EQ(printed_text(run.out), banner + "Cannot open output file!\n");
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err.rfind("zvk: ", 0), 0u) << run.err;
            EXPECT_NE(run.err.find("'data_000000_enc.bin'"), std::string::npos) << run.err;
        }
        EXPECT_EQ(tree(ex.dir), before) << "the FIFO stays, and no file is left";
        char byte;
        EXPECT_LE(read(reader, &byte, 1), 0) << "the tool wrote into the FIFO";
        close(reader);
        fs::remove(ex.dir.file("data_000000_enc.bin"));
    }
}

} // namespace
} // namespace zvkpack::testing
