// zvk insert must survive a power cut with GAME either old or new: the new
// content is flushed to disk before it is renamed over GAME, and the rename is
// flushed afterwards by syncing the directory that holds GAME's file (which is
// neither the working directory nor, through a symbolic link, the link's).
// The calls are recorded by a preloaded library.
#include "support/bytes.h"
#include "support/process.h"
#include "support/reference_codec.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zvkpack::testing {
namespace {

namespace fs = std::filesystem;

struct recorded_call {
    std::string name;   // "fsync" or "rename"
    fs::path path;      // the file or directory synced, or the name renamed
    fs::path rename_to; // for a rename
};

fs::path resolved(const std::string& absolute) {
    return fs::weakly_canonical(fs::path(absolute));
}

std::vector<recorded_call> read_log(const std::string& log) {
    std::vector<recorded_call> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        recorded_call c;
        std::string path, to;
        words >> c.name >> path >> to;
        c.path = resolved(path);
        if (!to.empty()) c.rename_to = resolved(to);
        calls.push_back(c);
    }
    return calls;
}

std::string listing(const std::vector<recorded_call>& calls) {
    std::string s;
    for (const recorded_call& c : calls)
        s += c.name + " " + c.path.string() + " " + c.rename_to.string() + "\n";
    return s;
}

run_result zvk(const std::string& dir, const std::vector<std::string>& args, run_options options) {
    options.executable = executable_named_by("ZVK_EXE", ZVK_TOOL_PATH);
    return run_tool(dir, args, options);
}

TEST(Durability, InsertSyncsTheNewFileThenTheDirectoryThatHoldsGame) {
    if (tool_runs_under_a_runner()) GTEST_SKIP() << "the preload would reach the runner";
    const bytes tiles = make_data(data_kind::tile_like, 32 * 40, 21);
    const bytes game = concat({make_data(data_kind::random, 0x100, 22), reference::pack(tiles),
                               make_data(data_kind::random, 0x40, 23)});
    bytes edited = tiles;
    std::swap_ranges(edited.begin(), edited.begin() + 32, edited.begin() + 32 * 5);

    struct row {
        const char* what;
        std::string game_name; // as given to insert, from the scratch directory
        std::string link_to;   // game_name is a symbolic link to this, unless empty
        std::string real_file; // the file that gets the new content
    };
    const row rows[] = {
        {"in a subdirectory", "sub/game.bin", "", "sub/game.bin"},
        {"through a link into another directory", "links/game.bin", "../real/game.bin",
         "real/game.bin"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        for (const char* d : {"sub", "links", "real"}) fs::create_directory(dir.file(d));
        dir.write(r.real_file, game);
        if (!r.link_to.empty()) fs::create_symlink(r.link_to, dir.file(r.game_name));
        dir.write("edited.bin", edited);
        run_options recorded;
        recorded.environment = {{"LD_PRELOAD", ZVKPACK_RECORDING_SYNC},
                                {"ZVKPACK_SYNC_LOG", dir.file("calls.log")}};

        const run_result run =
            zvk(dir.path(), {"insert", r.game_name, "100", "edited.bin"}, recorded);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        bytes expected = game;
        const bytes p = reference::pack(edited);
        std::copy(p.begin(), p.end() - 1, expected.begin() + 0x100);
        EXPECT_EQ(dir.read(r.real_file), expected);

        const std::vector<recorded_call> calls = read_log(dir.file("calls.log"));
        const fs::path target = fs::canonical(dir.file(r.real_file));
        std::size_t rename_at = calls.size();
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].name == "rename" && calls[i].rename_to == target) rename_at = i;
        ASSERT_LT(rename_at, calls.size()) << "no rename onto " << target << "\n" << listing(calls);
        const fs::path temporary = calls[rename_at].path;
        EXPECT_EQ(temporary.parent_path(), target.parent_path()) << "renamed from elsewhere";

        bool file_synced_before = false;
        for (std::size_t i = 0; i < rename_at; ++i)
            file_synced_before |= calls[i].name == "fsync" && calls[i].path == temporary;
        EXPECT_TRUE(file_synced_before) << "the new file was not synced before the rename\n"
                                        << listing(calls);
        bool directory_synced_after = false;
        for (std::size_t i = rename_at + 1; i < calls.size(); ++i)
            directory_synced_after |=
                calls[i].name == "fsync" && calls[i].path == target.parent_path();
        EXPECT_TRUE(directory_synced_after)
            << "the directory " << target.parent_path() << " was not synced after the rename\n"
            << listing(calls);
    }
}

} // namespace
} // namespace zvkpack::testing
