// The tools' chunked unpacking: window by window into one buffer of
// chunk_buffer_nbytes(), the same bytes as unpacking the whole at once, for
// streams cut anywhere around the windows' edges.
#include "chunked_coding.h"
#include "support/bytes.h"
#include "support/reference_codec.h"
#include "zvkpack/unpack.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zvkpack::testing {
namespace {

// Packed bytes a window of the chunked unpacker takes: a chunk's blocks at
// 4 bytes each.
constexpr std::size_t window = std::size_t{cli::chunk_blocks} * 4;

// Streams of each density: blocks of 4 bytes (zeros), of 36 (random data),
// tiles in between, a game's mix of runs of zeros, of FF and of tiles, and
// bytes that were never packed (any bytes are a stream).
std::vector<std::pair<const char*, bytes>> streams(std::size_t nbytes) {
    const std::size_t blocks = nbytes / 4 + 1;
    const bytes game =
        concat({make_data(data_kind::tile_like, blocks * 8, 3), repeat(blocks * 6, 0),
                repeat(blocks * 4, 0xFF), make_data(data_kind::sparse, blocks * 8, 4)});
    // Blocks of 36 bytes after seven of 5 bytes: the block around a window's
    // end starts 65 bytes before it, so what follows that window may start
    // inside a block.
    bytes shifted;
    for (int k = 0; k < 7; ++k) shifted.insert(shifted.end(), {0x80, 0x11, 0, 0, 0});
    const bytes data = make_data(data_kind::random, nbytes, 7);
    for (std::size_t at = 0; shifted.size() < nbytes; at += 8) {
        shifted.push_back(0xFF);
        shifted.insert(shifted.end(), data.begin() + static_cast<std::ptrdiff_t>(at % (nbytes - 8)),
                       data.begin() + static_cast<std::ptrdiff_t>(at % (nbytes - 8) + 8));
    }
    return {
        {"blocks of 36 bytes, shifted", shifted},
        {"zeros", reference::pack(make_data(data_kind::zeros, blocks * 32, 1))},
        {"random", reference::pack(make_data(data_kind::random, nbytes, 2))},
        {"tiles", reference::pack(make_data(data_kind::tile_like, nbytes * 2, 5))},
        {"game", reference::pack(game)},
        {"unpacked bytes", make_data(data_kind::random, nbytes, 6)},
    };
}

// Runs the unpacker into a buffer of exactly the size it asks for, followed
// by guard bytes that must stay as they were.
struct collected {
    bytes out;
    std::int64_t made;
    bool guard_kept;
    std::size_t largest_piece = 0;
};

template <class Unpack> collected run_chunked(Unpack unpack) {
    const std::size_t nbytes = cli::chunk_buffer_nbytes(false);
    bytes buffer(nbytes + 4096, 0xA5);
    collected c;
    c.made = unpack(buffer.data(), [&c](const std::uint8_t* b, std::size_t n) {
        c.out.insert(c.out.end(), b, b + n);
        c.largest_piece = std::max(c.largest_piece, n);
        return true;
    });
    c.guard_kept = std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(nbytes), buffer.end(),
                               [](std::uint8_t b) { return b == 0xA5; });
    return c;
}

const std::size_t cut_sizes[] = {1,
                                 36,
                                 64,
                                 65,
                                 4096,
                                 window - 1,
                                 window,
                                 window + 1,
                                 window + 8,
                                 window + 64,
                                 window + 65,
                                 window + 101,
                                 2 * window + 64,
                                 2 * window + 129,
                                 5 * window + 3};

TEST(ChunkedUnpack, EverythingIsTheWholeStreamsOutput) {
    for (const auto& [name, stream] : streams(5 * window + 200)) {
        for (const std::size_t n : cut_sizes) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(n) + " bytes");
            ASSERT_LE(n, stream.size());
            const bytes input(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
            const collected c = run_chunked([&](std::uint8_t* buffer, const cli::chunk_sink& sink) {
                return cli::unpack_in_chunks(input.data(), static_cast<std::int32_t>(n), buffer,
                                             sink);
            });
            const bytes expected = reference::unpack(input);
            EXPECT_EQ(c.made, static_cast<std::int64_t>(expected.size()));
            EXPECT_TRUE(c.out == expected);
            EXPECT_TRUE(c.guard_kept);
        }
    }
}

TEST(ChunkedUnpack, CountsAreTheirBlocksOfTheStream) {
    for (const auto& [name, stream] : streams(3 * window)) {
        const auto n = static_cast<std::int32_t>(stream.size());
        // Clang 14 cannot capture a structured binding in a lambda.
        const std::uint8_t* const packed = stream.data();
        const std::int32_t whole = unpack_whole_blocks(stream.data(), n, unpack_max_blocks);
        for (const std::int32_t blocks : {1, 2, cli::chunk_blocks / 9, cli::chunk_blocks,
                                          cli::chunk_blocks + 1, whole - 1, whole}) {
            for (const std::int64_t cut : {0, 1, 31}) {
                SCOPED_TRACE(std::string(name) + ", " + std::to_string(blocks) + " blocks less " +
                             std::to_string(cut) + " bytes");
                if (blocks < 1 || blocks > whole) continue;
                const std::int64_t out_nbytes = std::int64_t{blocks} * 32 - cut;
                bytes expected(static_cast<std::size_t>(blocks) * 32);
                ASSERT_EQ(unpack_decode_blocks(stream.data(), n, blocks, expected.data()), blocks);
                expected.resize(static_cast<std::size_t>(out_nbytes));
                const collected c =
                    run_chunked([&](std::uint8_t* buffer, const cli::chunk_sink& sink) {
                        return cli::unpack_blocks_in_chunks(packed, n, blocks, out_nbytes, buffer,
                                                            sink);
                    });
                EXPECT_EQ(c.made, out_nbytes);
                EXPECT_TRUE(c.out == expected);
                EXPECT_TRUE(c.guard_kept);
            }
        }
    }
}

// Memory stays at one chunk whatever the size: no piece is larger than the
// buffer, and a sink that stops stops the work.
TEST(ChunkedUnpack, PiecesFitTheBufferAndAStoppedSinkStops) {
    const bytes zeros = reference::pack(make_data(data_kind::zeros, 8 * window * 3, 1));
    const auto n = static_cast<std::int32_t>(zeros.size());
    const collected c = run_chunked([&](std::uint8_t* buffer, const cli::chunk_sink& sink) {
        return cli::unpack_in_chunks(zeros.data(), n, buffer, sink);
    });
    EXPECT_EQ(c.made, static_cast<std::int64_t>(reference::unpack(zeros).size()));
    EXPECT_LE(c.largest_piece, cli::chunk_buffer_nbytes(false));
    int calls = 0;
    bytes buffer(cli::chunk_buffer_nbytes(false));
    EXPECT_EQ(cli::unpack_in_chunks(zeros.data(), n, buffer.data(),
                                    [&calls](const std::uint8_t*, std::size_t) {
                                        ++calls;
                                        return false;
                                    }),
              -1);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace zvkpack::testing
