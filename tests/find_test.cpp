// Finding a dump's packed blocks in a game buffer, against tables of cases
// and the plain model.
#include "support/bytes.h"
#include "support/guarded_buffer.h"
#include "support/reference_codec.h"
#include "support/reference_find.h"
#include "zvkpack/find.h"
#include "zvkpack/format.h"
#include "zvkpack/pack.h"
#include "zvkpack/unpack.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace zvkpack::testing {
namespace {

// The packed blocks of whole blocks, without the trailing byte.
// ---- finding -------------------------------------------------------------

std::vector<find_match> find_all(const bytes& game, const bytes& dump, std::int32_t min_blocks,
                                 std::uint32_t flags = 0) {
    const auto dn = static_cast<std::int32_t>(dump.size());
    const std::int32_t ws = find_workspace_nbytes(dn, flags);
    EXPECT_GT(ws, 0);
    // Filled with 0xCC rather than zeros, so that a search relying on a cleared workspace would
    // show up.
    bytes workspace(static_cast<std::size_t>(ws), 0xCC);
    // Game and dump are searched from guarded copies, so that a read past the end faults instead
    // of going unnoticed.
    guarded_buffer g(game.data(), game.size());
    guarded_buffer d(dump.data(), dump.size());
    std::vector<find_match> found;
    const std::int32_t n = find_packed_blocks(
        g.data(), static_cast<std::int32_t>(game.size()), d.data(), dn, min_blocks, flags,
        workspace.data(), ws,
        [](void* ctx, const find_match& m) {
            static_cast<std::vector<find_match>*>(ctx)->push_back(m);
            return true;
        },
        &found);
    EXPECT_EQ(n, static_cast<std::int32_t>(found.size()));
    return found;
}

std::vector<find_match> reference_find_all(const bytes& game, const bytes& dump,
                                           std::int32_t min_blocks, std::uint32_t flags = 0) {
    return reference::find(game.data(), static_cast<std::int32_t>(game.size()), dump.data(),
                           static_cast<std::int32_t>(dump.size()), min_blocks, flags);
}

// Each match becomes game offset, dump offset and number of blocks, with a space after it: 3
// blocks at game offset 300 from dump offset 0 give "300/0/3 ". No match gives an empty string.
std::string describe(const std::vector<find_match>& ms) {
    std::string s;
    for (const find_match& m : ms)
        s += std::to_string(m.game_offset) + "/" + std::to_string(m.dump_offset) + "/" +
             std::to_string(m.blocks) + " ";
    return s;
}

// Blocks that all pack to at least 8 bytes, each different.
bytes distinct_tiles(std::size_t count, std::uint32_t seed) {
    bytes out = make_data(data_kind::random, 32 * count, seed);
    return out;
}

TEST(FindPackedBlocks, Table) {
    const bytes tiles = distinct_tiles(10, 1);
    const bytes junk1 = make_data(data_kind::random, 300, 2);
    const bytes junk2 = make_data(data_kind::random, 77, 3);
    const auto at = [](const bytes& b) { return static_cast<std::int32_t>(b.size()); };
    const bytes zeros4 = repeat(4 * 32, 0);
    const bytes tiles5 = distinct_tiles(5, 4);
    const bytes zero_led = concat({zeros4, tiles5});
    const bytes zeros1 = repeat(32, 0);
    const bytes tiles1 = distinct_tiles(1, 13);
    const bytes tiles5b = distinct_tiles(5, 14);
    const bytes zero_led_b = concat({repeat(3 * 32, 0), tiles5b});
    const bytes zeros_then_2 = concat({repeat(2 * 32, 0), distinct_tiles(2, 15)});
    const bytes zeros_then_1 = concat({repeat(3 * 32, 0), distinct_tiles(1, 16)});
    // Tiles of one colour pack to 8 bytes, the least that may start a match.
    const bytes solid =
        concat({repeat(32, 0x11), repeat(32, 0x22), repeat(32, 0x33), repeat(32, 0x44)});
    const bytes a = distinct_tiles(1, 17), b = distinct_tiles(1, 18), c = distinct_tiles(1, 19),
                d = distinct_tiles(1, 20);
    const bytes a_b_z_z_a_b = concat({a, b, zeros1, zeros1, a, b});
    const bytes solid1 = repeat(32, 0x11);
    // 8 packed bytes that end in the block's last position: whole at the end.
    const bytes last_row_only = concat({repeat(28, 0), hex("01 02 03 04")});
    const bytes shifted = concat({hex("01 02 03 04 05"), tiles});
    const struct {
        const char* name;
        bytes game;
        bytes dump;
        std::int32_t min_blocks;
        std::uint32_t flags;
        std::string expected; // game offset / dump offset / blocks ...
    } cases[] = {
        {"inside_unrelated_bytes", concat({junk1, reference::pack_blocks(tiles), junk2}), tiles, 4,
         0, std::to_string(at(junk1)) + "/0/10 "},
        {"two_copies_twice", concat({junk1, reference::pack(tiles), junk2, reference::pack(tiles)}),
         tiles, 4, 0,
         std::to_string(at(junk1)) + "/0/10 " +
             std::to_string(at(junk1) + at(reference::pack(tiles)) + at(junk2)) + "/0/10 "},
        {"all_zero_blocks_extend_back", concat({junk1, reference::pack(zero_led)}), zero_led, 4, 0,
         std::to_string(at(junk1)) + "/0/9 "},
        {"extend_back_not_before_the_game", concat({repeat(8, 0), reference::pack_blocks(tiles5)}),
         zero_led, 4, 0, "0/64/7 "},
        {"extend_back_only_as_far_as_they_line_up",
         concat({junk1, hex("01"), repeat(8, 0), reference::pack_blocks(tiles5)}), zero_led, 4, 0,
         std::to_string(at(junk1) + 1) + "/64/7 "},
        {"extend_back_into_the_match_before",
         concat({junk1, reference::pack_blocks(concat({tiles5, zeros1})),
                 reference::pack_blocks(zero_led_b)}),
         concat({tiles5, zeros1, tiles1, zeros4, tiles5b}), 4, 0,
         std::to_string(at(junk1)) + "/0/6 " +
             std::to_string(at(junk1) + at(reference::pack_blocks(tiles5))) + "/224/9 "},
        {"blocks_reached_back_count_towards_min_blocks",
         concat({junk1, reference::pack_blocks(zeros_then_2)}), zeros_then_2, 4, 0,
         std::to_string(at(junk1)) + "/0/4 "},
        {"zero_padding_before_a_lone_block_makes_no_match",
         concat({junk1, reference::pack_blocks(zeros_then_1)}), zeros_then_1, 2, 0, ""},
        {"a_lone_block_of_min_blocks_reaches_back",
         concat({junk1, reference::pack_blocks(zeros_then_1)}), zeros_then_1, 1, 0,
         std::to_string(at(junk1)) + "/0/4 "},
        {"a_lone_block_with_min_blocks_ahead_reaches_back",
         concat({junk1, reference::pack_blocks(concat({zeros_then_1, zeros1})), junk2}),
         concat({zeros_then_1, zeros1}), 2, 0, std::to_string(at(junk1)) + "/0/5 "},
        {"blocks_reached_back_widen_a_match_of_min_blocks",
         concat({junk1, reference::pack_blocks(zeros_then_2)}), zeros_then_2, 2, 0,
         std::to_string(at(junk1)) + "/0/4 "},
        {"only_zero_blocks_never_match", concat({junk1, repeat(400, 0)}), zeros4, 1, 0, ""},
        {"dump_not_there", concat({junk1, junk2}), tiles, 4, 0, ""},
        {"part_of_the_dump",
         concat({junk1, reference::pack_blocks(bytes(tiles.begin() + 96, tiles.begin() + 224)),
                 junk2}),
         tiles, 4, 0, std::to_string(at(junk1)) + "/96/4 "},
        {"run_shorter_than_min_blocks",
         concat({junk1, reference::pack_blocks(bytes(tiles.begin(), tiles.begin() + 96)), junk2}),
         tiles, 4, 0, ""},
        {"run_of_min_blocks",
         concat({junk1, reference::pack_blocks(bytes(tiles.begin(), tiles.begin() + 96)), junk2}),
         tiles, 3, 0, std::to_string(at(junk1)) + "/0/3 "},
        {"misaligned_dump_default", concat({junk1, reference::pack(tiles)}), shifted, 4, 0, ""},
        {"misaligned_dump_any_alignment", concat({junk1, reference::pack(tiles)}), shifted, 4,
         find_any_alignment, std::to_string(at(junk1)) + "/5/10 "},
        {"blocks_of_the_shortest_form_that_may_start",
         concat({hex("01 02 03"), reference::pack(solid)}), solid, 4, 0, "3/0/4 "},
        {"reach_back_over_the_shortest_blocks",
         concat({reference::pack_blocks(concat({zeros1, zeros1, a, b})), hex("7D")}), a_b_z_z_a_b,
         2, 0, "0/64/4 "},
        {"equal_runs_the_earliest_in_the_dump_wins",
         concat({hex("01 02 03"), reference::pack_blocks(concat({a, b})), hex("EE EE EE EE")}),
         concat({a, b, c, a, b, d}), 2, 0, "3/0/2 "},
        {"equal_runs_across_cuts_the_earliest_wins", hex("09 09 09 F0 2B 2B 2B 2B 00 00 00 7D"),
         concat({make_data(data_kind::random, 31, 21), repeat(33, 0x2B)}), 1, find_any_alignment,
         "3/31/1 "},
        {"a_match_that_ends_the_game", concat({junk1, reference::pack_blocks(last_row_only)}),
         last_row_only, 1, 0, std::to_string(at(junk1)) + "/0/1 "},
        {"each_of_equal_blocks_after_equal_blocks_is_followed",
         concat({junk1, reference::pack_blocks(concat({solid1, b})), junk2}),
         concat({solid1, solid1, solid1, a, solid1, solid1, solid1, b}), 2, 0,
         std::to_string(at(junk1)) + "/192/2 "},
        {"dump_shorter_than_a_block", concat({junk1, reference::pack(tiles)}), hex("01 02"), 1, 0,
         ""},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(describe(find_all(t.game, t.dump, t.min_blocks, t.flags)), t.expected) << t.name;
        EXPECT_EQ(describe(reference_find_all(t.game, t.dump, t.min_blocks, t.flags)), t.expected)
            << t.name << " (reference)";
    }
}

// Adds found_offset to what describe shows. The table leaves that field out; the comparisons with
// the plain search include it.
std::string describe_fully(const std::vector<find_match>& ms) {
    std::string s;
    for (const find_match& m : ms)
        s += std::to_string(m.game_offset) + "/" + std::to_string(m.dump_offset) + "/" +
             std::to_string(m.blocks) + "@" + std::to_string(m.found_offset) + " ";
    return s;
}

// A dump of a few blocks that trips a search: repeated blocks, blocks that
// pack short, all-zero blocks, a tail that makes no whole block.
bytes random_dump(std::mt19937& rng) {
    const data_kind kinds[] = {data_kind::tile_like, data_kind::sparse, data_kind::random};
    bytes dump;
    const std::size_t blocks = 1 + rng() % 16;
    for (std::size_t i = 0; i < blocks; ++i) {
        const unsigned pick = rng() % 8;
        if (pick == 0) {
            dump.insert(dump.end(), 32, 0);
        } else if (pick == 1 && i > 0) {
            const std::size_t from = 32 * (rng() % i);
            dump.insert(dump.end(), dump.begin() + static_cast<std::ptrdiff_t>(from),
                        dump.begin() + static_cast<std::ptrdiff_t>(from + 32));
        } else {
            const bytes block = make_data(kinds[rng() % 3], 32, rng());
            dump.insert(dump.end(), block.begin(), block.end());
        }
    }
    // These 0 to 31 bytes belong to no block in the default cut, but a cut from another start can
    // take them in.
    const bytes tail = make_data(data_kind::random, rng() % 32, rng());
    dump.insert(dump.end(), tail.begin(), tail.end());
    return dump;
}

// A game of pieces: runs of the dump's packed blocks from any cut (some with
// a byte changed), zero bytes, random bytes; it may end inside a piece.
bytes random_game(std::mt19937& rng, const bytes& dump) {
    bytes game;
    const std::size_t pieces = 1 + rng() % 12;
    for (std::size_t i = 0; i < pieces; ++i) {
        const unsigned pick = rng() % 4;
        if (pick == 0) {
            game.insert(game.end(), rng() % 24, 0);
        } else if (pick == 1) {
            const bytes junk = make_data(data_kind::random, rng() % 24, rng());
            game.insert(game.end(), junk.begin(), junk.end());
        } else {
            const std::size_t start = rng() % 32 % dump.size();
            const std::size_t whole = (dump.size() - start) / 32;
            if (whole == 0) continue;
            const std::size_t first = rng() % whole;
            const std::size_t count = 1 + rng() % (whole - first);
            const auto from = dump.begin() + static_cast<std::ptrdiff_t>(start + 32 * first);
            bytes p =
                reference::pack_blocks(bytes(from, from + static_cast<std::ptrdiff_t>(32 * count)));
            if (rng() % 4 == 0) p[rng() % p.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
            game.insert(game.end(), p.begin(), p.end());
        }
    }
    if (!game.empty() && rng() % 2 == 0) game.resize(rng() % game.size());
    return game;
}

// Every match, its fields and their order, as the plain search over every
// offset and every dump block finds them: with each stride the search
// probes (min_blocks 1, 2 and more) and both ways of cutting the dump.
TEST(FindPackedBlocks, SameMatchesAsThePlainSearch) {
    std::mt19937 rng(2026);
    int matches = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const bytes dump = random_dump(rng);
        const bytes game = random_game(rng, dump);
        for (const std::uint32_t flags : {0u, find_any_alignment}) {
            for (const std::int32_t min_blocks : {1, 2, 3, 5}) {
                const auto expected = reference_find_all(game, dump, min_blocks, flags);
                ASSERT_EQ(describe_fully(find_all(game, dump, min_blocks, flags)),
                          describe_fully(expected))
                    << "trial " << trial << ", min_blocks " << min_blocks << ", flags " << flags;
                matches += static_cast<int>(expected.size());
            }
        }
    }
    EXPECT_GT(matches, 1000); // the games hold matches at all
}

// A tile of a video-memory dump as games hold them: blank, one colour
// (0xFF too), one 4-byte word over and over, rows that repeat, random, or a
// copy of an earlier tile.
bytes varied_tile(std::mt19937& rng, const bytes& before) {
    const std::uint8_t colours[] = {0x11, 0x22, 0x77, 0xFF};
    switch (rng() % 7) {
    case 0:
        return repeat(32, 0);
    case 1:
        return repeat(32, colours[rng() % 4]);
    case 2: {
        const bytes word = make_data(data_kind::random, 4, rng());
        bytes tile;
        for (int i = 0; i < 8; ++i) tile.insert(tile.end(), word.begin(), word.end());
        return tile;
    }
    case 3:
        return make_data(data_kind::tile_like, 32, rng());
    case 4:
        if (before.size() >= 32) {
            // The tile before (rows of equal tiles) or any earlier one.
            const std::size_t k =
                rng() % 2 == 0 ? before.size() / 32 - 1 : rng() % (before.size() / 32);
            const auto from = before.begin() + static_cast<std::ptrdiff_t>(32 * k);
            return bytes(from, from + 32);
        }
        return repeat(32, 0x11);
    default:
        return make_data(data_kind::random, 32, rng());
    }
}

// A game of what game files hold besides the dump's packed runs: runs of zero
// bytes and of 0xFF, a word repeated, packed tiles of one colour, random
// bytes.
bytes varied_game(std::mt19937& rng, const bytes& dump) {
    bytes game;
    for (std::size_t pieces = 2 + rng() % 14; pieces > 0; --pieces) {
        switch (rng() % 6) {
        case 0:
            game.insert(game.end(), rng() % 100, 0);
            break;
        case 1:
            game.insert(game.end(), rng() % 100, 0xFF);
            break;
        case 2: {
            const bytes word = make_data(data_kind::random, 4, rng());
            for (std::size_t n = rng() % 20; n > 0; --n)
                game.insert(game.end(), word.begin(), word.end());
            break;
        }
        case 3: {
            const bytes p =
                reference::pack_blocks(repeat(32 * (1 + rng() % 6), rng() % 2 == 0 ? 0x11 : 0xFF));
            game.insert(game.end(), p.begin(), p.end());
            break;
        }
        case 4: {
            const bytes junk = make_data(data_kind::random, rng() % 30, rng());
            game.insert(game.end(), junk.begin(), junk.end());
            break;
        }
        default: {
            const std::size_t start = rng() % 3 == 0 ? rng() % 32 : 0;
            const std::size_t whole = (dump.size() - start) / 32;
            if (whole == 0) break;
            const std::size_t first = rng() % whole;
            const std::size_t count = 1 + rng() % (whole - first);
            const auto from = dump.begin() + static_cast<std::ptrdiff_t>(start + 32 * first);
            const bytes p =
                reference::pack_blocks(bytes(from, from + static_cast<std::ptrdiff_t>(32 * count)));
            game.insert(game.end(), p.begin(), p.end());
        }
        }
    }
    return game;
}

// The same on games and dumps of varied content, where runs overlap, blocks
// repeat in the dump and zero tiles meet zero bytes.
TEST(FindPackedBlocks, SameMatchesAsThePlainSearchOnVariedGames) {
    std::mt19937 rng(4242);
    int matches = 0, overlapping = 0;
    for (int trial = 0; trial < 150; ++trial) {
        bytes dump;
        for (std::size_t n = 2 + rng() % 24; n > 0; --n) {
            const bytes tile = varied_tile(rng, dump);
            dump.insert(dump.end(), tile.begin(), tile.end());
        }
        const bytes game = varied_game(rng, dump);
        for (const std::uint32_t flags : {0u, find_any_alignment}) {
            for (const std::int32_t min_blocks : {1, 2, 4}) {
                const auto expected = reference_find_all(game, dump, min_blocks, flags);
                ASSERT_EQ(describe_fully(find_all(game, dump, min_blocks, flags)),
                          describe_fully(expected))
                    << "trial " << trial << ", min_blocks " << min_blocks << ", flags " << flags;
                matches += static_cast<int>(expected.size());
                for (std::size_t i = 1; i < expected.size(); ++i)
                    overlapping += expected[i].game_offset < expected[i - 1].found_offset ? 1 : 0;
            }
        }
    }
    EXPECT_GT(matches, 1000);
    EXPECT_GT(overlapping, 50); // matches overlap at all
}

// Dumps of icons drawn on white hold runs of hundreds of white tiles, more
// than the search counts one block at a time, and games hold rows of them
// packed, shorter and longer than the dump's, next to the dump's other tiles.
TEST(FindPackedBlocks, SameMatchesAsThePlainSearchOnLongRowsOfOneColour) {
    const bytes a = make_data(data_kind::random, 32, 1);
    const bytes b = make_data(data_kind::random, 32, 2);
    const bytes c = make_data(data_kind::random, 32, 3);
    const auto white = [](std::size_t tiles) { return repeat(32 * tiles, 0xFF); };
    const bytes dump =
        concat({a, white(260), b, white(3), c, white(256), a, white(254), b, white(255), c});
    const bytes game = concat({make_data(data_kind::random, 40, 4),
                               reference::pack_blocks(concat({a, white(258), b})),
                               reference::pack_blocks(white(255)), hex("01"),
                               reference::pack_blocks(concat({c, white(256), a, white(300)})),
                               reference::pack_blocks(concat({white(255), c, white(2)}))});
    for (const std::int32_t min_blocks : {1, 4, 300}) {
        const auto expected = reference_find_all(game, dump, min_blocks, 0);
        EXPECT_EQ(describe_fully(find_all(game, dump, min_blocks, 0)), describe_fully(expected))
            << "min_blocks " << min_blocks;
        if (min_blocks == 4) {
            EXPECT_GT(expected.size(), 3u);
        }
    }
}

// One dump prepared once, then many games searched with its tables at once,
// from several threads, in a workspace made read-only after preparing it (a
// search that wrote there would fault): each gives what the plain search
// gives.
TEST(FindPackedBlocks, PreparedTablesServeManySearchesAtOnce) {
    std::mt19937 rng(77);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (int trial = 0; trial < 40; ++trial) {
        const bytes dump = random_dump(rng);
        const auto dn = static_cast<std::int32_t>(dump.size());
        const std::uint32_t flags = trial % 2 == 0 ? 0u : find_any_alignment;
        const std::int32_t min_blocks = 1 + trial % 4;
        const std::int32_t ws = find_workspace_nbytes(dn, flags);
        // Rounded up to whole pages, since mprotect protects memory by the page: 5000 bytes with
        // pages of 4096 give 8192.
        const std::size_t map_nbytes = (static_cast<std::size_t>(ws) + page - 1) / page * page;
        void* m =
            mmap(nullptr, map_nbytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(m, MAP_FAILED);
        auto* workspace = static_cast<std::uint8_t*>(m);
        std::memset(workspace, 0xCC, map_nbytes);
        ASSERT_EQ(find_prepare(dump.data(), dn, min_blocks, flags, workspace, ws - 1), -1);
        ASSERT_EQ(find_prepare(dump.data(), dn, min_blocks, flags, workspace, ws), 0);
        ASSERT_EQ(mprotect(workspace, map_nbytes, PROT_READ), 0);

        std::vector<bytes> games;
        for (int g = 0; g < 8; ++g) games.push_back(random_game(rng, dump));
        // Sized before the threads start and not resized while they run; each thread writes only
        // its own elements, so no lock is needed.
        std::vector<std::string> found(games.size());
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Thread t takes games t and t + 4, so the four threads cover all eight without
                // overlap.
                for (std::size_t g = t; g < games.size(); g += 4) {
                    std::vector<find_match> ms;
                    // Dump, min_blocks, flags and workspace are the ones given to find_prepare, as
                    // the tables were built for them.
                    const std::int32_t n = find_packed_blocks_prepared(
                        games[g].data(), static_cast<std::int32_t>(games[g].size()), dump.data(),
                        dn, min_blocks, flags, workspace, ws,
                        [](void* ctx, const find_match& f) {
                            static_cast<std::vector<find_match>*>(ctx)->push_back(f);
                            return true;
                        },
                        &ms);
                    found[g] = n == static_cast<std::int32_t>(ms.size()) ? describe_fully(ms)
                                                                         : "wrong count";
                }
            });
        // The threads must be done before found is read and before the workspace they search with
        // is unmapped.
        for (std::thread& t : threads) t.join();
        for (std::size_t g = 0; g < games.size(); ++g)
            EXPECT_EQ(found[g],
                      describe_fully(reference_find_all(games[g], dump, min_blocks, flags)))
                << "trial " << trial << ", game " << g;
        munmap(workspace, map_nbytes);
    }
}

// Every alignment of a dump this large gets the largest probe filter, whose
// walk asks for filter words ahead of its probes: the same matches again, up
// to the last bytes of a game that ends right before a guard page.
TEST(FindPackedBlocks, SameMatchesAsThePlainSearchWithTheLargestFilter) {
    std::mt19937 rng(18);
    // Random blocks (each may start a match), one in 16 all zero.
    bytes dump = make_data(data_kind::random, 36u << 10, 3);
    for (std::size_t at = 0; at < dump.size(); at += 32 * 16)
        std::fill_n(dump.begin() + static_cast<std::ptrdiff_t>(at), 32, 0);
    bytes game;
    for (int piece = 0; piece < 10; ++piece) {
        const bytes junk = make_data(data_kind::random, rng() % 300, rng());
        game.insert(game.end(), junk.begin(), junk.end());
        const std::size_t start = rng() % 32 + 32 * (rng() % 1000);
        const std::size_t count = 1 + rng() % 40;
        const auto from = dump.begin() + static_cast<std::ptrdiff_t>(start);
        bytes p =
            reference::pack_blocks(bytes(from, from + static_cast<std::ptrdiff_t>(32 * count)));
        if (piece % 3 == 0) p[rng() % p.size()] ^= 0x5A;
        game.insert(game.end(), p.begin(), p.end());
    }
    const bytes last = make_data(data_kind::random, 500, 4);
    game.insert(game.end(), last.begin(), last.end());
    for (const std::int32_t min_blocks : {3, 4}) {
        const auto expected = reference_find_all(game, dump, min_blocks, find_any_alignment);
        EXPECT_GE(expected.size(), 5u);
        EXPECT_EQ(describe_fully(find_all(game, dump, min_blocks, find_any_alignment)),
                  describe_fully(expected))
            << "min_blocks " << min_blocks;
    }
}

TEST(FindPackedBlocks, LastBlockAtTheEndNeedsItsNextByte) {
    // 5 tiles, the last of which packs to a form ending in zero positions.
    const bytes tiles = concat({distinct_tiles(4, 9), repeat(32, 0x41)});
    const bytes junk = make_data(data_kind::random, 50, 10);
    const bytes game = concat({junk, reference::pack_blocks(tiles)});
    EXPECT_EQ(describe(find_all(game, tiles, 4)), "50/0/4 ");
    EXPECT_EQ(describe(find_all(concat({game, hex("7D")}), tiles, 4)), "50/0/5 ");
}

TEST(FindPackedBlocks, EveryMatchUnpacksToTheDumpsBlocks) {
    const bytes dump = make_data(data_kind::tile_like, 32 * 64, 5);
    bytes game = make_data(data_kind::sparse, 4000, 6);
    // 320 is 10 blocks into the dump, so 54 of its 64 blocks are packed and go into the game at
    // offset 1000.
    const bytes p = reference::pack(bytes(dump.begin() + 320, dump.end()));
    game.insert(game.begin() + 1000, p.begin(), p.end());
    const auto found = find_all(game, dump, 2, find_any_alignment);
    ASSERT_FALSE(found.empty());
    std::int32_t prev_end = 0;
    for (const find_match& m : found) {
        // prev_end is one past the start of the match before, not past its last byte, so this
        // checks that the matches come in strictly rising order of game offset.
        EXPECT_GE(m.game_offset, prev_end);
        bytes out(static_cast<std::size_t>(m.blocks) * 32);
        ASSERT_EQ(unpack_decode_blocks(game.data() + m.game_offset,
                                       static_cast<std::int32_t>(game.size()) - m.game_offset,
                                       m.blocks, out.data()),
                  m.blocks);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), dump.begin() + m.dump_offset));
        prev_end = m.game_offset + 1;
    }
    // The sparse bytes before offset 1000 must not give a match of their own, which would come
    // first in the list.
    EXPECT_EQ(found.front().game_offset, 1000);
    EXPECT_EQ(found.front().dump_offset, 320);
}

TEST(FindPackedBlocks, RefusesASmallWorkspaceAndStopsWhenAsked) {
    const bytes tiles = distinct_tiles(6, 12);
    // Two copies would give two matches, so stopping after the first can be told from reaching the
    // end.
    const bytes game = concat({reference::pack(tiles), reference::pack(tiles)});
    const std::int32_t ws = find_workspace_nbytes(static_cast<std::int32_t>(tiles.size()), 0);
    bytes workspace(static_cast<std::size_t>(ws));
    int calls = 0;
    const auto stop = [](void* ctx, const find_match&) {
        ++*static_cast<int*>(ctx);
        return false;
    };
    EXPECT_EQ(find_packed_blocks(game.data(), static_cast<std::int32_t>(game.size()), tiles.data(),
                                 static_cast<std::int32_t>(tiles.size()), 4, 0, workspace.data(),
                                 ws - 1, stop, &calls),
              -1);
    EXPECT_EQ(calls, 0);
    // The match on which the callback returns false is still counted, so the result is 1.
    EXPECT_EQ(find_packed_blocks(game.data(), static_cast<std::int32_t>(game.size()), tiles.data(),
                                 static_cast<std::int32_t>(tiles.size()), 4, 0, workspace.data(),
                                 ws, stop, &calls),
              1);
    EXPECT_EQ(calls, 1);
    // For a dump this large there is no workspace size to give. The answer is -1, as for a refused
    // search, so a caller has to check the sign before allocating.
    EXPECT_EQ(find_workspace_nbytes(INT32_MAX, find_any_alignment), -1);
}

} // namespace
} // namespace zvkpack::testing
