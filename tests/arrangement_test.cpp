// Sprite arrangements in the picture layer: which tile each cell of a sheet
// shows, sheets drawn and read back in every arrangement, padding cells
// never read, the layout chunk's arrange and order, and the refusals.
#include "support/bytes.h"
#include "zvkpack/picture.h"

#include <gtest/gtest.h>

#include <random>

namespace zvkpack::testing {
namespace {

using namespace zvkpack::roundtrip;

template <typename T> std::string message_of(const outcome<T>& o) {
    return o.ok() ? "(ok)" : message(o.error(), zvk_names());
}

arrangement sprites(std::int32_t width, std::int32_t height,
                    sprite_order order = sprite_order::row) {
    return {width, height, order};
}

std::string name_of(const arrangement& a) {
    return sprite_size_text(a) + " " + sprite_order_name(a.order);
}

bytes random_tiles(std::int64_t tiles, unsigned seed) {
    std::mt19937 rng(seed);
    bytes b(static_cast<std::size_t>(tiles * tile_nbytes));
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
}

// The whole cell map of a sheet, row by row.
std::vector<std::vector<std::int64_t>> cell_map(std::int64_t tiles, std::int32_t columns,
                                                const arrangement& a) {
    const sheet_size size = sheet_size_of(tiles, columns, a);
    std::vector<std::vector<std::int64_t>> rows;
    for (std::int64_t cy = 0; cy < size.height / tile_side; cy++) {
        rows.emplace_back();
        for (std::int64_t cx = 0; cx < size.width / tile_side; cx++)
            rows.back().push_back(tile_at_cell(tiles, columns, a, cx, cy));
    }
    return rows;
}

TEST(Arrangement, EachCellShowsItsTileOrPadding) {
    const struct {
        std::int64_t tiles;
        std::int32_t columns;
        arrangement a;
        std::vector<std::vector<std::int64_t>> cells;
    } cases[] = {
        {5, 4, sprites(8, 8), {{0, 1, 2, 3}, {4, -1, -1, -1}}},
        // Two sprites of four tiles, the second short of two.
        {6, 4, sprites(16, 16), {{0, 1, 4, 5}, {2, 3, -1, -1}}},
        {6, 4, sprites(16, 16, sprite_order::column), {{0, 2, 4, -1}, {1, 3, 5, -1}}},
        // A sprite one tile wide reads down in either order.
        {5, 2, sprites(8, 16), {{0, 2}, {1, 3}, {4, -1}, {-1, -1}}},
        {5, 2, sprites(8, 16, sprite_order::column), {{0, 2}, {1, 3}, {4, -1}, {-1, -1}}},
        {3, 4, sprites(16, 8), {{0, 1, 2, -1}}},
        {3, 4, sprites(16, 8, sprite_order::column), {{0, 1, 2, -1}}},
        {16, 4, sprites(32, 32), {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}}},
        {16,
         4,
         sprites(32, 32, sprite_order::column),
         {{0, 4, 8, 12}, {1, 5, 9, 13}, {2, 6, 10, 14}, {3, 7, 11, 15}}},
        // A sheet of one sprite is as wide as the sprite, whatever the columns.
        {6, 6, sprites(24, 16, sprite_order::column), {{0, 2, 4}, {1, 3, 5}}},
        // 16 tiles a row of 16 x 16 sprites: 8 sprites a row.
        {20,
         16,
         sprites(16, 16),
         {{0, 1, 4, 5, 8, 9, 12, 13, 16, 17}, {2, 3, 6, 7, 10, 11, 14, 15, 18, 19}}},
        {9,
         4,
         sprites(16, 24, sprite_order::column),
         {{0, 3, 6, -1}, {1, 4, 7, -1}, {2, 5, 8, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tiles) + " tiles, " + std::to_string(c.columns) + " a row, " +
                     name_of(c.a));
        EXPECT_EQ(cell_map(c.tiles, c.columns, c.a), c.cells);
    }
}

TEST(Arrangement, CellsOutsideTheSheetShowNoTile) {
    const arrangement a = sprites(16, 16);
    EXPECT_EQ(tile_at_cell(8, 4, a, 4, 0), -1);
    EXPECT_EQ(tile_at_cell(8, 4, a, -1, 0), -1);
    EXPECT_EQ(tile_at_cell(8, 4, a, 0, -1), -1);
    EXPECT_EQ(tile_at_cell(8, 4, a, 0, 2), -1);
    // Columns that hold no whole sprite give no cell at all.
    EXPECT_EQ(tile_at_cell(8, 3, a, 0, 0), -1);
}

// Every arrangement the page offers, a custom one, and both orders.
std::vector<arrangement> arrangements() {
    std::vector<arrangement> all;
    for (const auto& [w, h] : {std::pair{8, 8}, {8, 16}, {16, 8}, {16, 16}, {32, 32}, {24, 40}})
        for (const sprite_order o : {sprite_order::row, sprite_order::column})
            all.push_back(sprites(w, h, o));
    return all;
}

// The picture zvkpack saves of tiles in an arrangement, with its chunk.
picture saved_picture(const bytes& tiles, std::int32_t columns, const arrangement& a,
                      nibble_order nibbles) {
    const auto sheet = tiles_to_indices(tiles.data(), static_cast<std::int64_t>(tiles.size()),
                                        columns, nibbles, a);
    EXPECT_TRUE(sheet.ok()) << message_of(sheet);
    picture pic;
    pic.width = sheet.value().width;
    pic.height = sheet.value().height;
    pic.indexed = true;
    pic.indices = sheet.value().indices;
    pic.entries = grey_palette();
    sheet_layout layout;
    layout.blocks = tile_count(static_cast<std::int64_t>(tiles.size()));
    layout.columns = columns;
    layout.nibbles = nibbles;
    layout.arrange = a;
    pic.layout_text = format_layout_text(layout);
    return pic;
}

TEST(Arrangement, SheetsRoundTripInEveryArrangement) {
    for (const arrangement& a : arrangements()) {
        const std::int32_t columns = 3 * (a.width / 8);
        const std::int64_t per_sprite = (a.width / 8) * (a.height / 8);
        // One tile, a last sprite short by one, whole rows of sprites.
        for (const std::int64_t tiles : {std::int64_t{1}, 4 * per_sprite - 1, 6 * per_sprite})
            for (const nibble_order n : {nibble_order::high, nibble_order::low}) {
                SCOPED_TRACE(name_of(a) + ", " + std::to_string(tiles) + " tiles, " +
                             nibble_order_name(n));
                const bytes data = random_tiles(tiles, static_cast<unsigned>(tiles + a.width));
                const picture pic = saved_picture(data, columns, a, n);
                EXPECT_EQ((sheet_size{pic.width, pic.height}), sheet_size_of(tiles, columns, a));
                EXPECT_EQ(indices_to_tiles(pic.indices.data(), pic.width, pic.height, tiles, n, a),
                          data);
                const auto read = picture_to_tiles(pic, {});
                ASSERT_TRUE(read.ok()) << message_of(read);
                EXPECT_EQ(read.value().tiles, data);
                EXPECT_EQ(read.value().arrange, a);
                EXPECT_EQ(read.value().columns, columns);
            }
    }
}

TEST(Arrangement, TheSameTilesInAnotherArrangementAreAnotherPicture) {
    const bytes data = random_tiles(16, 7);
    const picture plain = saved_picture(data, 4, sprites(8, 8), nibble_order::high);
    for (const arrangement& a : {sprites(16, 16), sprites(16, 16, sprite_order::column),
                                 sprites(16, 32), sprites(32, 32, sprite_order::column)}) {
        SCOPED_TRACE(name_of(a));
        const picture arranged = saved_picture(data, 4, a, nibble_order::high);
        ASSERT_EQ(arranged.width, plain.width);
        EXPECT_NE(arranged.indices, plain.indices);
    }
}

TEST(Arrangement, PaddingCellsAreNeverRead) {
    // Three 16 x 16 sprites, the last holding one tile: 3 padding cells.
    const bytes data = random_tiles(9, 3);
    const arrangement a = sprites(16, 16, sprite_order::column);
    picture pic = saved_picture(data, 4, a, nibble_order::high);
    pic.entries.push_back({1, 2, 3}); // entry 16: no colour of the greys
    std::int64_t padding_pixels = 0;
    for (std::int64_t y = 0; y < pic.height; y++)
        for (std::int64_t x = 0; x < pic.width; x++)
            if (tile_at_cell(9, 4, a, x / 8, y / 8) < 0) {
                pic.indices[static_cast<std::size_t>(y * pic.width + x)] = 16;
                ++padding_pixels;
            }
    ASSERT_EQ(padding_pixels, 3 * 64 + 4 * 64); // a short sprite, and a missing one
    const auto read = picture_to_tiles(pic, {});
    ASSERT_TRUE(read.ok()) << message_of(read);
    EXPECT_EQ(read.value().tiles, data);
    picture_read_options as_they_are;
    as_they_are.by_index = true;
    const auto raw = picture_to_tiles(pic, as_they_are);
    ASSERT_TRUE(raw.ok()) << message_of(raw);
    EXPECT_EQ(raw.value().tiles, data);

    // In a colour picture too, and a tile's own cell is still looked at.
    picture colours = pic;
    colours.indexed = false;
    for (const std::uint8_t k : pic.indices) {
        const rgb c = pic.entries[k];
        colours.rgba.insert(colours.rgba.end(), {static_cast<std::uint16_t>(c.r * 257),
                                                 static_cast<std::uint16_t>(c.g * 257),
                                                 static_cast<std::uint16_t>(c.b * 257), 65535});
    }
    const auto by_colour = picture_to_tiles(colours, {});
    ASSERT_TRUE(by_colour.ok()) << message_of(by_colour);
    EXPECT_EQ(by_colour.value().tiles, data);
    pic.indices[static_cast<std::size_t>(8 * pic.width + 16)] = 16; // tile 8's cell, row 8
    EXPECT_EQ(message_of(picture_to_tiles(pic, {})),
              "the pixel at x 16, y 8 has entry 16 of the picture's palette, #010203, which is not "
              "in the palette given; paint with its colours only, or use --by-index to read its "
              "indices as they are");
}

TEST(Arrangement, TheOptionsComeBeforeTheChunk) {
    const bytes data = random_tiles(16, 11);
    const picture saved = saved_picture(data, 4, sprites(16, 16), nibble_order::high);
    // Read as plain tiles, the same 32 x 32 picture gives other tiles.
    picture_read_options plain;
    plain.sprite = sprites(8, 8);
    const auto as_plain = picture_to_tiles(saved, plain);
    ASSERT_TRUE(as_plain.ok()) << message_of(as_plain);
    EXPECT_NE(as_plain.value().tiles, data);
    EXPECT_EQ(as_plain.value().arrange, sprites(8, 8));
    // The order alone keeps the chunk's size.
    picture_read_options column;
    column.order = sprite_order::column;
    const auto as_column = picture_to_tiles(saved, column);
    ASSERT_TRUE(as_column.ok()) << message_of(as_column);
    EXPECT_EQ(as_column.value().arrange, sprites(16, 16, sprite_order::column));
    EXPECT_NE(as_column.value().tiles, data);
    // Without a chunk, the options give it.
    picture bare = saved;
    bare.layout_text.reset();
    picture_read_options given;
    given.columns = 4;
    given.sprite = sprites(16, 16);
    const auto read = picture_to_tiles(bare, given);
    ASSERT_TRUE(read.ok()) << message_of(read);
    EXPECT_EQ(read.value().tiles, data);
}

TEST(Arrangement, EveryCellATileCountsTheBlankTilesOfTheLastSprites) {
    // 6 tiles in 16 x 16 sprites, 4 a row; the sheet's last 2 tiles blank.
    bytes data = random_tiles(8, 5);
    std::fill(data.begin() + 6 * 32, data.end(), 0);
    picture pic = saved_picture(data, 4, sprites(16, 16, sprite_order::column), nibble_order::high);
    pic.layout_text.reset();
    picture_read_options o;
    o.columns = 4;
    o.sprite = sprites(16, 16);
    o.order = sprite_order::column;
    o.count_must_be_known = true;
    o.tiles_argument = "--tiles";
    EXPECT_EQ(message_of(picture_to_tiles(pic, o)),
              "the picture has no zvkpack text chunk to say how many of its 8 cells are tiles, "
              "and its last 2 cells are blank: give the count of tiles with --tiles N");
    o.tiles = 6;
    const auto read = picture_to_tiles(pic, o);
    ASSERT_TRUE(read.ok()) << message_of(read);
    EXPECT_EQ(read.value().tiles, bytes(data.begin(), data.begin() + 6 * 32));
}

TEST(Arrangement, TheChunkRecordsItAndPlainSheetsKeepTheirOldChunk) {
    const struct {
        arrangement a;
        std::string text;
    } cases[] = {
        {sprites(8, 8), "offset=0x100;blocks=64;columns=16;nibbles=high"},
        {sprites(16, 16), "offset=0x100;blocks=64;columns=16;nibbles=high;arrange=16x16"},
        {sprites(8, 16, sprite_order::column),
         "offset=0x100;blocks=64;columns=16;nibbles=high;arrange=8x16;order=column"},
        {sprites(8, 8, sprite_order::column),
         "offset=0x100;blocks=64;columns=16;nibbles=high;order=column"},
        {sprites(32, 1024), "offset=0x100;blocks=64;columns=16;nibbles=high;arrange=32x1024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sheet_layout l;
        l.offset = 0x100;
        l.blocks = 64;
        l.arrange = c.a;
        EXPECT_EQ(format_layout_text(l), c.text);
        const auto back = parse_layout_text(c.text);
        ASSERT_TRUE(back.ok()) << message_of(back);
        EXPECT_EQ(back.value().arrange, c.a);
        EXPECT_TRUE(back.value().more.empty());
    }
    // Before or after the other pairs alike.
    const auto first =
        parse_layout_text("order=column;arrange=16x8;blocks=2;columns=2;nibbles=low");
    ASSERT_TRUE(first.ok()) << message_of(first);
    EXPECT_EQ(first.value().arrange, sprites(16, 8, sprite_order::column));
}

TEST(Arrangement, ABadArrangementInTheChunkIsRefused) {
    const struct {
        std::string text;
        std::string culprit;
    } cases[] = {
        {"blocks=4;columns=4;nibbles=high;arrange=12x16", "arrange=12x16"},
        {"blocks=4;columns=4;nibbles=high;arrange=16", "arrange=16"},
        {"blocks=4;columns=4;nibbles=high;arrange=0x8", "arrange=0x8"},
        {"blocks=4;columns=4;nibbles=high;arrange=16x16x16", "arrange=16x16x16"},
        {"blocks=4;columns=4;nibbles=high;arrange=1032x8", "arrange=1032x8"},
        {"blocks=4;columns=4;nibbles=high;arrange=+16x16", "arrange=+16x16"},
        {"blocks=4;columns=4;nibbles=high;arrange=16x16;arrange=16x16", "arrange=16x16"},
        {"blocks=4;columns=4;nibbles=high;order=diagonal", "order=diagonal"},
        {"blocks=4;columns=4;nibbles=high;order=row;order=row", "order=row"},
        // 3 tiles a row hold no whole 16-pixel sprite.
        {"blocks=4;columns=3;nibbles=high;arrange=16x16", "arrange=16x16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(message_of(parse_layout_text(c.text)),
                  "the picture's zvkpack text chunk '" + c.text + "' is not a layout ('" +
                      c.culprit +
                      "' is wrong); write it like "
                      "'offset=0x100;blocks=64;columns=16;nibbles=high', or remove it");
    }
}

TEST(Arrangement, SpriteSizesAndOrdersAreReadStrictly) {
    for (const auto& [text, w, h] : {std::tuple{"8x8", 8, 8},
                                     {"16x16", 16, 16},
                                     {"8x16", 8, 16},
                                     {"16x8", 16, 8},
                                     {"32x32", 32, 32},
                                     {"24x1024", 24, 1024},
                                     {"0016x8", 16, 8}}) {
        SCOPED_TRACE(text);
        const auto a = parse_sprite_size(text);
        ASSERT_TRUE(a);
        EXPECT_EQ(*a, sprites(w, h));
    }
    for (const char* text : {"", "x", "16x", "x16", "16", "16X16", "16*16", " 16x16", "16x16 ",
                             "4x8", "8x4", "12x8", "1032x8", "-8x8", "8x8x8", "10000x8", "0x0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_sprite_size(text));
    }
    EXPECT_EQ(parse_sprite_order("row"), sprite_order::row);
    EXPECT_EQ(parse_sprite_order("column"), sprite_order::column);
    EXPECT_FALSE(parse_sprite_order("Column"));
    EXPECT_FALSE(parse_sprite_order("col"));
}

TEST(Arrangement, ColumnsMustBeWholeSprites) {
    const bytes data = random_tiles(8, 1);
    const auto n = static_cast<std::int64_t>(data.size());
    EXPECT_EQ(message_of(tiles_to_indices(data.data(), n, 3, nibble_order::high, sprites(16, 16),
                                          "--columns")),
              "--columns 3 is not a whole number of sprites 16 pixels wide; give a multiple of 2 "
              "tiles");
    EXPECT_EQ(message_of(tiles_to_indices(data.data(), n, 6, nibble_order::high, sprites(32, 8),
                                          "Tiles a row")),
              "Tiles a row 6 is not a whole number of sprites 32 pixels wide; give a multiple of 4 "
              "tiles");
    EXPECT_EQ(message_of(tiles_to_indices(data.data(), n, 0, nibble_order::high, sprites(16, 16),
                                          "--columns")),
              "--columns must be at least 1");
    EXPECT_EQ(message_of(tiles_to_indices(data.data(), n, 4, nibble_order::high, sprites(12, 8))),
              "arrange '12x8' is not a sprite size; give its width and height in pixels, "
              "multiples of 8 up to 1024, like 16x16");
    EXPECT_TRUE(tiles_to_indices(data.data(), n, 6, nibble_order::high, sprites(16, 8)).ok());

    // Reading: an option's columns against the chunk's sprites.
    const picture pic = saved_picture(data, 4, sprites(16, 16), nibble_order::high);
    picture_read_options o;
    o.columns = 5;
    o.columns_argument = "--columns";
    EXPECT_EQ(message_of(picture_to_tiles(pic, o)),
              "--columns 5 is not a whole number of sprites 16 pixels wide; give a multiple of 2 "
              "tiles");
}

TEST(Arrangement, ThePictureOfTheSheetMustHaveItsSize) {
    const bytes data = random_tiles(6, 2);
    picture pic = saved_picture(data, 4, sprites(16, 16), nibble_order::high);
    // Cut to the first sprite's width: the rest of the sheet is lost.
    pic.width = 16;
    pic.indices.resize(16 * 16);
    EXPECT_EQ(message_of(picture_to_tiles(pic, {})),
              "the picture is 16 x 16 pixels, but the sheet of 6 tiles, 4 a row, is 32 x 16 "
              "pixels; give the picture at that size, not scaled or cropped");
}

TEST(Arrangement, AnotherArrangementThanTheChunksIsWarnedOf) {
    sheet_layout saved;
    saved.blocks = 64;
    saved.arrange = sprites(16, 16, sprite_order::column);
    EXPECT_EQ(layout_warnings(saved, std::nullopt, nibble_order::high, zvk_names(), sprites(8, 8)),
              (std::vector<std::string>{"the picture was saved in 16x16 sprites, column order, but "
                                        "is read in 8x8 sprites, row order"}));
    EXPECT_TRUE(layout_warnings(saved, std::nullopt, nibble_order::high, zvk_names(),
                                sprites(16, 16, sprite_order::column))
                    .empty());
    EXPECT_TRUE(layout_warnings(saved, std::nullopt, nibble_order::high, zvk_names()).empty());
}

TEST(Arrangement, TheWordsNameTheFrontEndsOption) {
    failure f;
    f.what = problem::not_a_sprite_size;
    f.argument = "arrange=";
    f.text = "16x10";
    EXPECT_EQ(message(f, zvk_names()),
              "arrange= '16x10' is not a sprite size; give its width and height in pixels, "
              "multiples of 8 up to 1024, like 16x16");
    f.what = problem::not_a_sprite_order;
    f.argument = "--order";
    f.text = "rows";
    EXPECT_EQ(message(f, zvk_names()), "--order 'rows' must be row or column");
}

} // namespace
} // namespace zvkpack::testing
