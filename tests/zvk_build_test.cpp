// zvk build, extract, free, diff and patch run as a project runs them, in a
// scratch directory: what they print, their status, and the files afterwards.
#include "support/bytes.h"
#include "support/independent_patch.h"
#include "support/process.h"
#include "support/reference_codec.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace zvkpack::testing {
namespace {

namespace fs = std::filesystem;
using snapshot_t = std::map<std::string, bytes>;

// zvk of this build, or $ZVK_EXE, with what it printed in plain line ends.
run_result zvk(const scratch_dir& dir, const std::vector<std::string>& args,
               run_options options = {}) {
    options.executable = executable_named_by("ZVK_EXE", ZVK_TOOL_PATH);
    run_result r = run_tool(dir.path(), args, options);
    r.out = printed_text(r.out);
    r.err = printed_text(r.err);
    return r;
}

bytes unpacked_at(const bytes& game, std::size_t offset, std::size_t nbytes) {
    bytes all =
        reference::unpack(bytes(game.begin() + static_cast<std::ptrdiff_t>(offset), game.end()));
    all.resize(nbytes);
    return all;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A project: a game with two sets and a pointer to each, 64 KiB of 0xFF
// free space at its end, the sets' edited files and the manifest. "font"
// shrinks and stays; "title" grows and must move.
struct project {
    scratch_dir dir;
    bytes game;
    bytes font = make_data(data_kind::tile_like, 4096, 1);
    bytes title = make_data(data_kind::sparse, 2048, 2);
    bytes new_font = font;
    bytes new_title = make_data(data_kind::random, 2048, 3);
    static constexpr std::size_t font_at = 0x1000, title_at = 0x8000, free_at = 0xF0000;

    explicit project(std::size_t game_nbytes = 0x100000, const std::string& output = "built.bin",
                     const std::string& free = "[[0xF0000, 0x100000]]") {
        game = make_data(data_kind::random, game_nbytes, 9);
        for (auto& b : game)
            if (b == 0xFF) b = 0xFE;
        put(font_at, reference::pack_blocks(font));
        put(title_at, reference::pack_blocks(title));
        std::fill(game.begin() + free_at, game.begin() + free_at + 0x10000, 0xFF);
        put(0x100, hex("00 00 80 00")); // be32: title
        put(0x104, hex("00 10 00"));    // le24: font
        std::fill(new_font.begin(), new_font.begin() + 1024, 0);
        dir.write("game.bin", game);
        fs::create_directory(dir.file("gfx"));
        dir.write("gfx/font.bin", new_font);
        dir.write("gfx/title.bin", new_title);
        write_manifest(output, free);
    }

    void put(std::size_t at, const bytes& b) {
        std::copy(b.begin(), b.end(), game.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void write_manifest(const std::string& output, const std::string& free) const {
        const std::string text = "[game]\nbase = \"game.bin\"\noutput = \"" + output +
                                 "\"\n\n[free]\nranges = " + free +
                                 "\n\n[[set]]\nname = \"font\"\noffset = 0x1000\nblocks = 128\n"
                                 "file = \"gfx/font.bin\"\n"
                                 "pointers = [{ at = 0x104, format = \"le24\" }]\n\n"
                                 "[[set]]\nname = \"title\"\noffset = 0x8000\nblocks = 64\n"
                                 "file = \"gfx/title.bin\"\n"
                                 "pointers = [{ at = 0x100, format = \"be32\" }]\n";
        dir.write("m.toml", bytes(text.begin(), text.end()));
    }

    // What the build must give: font in place, title at the free space.
    void expect_built(const bytes& out) const {
        ASSERT_EQ(out.size(), game.size());
        EXPECT_EQ(unpacked_at(out, font_at, new_font.size()), new_font);
        EXPECT_EQ(unpacked_at(out, free_at, new_title.size()), new_title);
        EXPECT_EQ(bytes(out.begin() + 0x100, out.begin() + 0x107), hex("00 0F 00 00 00 10 00"));
        const std::size_t old_title = reference::pack_blocks(title).size();
        for (std::size_t i = title_at; i < title_at + old_title; ++i) ASSERT_EQ(out[i], 0xFF) << i;
    }
};

TEST(ZvkBuild, BuildsMovesAndWritesPatchesThatOtherAppliersRead) {
    project p;
    const run_result r = zvk(p.dir, {"build", "m.toml", "--bps", "p.bps", "--ips", "p.ips"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string title_packed = std::to_string(reference::pack_blocks(p.new_title).size());
    EXPECT_TRUE(contains(r.out, "set 'title': new " + title_packed + " bytes, old " +
                                    std::to_string(reference::pack_blocks(p.title).size()) +
                                    " bytes, moved from 0x8000 to 0xF0000, 1 of 1 pointer "
                                    "rewritten\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "set 'font' at 0x1000: new ")) << r.out;
    EXPECT_TRUE(contains(r.out, "emptied 0x8000 to ")) << r.out;
    EXPECT_TRUE(contains(r.out, "base 'game.bin': 1048576 bytes, CRC32 0x")) << r.out;
    EXPECT_TRUE(contains(r.out, "built 'built.bin': 1048576 bytes, CRC32 0x")) << r.out;
    const bytes out = p.dir.read("built.bin");
    p.expect_built(out);
    EXPECT_EQ(p.dir.read("game.bin"), p.game);
    EXPECT_EQ(apply_bps_independently(p.game, p.dir.read("p.bps")), out);
    EXPECT_EQ(apply_ips_independently(p.game, p.dir.read("p.ips")), out);
    // And zvk's own applier, into another file and in place.
    ASSERT_EQ(zvk(p.dir, {"patch", "game.bin", "p.bps", "-o", "again.bin"}).exit_code, 0);
    EXPECT_EQ(p.dir.read("again.bin"), out);
    const run_result in_place = zvk(p.dir, {"patch", "game.bin", "p.ips"});
    ASSERT_EQ(in_place.exit_code, 0) << in_place.err;
    EXPECT_EQ(p.dir.read("game.bin"), out);
    EXPECT_FALSE(has_temporary_file(p.dir.path()));
}

TEST(ZvkBuild, DryRunChangesNothing) {
    project p;
    const snapshot_t before = p.dir.snapshot();
    const run_result r = zvk(p.dir, {"build", "m.toml", "--dry-run", "--bps", "p.bps"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "would build 'built.bin': ")) << r.out;
    EXPECT_EQ(r.err, "zvk: dry run: 'built.bin' was not written\n");
    EXPECT_EQ(p.dir.snapshot(), before);
}

TEST(ZvkBuild, ASetThatCannotBePlacedWritesNothing) {
    project p(0x100000, "game.bin", "[[0xF0000, 0xF0100]]");
    const snapshot_t before = p.dir.snapshot();
    const run_result r = zvk(p.dir, {"build", "m.toml", "--bps", "p.bps"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "zvk: set 'title': its new packed data (")) << r.err;
    EXPECT_TRUE(contains(r.err, "the largest free place has 256 bytes); name more free space\n"))
        << r.err;
    EXPECT_EQ(p.dir.snapshot(), before);
}

TEST(ZvkBuild, TheBaseAsOutputIsReplacedWhole) {
    project p(0x100000, "game.bin");
    const run_result r = zvk(p.dir, {"build", "m.toml"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    p.expect_built(p.dir.read("game.bin"));
    EXPECT_FALSE(has_temporary_file(p.dir.path()));
    // Built again from the built game, the free space the manifest names
    // holds title now: refused, and nothing written.
    const snapshot_t before = p.dir.snapshot();
    EXPECT_EQ(zvk(p.dir, {"build", "m.toml"}).exit_code, 1);
    EXPECT_EQ(p.dir.snapshot(), before);
}

TEST(ZvkBuild, AReadOnlyBaseIsNotReplaced) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "no POSIX permission bits";
    project p(0x100000, "game.bin");
    fs::permissions(p.dir.file("game.bin"), fs::perms(0444));
    const run_result r = zvk(p.dir, {"build", "m.toml"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "zvk: 'game.bin' is read-only; make it writable first if it is to be "
                     "changed\n");
    EXPECT_EQ(p.dir.read("game.bin"), p.game);
}

// Every signal whose default action ends the process, sent while the built
// game is being written over the base: the base is the old game or the new
// one, whole, and no temporary copy is left.
TEST(ZvkBuild, AnInterruptedBuildLeavesTheOldGameWhole) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "Windows has no such signals";
    project p(32u << 20, "game.bin");
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(signal_number);
        p.dir.write("game.bin", p.game);
        run_options options;
        options.executable = executable_named_by("ZVK_EXE", ZVK_TOOL_PATH);
        running_tool tool = start_tool(p.dir.path(), {"build", "m.toml"}, options);
        const bool caught_writing = temporary_appears_while_running(p.dir.path(), tool.pid);
        if (caught_writing) kill(tool.pid, signal_number);
        const run_result r = wait_for_tool(tool);
        EXPECT_FALSE(has_temporary_file(p.dir.path()));
        const bytes now = p.dir.read("game.bin");
        if (now != p.game) p.expect_built(now);
        if (r.exit_code != -signal_number) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
        }
        std::error_code ec;
        fs::remove(p.dir.file("core"), ec);
    }
}

TEST(ZvkBuild, ExtractGivesTheSetsThatBuildBackToTheBase) {
    project p;
    fs::remove_all(p.dir.file("gfx"));
    const run_result e = zvk(p.dir, {"extract", "m.toml"});
    ASSERT_EQ(e.exit_code, 0) << e.err;
    EXPECT_EQ(e.out, "wrote 'gfx/font.bin' (4096 bytes)\nwrote 'gfx/title.bin' (2048 bytes)\n");
    EXPECT_EQ(p.dir.read("gfx/font.bin"), p.font);
    EXPECT_EQ(p.dir.read("gfx/title.bin"), p.title);
    const run_result b = zvk(p.dir, {"build", "m.toml", "-o", "same.bin"});
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(p.dir.read("same.bin"), p.game);
}

// Run again, after a set was added to the manifest: the files of the sets
// before, edited since, stay as they are, and only the new set's is written.
TEST(ZvkBuild, ExtractKeepsTheFilesThatExist) {
    project p;
    fs::remove(p.dir.file("gfx/title.bin"));
    const bytes edited_font = p.dir.read("gfx/font.bin");
    ASSERT_NE(edited_font, p.font);
    const run_result e = zvk(p.dir, {"extract", "m.toml"});
    ASSERT_EQ(e.exit_code, 0) << e.err;
    EXPECT_EQ(e.out, "kept 'gfx/font.bin', which exists already; remove it to extract the set "
                     "again\nwrote 'gfx/title.bin' (2048 bytes)\n");
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(p.dir.read("gfx/font.bin"), edited_font);
    EXPECT_EQ(p.dir.read("gfx/title.bin"), p.title);
    // A directory in a file's place is no file of the set to keep.
    fs::remove(p.dir.file("gfx/title.bin"));
    fs::create_directory(p.dir.file("gfx/title.bin"));
    const run_result d = zvk(p.dir, {"extract", "m.toml"});
    EXPECT_EQ(d.exit_code, 1);
    EXPECT_EQ(d.out, "");
    EXPECT_TRUE(contains(d.err, "'gfx/title.bin'")) << d.err;
}

TEST(ZvkBuild, ManifestMistakesNameTheLine) {
    project p;
    const std::string text = "[game]\nbase = \"game.bin\"\noutput = \"o.bin\"\n[[set]]\n"
                             "name = \"a\"\noffset = 0x100\nfile = \"a.bin\"\n"
                             "pointers = [{ at = 0x10, format = \"be64\" }]\n";
    p.dir.write("bad.toml", bytes(text.begin(), text.end()));
    const snapshot_t before = p.dir.snapshot();
    const run_result r = zvk(p.dir, {"build", "bad.toml"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "zvk: 'bad.toml' line 8: set.pointers.format must be le16, le24, le32, "
                     "be16, be24 or be32\n");
    EXPECT_EQ(p.dir.snapshot(), before);
}

TEST(ZvkBuild, FreeListsRunsLargestFirst) {
    project p;
    const run_result r = zvk(p.dir, {"free", "game.bin", "--min", "4096"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "0xF0000 0x100000 65536\n");
    EXPECT_EQ(zvk(p.dir, {"free", "game.bin", "--min", "0x1000"}).out, r.out);
    EXPECT_EQ(zvk(p.dir, {"free", "game.bin", "--min", "0"}).exit_code, 2);
    const run_result zeros = zvk(p.dir, {"free", "gfx/font.bin", "--byte", "0", "--min", "1000"});
    ASSERT_EQ(zeros.exit_code, 0) << zeros.err;
    EXPECT_EQ(zeros.out.substr(0, 11), "0x0 0x400 1") << zeros.out;
}

TEST(ZvkBuild, PatchRefusesTheWrongGameAndLeavesItAlone) {
    project p;
    ASSERT_EQ(zvk(p.dir, {"build", "m.toml"}).exit_code, 0);
    const run_result d = zvk(p.dir, {"diff", "game.bin", "built.bin", "-o", "p.bps"});
    ASSERT_EQ(d.exit_code, 0) << d.err;
    EXPECT_TRUE(contains(d.out, "wrote 'p.bps' (")) << d.out;
    // Applied twice: the second time the game is the built one.
    ASSERT_EQ(zvk(p.dir, {"patch", "built.bin", "p.bps", "-o", "twice.bin"}).exit_code, 1);
    const snapshot_t before = p.dir.snapshot();
    const run_result r = zvk(p.dir, {"patch", "built.bin", "p.bps"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.err, "zvk: 'p.bps' is for a file with CRC32 0x")) << r.err;
    EXPECT_TRUE(contains(r.err, "'built.bin' has 0x")) << r.err;
    EXPECT_EQ(p.dir.snapshot(), before);
    const run_result name = zvk(p.dir, {"diff", "game.bin", "built.bin", "-o", "p.txt"});
    EXPECT_EQ(name.exit_code, 2);
    EXPECT_TRUE(contains(name.err, "-o 'p.txt' must end in .bps or .ips")) << name.err;
}

// A BPS number: 7 bits a byte, lowest first, the top bit on the last byte,
// one taken off what is left after each byte that is not the last.
void put_bps_number(bytes& out, std::uint64_t n) {
    for (;;) {
        const auto low = static_cast<std::uint8_t>(n & 0x7F);
        n >>= 7;
        if (n == 0) {
            out.push_back(low | 0x80);
            return;
        }
        out.push_back(low);
        --n;
    }
}

// A whole BPS patch from an empty file to target_nbytes bytes 'A': one
// target read, then a target copy that repeats it.
bytes bps_of_one_byte_repeated(std::uint64_t target_nbytes) {
    bytes patch = {'B', 'P', 'S', '1'};
    put_bps_number(patch, 0);
    put_bps_number(patch, target_nbytes);
    put_bps_number(patch, 0);
    put_bps_number(patch, 1);
    patch.push_back('A');
    put_bps_number(patch, ((target_nbytes - 2) << 2) | 3);
    put_bps_number(patch, 0);
    const auto put_le32 = [&patch](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) patch.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put_le32(0); // the CRC32 of no bytes
    std::uint32_t crc = 0;
    const bytes chunk(1 << 20, 'A');
    for (std::uint64_t done = 0; done < target_nbytes; done += chunk.size())
        crc = static_cast<std::uint32_t>(
            crc32(crc, chunk.data(),
                  static_cast<uInt>(std::min<std::uint64_t>(chunk.size(), target_nbytes - done))));
    put_le32(crc);
    put_le32(crc_of(patch, patch.size()));
    return patch;
}

// A BPS patch from an empty file that claims a result of target_nbytes
// bytes, with the given actions, its own CRC32 right and the result's 0.
bytes bps_claiming(std::uint64_t target_nbytes, const bytes& actions) {
    bytes patch = {'B', 'P', 'S', '1'};
    put_bps_number(patch, 0);
    put_bps_number(patch, target_nbytes);
    put_bps_number(patch, 0);
    patch.insert(patch.end(), actions.begin(), actions.end());
    patch.insert(patch.end(), 8, 0); // the CRC32s of no bytes and of the result
    const std::uint32_t own = crc_of(patch, patch.size());
    for (int i = 0; i < 4; ++i) patch.push_back(static_cast<std::uint8_t>(own >> (8 * i)));
    return patch;
}

// 'A' read from the patch, then a copy of the target's own bytes from the
// start, copy_nbytes long.
bytes one_byte_then_copied(std::uint64_t copy_nbytes) {
    bytes actions;
    put_bps_number(actions, (0 << 2) | 1);
    actions.push_back('A');
    if (copy_nbytes == 0) return actions;
    put_bps_number(actions, ((copy_nbytes - 1) << 2) | 3);
    put_bps_number(actions, 0);
    return actions;
}

// A BPS header's result size is only a claim: the actions are followed
// before anything is allocated for it, so a few bytes of patch cannot make
// zvk patch ask for gigabytes; a result that they do write past the
// format's limit is refused as too large, not as damaged.
TEST(ZvkPatch, ABpsHeadersSizeIsCheckedAgainstItsActionsFirst) {
    const std::uint64_t most = 2147483647, huge = std::uint64_t{1} << 40;
    struct claim {
        const char* name;
        std::uint64_t target_nbytes;
        bytes actions;
        std::string message;
    };
    const std::vector<claim> claims = {
        {"the most, one byte written", most, one_byte_then_copied(0),
         "'lie.bps' is cut short; it is not a whole patch"},
        {"the most, a copy past it", most, one_byte_then_copied(most),
         "'lie.bps' is damaged: it reads or writes outside the files"},
        {"2^40, one byte written", huge, one_byte_then_copied(0),
         "'lie.bps' is cut short; it is not a whole patch"},
        {"2^40, written whole", huge, one_byte_then_copied(huge - 1),
         "'lie.bps' gives a result of 1099511627776 bytes, more than 2147483647"},
    };
    run_options limited;
    // Under the limit, a result allocated before the check runs out of memory.
#if !defined(ZVKPACK_TOOL_SANITIZED) && !defined(__APPLE__)
    if (!tool_is_a_windows_build() && !tool_runs_under_a_runner())
        limited.address_space_limit = 64ul << 20;
#endif
    for (const claim& c : claims) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        dir.write("empty.bin", bytes{});
        dir.write("lie.bps", bps_claiming(c.target_nbytes, c.actions));
        const run_result r = zvk(dir, {"patch", "empty.bin", "lie.bps", "-o", "out.bin"}, limited);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "zvk: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(dir.file("out.bin")));
    }
}

// Jobs that need more memory than a limit (ulimit -v) leaves, where nothing
// tells in advance (the tiles of a large picture, a patch's large result),
// fail with a message and leave no file behind, rather than crash.
TEST(ZvkMemory, RunningOutEndsTheJobWithAMessage) {
#if defined(ZVKPACK_TOOL_SANITIZED)
    GTEST_SKIP() << "a sanitized tool cannot run under an address-space limit";
#elif defined(__APPLE__)
    GTEST_SKIP() << "macOS does not enforce an address-space limit";
#endif
    if (tool_is_a_windows_build() || tool_runs_under_a_runner())
        GTEST_SKIP() << "an address-space limit would hit the runner too";
    scratch_dir dir;
    ASSERT_TRUE(dir.write_sparse("zeros.bin", 8 << 20));
    dir.write("empty.bin", bytes{});
    const bytes patch = bps_of_one_byte_repeated(std::uint64_t{128} << 20);
    ASSERT_EQ(apply_bps_independently(bytes{}, patch).value_or(bytes{}).size(), 128u << 20);
    dir.write("big.bps", patch);
    struct job {
        std::vector<std::string> args;
        bool needs_png;
    };
    const std::vector<job> jobs = {
        // A million blocks of zeros: 32 MB of tiles, 64 million pixels.
        {{"unpack", "zeros.bin", "0", "--blocks", "1000000", "-o", "sheet.png"}, true},
        {{"patch", "empty.bin", "big.bps", "-o", "out.bin"}, false},
        {{"patch", "empty.bin", "big.bps"}, false},
    };
    run_options limited;
    limited.address_space_limit = 64ul << 20;
    for (const job& j : jobs) {
        SCOPED_TRACE(j.args.front() + " " + j.args.back());
        if (j.needs_png && std::getenv("ZVK_WITHOUT_PNG") != nullptr) continue;
        const snapshot_t before = dir.snapshot();
        const run_result r = zvk(dir, j.args, limited);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "zvk: not enough memory to finish; no output was left half-written\n");
        EXPECT_EQ(dir.snapshot(), before) << "a file was created, changed or left behind";
    }
}

// Sets given as PNG sheets: extract writes each as a sheet in its palette
// (a file, or the 16 colours at an offset of the base), and a build from the
// sheets gives the base back; a sheet saved by Pillow with its palette in
// another order is read by colour into the same tiles.
TEST(ZvkBuild, PictureSetsRoundTrip) {
    // zvk.exe, run by this test build under wine, has no PNG support.
    if (std::getenv("ZVK_WITHOUT_PNG") != nullptr)
        GTEST_SKIP() << "the zvk under test is built without PNG pictures";
    scratch_dir dir;
    const auto read_file = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(f), {});
    };
    const bytes game = read_file(std::string(ZVK_EXAMPLES_DIR) + "/game_like.bin");
    dir.write("game.bin", game);
    for (const char* name : {"palette.gpl", "pillow_remap_palette.png"})
        dir.write(name, read_file(std::string(ZVKPACK_FIXTURES_DIR) + "/" + name));
    const auto manifest = [&dir](const std::string& file, const std::string& palette,
                                 const std::string& offset = "0x100") {
        const std::string text = "[game]\nbase = \"game.bin\"\noutput = \"out.bin\"\n[[set]]\n"
                                 "name = \"tiles\"\noffset = " +
                                 offset + "\nblocks = 64\nfile = \"" + file + "\"\n" + palette +
                                 "\n";
        dir.write("m.toml", bytes(text.begin(), text.end()));
    };
    for (const std::string palette : {"palette = \"palette.gpl\"", "palette_at = 0x20"}) {
        SCOPED_TRACE(palette);
        manifest("gfx/tiles.png", palette);
        fs::remove(dir.file("gfx/tiles.png")); // extract keeps a sheet that exists
        const run_result e = zvk(dir, {"extract", "m.toml"});
        ASSERT_EQ(e.exit_code, 0) << e.err;
        const bytes png = dir.read("gfx/tiles.png");
        ASSERT_GT(png.size(), 8u);
        EXPECT_EQ(bytes(png.begin() + 1, png.begin() + 4), (bytes{'P', 'N', 'G'}));
        const run_result b = zvk(dir, {"build", "m.toml"});
        ASSERT_EQ(b.exit_code, 0) << b.err;
        EXPECT_EQ(dir.read("out.bin"), game);
        EXPECT_EQ(b.err, "");
    }
    // Notes said as insert says them, each set built as asked: a palette in
    // another order (read by colour), a nibble order other than the chunk's,
    // and the sheet of 0x100 built at 0x443, where the same packed tiles
    // follow the game's end.
    ASSERT_EQ(game.size(), 0x443u);
    bytes twice = game;
    twice.insert(twice.end(), game.begin() + 0x100, game.begin() + 0x100 + 771);
    const struct {
        const char* file;
        const char* keys;
        const char* offset;
        const bytes& base;
        bool unchanged;
        const char* note;
    } cases[] = {
        {"pillow_remap_palette.png", "palette = \"palette.gpl\"", "0x100", game, true,
         "the picture's palette is in another order; its colours were matched to the palette "
         "given"},
        {"gfx/tiles.png", "palette_at = 0x20\nnibbles = \"low\"", "0x100", game, false,
         "the picture was saved with the high nibble as the left pixel, but is read with the low "
         "one"},
        {"gfx/tiles.png", "palette_at = 0x20", "0x443", twice, true,
         "the picture was saved from the tiles at 0x100, not from 0x443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        dir.write("game.bin", c.base);
        manifest(c.file, c.keys, c.offset);
        const run_result b = zvk(dir, {"build", "m.toml", "-o", "noted.bin"});
        ASSERT_EQ(b.exit_code, 0) << b.err;
        EXPECT_EQ(dir.read("noted.bin") == c.base, c.unchanged);
        EXPECT_EQ(b.err, std::string("zvk: set 'tiles': ") + c.note + "\n");
    }
}

// The hashes are the system's (libcrypto, or BCrypt on Windows) and zlib's:
// the digests of "abc" and of nothing that every implementation gives.
TEST(ZvkBuild, DiffPrintsTheHashesOfBothFiles) {
    scratch_dir dir;
    dir.write("abc.bin", bytes{'a', 'b', 'c'});
    dir.write("empty.bin", bytes{});
    const run_result r = zvk(dir, {"diff", "empty.bin", "abc.bin", "-o", "p.ips"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "old 'empty.bin': 0 bytes, CRC32 0x00000000, SHA-1 "
                     "da39a3ee5e6b4b0d3255bfef95601890afd80709\n"
                     "new 'abc.bin': 3 bytes, CRC32 0x352441C2, SHA-1 "
                     "a9993e364706816aba3e25717850c26c9cd0d89d\n"
                     "wrote 'p.ips' (16 bytes)\n");
    EXPECT_EQ(apply_ips_independently(bytes{}, dir.read("p.ips")), (bytes{'a', 'b', 'c'}));
}

} // namespace
} // namespace zvkpack::testing
