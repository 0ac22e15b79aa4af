// The shared file access on its own: what the tools' tests do not reach
// through zvkpack (bounded reads, other directories, durable writes).
#include "file_io.h"
#include "support/bytes.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <sys/stat.h>
#include <thread>

namespace zvkpack::io {
namespace {

using testing::bytes;
using testing::scratch_dir;

// The values step by 7 modulo 256, and 7 shares no factor with 256, so they repeat only after 256
// bytes: a non-empty read that is off by a few bytes cannot compare equal. counting(3) is 1, 8,
// 15.
bytes counting(std::size_t n) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

TEST(ReadFileRegion, AtMostReadsOnlyWhatIsAsked) {
    scratch_dir dir;
    const bytes file = counting(1000);
    dir.write("f.bin", file);
    struct row {
        std::int64_t offset;
        std::optional<std::int64_t> at_most;
        std::int64_t expected_nbytes;
    };
    // The file has 1000 bytes, and a request that runs past the end is cut short, not refused:
    // from 995 only 5 of the 10 bytes asked for are left. An offset of exactly 1000 is still
    // accepted and gives an empty region.
    const row rows[] = {
        {0, 10, 10},
        {990, 10, 10},
        {995, 10, 5},
        {1000, 10, 0},
        {0, 0, 0},
        {5, 2000, 995},
        {0, std::nullopt, 1000},
        {400, std::nullopt, 600},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.offset) + " " + std::to_string(r.at_most.value_or(-1)));
        read_request request;
        request.start_offset = r.offset;
        request.at_most_nbytes = r.at_most;
        file_region region;
        ASSERT_EQ(read_file_region(dir.file("f.bin").c_str(), request, region), read_status::ok);
        EXPECT_EQ(region.nbytes, r.expected_nbytes);
        EXPECT_EQ(region.start_offset, r.offset);
        // The size reported is that of the whole file, however little of it was read.
        EXPECT_EQ(region.file_nbytes, 1000);
        const auto from = file.begin() + r.offset;
        EXPECT_EQ(bytes(region.bytes.get(), region.bytes.get() + region.nbytes),
                  bytes(from, from + r.expected_nbytes));
    }
}

// Where a row breaks two rules at once, the expected status tells which check comes first: offset
// 500 with a limit of 99 on a file of 100 bytes is too_large, so the size is judged before the
// offset.
TEST(ReadFileRegion, RefusesInTheOrderOfItsChecks) {
    scratch_dir dir;
    dir.write("f.bin", counting(100));
    struct row {
        std::string path;
        std::int64_t offset;
        std::int64_t max_file_nbytes;
        read_status expected;
    };
    // A directory counts as cannot_open, like a missing file. The limit is inclusive: with
    // max_file_nbytes 100 the 100 bytes pass the size check, and offset 101 or -1 then fails.
    const row rows[] = {
        {dir.file("missing"), 0, 1000, read_status::cannot_open},
        {dir.path(), 0, 1000, read_status::cannot_open},
        {dir.file("f.bin"), 500, 99, read_status::too_large},
        {dir.file("f.bin"), 101, 100, read_status::offset_beyond_end},
        {dir.file("f.bin"), -1, 100, read_status::offset_beyond_end},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path + " " + std::to_string(r.offset));
        read_request request;
        request.start_offset = r.offset;
        request.max_file_nbytes = r.max_file_nbytes;
        file_region region;
        EXPECT_EQ(read_file_region(r.path.c_str(), request, region), r.expected);
        EXPECT_EQ(region.bytes, nullptr);
    }
}

TEST(WriteFileAtomically, WritesInAnyDirectoryDurablyOrNot) {
    scratch_dir dir;
    std::filesystem::create_directories(dir.file("a/b"));
    const bytes content = counting(5000);
    for (const bool durable : {false, true}) {
        SCOPED_TRACE(durable);
        // Old content goes in first on each pass, so the write has to replace an existing file and
        // the second pass cannot succeed on what the first one left.
        dir.write("a/b/out.bin", bytes(10, 0xEE));
        write_options options;
        options.durable = durable;
        EXPECT_EQ(write_file_atomically(dir.file("a/b/out.bin").c_str(), content.data(),
                                        content.size(), options),
                  write_status::ok);
        EXPECT_EQ(dir.read("a/b/out.bin"), content);
        // A single entry means that out.bin is there alone, with no temporary file left beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("a/b")), {}), 1);
    }
    // A missing parent directory and a target that is itself a directory (a, below) both give
    // cannot_open.
    EXPECT_EQ(
        write_file_atomically(dir.file("no/such/dir.bin").c_str(), content.data(), content.size()),
        write_status::cannot_open);
    EXPECT_EQ(write_file_atomically(dir.file("a").c_str(), content.data(), content.size()),
              write_status::cannot_open);
}

// What the file at path holds from offset on, nbytes of it.
bytes read_part(const std::string& path, std::size_t offset, std::size_t nbytes) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    bytes b(nbytes);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(nbytes));
    // gcount is what was really read, so a file that ends early gives a shorter result and fails
    // the comparison instead of being padded with zeros.
    b.resize(static_cast<std::size_t>(f.gcount()));
    return b;
}

void write_part(const std::string& path, std::size_t offset, const bytes& b) {
    // Opening for input as well as output keeps the existing content; output alone would truncate
    // the file and lose its size.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool has_temporary_file(const std::string& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
}

// A job that fails with an exception half-way through its output (memory
// running out, which the tools catch at their top) leaves no temporary file
// and the old file as it was: the writer removes its file on the way out.
TEST(AtomicWriter, AnExceptionThroughAnOutputUnderWayLeavesTheOldFile) {
    scratch_dir dir;
    dir.write("out.bin", bytes(10, 0xEE));
    const bytes content = counting(100000);
    try {
        atomic_writer out;
        ASSERT_EQ(out.open(dir.file("out.bin").c_str()), write_status::ok);
        ASSERT_TRUE(out.write(content.data(), content.size() / 2));
        ASSERT_TRUE(has_temporary_file(dir.path()));
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    EXPECT_FALSE(has_temporary_file(dir.path()));
    EXPECT_EQ(dir.read("out.bin"), bytes(10, 0xEE));
}

// A patched copy of a large sparse file: the patch and the data are where
// they were, and the holes stay holes.
TEST(LockedFile, PatchedCopyKeepsTheHoles) {
    scratch_dir dir;
    constexpr std::size_t nbytes = std::size_t{256} << 20;
    ASSERT_TRUE(dir.write_sparse("game.bin", nbytes));
    const bytes head = counting(5000), tail = counting(3000);
    write_part(dir.file("game.bin"), 0, head);
    write_part(dir.file("game.bin"), nbytes - tail.size(), tail);
    locked_file game;
    ASSERT_EQ(game.open(dir.file("game.bin").c_str()), read_status::ok);
    EXPECT_EQ(game.input().nbytes(), static_cast<std::int64_t>(nbytes));
    const bytes patch = {0xAA, 0xBB, 0xCC};
    EXPECT_EQ(game.replace_patched(100, patch.data(), patch.size(), {}), write_status::ok);
    bytes expected_head = head;
    std::copy(patch.begin(), patch.end(), expected_head.begin() + 100);
    EXPECT_EQ(read_part(dir.file("game.bin"), 0, head.size()), expected_head);
    EXPECT_EQ(read_part(dir.file("game.bin"), nbytes - tail.size(), tail.size()), tail);
    EXPECT_EQ(std::filesystem::file_size(dir.file("game.bin")), nbytes);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("game.bin").c_str(), &st), 0);
    // st_blocks counts units of 512 bytes. About 8000 bytes of data need far less than the 4 MiB
    // allowed here, while a copy with the holes written out would take 256 MiB.
    EXPECT_LT(st.st_blocks * 512, 4 << 20) << "the holes were filled in";
    EXPECT_FALSE(has_temporary_file(dir.path()));
}

// A patch made while it is written, piece by piece: written where it belongs
// with the rest copied around it; a source that stops, or hands too few or
// too many bytes, leaves the file as it was and no temporary file.
TEST(LockedFile, PatchWrittenPieceByPieceOrNotAtAll) {
    scratch_dir dir;
    const bytes original = counting(300000);
    const bytes patch = testing::repeat(100000, 0xEE);
    const std::int64_t patch_offset = 12345;
    const struct {
        const char* name;
        std::size_t piece_nbytes;
        std::size_t handed_nbytes; // of the patch, before the source returns
        bool source_says;
        bool replaced;
    } cases[] = {
        {"in pieces of 7 bytes", 7, patch.size(), true, true},
        {"in pieces of 64 KiB", 65536, patch.size(), true, true},
        {"stopped half-way", 4096, patch.size() / 2, false, false},
        {"stopped at once", 4096, 0, false, false},
        {"too few bytes", 4096, patch.size() - 1, true, false},
        {"too many bytes", 4096, patch.size() + 1, true, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        dir.write("game.bin", original);
        bytes longer = patch;
        longer.push_back(0xEE);
        locked_file game;
        ASSERT_EQ(game.open(dir.file("game.bin").c_str()), read_status::ok);
        const locked_file::patch_source source = [&](const locked_file::byte_sink& write) {
            for (std::size_t at = 0; at < t.handed_nbytes; at += t.piece_nbytes)
                if (!write(longer.data() + at, std::min(t.piece_nbytes, t.handed_nbytes - at)))
                    return false;
            return t.source_says;
        };
        const write_status s = game.replace_patched(patch_offset, patch.size(), source, {});
        bytes expected = original;
        if (t.replaced) std::copy(patch.begin(), patch.end(), expected.begin() + patch_offset);
        EXPECT_EQ(s, t.replaced ? write_status::ok : write_status::cannot_write);
        EXPECT_EQ(dir.read("game.bin"), expected);
        EXPECT_FALSE(has_temporary_file(dir.path()));
    }
}

// Another program that takes no lock changes the file, or puts another file
// under its name, after it was opened: the replacement is refused and the
// other program's change stays.
TEST(LockedFile, ChangedByAnotherProgramIsNotReplaced) {
    scratch_dir dir;
    const bytes original = counting(4096);
    const bytes patch = {1, 2, 3};
    struct row {
        const char* what;
        void (*change)(const scratch_dir&);
        bytes (*afterwards)(const bytes&);
    };
    const row rows[] = {
        {"appended",
         [](const scratch_dir& d) {
             // The stream is a temporary, closed at the end of the statement, so the extra byte is
             // in the file before the replacement is tried.
             std::ofstream(d.file("game.bin"), std::ios::binary | std::ios::app) << 'x';
         },
         [](const bytes& b) {
             bytes r = b;
             r.push_back('x');
             return r;
         }},
        {"renamed over",
         [](const scratch_dir& d) {
             // The rename gives the name to a different file, while the locked_file was opened on
             // the earlier one.
             d.write("other.bin", bytes(10, 7));
             std::rename(d.file("other.bin").c_str(), d.file("game.bin").c_str());
         },
         [](const bytes&) { return bytes(10, 7); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row starts from the original content again, since the row before changed it.
        dir.write("game.bin", original);
        locked_file game;
        ASSERT_EQ(game.open(dir.file("game.bin").c_str()), read_status::ok);
        r.change(dir);
        EXPECT_EQ(game.replace_patched(0, patch.data(), patch.size(), {}),
                  write_status::changed_meanwhile);
        EXPECT_EQ(dir.read("game.bin"), r.afterwards(original));
        EXPECT_FALSE(has_temporary_file(dir.path()));
    }
}

// A second locked_file of the same file waits until the first has replaced
// the file and gone, then holds the new file, not the old one it waited on.
TEST(LockedFile, SecondOpenWaitsAndTakesTheReplacedFile) {
    scratch_dir dir;
    dir.write("game.bin", counting(1000));
    // On the heap so that it can be destroyed in the middle of the test, while the second thread
    // still waits.
    auto first = std::make_unique<locked_file>();
    ASSERT_EQ(first->open(dir.file("game.bin").c_str()), read_status::ok);
    std::atomic<bool> second_opened{false};
    bytes second_saw;
    std::thread second([&] {
        locked_file game;
        if (game.open(dir.file("game.bin").c_str()) != read_status::ok) return;
        second_opened = true;
        second_saw.resize(static_cast<std::size_t>(game.input().nbytes()));
        if (game.input().read_at(0, second_saw.data(), second_saw.size()) != read_status::ok)
            second_saw.clear();
    });
    // This gives the second thread time to reach open. If it is slower than that, the flag is
    // still false, so a slow machine cannot make the check below fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(second_opened) << "the lock did not hold";
    const bytes patch = {9, 9, 9};
    EXPECT_EQ(first->replace_patched(10, patch.data(), patch.size(), {}), write_status::ok);
    // This must come before the join: the second thread waits for this lock to go, so joining
    // first would never return.
    first.reset();
    second.join();
    EXPECT_TRUE(second_opened);
    EXPECT_EQ(second_saw, dir.read("game.bin"));
    // In the old file bytes 10 to 12 were 71, 78 and 85, so finding the patch there shows that the
    // new file was read.
    EXPECT_EQ(bytes(second_saw.begin() + 10, second_saw.begin() + 13), patch);
}

} // namespace
} // namespace zvkpack::io
