// The shared file access on its own: what the tools' tests do not reach
// through zvkpack (bounded reads, other directories, durable writes).
#include "file_io.h"
#include "support/bytes.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

namespace zvkpack::io {
namespace {

using testing::bytes;
using testing::scratch_dir;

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
        EXPECT_EQ(region.file_nbytes, 1000);
        const auto from = file.begin() + r.offset;
        EXPECT_EQ(bytes(region.bytes.get(), region.bytes.get() + region.nbytes),
                  bytes(from, from + r.expected_nbytes));
    }
}

TEST(ReadFileRegion, RefusesInTheOrderOfItsChecks) {
    scratch_dir dir;
    dir.write("f.bin", counting(100));
    struct row {
        std::string path;
        std::int64_t offset;
        std::int64_t max_file_nbytes;
        read_status expected;
    };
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
        dir.write("a/b/out.bin", bytes(10, 0xEE));
        write_options options;
        options.durable = durable;
        EXPECT_EQ(write_file_atomically(dir.file("a/b/out.bin").c_str(), content.data(),
                                        content.size(), options),
                  write_status::ok);
        EXPECT_EQ(dir.read("a/b/out.bin"), content);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("a/b")), {}), 1);
    }
    EXPECT_EQ(
        write_file_atomically(dir.file("no/such/dir.bin").c_str(), content.data(), content.size()),
        write_status::cannot_open);
    EXPECT_EQ(write_file_atomically(dir.file("a").c_str(), content.data(), content.size()),
              write_status::cannot_open);
}

} // namespace
} // namespace zvkpack::io
