// The cost of tiles and the room of an insert: per-block packed sizes against
// the packed data itself, the fit measured from cached sizes against
// plan_insert() on a set of edits, and simpler tiles against their own
// packed form.
#include "support/bytes.h"
#include "support/reference_codec.h"
#include "support/region.h"
#include "zvkpack/room.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>

namespace zvkpack::testing {
namespace {

using namespace zvkpack::roundtrip;

bytes noise(std::size_t nbytes, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b(nbytes);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

std::vector<std::uint8_t> sizes_of(const bytes& data) {
    std::vector<std::uint8_t> sizes((data.size() + 31) / 32);
    block_packed_nbytes(data.data(), static_cast<std::int64_t>(data.size()), sizes.data());
    return sizes;
}

// The tiles of the table: blank, solid, noisy, and each with one pixel changed.
struct named_tile {
    const char* name;
    bytes tile;
};

std::vector<named_tile> tile_table() {
    bytes one_pixel_blank = repeat(32, 0);
    one_pixel_blank[13] = 0x07;
    bytes one_pixel_solid = repeat(32, 0x55);
    one_pixel_solid[31] = 0x56;
    bytes noisy = noise(32, 1);
    bytes one_pixel_noisy = noisy;
    one_pixel_noisy[0] ^= 0x10;
    bytes rows_alike = concat({hex("12345678"), hex("12345678"), hex("12345678"), hex("12345678"),
                               hex("9ABCDEF0"), hex("9ABCDEF0"), hex("12345678"), hex("12345678")});
    return {{"blank", repeat(32, 0)},
            {"blank, one pixel changed", one_pixel_blank},
            {"solid", repeat(32, 0x55)},
            {"solid, one pixel changed", one_pixel_solid},
            {"noisy", noisy},
            {"noisy, one pixel changed", one_pixel_noisy},
            {"rows repeated", rows_alike},
            {"short last tile", hex("1111111122")}};
}

TEST(BlockPackedSizes, EachTileAsTheLibrarysExtentMeasuresItsPackedForm) {
    for (const auto& [name, tile] : tile_table()) {
        const bytes packed = reference::pack(tile);
        amount one;
        one.what = amount::unit::blocks;
        one.count = 1;
        const outcome<extent_result> e = extent(at(packed, 0), one);
        ASSERT_TRUE(e.ok()) << name;
        EXPECT_EQ(sizes_of(tile),
                  std::vector<std::uint8_t>{static_cast<std::uint8_t>(e.value().packed_nbytes)})
            << name;
    }
}

TEST(BlockPackedSizes, ASheetOfTheTableSumsToItsPackedSize) {
    bytes sheet;
    for (const auto& t : tile_table())
        if (t.tile.size() == 32) sheet = concat({sheet, t.tile});
    sheet = concat({sheet, hex("ABCD")});
    const std::vector<std::uint8_t> sizes = sizes_of(sheet);
    ASSERT_EQ(sizes.size(), (sheet.size() + 31) / 32);
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}),
              reference::pack_blocks(sheet).size());
}

// A game holding a sheet's packed blocks at 0x40, between bytes of 0xFF.
struct game_with_sheet {
    bytes game;
    std::int64_t offset = 0x40;
};

game_with_sheet game_of(const bytes& sheet, std::size_t after_nbytes) {
    return {
        concat({repeat(0x40, 0xFF), reference::pack_blocks(sheet), repeat(after_nbytes, 0xFF)})};
}

struct edit {
    const char* name;
    std::function<void(bytes&)> change;
    std::optional<std::int64_t> old_blocks;
    bool force = false;
};

// The meter's way: the sizes cached for the old sheet, the changed tiles
// measured again, the total from them and the fit from the total.
outcome<insert_fit> fit_from_cache(const region_view& game, const bytes& before, const bytes& after,
                                   const insert_options& options) {
    std::vector<std::uint8_t> cached = sizes_of(before);
    cached.resize((after.size() + 31) / 32);
    for (std::size_t k = 0; k < cached.size(); ++k) {
        const std::size_t from = k * 32;
        const std::size_t to = std::min(from + 32, after.size());
        const bool same = to <= before.size() &&
                          std::equal(after.begin() + static_cast<std::ptrdiff_t>(from),
                                     after.begin() + static_cast<std::ptrdiff_t>(to),
                                     before.begin() + static_cast<std::ptrdiff_t>(from)) &&
                          (to - from == 32 || before.size() == after.size());
        if (same) continue;
        block_packed_nbytes(after.data() + from, static_cast<std::int64_t>(to - from), &cached[k]);
    }
    const std::int64_t total = std::accumulate(cached.begin(), cached.end(), std::int64_t{0});
    const std::size_t last = (after.size() - 1) / 32 * 32;
    return fit_insert(game, static_cast<std::int64_t>(after.size()), total, after.data() + last,
                      options);
}

TEST(InsertFit, FromCachedTileSizesAgreesWithPlanInsertOnEveryEdit) {
    const bytes sheet = concat({noise(32 * 6, 7), repeat(32 * 4, 0), repeat(32 * 2, 0x11)});
    const edit edits[] = {
        {"nothing changed", [](bytes&) {}, {}, false},
        {"one pixel of a blank tile", [](bytes& s) { s[32 * 7 + 3] = 0x30; }, {}, false},
        {"a blank tile made noisy",
         [](bytes& s) {
             const bytes n = noise(32, 9);
             std::copy(n.begin(), n.end(), s.begin() + 32 * 8);
         },
         {},
         false},
        {"a stroke over four tiles",
         [](bytes& s) {
             for (int k = 6; k < 10; ++k) s[static_cast<std::size_t>(32 * k + 5)] = 0x9A;
         },
         {},
         false},
        {"noisy tiles made blank",
         [](bytes& s) { std::fill(s.begin(), s.begin() + 96, 0); },
         {},
         false},
        {"all made noisy", [](bytes& s) { s = noise(s.size(), 11); }, {}, false},
        {"all made noisy, forced", [](bytes& s) { s = noise(s.size(), 11); }, {}, true},
        {"a tile more",
         [](bytes& s) {
             s = concat({s, repeat(32, 0)});
         },
         {},
         false},
        {"a tile fewer, measured for the old count", [](bytes& s) { s.resize(s.size() - 32); }, 12,
         false},
        {"old blocks fewer than the new", [](bytes&) {}, 11, false},
        {"old blocks past the old data", [](bytes&) {}, 40, false},
        {"old blocks past the old data, forced", [](bytes&) {}, 40, true},
        {"a short last tile", [](bytes& s) { s.resize(s.size() - 20); }, {}, false},
    };
    for (const std::size_t after_nbytes : {std::size_t{64}, std::size_t{0}}) {
        const game_with_sheet g = game_of(sheet, after_nbytes);
        for (const edit& e : edits) {
            bytes changed = sheet;
            e.change(changed);
            insert_options options;
            options.old_blocks = e.old_blocks;
            options.force = e.force;
            const region_view game = at(g.game, g.offset);
            const outcome<insert_plan> plan = plan_insert(
                game, changed.data(), static_cast<std::int64_t>(changed.size()), options);
            const outcome<insert_fit> fit = fit_from_cache(game, sheet, changed, options);
            const std::string what = std::string(e.name) + ", " + std::to_string(after_nbytes) +
                                     " bytes after the old data";
            ASSERT_TRUE(fit.ok()) << what;
            const insert_fit& f = fit.value();
            EXPECT_EQ(f.new_nbytes,
                      static_cast<std::int64_t>(reference::pack_blocks(changed).size()))
                << what;
            if (plan.ok()) {
                EXPECT_FALSE(f.refusal) << what << ": " << message(*f.refusal, zvk_names());
                EXPECT_EQ(f.new_nbytes, plan.value().new_nbytes) << what;
                EXPECT_EQ(f.old_nbytes, plan.value().old_nbytes) << what;
                EXPECT_EQ(f.old_blocks, plan.value().old_blocks) << what;
            } else {
                ASSERT_TRUE(f.refusal)
                    << what << " is refused: " << message(plan.error(), zvk_names());
                EXPECT_EQ(message(*f.refusal, zvk_names()), message(plan.error(), zvk_names()))
                    << what;
            }
        }
    }
}

TEST(InsertFit, AtTheEndOfTheFileTheLastBlockRuleDecidesAsInsertDoes) {
    // The new data packs to exactly the bytes left in the file: its last
    // block unpacks whole there only when its byte 31 differs from byte 27.
    bytes whole_at_end = repeat(64, 0x22);
    whole_at_end[63] = 0x23;
    bytes cut_at_end = repeat(64, 0x22);
    cut_at_end[60] = 0x23; // as many packed bytes, byte 31 of the last block as byte 27
    const bytes game = concat({repeat(0x10, 0xFF), reference::pack_blocks(whole_at_end)});
    ASSERT_EQ(reference::pack_blocks(whole_at_end).size(),
              reference::pack_blocks(cut_at_end).size());
    for (const bytes* data : {&whole_at_end, &cut_at_end}) {
        const region_view g = at(game, 0x10);
        const auto sizes = sizes_of(*data);
        const std::int64_t total = std::accumulate(sizes.begin(), sizes.end(), std::int64_t{0});
        const outcome<insert_fit> fit = fit_insert(g, 64, total, data->data() + 32, {});
        const outcome<insert_plan> plan = plan_insert(g, data->data(), 64, {});
        ASSERT_TRUE(fit.ok());
        EXPECT_EQ(fit.value().new_nbytes, static_cast<std::int64_t>(game.size()) - 0x10 + 0);
        EXPECT_EQ(fit.value().refusal.has_value(), !plan.ok());
        if (!plan.ok()) {
            EXPECT_EQ(message(*fit.value().refusal, zvk_names()),
                      message(plan.error(), zvk_names()));
        }
    }
    EXPECT_TRUE(plan_insert(at(game, 0x10), whole_at_end.data(), 64, {}).ok());
    EXPECT_FALSE(plan_insert(at(game, 0x10), cut_at_end.data(), 64, {}).ok());
}

TEST(RoomLine, Table) {
    const struct {
        std::int64_t new_nbytes;
        std::int32_t old_nbytes;
        const char* line;
    } cases[] = {
        {762, 770, "762 of 770 bytes, 8 left"},
        {770, 770, "770 of 770 bytes, 0 left"},
        {771, 770, "1 byte too many"},
        {834, 770, "64 bytes too many"},
    };
    for (const auto& c : cases) {
        insert_fit f;
        f.new_nbytes = c.new_nbytes;
        f.old_nbytes = c.old_nbytes;
        EXPECT_EQ(room_line(f), c.line);
    }
}

std::set<int> colours_in(const std::vector<std::uint8_t>& tile) {
    std::set<int> s;
    for (const std::uint8_t b : tile) {
        s.insert(b >> 4);
        s.insert(b & 15);
    }
    return s;
}

TEST(SimplerTiles, EachStepHasItsCountOfColoursComesFromTheTileAndPacksToItsSize) {
    for (const auto& [name, tile] : tile_table()) {
        if (tile.size() != 32) continue;
        const std::vector<simpler_tile> steps = simpler_tiles(tile.data(), grey_palette());
        const auto colours = static_cast<std::int32_t>(colours_in(tile).size());
        ASSERT_EQ(steps.size(), static_cast<std::size_t>(colours - 1)) << name;
        std::vector<std::uint8_t> before = tile;
        for (const simpler_tile& s : steps) {
            EXPECT_EQ(static_cast<std::int32_t>(colours_in(s.tile).size()), s.colours) << name;
            EXPECT_EQ(static_cast<std::size_t>(s.packed_nbytes),
                      reference::pack_blocks(s.tile).size())
                << name;
            // One colour merged into another: every pixel kept or made the
            // colour the merged one became, which the tile used before.
            std::map<int, int> became;
            for (std::size_t i = 0; i < 64; ++i) {
                const int a = i % 2 ? before[i / 2] & 15 : before[i / 2] >> 4;
                const int b = i % 2 ? s.tile[i / 2] & 15 : s.tile[i / 2] >> 4;
                if (a != b) became[a] = b;
            }
            EXPECT_EQ(became.size(), 1u) << name;
            before = s.tile;
        }
    }
}

TEST(SimplerTiles, TheRarestColourGoesToTheNearestUsedOne) {
    // Greys 1 (40 pixels), 9 (23) and 3 (1 pixel): 3 is nearer 1 than 9.
    bytes tile = repeat(32, 0x11);
    for (std::size_t i = 20; i < 31; ++i) tile[i] = 0x99;
    tile[31] = 0x93;
    const std::vector<simpler_tile> steps = simpler_tiles(tile.data(), grey_palette());
    ASSERT_EQ(steps.size(), 2u);
    bytes two = tile;
    two[31] = 0x91;
    EXPECT_EQ(to_hex(steps[0].tile), to_hex(two));
    EXPECT_EQ(to_hex(steps[1].tile), to_hex(repeat(32, 0x11)));
    EXPECT_EQ(steps[1].packed_nbytes, 8);
    // In a palette where colour 3 looks like 9, it becomes 9.
    palette p = grey_palette();
    p[3] = p[9];
    const std::vector<simpler_tile> other = simpler_tiles(tile.data(), p);
    EXPECT_EQ(other[0].tile[31], 0x99);
}

TEST(CostliestTiles, NameTheLargestTilesAndARealCheaperForm) {
    bytes sheet = repeat(32 * 8, 0);
    const bytes costly = noise(32, 3);
    std::copy(costly.begin(), costly.end(), sheet.begin() + 32 * 5);
    bytes middling = repeat(32, 0x12);
    middling[9] = 0x77;
    std::copy(middling.begin(), middling.end(), sheet.begin() + 32 * 2);
    const auto sizes = sizes_of(sheet);
    const std::vector<costly_tile> top = costliest_tiles(
        sheet.data(), static_cast<std::int64_t>(sheet.size()), 3, 10, grey_palette());
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].tile, 5);
    EXPECT_EQ(top[1].tile, 2);
    EXPECT_EQ(top[2].tile, 0); // blank tiles tie; the first comes first
    for (const costly_tile& t : top) {
        EXPECT_EQ(t.packed_nbytes, sizes[static_cast<std::size_t>(t.tile)]);
        if (!t.simpler) continue;
        EXPECT_LT(t.simpler->colours, t.colours);
        EXPECT_EQ(static_cast<std::size_t>(t.simpler->packed_nbytes),
                  reference::pack_blocks(t.simpler->tile).size());
        EXPECT_EQ(colours_in(t.simpler->tile).size(), static_cast<std::size_t>(t.simpler->colours));
    }
    // The suggestion saves the bytes over where one step of two or more
    // colours does, with the most colours that do; else it saves the most.
    const std::vector<simpler_tile> steps = simpler_tiles(costly.data(), grey_palette());
    std::int32_t most_saved = 0;
    for (const simpler_tile& s : steps)
        if (s.colours >= 2)
            most_saved = std::max(most_saved, top[0].packed_nbytes - s.packed_nbytes);
    ASSERT_GT(most_saved, 3);
    for (const std::int64_t over : {std::int64_t{3}, std::int64_t{1000}}) {
        const costly_tile t = costliest_tiles(sheet.data(), static_cast<std::int64_t>(sheet.size()),
                                              1, over, grey_palette())[0];
        ASSERT_TRUE(t.simpler);
        const std::int64_t wanted = std::min<std::int64_t>(over, most_saved);
        EXPECT_GE(t.packed_nbytes - t.simpler->packed_nbytes, wanted) << over;
        for (const simpler_tile& s : steps) {
            if (s.colours > t.simpler->colours) {
                EXPECT_LT(t.packed_nbytes - s.packed_nbytes, wanted) << over;
            }
        }
    }
    EXPECT_FALSE(top[2].simpler);
    EXPECT_EQ(costly_tile_line(top[2]), "tile 0: 4 bytes; fewer colours save nothing");
    costly_tile t;
    t.tile = 17;
    t.packed_nbytes = 36;
    t.simpler = simpler_tile{3, 12, {}};
    EXPECT_EQ(costly_tile_line(t), "tile 17: 36 bytes; the same tile in 3 colours: 12");
}

} // namespace
} // namespace zvkpack::testing
