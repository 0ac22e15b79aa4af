// zvk's files under real limits, other programs and signals: a file-size
// limit, signals during an insert, a directory that cannot be flushed, two
// inserts at once, a game renamed over during a search, reports that cannot
// be written, files that lie about their size, hard links, owners and names
// that are not regular files. Each case is a command with its exit status,
// its message, and the files afterwards.
#include "support/bytes.h"
#include "support/process.h"
#include "support/reference_codec.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zvkpack::testing {
namespace {

namespace fs = std::filesystem;

run_result zvk(const scratch_dir& dir, const std::vector<std::string>& args,
               run_options options = {}) {
    options.executable = executable_named_by("ZVK_EXE", ZVK_TOOL_PATH);
    return run_tool(dir.path(), args, options);
}

running_tool start_zvk(const scratch_dir& dir, const std::vector<std::string>& args,
                       run_options options = {}) {
    options.executable = executable_named_by("ZVK_EXE", ZVK_TOOL_PATH);
    return start_tool(dir.path(), args, options);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Tiles packed at 0x100 and again at far_offset of a game of random bytes,
// and two edits of them that pack to the same size (tiles swapped).
struct two_places {
    static constexpr std::size_t far_offset = 0x200000;
    scratch_dir dir;
    bytes tiles = make_data(data_kind::tile_like, 32 * 64, 5);
    bytes game;
    bytes edit_near = swapped(tiles, 0, 7);
    bytes edit_far = swapped(tiles, 3, 9);

    explicit two_places(std::size_t game_nbytes = 0x400000) {
        game = make_data(data_kind::random, game_nbytes, 6);
        put(game, 0x100, reference::pack_blocks(tiles));
        put(game, far_offset, reference::pack_blocks(tiles));
        dir.write("game.bin", game);
        dir.write("tiles.bin", tiles);
        dir.write("near.bin", edit_near);
        dir.write("far.bin", edit_far);
    }
    static bytes swapped(bytes b, std::size_t i, std::size_t j) {
        std::swap_ranges(b.begin() + 32 * i, b.begin() + 32 * (i + 1), b.begin() + 32 * j);
        return b;
    }
    static void put(bytes& into, std::size_t at, const bytes& what) {
        std::copy(what.begin(), what.end(), into.begin() + static_cast<std::ptrdiff_t>(at));
    }
    bytes with(std::initializer_list<std::pair<std::size_t, const bytes*>> edits) const {
        bytes g = game;
        for (const auto& [at, edit] : edits) put(g, at, reference::pack_blocks(*edit));
        return g;
    }
};

// Root may write anywhere: tests of permissions run the tool as 'nobody'.
// Gives the reason to skip, or nothing.
std::optional<std::string> run_unprivileged(const scratch_dir& dir, run_options& options) {
    if (geteuid() != 0) return "needs root, to run the tool as another user";
    if (tool_runs_under_a_runner()) return "the runner would run as that user too";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) return "there is no user 'nobody'";
    options.uid = nobody->pw_uid;
    options.gid = nobody->pw_gid;
    fs::permissions(dir.path(), fs::perms(0755));
    if (zvk(dir, {"--version"}, options).exit_code != 0)
        return "user 'nobody' cannot run zvk from this build directory";
    return std::nullopt;
}

// A file-size limit, with SIGXFSZ at the default action a shell gives: every
// output fails with its message, and no temporary file stays.
TEST(ZvkFiles, FileSizeLimitFailsTheWriteAndLeavesNoTemporaryFile) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "a file-size limit would hit wine too";
    two_places g;
    struct row {
        std::vector<std::string> args;
        std::string message;
        bool to_stdout_file;
    };
    const row rows[] = {
        {{"insert", "game.bin", "100", "near.bin"}, "cannot write the new 'game.bin'", false},
        {{"unpack", "game.bin", "100", "--blocks", "64", "-o", "out.bin"},
         "cannot write 'out.bin'",
         false},
        {{"pack", "game.bin", "-o", "out.bin"}, "cannot write 'out.bin'", false},
        {{"pack", "game.bin", "-o", "-"}, "cannot write to standard output", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args.back());
        scratch_dir out_dir;
        run_options limited;
        limited.file_size_limit = 1024;
        if (r.to_stdout_file) limited.stdout_file = out_dir.file("stdout.bin");
        const run_result result = zvk(g.dir, r.args, limited);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_TRUE(contains(result.err, r.message)) << result.err;
        EXPECT_FALSE(has_temporary_file(g.dir.path()));
        EXPECT_FALSE(fs::exists(g.dir.file("out.bin")));
        EXPECT_EQ(g.dir.read("game.bin"), g.game);
    }
}

// A FILE of many pieces: inserted whole, or, when the disk fails after the
// first pieces of the new game, not at all (GAME as it was, no temporary
// file), and a dry run says what the insert does.
TEST(ZvkFiles, InsertOfManyPiecesIsWholeOrNothing) {
    scratch_dir dir;
    const bytes old_data = game_like(std::size_t{5} << 20, 70);
    bytes new_data = old_data;
    std::fill_n(new_data.begin() + 1000, 300000, std::uint8_t{0}); // packs shorter
    std::fill_n(new_data.begin() + (3 << 20), 4000, std::uint8_t{0xFF});
    const bytes game =
        concat({make_data(data_kind::random, 0x100, 71), reference::pack_blocks(old_data),
                repeat(5000, 0xFF), make_data(data_kind::random, 3000, 72)});
    const bytes packed = reference::pack_blocks(new_data);
    bytes inserted = game;
    std::copy(packed.begin(), packed.end(), inserted.begin() + 0x100);
    dir.write("game.bin", game);
    dir.write("new.bin", new_data);
    const std::vector<std::string> insert = {"insert", "game.bin", "100", "new.bin"};

    std::vector<std::string> dry_run = insert;
    dry_run.push_back("--dry-run");
    const run_result dry = zvk(dir, dry_run);
    EXPECT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_EQ(dir.read("game.bin"), game);

#if defined(ZVKPACK_FAILING_SYNC)
    if (!tool_runs_under_a_runner()) {
        run_options failing;
        failing.environment = {{"LD_PRELOAD", ZVKPACK_FAILING_SYNC},
                               {"ZVKPACK_SYNC_FAULT", "eio-after"},
                               {"ZVKPACK_WRITE_LIMIT", std::to_string(packed.size() / 2)}};
        const run_result r = zvk(dir, insert, failing);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "zvk: cannot write the new 'game.bin': the disk reported an error "
                         "(EIO); it was not changed\n");
        EXPECT_EQ(dir.read("game.bin"), game);
        EXPECT_FALSE(has_temporary_file(dir.path()));
    }
#endif

    const run_result r = zvk(dir, insert);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, dry.out.substr(std::string("would insert").size()).insert(0, "inserted"));
    EXPECT_EQ(r.err, dry.err.substr(0, dry.err.find("zvk: dry run")));
    EXPECT_TRUE(dir.read("game.bin") == inserted) << "not the packed new data in place";
    EXPECT_FALSE(has_temporary_file(dir.path()));
}

// Every signal whose default action ends the process, sent while the new
// game is being written: the temporary copy goes, GAME stays as it was, and
// zvk ends by the signal.
TEST(ZvkFiles, SignalsDuringAnInsertLeaveNoTemporaryCopy) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "Windows has no such signals";
    two_places g(32u << 20);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                    SIGXCPU, SIGVTALRM, SIGPROF}) {
        SCOPED_TRACE(signal_number);
        g.dir.write("game.bin", g.game);
        running_tool tool = start_zvk(g.dir, {"insert", "game.bin", "100", "near.bin"});
        const bool caught_writing = temporary_appears_while_running(g.dir.path(), tool.pid);
        if (caught_writing) kill(tool.pid, signal_number);
        const run_result r = wait_for_tool(tool);
        EXPECT_FALSE(has_temporary_file(g.dir.path()));
        // The signal may also come just after the rename: GAME is then the
        // new one, whole.
        const bytes now = g.dir.read("game.bin");
        const bool old_or_new = now == g.game || now == g.with({{0x100, &g.edit_near}});
        EXPECT_TRUE(old_or_new) << "GAME is neither the old nor the new one";
        if (r.exit_code != -signal_number) { // it had finished before the signal came
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_TRUE(now == g.with({{0x100, &g.edit_near}}));
        }
        std::error_code ec;
        fs::remove(g.dir.file("core"), ec);
    }
}

// Once GAME has been renamed into place, a failure to flush its directory
// does not make the game "not changed": the message says it was changed.
TEST(ZvkFiles, DirectoryThatCannotBeFlushedAfterTheRename) {
    two_places g;
    run_options options;
    if (const auto reason = run_unprivileged(g.dir, options)) GTEST_SKIP() << *reason;
    fs::create_directory(g.dir.file("wx"));
    g.dir.write("wx/game.bin", g.game);
    ASSERT_EQ(chown(g.dir.file("wx/game.bin").c_str(), *options.uid, *options.gid), 0);
    fs::permissions(g.dir.file("wx"), fs::perms(0333)); // may be written, not read
    for (const char* name : {"near.bin"}) fs::permissions(g.dir.file(name), fs::perms(0644));
    const run_result r = zvk(g.dir, {"insert", "wx/game.bin", "100", "near.bin"}, options);
    fs::permissions(g.dir.file("wx"), fs::perms(0755));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zvk: 'wx/game.bin' was changed, but the flush of its directory to disk "
                     "could not be confirmed; a power cut now could still bring the old "
                     "content back\n");
    EXPECT_EQ(g.dir.read("wx/game.bin"), g.with({{0x100, &g.edit_near}}));
    EXPECT_FALSE(has_temporary_file(g.dir.path()));
}

// Two inserts into one game at once, at different offsets: the second waits
// for the first, then works on the game the first wrote, so both edits stay.
TEST(ZvkFiles, ConcurrentInsertsKeepBothEdits) {
    two_places g(16u << 20);
    const bytes both = g.with({{0x100, &g.edit_near}, {two_places::far_offset, &g.edit_far}});
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        g.dir.write("game.bin", g.game);
        running_tool a = start_zvk(g.dir, {"insert", "game.bin", "100", "near.bin"});
        running_tool b = start_zvk(g.dir, {"insert", "game.bin", "200000", "far.bin"});
        const run_result ra = wait_for_tool(a);
        const run_result rb = wait_for_tool(b);
        EXPECT_EQ(ra.exit_code, 0) << ra.err;
        EXPECT_EQ(rb.exit_code, 0) << rb.err;
        EXPECT_TRUE(g.dir.read("game.bin") == both) << "an edit was lost";
    }
}

// On Windows an insert closes GAME before it renames its copy over it. With
// that moment made long (a tool built with the test hooks), the other insert
// must still wait for the rename, and read the file that the rename put there.
TEST(ZvkFiles, ConcurrentInsertsWaitForTheOtherRename) {
    const char* exe = std::getenv("ZVK_TEST_HOOKS_EXE");
    if (exe == nullptr || *exe == '\0') GTEST_SKIP() << "needs $ZVK_TEST_HOOKS_EXE";
    two_places g(16u << 20);
    const bytes both = g.with({{0x100, &g.edit_near}, {two_places::far_offset, &g.edit_far}});
    run_options pausing;
    pausing.executable = exe;
    pausing.environment = {{"ZVKPACK_TEST_PAUSE_BEFORE_RENAME_MS", "500"}};
    g.dir.write("game.bin", g.game);
    running_tool a = start_tool(g.dir.path(), {"insert", "game.bin", "100", "near.bin"}, pausing);
    running_tool b = start_tool(g.dir.path(), {"insert", "game.bin", "200000", "far.bin"}, pausing);
    const run_result ra = wait_for_tool(a);
    const run_result rb = wait_for_tool(b);
    EXPECT_EQ(ra.exit_code, 0) << ra.err;
    EXPECT_EQ(rb.exit_code, 0) << rb.err;
    EXPECT_TRUE(g.dir.read("game.bin") == both) << "an edit was lost";
}

// GAME renamed over by another program right after find opened it: the whole
// search is of the file it opened (the preload does the rename).
TEST(ZvkFiles, FindSearchesTheFileItOpenedToTheEnd) {
#if !defined(ZVKPACK_RENAME_AFTER_OPEN)
    GTEST_SKIP() << "needs a dynamically linked, unsanitized tool on Linux";
#else
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "the preload would reach the runner";
    two_places g;
    bytes other = make_data(data_kind::random, 0x10000, 8);
    two_places::put(other, 0x3000, reference::pack_blocks(g.tiles));
    g.dir.write("other.bin", other);
    run_options renaming;
    renaming.environment = {{"LD_PRELOAD", ZVKPACK_RENAME_AFTER_OPEN},
                            {"ZVKPACK_RENAME_NAME", "game.bin"},
                            {"ZVKPACK_RENAME_FROM", "other.bin"}};
    const run_result r = zvk(g.dir, {"find", "game.bin", "tiles.bin"}, renaming);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "0x100 0 64\n0x200000 0 64\n");
    EXPECT_EQ(g.dir.read("game.bin"), other) << "the rename did not happen";
#endif
}

// A game of several of find's windows, with the dump's packed blocks across
// their boundaries too: the windows searched in threads, each mapped or read
// into its thread's own storage, give every match once.
TEST(ZvkFiles, FindSearchesAGameOfManyWindows) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    two_places g(26 * mib);
    const bytes packed = reference::pack_blocks(g.tiles);
    for (const std::size_t at : {8 * mib - 1000, 16 * mib - 3, 24 * mib + 0x40})
        two_places::put(g.game, at, packed);
    g.dir.write("game.bin", g.game);
    const run_result r = zvk(g.dir, {"find", "game.bin", "tiles.bin"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(printed_text(r.out),
              "0x100 0 64\n0x200000 0 64\n0x7FFC18 0 64\n0xFFFFFD 0 64\n0x1800040 0 64\n");
}

// A report that cannot be written, to a pipe nobody reads any more or to a
// full disk, fails the run with status 1 instead of a signal; an insert says
// that GAME was changed all the same.
TEST(ZvkFiles, ReportsThatCannotBeWritten) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "wine keeps its own standard output";
    two_places g;
    run_options broken, full;
    broken.stdout_broken_pipe = true;
    full.stdout_file = "/dev/full";

    run_result r = zvk(g.dir, {"find", "game.bin", "tiles.bin"}, broken);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "zvk: cannot write the report to standard output\n");

    r = zvk(g.dir, {"insert", "game.bin", "100", "near.bin"}, broken);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "zvk: 2 of 64 blocks change\nzvk: cannot write the report to standard "
                     "output; 'game.bin' was changed all the same\n");
    EXPECT_EQ(g.dir.read("game.bin"), g.with({{0x100, &g.edit_near}}));

    for (const run_options& options : {broken, full}) {
        SCOPED_TRACE(options.stdout_broken_pipe ? "broken pipe" : "/dev/full");
        for (const char* help : {"--help", "--version"}) {
            r = zvk(g.dir, {help}, options);
            EXPECT_EQ(r.exit_code, 1) << help;
            EXPECT_EQ(r.err, "zvk: cannot write to standard output\n");
        }
    }
}

// Files whose length is not what reading them gives are refused with what is
// wrong with them, as zvkpack refuses them, wherever zvk reads a file.
TEST(ZvkFiles, FilesThatLieAboutTheirSize) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "Windows has no /proc or /dev/zero";
    two_places g;
    const std::string longer = ": reading it does not give the length it reports (a device, a "
                               "/proc or /sys file, or a file that changed while being read); "
                               "give a regular file, or '-' for standard input\n";
    struct row {
        std::vector<std::string> args;
        std::string file;
    };
    const row rows[] = {
        {{"find", "/dev/zero", "tiles.bin"}, "/dev/zero"},
        {{"find", "game.bin", "/dev/zero"}, "/dev/zero"},
        {{"unpack", "/proc/self/maps", "0", "--blocks", "1"}, "/proc/self/maps"},
        {{"extent", "/dev/zero", "0", "--blocks", "1"}, "/dev/zero"},
        {{"pack", "/proc/self/status", "-o", "-"}, "/proc/self/status"},
        {{"insert", "game.bin", "100", "/dev/zero"}, "/dev/zero"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.file);
        const run_result result = zvk(g.dir, r.args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "zvk: cannot read '" + r.file + "'" + longer);
    }
    EXPECT_EQ(g.dir.read("game.bin"), g.game);
}

// Whether this build's zvk has the commands of builds and patches (free,
// diff, patch, build, extract): a build without the manifest's reader has none.
constexpr bool tool_has_build_commands =
#if defined(ZVKPACK_TOOL_HAS_BUILD_COMMANDS)
    true;
#else
    false;
#endif

// Whether this build's zvk reads and writes PNG pictures (one without
// libspng says it does not).
constexpr bool tool_has_png =
#if defined(ZVKPACK_TOOL_HAS_PNG)
    true;
#else
    false;
#endif

bool is_build_command(const std::string& command) {
    for (const char* c : {"free", "diff", "patch", "build", "extract"})
        if (command == c) return true;
    return false;
}

// A file that cannot be read as one (a FIFO, a /proc file) is refused with
// '-' offered in its place exactly where the command takes '-' for that
// argument; where it does, '-' given the right file's bytes does the same as
// naming the file, and where it does not, '-' fails.
TEST(ZvkFiles, StandardInputOfferedWhereItIsTaken) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "Windows has no FIFOs or /proc";
    two_places g;
    ASSERT_EQ(mkfifo(g.dir.file("fifo").c_str(), 0600), 0);
    std::string palette_text;
    for (int level = 0; level < 16; ++level)
        palette_text += std::string("#") + "0123456789ABCDEF"[level] + "00000\n";
    g.dir.write("pal.txt", bytes(palette_text.begin(), palette_text.end()));
    if (tool_has_build_commands) {
        ASSERT_EQ(zvk(g.dir, {"diff", "game.bin", "game.bin", "-o", "same.bps"}).exit_code, 0);
        ASSERT_EQ(zvk(g.dir, {"diff", "game.bin", "game.bin", "-o", "same.ips"}).exit_code, 0);
    }

    struct row {
        std::vector<std::string> args; // "X" is the argument tried
        std::string good;              // a file that works there
        bool takes_standard_input;
    };
    const row rows[] = {
        {{"unpack", "X", "100", "--blocks", "64", "-o", "-"}, "game.bin", true},
        {{"unpack", "game.bin", "100", "--blocks", "64", "-o", "-", "--format", "png", "--palette",
          "X"},
         "pal.txt",
         true},
        {{"pack", "X", "-o", "-"}, "tiles.bin", true},
        {{"extent", "X", "100", "--blocks", "64"}, "game.bin", true},
        {{"insert", "X", "100", "near.bin", "--dry-run"}, "game.bin", false},
        {{"insert", "game.bin", "100", "X", "--dry-run"}, "near.bin", true},
        {{"find", "X", "tiles.bin"}, "game.bin", true},
        {{"find", "game.bin", "X"}, "tiles.bin", true},
        {{"palette", "X", "100", "-o", "-"}, "game.bin", true},
        {{"free", "X"}, "game.bin", false},
        {{"diff", "X", "game.bin", "-o", "p.bps"}, "game.bin", false},
        {{"diff", "game.bin", "X", "-o", "p.bps"}, "game.bin", false},
        {{"patch", "X", "same.bps", "-o", "out.bin"}, "game.bin", false},
        {{"patch", "game.bin", "X", "-o", "out.bin"}, "same.ips", false},
        {{"build", "X"}, "", false},
        {{"extract", "X"}, "", false},
    };
    const auto with = [](std::vector<std::string> args, const std::string& name) {
        std::replace(args.begin(), args.end(), std::string("X"), name);
        return args;
    };
    const std::string why_not_proc = ": reading it does not give the length it reports (a device, "
                                     "a /proc or /sys file, or a file that changed while being "
                                     "read); give a regular file";
    const std::pair<std::string, std::string> unreadable[] = {
        {"fifo", "; give a regular file"},
        {"/proc/self/status", why_not_proc},
    };
    for (const row& r : rows) {
        if (!tool_has_build_commands && is_build_command(r.args[0])) continue;
        const bool png = std::find(r.args.begin(), r.args.end(), "png") != r.args.end();
        if (png && !tool_has_png) continue;
        std::string command = "zvk";
        for (const std::string& a : r.args) command += " " + a;
        SCOPED_TRACE(command);
        const std::string offer = r.takes_standard_input ? ", or '-' for standard input" : "";
        for (const auto& [name, why] : unreadable) {
            const run_result refused = zvk(g.dir, with(r.args, name));
            EXPECT_EQ(refused.exit_code, 1) << name;
            EXPECT_EQ(refused.err, "zvk: cannot read '" + name + "'" + why + offer + "\n");
        }
        if (r.good.empty()) continue; // a manifest is read from its file alone
        const run_result named = zvk(g.dir, with(r.args, r.good));
        ASSERT_EQ(named.exit_code, 0) << named.err;
        run_options piped;
        piped.stdin_file = g.dir.file(r.good);
        const run_result dashed = zvk(g.dir, with(r.args, "-"), piped);
        if (r.takes_standard_input) {
            EXPECT_EQ(dashed.exit_code, 0) << dashed.err;
            EXPECT_EQ(dashed.out, named.out);
        } else {
            EXPECT_NE(dashed.exit_code, 0);
        }
    }
    EXPECT_EQ(g.dir.read("game.bin"), g.game);
}

// Where an argument is read from its file alone, '-' is a usage error naming
// the argument, though a file named '-' lies in the directory and standard
// input holds the right bytes: neither is read nor anything written, and that
// file is still read when given as ./-.
TEST(ZvkFiles, StandardInputRefusedWhereItIsNotTaken) {
    if (!tool_has_build_commands) GTEST_SKIP() << "this zvk has no commands of builds and patches";
    two_places g;
    ASSERT_EQ(zvk(g.dir, {"diff", "game.bin", "game.bin", "-o", "same.ips"}).exit_code, 0);
    ASSERT_EQ(zvk(g.dir, {"diff", "game.bin", "game.bin", "-o", "same.bps"}).exit_code, 0);

    struct row {
        std::vector<std::string> args; // "-" is the argument tried
        std::string argument;          // its name in the message
        std::string dash_holds;        // the file copied to '-' and piped in
        bool works_as_file;            // ./- in its place succeeds
    };
    const row rows[] = {
        {{"free", "-"}, "GAME", "game.bin", true},
        {{"patch", "-", "same.bps", "-o", "out.bin"}, "GAME", "game.bin", true},
        {{"patch", "game.bin", "-", "-o", "out.bin"}, "P", "same.ips", true},
        {{"diff", "-", "game.bin", "-o", "out.bps"}, "OLD", "game.bin", true},
        {{"diff", "game.bin", "-", "-o", "out.bps"}, "NEW", "game.bin", true},
        {{"build", "-", "-o", "out.bin"}, "MANIFEST", "game.bin", false},
        {{"extract", "-"}, "MANIFEST", "game.bin", false},
    };
    for (const row& r : rows) {
        std::string command = "zvk";
        for (const std::string& a : r.args) command += " " + a;
        SCOPED_TRACE(command);
        const bytes dash = g.dir.read(r.dash_holds);
        g.dir.write("-", dash);
        run_options piped;
        piped.stdin_file = g.dir.file(r.dash_holds);
        const run_result refused = zvk(g.dir, r.args, piped);
        EXPECT_EQ(refused.exit_code, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(printed_text(refused.err),
                  "zvk: " + r.argument +
                      " cannot be '-': it is read from its file alone; give its "
                      "name (for a file named '-', give ./-); see 'zvk " +
                      r.args[0] + " --help'\n");
        EXPECT_FALSE(fs::exists(g.dir.file("out.bin")));
        EXPECT_FALSE(fs::exists(g.dir.file("out.bps")));
        EXPECT_EQ(g.dir.read("-"), dash);
        if (!r.works_as_file) continue;
        std::vector<std::string> as_file = r.args;
        std::replace(as_file.begin(), as_file.end(), std::string("-"), std::string("./-"));
        const run_result named = zvk(g.dir, as_file);
        EXPECT_EQ(named.exit_code, 0) << named.err;
        fs::remove(g.dir.file("out.bin"));
        fs::remove(g.dir.file("out.bps"));
    }
    EXPECT_EQ(g.dir.read("game.bin"), g.game);
}

// Standard input is read up to the most the format can take and then refused
// with its size, not read on until memory runs out.
TEST(ZvkFiles, StandardInputPastTheFormatsLimit) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit process cannot hold 2 GiB";
#if defined(ZVKPACK_TOOL_SANITIZED)
    GTEST_SKIP() << "a sanitized tool cannot run under an address-space limit";
#endif
    if (tool_is_a_windows_build() || tool_runs_under_a_runner())
        GTEST_SKIP() << "an address-space limit would hit the runner too";
    scratch_dir dir;
    ASSERT_TRUE(dir.write_sparse("big.bin", (std::uintmax_t{1} << 31) + 4096));
    run_options options;
    options.stdin_file = dir.file("big.bin");
    options.address_space_limit = 3ul << 30; // room for 2 GiB, not for 4
    const run_result r = zvk(dir, {"pack", "-", "-o", "-"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zvk: standard input holds more than 2147483647 bytes, more than the "
                     "format can take\n");
}

// A name with a newline or an escape sequence in it stays on the message's
// one line, written as C writes it, in a failure and in a report alike.
TEST(ZvkFiles, ControlCharactersInNamesAreQuoted) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "Windows names cannot hold a newline";
    two_places g;
    run_result r = zvk(g.dir, {"unpack", "no\nsuch\x1B[1m.bin", "100"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "zvk: cannot open 'no\\nsuch\\x1B[1m.bin'; check that it exists, is a file "
                     "and that you may read it\n");
    r = zvk(g.dir, {"unpack", "game.bin", "100", "--blocks", "2", "-o", "two\nlines.bin"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "unpacked 64 bytes (2 blocks) from 0x100 into 'two\\nlines.bin'\n");
    EXPECT_EQ(g.dir.read("two\nlines.bin").size(), 64u);
}

// Under a limit on the address space (ulimit -v) find takes fewer threads and
// smaller windows instead of failing: a 40 MiB game (mostly a hole) with the
// tiles packed at 20 and 40 MiB is searched whole in 60 MB, as without the
// limit. Where not even one window fits, it says so once.
TEST(ZvkFiles, FindUnderAnAddressSpaceLimit) {
#if defined(ZVKPACK_TOOL_SANITIZED)
    GTEST_SKIP() << "a sanitized tool cannot run under an address-space limit";
#endif
    if (tool_is_a_windows_build() || tool_runs_under_a_runner())
        GTEST_SKIP() << "an address-space limit would hit the runner too";
    constexpr std::uintmax_t mib = std::uintmax_t{1} << 20;
    two_places g;
    const bytes packed = reference::pack_blocks(g.tiles);
    ASSERT_TRUE(g.dir.write_sparse("big.bin", 40 * mib + packed.size() + 1));
    {
        std::fstream f(g.dir.file("big.bin"), std::ios::binary | std::ios::in | std::ios::out);
        for (const std::uintmax_t at : {20 * mib, 40 * mib}) {
            f.seekp(static_cast<std::streamoff>(at));
            f.write(reinterpret_cast<const char*>(packed.data()),
                    static_cast<std::streamsize>(packed.size()));
        }
    }
    const run_result unlimited = zvk(g.dir, {"find", "big.bin", "tiles.bin"});
    ASSERT_EQ(unlimited.exit_code, 0) << unlimited.err;
    ASSERT_EQ(printed_text(unlimited.out).substr(0, 10), "0x1400000 ");
    for (const unsigned long kib : {60000ul, 30000ul, 20000ul, 12000ul, 10000ul}) {
        SCOPED_TRACE(kib);
        run_options limited;
        limited.address_space_limit = kib * 1024;
        const run_result r = zvk(g.dir, {"find", "big.bin", "tiles.bin"}, limited);
        if (r.exit_code == 127) continue; // too little for the tool to be loaded at all
        if (kib >= 30000 || r.exit_code == 0) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, unlimited.out);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(r.err == "zvk: not enough memory to read 'big.bin'\n" ||
                        r.err == "zvk: not enough memory to read 'tiles.bin'\n")
                << r.err;
        }
    }
}

// Insert replaces the file behind GAME's name; another hard link to the old
// file keeps the old content, and zvk says so.
TEST(ZvkFiles, HardLinkToGameKeepsTheOldContent) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "tried on Linux";
    two_places g;
    fs::create_hard_link(g.dir.file("game.bin"), g.dir.file("link.bin"));
    const run_result r = zvk(g.dir, {"insert", "game.bin", "100", "near.bin"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err, "zvk: 'game.bin' has 1 other hard link; the new content goes to "
                                "this name alone, the other keeps the old content\n"))
        << r.err;
    EXPECT_EQ(g.dir.read("game.bin"), g.with({{0x100, &g.edit_near}}));
    EXPECT_EQ(g.dir.read("link.bin"), g.game);
}

// A group-writable game of another user: the group is kept, the owner cannot
// be, and zvk says so.
TEST(ZvkFiles, OwnerThatCannotBeKeptIsReported) {
    two_places g;
    run_options options;
    if (const auto reason = run_unprivileged(g.dir, options)) GTEST_SKIP() << *reason;
    fs::create_directory(g.dir.file("shared"));
    fs::permissions(g.dir.file("shared"), fs::perms(0777));
    g.dir.write("shared/game.bin", g.game);
    ASSERT_EQ(chown(g.dir.file("shared/game.bin").c_str(), 0, *options.gid), 0);
    fs::permissions(g.dir.file("shared/game.bin"), fs::perms(0664));
    fs::permissions(g.dir.file("near.bin"), fs::perms(0644));
    const run_result r = zvk(g.dir, {"insert", "shared/game.bin", "100", "near.bin"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "zvk: the owner or group of 'shared/game.bin' could not be kept "
                                "(only root may give a file away); it now belongs to you\n"))
        << r.err;
    struct stat st {};
    ASSERT_EQ(stat(g.dir.file("shared/game.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, *options.gid);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(g.dir.read("shared/game.bin"), g.with({{0x100, &g.edit_near}}));
}

// An output name that is not a regular file is refused with that reason.
TEST(ZvkFiles, OutputThatIsNotARegularFile) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "Windows has no /dev/null";
    two_places g;
    for (const char* sub : {"pack", "unpack"}) {
        SCOPED_TRACE(sub);
        std::vector<std::string> args = {sub, "game.bin"};
        if (std::string(sub) == "unpack") args.insert(args.end(), {"100", "--blocks", "64"});
        args.insert(args.end(), {"-o", "/dev/null"});
        const run_result r = zvk(g.dir, args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "zvk: cannot write '/dev/null': it is not a regular file (a device, "
                         "FIFO or socket); give the name of a file\n");
    }
}

// zvk unpacks and packs a chunk of 65536 blocks at a time: counts, byte
// counts and everything across the chunks' edges give what the whole does.
TEST(ZvkFiles, OutputMadeInChunksIsTheWholeOutput) {
    scratch_dir dir;
    const bytes data = make_data(data_kind::tile_like, (std::size_t{65536} * 2 + 5) * 32 + 7, 21);
    const bytes packed = reference::pack(data);
    dir.write("data.bin", data);
    dir.write("packed.bin", packed);
    run_result r = zvk(dir, {"pack", "data.bin", "-o", "p.bin"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(dir.read("p.bin") == packed);
    const bytes all = reference::unpack(packed);
    struct row {
        std::vector<std::string> amount;
        std::size_t nbytes;
    };
    const row rows[] = {
        {{}, all.size()},
        {{"--blocks", "65536"}, std::size_t{65536} * 32},
        {{"--blocks", "65537"}, std::size_t{65537} * 32},
        {{"--blocks", "131077"}, std::size_t{131077} * 32},
        {{"--bytes", "2097153"}, 2097153},
        {{"--bytes", std::to_string(data.size())}, data.size()},
    };
    for (const row& rw : rows) {
        SCOPED_TRACE(rw.amount.empty() ? "everything" : rw.amount[1]);
        std::vector<std::string> args = {"unpack", "packed.bin", "0", "-o", "u.bin"};
        args.insert(args.end(), rw.amount.begin(), rw.amount.end());
        r = zvk(dir, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(dir.read("u.bin") ==
                    bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(rw.nbytes)));
    }
}

// Another program changes an input while zvk works on it: cuts it short
// within the last page of its mapping (which then reads as zeros, with no
// SIGBUS) or makes it grow while the output is written. Nothing is made of
// it: no output, GAME as it was, and the message names the file.
TEST(ZvkFiles, InputThatChangesWhileItIsRead) {
#if !defined(ZVKPACK_CHANGE_WHILE_READ)
    GTEST_SKIP() << "needs a dynamically linked, unsanitized tool on Linux";
#else
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "the preload would reach the runner";
    struct row {
        std::vector<std::string> args;
        const char* file;
        const char* change;
        const char* when;
    };
    const row rows[] = {
        {{"unpack", "game.bin", "100", "-o", "out.bin"}, "game.bin", "cut", "map"},
        {{"unpack", "game.bin", "100", "--blocks", "64", "-o", "out.bin"},
         "game.bin",
         "grow",
         "write"},
        {{"pack", "tiles.bin", "-o", "out.bin"}, "tiles.bin", "cut", "map"},
        {{"pack", "tiles.bin", "-o", "out.bin"}, "tiles.bin", "grow", "write"},
        {{"insert", "game.bin", "100", "near.bin"}, "near.bin", "cut", "map"},
        {{"find", "game.bin", "tiles.bin"}, "tiles.bin", "cut", "map"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.change + " " + r.file + " at " + r.when);
        two_places g;
        const std::size_t nbytes = g.dir.read(r.file).size();
        run_options changing;
        changing.environment = {{"LD_PRELOAD", ZVKPACK_CHANGE_WHILE_READ},
                                {"ZVKPACK_CHANGE_NAME", r.file},
                                {"ZVKPACK_CHANGE", r.change},
                                {"ZVKPACK_CHANGE_WHEN", r.when}};
        const run_result result = zvk(g.dir, r.args, changing);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string("zvk: '") + r.file +
                                  "' was changed by another program while it was read; nothing "
                                  "was written: run it again\n");
        EXPECT_NE(g.dir.read(r.file).size(), nbytes) << "the preload did not act";
        EXPECT_FALSE(fs::exists(g.dir.file("out.bin")));
        if (std::string(r.file) != "game.bin") {
            EXPECT_EQ(g.dir.read("game.bin"), g.game);
        }
        EXPECT_FALSE(has_temporary_file(g.dir.path()));
    }
#endif
}

// The causes of a failed insert that are no full disk, each named: GAME cut
// short by another program while it is copied, a disk that reports an error
// when the copy is synced, no descriptor left for a file (ulimit -n).
TEST(ZvkFiles, FailuresNameTheirCause) {
#if !defined(ZVKPACK_CHANGE_WHILE_READ) || !defined(ZVKPACK_FAILING_SYNC)
    GTEST_SKIP() << "needs a dynamically linked, unsanitized tool on Linux";
#else
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "the preload would reach the runner";
    struct row {
        const char* cause;
        std::vector<std::string> args;
        run_options options;
        std::string message;
    };
    run_options cut, eio, few_files;
    cut.environment = {{"LD_PRELOAD", ZVKPACK_CHANGE_WHILE_READ},
                       {"ZVKPACK_CHANGE_NAME", "game.bin"},
                       {"ZVKPACK_CHANGE", "cut"},
                       {"ZVKPACK_CHANGE_WHEN", "copy"}};
    eio.environment = {{"LD_PRELOAD", ZVKPACK_FAILING_SYNC}, {"ZVKPACK_SYNC_FAULT", "eio"}};
    few_files.open_files_limit = 4; // the standard streams and one file
    const std::vector<std::string> insert = {"insert", "game.bin", "100", "near.bin"};
    const row rows[] = {
        {"cut", insert, cut,
         "zvk: 'game.bin' was changed by another program while the insert worked on it; the "
         "insert left it as that program did: run the insert again\n"},
        {"eio", insert, eio,
         "zvk: cannot write the new 'game.bin': the disk reported an error (EIO); it was not "
         "changed\n"},
        {"ulimit -n", insert, few_files,
         "zvk: cannot open 'game.bin': too many files are open (raise the limit, ulimit -n); "
         "nothing was changed\n"},
        {"ulimit -n",
         {"unpack", "game.bin", "100", "--blocks", "64", "-o", "out.bin"},
         few_files,
         "zvk: cannot open 'out.bin': too many files are open (raise the limit, ulimit -n); "
         "nothing was changed\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.cause) + ": " + r.args[0]);
        two_places g;
        const run_result result = zvk(g.dir, r.args, r.options);
        if (std::string(r.cause) == "cut" && result.exit_code == 0) {
            std::cout << "the file system cloned GAME: no copy to cut short\n";
            continue;
        }
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, r.message);
        const std::size_t left =
            std::string(r.cause) == "cut" ? g.game.size() - 100 : g.game.size();
        EXPECT_TRUE(g.dir.read("game.bin") == bytes(g.game.begin(), g.game.begin() + left));
        EXPECT_FALSE(fs::exists(g.dir.file("out.bin")));
        EXPECT_FALSE(has_temporary_file(g.dir.path()));
    }
#endif
}

// A signal that comes after GAME was renamed into place, while its directory
// is flushed, waits until the report is written: GAME is the new one and the
// report says so; then the signal ends zvk as usual.
TEST(ZvkFiles, SignalAfterTheRenameWaitsForTheReport) {
#if !defined(ZVKPACK_FAILING_SYNC)
    GTEST_SKIP() << "needs a dynamically linked, unsanitized tool on Linux";
#else
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "the preload would reach the runner";
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        two_places g;
        const std::string mark = g.dir.file("syncing-directory");
        run_options slow;
        slow.environment = {{"LD_PRELOAD", ZVKPACK_FAILING_SYNC},
                            {"ZVKPACK_SYNC_FAULT", "slow-directory"},
                            {"ZVKPACK_SYNC_MARK", mark}};
        running_tool tool = start_zvk(g.dir, {"insert", "game.bin", "100", "near.bin"}, slow);
        for (int waited_ms = 0; !fs::exists(mark) && waited_ms < 20000; waited_ms += 5)
            usleep(5000);
        ASSERT_TRUE(fs::exists(mark)) << "the directory was never flushed";
        kill(tool.pid, signal_number);
        const run_result r = wait_for_tool(tool);
        EXPECT_EQ(r.exit_code, -signal_number);
        EXPECT_EQ(r.out, "inserted at 0x100: new 1038 bytes, old 1038 bytes, 0 bytes left over\n");
        EXPECT_EQ(r.err, "zvk: 2 of 64 blocks change\n");
        EXPECT_EQ(g.dir.read("game.bin"), g.with({{0x100, &g.edit_near}}));
        EXPECT_FALSE(has_temporary_file(g.dir.path()));
    }
#endif
}

// GAME is a mount point (one file bind-mounted over another): it cannot be
// renamed over, and zvk says that instead of blaming permissions.
TEST(ZvkFiles, GameThatIsAMountPoint) {
    if (tool_is_a_windows_build()) GTEST_SKIP() << "tried on Linux";
    two_places g;
    g.dir.write("mounted.bin", g.game);
    if (mount(g.dir.file("mounted.bin").c_str(), g.dir.file("game.bin").c_str(), nullptr, MS_BIND,
              nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here (needs root and a mount namespace that lets it)";
    const run_result r = zvk(g.dir, {"insert", "game.bin", "100", "near.bin"});
    umount2(g.dir.file("game.bin").c_str(), MNT_DETACH);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zvk: cannot replace 'game.bin': it is a mount point (a file mounted over "
                     "it), which cannot be renamed over; insert into the file mounted there "
                     "instead; it was not changed\n");
    EXPECT_EQ(g.dir.read("mounted.bin"), g.game);
    EXPECT_EQ(g.dir.read("game.bin"), g.game);
    EXPECT_FALSE(has_temporary_file(g.dir.path()));
}

} // namespace
} // namespace zvkpack::testing
