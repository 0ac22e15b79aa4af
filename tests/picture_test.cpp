// The picture layer: tiles as indices and back, the layout text, the rules
// that read a picture back into tiles, and palette files, with the exact
// message of each failure for zvk's names and the page's.
#include "support/bytes.h"
#include "zvkpack/picture.h"

#include <gtest/gtest.h>

#include <random>

namespace zvkpack::testing {
namespace {

using namespace zvkpack::roundtrip;

front_end_names zvk_words() {
    front_end_names n;
    n.force = "--force";
    n.old_blocks = "--old-blocks";
    n.palette = "the palette given";
    n.by_index = "use --by-index to read its indices as they are";
    n.standard_stream = "-";
    return n;
}

front_end_names page_words() {
    front_end_names n;
    n.force = "tick Force";
    n.old_blocks = "Old blocks";
    n.min_blocks = "Least blocks in a match";
    n.any_alignment = "tick Any alignment";
    n.palette = "the page's palette";
    n.by_index = "tick \"Read the picture's indices as they are\"";
    return n;
}

template <typename T> std::string message_of(const outcome<T>& o) {
    return o.ok() ? "(ok)" : message(o.error(), zvk_words());
}

bytes random_tiles(std::size_t nbytes, unsigned seed) {
    std::mt19937 rng(seed);
    bytes b(nbytes);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
}

// A palette of 16 distinct colours, none grey.
palette distinct_colours() {
    palette p;
    for (int k = 0; k < 16; k++)
        p.push_back({static_cast<std::uint8_t>(16 * k + 1), static_cast<std::uint8_t>(200 - 7 * k),
                     static_cast<std::uint8_t>(3 * k + 40)});
    return p;
}

// The indexed picture of tiles, with its palette and chunk, as zvkpack saves
// it.
picture indexed_picture(const bytes& tiles, const palette& colours, std::int32_t columns = 16,
                        nibble_order nibbles = nibble_order::high, bool with_chunk = true) {
    const auto sheet =
        tiles_to_indices(tiles.data(), static_cast<std::int64_t>(tiles.size()), columns, nibbles);
    EXPECT_TRUE(sheet.ok());
    picture pic;
    pic.width = sheet.value().width;
    pic.height = sheet.value().height;
    pic.indexed = true;
    pic.indices = sheet.value().indices;
    pic.entries = colours;
    if (with_chunk) {
        sheet_layout layout;
        layout.offset = 0x100;
        layout.blocks = tile_count(static_cast<std::int64_t>(tiles.size()));
        layout.columns = columns;
        layout.nibbles = nibbles;
        pic.layout_text = format_layout_text(layout);
    }
    return pic;
}

// The same picture in 16-bit RGBA, as a non-indexed reader gives it.
picture colour_picture(const picture& indexed) {
    picture pic = indexed;
    pic.indexed = false;
    pic.indices.clear();
    pic.entries.clear();
    for (const std::uint8_t k : indexed.indices) {
        const rgb c = indexed.entries[k];
        pic.rgba.insert(pic.rgba.end(), {static_cast<std::uint16_t>(c.r * 257),
                                         static_cast<std::uint16_t>(c.g * 257),
                                         static_cast<std::uint16_t>(c.b * 257), 65535});
    }
    return pic;
}

// A picture whose palette entries stand in another order: entry k of the
// new palette is entry order[k] of the old, and each pixel keeps its colour.
picture reordered(picture pic, const std::vector<int>& order) {
    palette entries(order.size());
    std::vector<std::uint8_t> new_index(256, 0);
    for (std::size_t k = 0; k < order.size(); k++) {
        entries[k] = pic.entries[static_cast<std::size_t>(order[k])];
        new_index[static_cast<std::size_t>(order[k])] = static_cast<std::uint8_t>(k);
    }
    for (auto& i : pic.indices) i = new_index[i];
    pic.entries = entries;
    return pic;
}

std::vector<int> reversed_order(int n) {
    std::vector<int> order;
    for (int k = n - 1; k >= 0; k--) order.push_back(k);
    return order;
}

// ---- the sheet -----------------------------------------------------------------

TEST(SheetSize, EightPixelsATileColumnsARow) {
    const struct {
        std::int64_t tiles;
        std::int32_t columns;
        sheet_size size;
    } cases[] = {
        {0, 16, {0, 0}},     {1, 16, {8, 8}},     {15, 16, {120, 8}}, {16, 16, {128, 8}},
        {17, 16, {128, 16}}, {64, 16, {128, 32}}, {3, 1, {8, 24}},    {5, 2, {16, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tiles) + " tiles, " + std::to_string(c.columns) + " a row");
        EXPECT_EQ(sheet_size_of(c.tiles, c.columns), c.size);
    }
}

TEST(TilesToIndices, HighNibbleIsTheLeftPixelUnlessAskedOtherwise) {
    bytes tiles(64, 0);
    tiles[0] = 0x1F;  // tile 0, row 0, pixels 0 and 1
    tiles[7] = 0xA2;  // tile 0, row 1, pixels 6 and 7
    tiles[33] = 0x3C; // tile 1, row 0, pixels 2 and 3
    for (const nibble_order n : {nibble_order::high, nibble_order::low}) {
        const auto sheet = tiles_to_indices(tiles.data(), 64, 16, n);
        ASSERT_TRUE(sheet.ok());
        const auto& s = sheet.value();
        ASSERT_EQ(s.width, 16);
        ASSERT_EQ(s.height, 8);
        const auto at = [&](int x, int y) {
            return s.indices[static_cast<std::size_t>(y * 16 + x)];
        };
        const bool high = n == nibble_order::high;
        EXPECT_EQ(at(0, 0), high ? 1 : 15);
        EXPECT_EQ(at(1, 0), high ? 15 : 1);
        EXPECT_EQ(at(6, 1), high ? 10 : 2);
        EXPECT_EQ(at(7, 1), high ? 2 : 10);
        EXPECT_EQ(at(10, 0), high ? 3 : 12);
        EXPECT_EQ(at(11, 0), high ? 12 : 3);
    }
}

TEST(TilesToIndices, ACutTileReadsAsIfZerosFollowedAndLaterCellsAreZero) {
    const bytes tiles = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x77};
    const auto sheet = tiles_to_indices(tiles.data(), 33, 4, nibble_order::high);
    ASSERT_TRUE(sheet.ok());
    EXPECT_EQ(sheet.value().tiles, 2);
    EXPECT_EQ(sheet.value().width, 16);
    EXPECT_EQ(sheet.value().height, 8);
    const auto& ix = sheet.value().indices;
    EXPECT_EQ(ix[7], 15);
    EXPECT_EQ(ix[8], 7);
    EXPECT_EQ(ix[9], 7);
    EXPECT_EQ(ix[10], 0);
    EXPECT_EQ(ix[16 * 7 + 15], 0);
}

TEST(TilesToIndices, RoundTripsWithEveryLayout) {
    for (const std::int32_t columns : {1, 3, 16, 40}) {
        for (const nibble_order n : {nibble_order::high, nibble_order::low}) {
            const bytes tiles = random_tiles(32 * 37, static_cast<unsigned>(columns));
            const auto sheet = tiles_to_indices(tiles.data(), 32 * 37, columns, n);
            ASSERT_TRUE(sheet.ok());
            const auto& s = sheet.value();
            EXPECT_EQ(indices_to_tiles(s.indices.data(), s.width, s.height, 37, n), tiles);
        }
    }
}

TEST(TilesToIndices, RefusesNoColumnsAndTooManyPixels) {
    const bytes tiles(32, 0);
    EXPECT_EQ(message_of(tiles_to_indices(tiles.data(), 32, 0, nibble_order::high, "--columns")),
              "--columns must be at least 1");
    // 2^20 tiles of 64 pixels is the most there may be; one more is refused
    // before any pixel is made.
    const auto big =
        tiles_to_indices(nullptr, (std::int64_t{1} << 20) * 32 + 1, 1 << 20, nibble_order::high);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().kind, failure_kind::too_large);
    EXPECT_EQ(message_of(big), "the picture is 8388608 x 16 pixels, more than the 67108864 pixels "
                               "a sheet of tiles can have; give a picture of the tiles unpacked");
}

// ---- the layout text -------------------------------------------------------------

TEST(LayoutText, FormatsAndReadsBack) {
    sheet_layout l;
    l.offset = 0x100;
    l.blocks = 64;
    EXPECT_EQ(format_layout_text(l), "offset=0x100;blocks=64;columns=16;nibbles=high");
    l.offset.reset();
    l.columns = 8;
    l.nibbles = nibble_order::low;
    l.more = {{"palette", "title screen"}};
    EXPECT_EQ(format_layout_text(l), "blocks=64;columns=8;nibbles=low;palette=title screen");

    const auto read = parse_layout_text("nibbles=low;palette=x;blocks=3;offset=5935e;columns=2;");
    ASSERT_TRUE(read.ok()) << message_of(read);
    EXPECT_EQ(read.value().offset, 0x5935E);
    EXPECT_EQ(read.value().blocks, 3);
    EXPECT_EQ(read.value().columns, 2);
    EXPECT_EQ(read.value().nibbles, nibble_order::low);
    ASSERT_EQ(read.value().more.size(), 1u);
    EXPECT_EQ(read.value().more[0].second, "x");
}

TEST(LayoutText, RefusesWhatIsNoLayout) {
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"blocks=64;columns=16", "it gives no nibbles"},
        {"columns=16;nibbles=high", "it gives no blocks"},
        {"blocks=64;nibbles=high", "it gives no columns"},
        {"blocks=64;columns=0;nibbles=high", "'columns=0' is wrong"},
        {"blocks=64;columns=16;nibbles=left", "'nibbles=left' is wrong"},
        {"blocks=-1;columns=16;nibbles=high", "'blocks=-1' is wrong"},
        {"blocks=64;blocks=64;columns=16;nibbles=high", "'blocks=64' is wrong"},
        {"offset=0x;blocks=64;columns=16;nibbles=high", "'offset=0x' is wrong"},
        {"blocks=64;columns=16;nibbles=high;junk", "'junk' is wrong"},
        {"=3;blocks=64;columns=16;nibbles=high", "'=3' is wrong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(message_of(parse_layout_text(c.text)),
                  std::string("the picture's zvkpack text chunk '") + c.text +
                      "' is not a layout (" + c.why +
                      "); write it like 'offset=0x100;blocks=64;columns=16;nibbles=high', or "
                      "remove it");
    }
}

// ---- the palette rules ---------------------------------------------------------------

TEST(PictureToTiles, IndexedPicturesByIndexWhereThePalettesAgreeAtEveryIndexUsed) {
    // Tiles that use indices 0 to 7 only; the picture's palette differs from
    // the given one at 8 to 15 and holds a colour twice.
    bytes tiles = random_tiles(32 * 20, 1);
    for (auto& b : tiles) b &= 0x77;
    palette given = distinct_colours();
    given[5] = given[2];
    palette saved = given;
    for (int k = 8; k < 16; k++)
        saved[static_cast<std::size_t>(k)] = {0, 0, static_cast<std::uint8_t>(k)};
    picture_read_options o;
    o.colours = given;
    const auto read = picture_to_tiles(indexed_picture(tiles, saved), o);
    ASSERT_TRUE(read.ok()) << message_of(read);
    EXPECT_EQ(read.value().tiles, tiles);
    EXPECT_EQ(read.value().reading, palette_reading::by_index);
    EXPECT_EQ(reading_note(read.value(), page_words()), std::nullopt);
}

TEST(PictureToTiles, AReorderedPaletteIsMatchedByColourAndSaidSo) {
    const bytes tiles = random_tiles(32 * 64, 2);
    const palette colours = distinct_colours();
    // As ImageMagick's PNG8 and Pillow's quantize leave it: 16 entries in
    // another order, or a 256-entry palette with the 16 somewhere in it.
    palette wide(256, rgb{1, 2, 3});
    const picture saved = indexed_picture(tiles, colours);
    picture padded = saved;
    std::vector<int> order = reversed_order(16);
    padded = reordered(padded, order);
    for (std::size_t k = 0; k < 16; k++) wide[200 + k] = padded.entries[k];
    for (auto& i : padded.indices) i = static_cast<std::uint8_t>(i + 200);
    padded.entries = wide;
    for (const picture& pic : {reordered(saved, reversed_order(16)), padded}) {
        picture_read_options o;
        o.colours = colours;
        const auto read = picture_to_tiles(pic, o);
        ASSERT_TRUE(read.ok()) << message_of(read);
        EXPECT_EQ(read.value().tiles, tiles);
        EXPECT_EQ(read.value().reading, palette_reading::reordered_by_colour);
        EXPECT_EQ(reading_note(read.value(), page_words()),
                  "the picture's palette is in another order; its colours were matched to the "
                  "page's palette");
        // Read as they are, its indices give other tiles.
        o.by_index = true;
        const auto raw = picture_to_tiles(pic, o);
        if (pic.entries.size() == 16) {
            ASSERT_TRUE(raw.ok());
            EXPECT_NE(raw.value().tiles, tiles);
        } else {
            EXPECT_EQ(message_of(raw), "the pixel at x 0, y 0 has index " +
                                           std::to_string(pic.indices[0]) +
                                           "; a tile pixel has one of the 16 indices 0 to 15");
        }
    }
}

TEST(PictureToTiles, AnEntryWhoseColourIsNotThereOnceIsRefusedAtItsFirstPixel) {
    bytes tiles(32 * 20, 0x11);
    tiles[32 * 17 + 4 * 3 + 2] = 0x19; // tile 17 (x 8..15, y 8..15), row 3, pixel 5: index 9
    const palette colours = distinct_colours();
    picture pic = reordered(indexed_picture(tiles, colours), reversed_order(16));
    // Entry 6 (old index 9) gets a colour of its own, then one the given
    // palette has twice.
    pic.entries[6] = {0x12, 0x34, 0x56};
    picture_read_options o;
    o.colours = colours;
    EXPECT_EQ(message_of(picture_to_tiles(pic, o)),
              "the pixel at x 13, y 11 has entry 6 of the picture's palette, #123456, which is not "
              "in the palette given; paint with its colours only, or use --by-index to read its "
              "indices as they are");
    palette twice = colours;
    twice[3] = twice[12] = pic.entries[6];
    o.colours = twice;
    const auto refused = picture_to_tiles(pic, o);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().x, 13);
    EXPECT_EQ(refused.error().y, 11);
    EXPECT_EQ(message(refused.error(), page_words()),
              "the pixel at x 13, y 11 has entry 6 of the picture's palette, #123456, which stands "
              "more than once in the page's palette (indices 3, 12), so its index is ambiguous; "
              "make those colours differ, or tick \"Read the picture's indices as they are\"");
    o.by_index = true;
    const auto as_they_are = picture_to_tiles(pic, o);
    ASSERT_TRUE(as_they_are.ok());
    EXPECT_EQ(as_they_are.value().tiles[0], 0xEE);
}

TEST(PictureToTiles, ColourPicturesByColourOpaqueAndOnce) {
    const bytes tiles = random_tiles(32 * 18, 3);
    const palette colours = distinct_colours();
    const picture pic = colour_picture(indexed_picture(tiles, colours));
    picture_read_options o;
    o.colours = colours;
    const auto read = picture_to_tiles(pic, o);
    ASSERT_TRUE(read.ok()) << message_of(read);
    EXPECT_EQ(read.value().tiles, tiles);
    EXPECT_EQ(read.value().reading, palette_reading::by_colour);
    EXPECT_EQ(reading_note(read.value(), zvk_words()), std::nullopt);

    const auto first = [&](std::size_t sample) {
        picture p = pic;
        p.rgba[4 * (128 * 9 + 12) + sample] = 0x1234;
        return p;
    };
    const struct {
        picture pic;
        const char* colour;
    } cases[] = {
        {first(3), " is partly transparent (alpha 4660 of 65535); tile pixels must be opaque"},
        {first(0), " (16 bits a channel)"},
    };
    for (const auto& c : cases) {
        const auto refused = picture_to_tiles(c.pic, o);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().x, 12);
        EXPECT_EQ(refused.error().y, 9);
        EXPECT_NE(message_of(refused).find(c.colour), std::string::npos) << message_of(refused);
    }
    picture half = pic;
    half.rgba[4 * 5 + 3] = 128 * 257;
    const auto refused = picture_to_tiles(half, o);
    EXPECT_EQ(message_of(refused),
              "the pixel at x 5, y 0 is partly transparent (alpha 128 of 255); "
              "tile pixels must be opaque: paint it with a colour of the "
              "palette given");
}

TEST(PictureToTiles, WithoutAPaletteTheGreysAreThePaletteGiven) {
    // The sheet as it is saved without a palette (16 greys), and as an editor
    // saves it again with the greys in another order: the same tiles. Read by
    // its raw indices, the reordered one would give other tiles unnoticed.
    const bytes tiles = random_tiles(32 * 16, 4);
    const picture greys = indexed_picture(tiles, grey_palette());
    const picture reordered_greys = reordered(greys, reversed_order(16));
    const struct {
        const picture* pic;
        palette_reading reading;
    } cases[] = {{&greys, palette_reading::by_index},
                 {&reordered_greys, palette_reading::reordered_by_colour}};
    for (const auto& c : cases) {
        const auto read = picture_to_tiles(*c.pic, {});
        ASSERT_TRUE(read.ok()) << message_of(read);
        EXPECT_EQ(read.value().tiles, tiles);
        EXPECT_EQ(read.value().reading, c.reading);
    }
    const auto by_grey = picture_to_tiles(colour_picture(greys), {});
    ASSERT_TRUE(by_grey.ok()) << message_of(by_grey);
    EXPECT_EQ(by_grey.value().tiles, tiles);
    // Painted in other colours, it needs its palette, or its indices as they are.
    const picture coloured = indexed_picture(tiles, distinct_colours());
    EXPECT_NE(message_of(picture_to_tiles(coloured, {})).find("which is not in"),
              std::string::npos);
    EXPECT_NE(message_of(picture_to_tiles(colour_picture(coloured), {})).find("which is not in"),
              std::string::npos);
    picture_read_options as_they_are;
    as_they_are.by_index = true;
    const auto raw = picture_to_tiles(coloured, as_they_are);
    ASSERT_TRUE(raw.ok()) << message_of(raw);
    EXPECT_EQ(raw.value().tiles, tiles);
}

TEST(PictureToTiles, OnlyThePixelsOfTheTilesCellsAreLookedAt) {
    const bytes tiles = random_tiles(32 * 17, 5);
    picture pic = colour_picture(indexed_picture(tiles, grey_palette()));
    ASSERT_EQ(pic.width, 128);
    ASSERT_EQ(pic.height, 16);
    pic.rgba[4 * (128 * 12 + 9)] = 1; // in the empty cell after the last tile
    const auto read = picture_to_tiles(pic, {});
    ASSERT_TRUE(read.ok()) << message_of(read);
    EXPECT_EQ(read.value().tiles, tiles);
}

// ---- the size and the layout ------------------------------------------------------------

TEST(PictureToTiles, TheSheetSizeRule) {
    const bytes tiles = random_tiles(32 * 64, 6);
    const picture saved = indexed_picture(tiles, grey_palette());
    picture scaled = saved;
    scaled.width = 256;
    scaled.height = 64;
    scaled.indices.assign(256 * 64, 0);
    picture no_chunk = saved;
    no_chunk.layout_text.reset();
    picture odd = no_chunk;
    odd.width = 130;
    odd.height = 16;
    odd.indices.assign(130 * 16, 0);
    picture_read_options eight_columns;
    eight_columns.columns = 8;
    picture_read_options fewer_tiles;
    fewer_tiles.tiles = 60;
    const struct {
        const char* name;
        const picture& pic;
        picture_read_options options;
        const char* message;
    } cases[] = {
        {"scaled x2",
         scaled,
         {},
         "the picture is 256 x 64 pixels, but the sheet of 64 tiles, 16 a row, is 128 x 32 "
         "pixels; give the picture at that size, not scaled or cropped"},
        {"columns given", saved, eight_columns,
         "the picture is 128 x 32 pixels, but the sheet of 64 tiles, 8 a row, is 64 x 64 "
         "pixels; give the picture at that size, not scaled or cropped"},
        {"tiles given", saved, fewer_tiles, "(ok)"},
        {"every cell", no_chunk, {}, "(ok)"},
        {"not in tiles",
         odd,
         {},
         "the picture is 130 x 16 pixels; its width and height must be multiples of 8, as a tile "
         "is 8 x 8 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_of(picture_to_tiles(c.pic, c.options)), c.message);
    }
    // The chunk's columns hold where none are given; the default otherwise.
    const picture eight = indexed_picture(tiles, grey_palette(), 8);
    ASSERT_EQ(eight.width, 64);
    const auto read = picture_to_tiles(eight, {});
    ASSERT_TRUE(read.ok()) << message_of(read);
    EXPECT_EQ(read.value().tiles, tiles);
    picture eight_no_chunk = eight;
    eight_no_chunk.layout_text.reset();
    // Without the chunk (GIMP drops it), the columns are what to give.
    picture_read_options zvk_columns;
    zvk_columns.columns_argument = "--columns";
    EXPECT_EQ(message_of(picture_to_tiles(eight_no_chunk, zvk_columns)),
              "the picture is 64 x 64 pixels, but the sheet of 64 tiles, 16 a row, is 128 x 32 "
              "pixels; it has no zvkpack text chunk to say its layout: give its tiles a row with "
              "--columns N, or the picture at that size");
    const auto given = picture_to_tiles(eight_no_chunk, eight_columns);
    ASSERT_TRUE(given.ok());
    EXPECT_EQ(given.value().tiles, tiles);
}

TEST(PictureToTiles, TheNibbleOrderFromTheChunkUnlessGiven) {
    const bytes tiles = random_tiles(32 * 16, 7);
    const picture low = indexed_picture(tiles, grey_palette(), 16, nibble_order::low);
    const auto read = picture_to_tiles(low, {});
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value().tiles, tiles);
    EXPECT_EQ(read.value().nibbles, nibble_order::low);
    ASSERT_TRUE(read.value().layout);
    EXPECT_EQ(layout_warnings(*read.value().layout, 0x100, nibble_order::low, page_words()),
              std::vector<std::string>{});
    EXPECT_EQ(layout_warnings(*read.value().layout, 0x200, nibble_order::high, page_words()),
              (std::vector<std::string>{"the picture was saved with the low nibble as the left "
                                        "pixel, but is read with the high one",
                                        "the picture was saved from the tiles at 0x100, not from "
                                        "0x200"}));
    picture_read_options high;
    high.nibbles = nibble_order::high;
    const auto swapped = picture_to_tiles(low, high);
    ASSERT_TRUE(swapped.ok());
    EXPECT_NE(swapped.value().tiles, tiles);
    picture bad = low;
    bad.layout_text = "blocks=16";
    EXPECT_NE(message_of(picture_to_tiles(bad, {})).find("is not a layout"), std::string::npos);
}

// ---- palette files ----------------------------------------------------------------------

bytes text_bytes(const std::string& s) {
    return bytes(s.begin(), s.end());
}

TEST(PaletteFiles, EveryFormatWrittenAndReadBack) {
    const palette colours = distinct_colours();
    for (const palette_format f : {palette_format::hex_lines, palette_format::gimp,
                                   palette_format::jasc, palette_format::raw_rgb}) {
        SCOPED_TRACE(palette_format_name(f));
        const bytes file = write_palette(colours, f);
        const auto read = read_palette(
            file.data(), static_cast<std::int64_t>(file.size()),
            f == palette_format::raw_rgb ? std::optional<palette_format>(f) : std::nullopt);
        ASSERT_TRUE(read.ok()) << message_of(read);
        EXPECT_EQ(read.value(), colours);
        if (f != palette_format::raw_rgb) {
            EXPECT_EQ(
                detect_palette_format(file.data(), static_cast<std::int64_t>(file.size())).value(),
                f);
        }
    }
    // Colour words hold 3 bits a channel: the 8 levels come back exactly,
    // other values as the nearest level.
    palette levels;
    for (unsigned v = 0; v < 8; v++) {
        const auto c = static_cast<std::uint8_t>((v * 255 * 2 + 7) / 14);
        levels.push_back({c, static_cast<std::uint8_t>(255 - c), c});
    }
    const bytes words = write_palette(levels, palette_format::colour_words);
    EXPECT_EQ(words[0], 0x00); // (0, 255, 0): green 7
    EXPECT_EQ(words[1], 0xE0);
    const auto back = read_palette(words.data(), static_cast<std::int64_t>(words.size()));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), levels);
    const bytes near = write_palette({{54, 55, 250}}, palette_format::colour_words);
    EXPECT_EQ(to_hex(near), "0E 42"); // b 7, g 2, r 1
}

TEST(PaletteFiles, ThePagesColourWordsAndHexLines) {
    // 0000BBB0GGG0RRR0: 0x0EEE is white, 0x000E red, 0x0E00 blue; an odd
    // last byte belongs to no word.
    const bytes words = hex("0E EE 00 0E 0E 00 00 20 FF");
    const auto read = read_palette(words.data(), 9);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), (palette{{255, 255, 255}, {255, 0, 0}, {0, 0, 255}, {0, 36, 0}}));
    const bytes text = text_bytes("\n  #1f8A3c\r\n\n#000000\n");
    const auto hexes = read_palette(text.data(), static_cast<std::int64_t>(text.size()));
    ASSERT_TRUE(hexes.ok());
    EXPECT_EQ(hexes.value(), (palette{{0x1F, 0x8A, 0x3C}, {0, 0, 0}}));
    // Raw RGB is read only when asked for: 48 bytes read as 24 words.
    const bytes rgb48 = write_palette(distinct_colours(), palette_format::raw_rgb);
    EXPECT_EQ(read_palette(rgb48.data(), 48).value().size(), 24u);
}

TEST(PaletteFiles, BadFilesAreRefusedNamingTheLine) {
    const struct {
        std::string text;
        std::optional<palette_format> format;
        const char* message;
    } cases[] = {
        {"#000000\n#12345\n",
         {},
         "line 2 of the palette is not a colour: '#12345'; write one colour a line, like #1F8A3C"},
        {"GIMP Palette\nName: x\n# c\n0 0 0 black\n1 2 256 x\n",
         {},
         "line 5 of the GIMP palette is not a colour: '1 2 256 x'; a colour is three numbers from "
         "0 to 255 and a name"},
        {"GIMP Palette\n0 0\n",
         {},
         "line 2 of the GIMP palette is not a colour: '0 0'; a colour is three numbers from 0 to "
         "255 and a name"},
        {"JASC-PAL\r\n0200\r\n1\r\n0 0 0\r\n",
         {},
         "line 2 of the JASC-PAL palette is not the version 0100: '0200'"},
        {"JASC-PAL\n0100\nsixteen\n",
         {},
         "line 3 of the JASC-PAL palette is not a count of colours: 'sixteen'"},
        {"JASC-PAL\n0100\n2\n0 0 0\n0 0 0 0\n",
         {},
         "line 5 of the JASC-PAL palette is not a colour; a colour is three numbers from 0 to "
         "255: '0 0 0 0'"},
        {"JASC-PAL\n0100\n3\n0 0 0\n1 1 1\n",
         {},
         "line 3 of the JASC-PAL palette says 3 colours, but 2 follow"},
        {"red\ngreen\n",
         {},
         "the palette file is text, but neither a GIMP palette, a JASC-PAL palette nor #RRGGBB "
         "colours one a line"},
        {"", {}, "the palette file holds no colour"},
        {"GIMP Palette\nName: empty\n", {}, "the palette file holds no colour"},
        {std::string(47, 'x'), palette_format::raw_rgb,
         "the raw RGB palette is 47 bytes, not a multiple of 3 (3 bytes a colour)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const bytes b = text_bytes(c.text);
        EXPECT_EQ(message_of(read_palette(b.data(), static_cast<std::int64_t>(b.size()), c.format)),
                  c.message);
    }
}

TEST(PaletteFiles, SixteenFromAFirstColour) {
    palette many(20);
    for (std::size_t k = 0; k < many.size(); k++) many[k].r = static_cast<std::uint8_t>(k);
    EXPECT_EQ(sixteen(many, 4).value()[0].r, 4);
    EXPECT_EQ(message_of(sixteen(many, 5)),
              "the palette holds 20 colours; 16 colours from colour 5 on need 21; choose a first "
              "colour of at most 4");
    EXPECT_EQ(message_of(sixteen(palette(3), 0)),
              "the palette holds 3 colours, fewer than the 16 of a sheet");
    picture_read_options o;
    o.colours = palette(15);
    EXPECT_EQ(message_of(picture_to_tiles(indexed_picture(bytes(32, 0), grey_palette()), o)),
              "the palette holds 15 colours, fewer than the 16 of a sheet");
}

TEST(PaletteFiles, FormatsByNameAndKey) {
    EXPECT_EQ(palette_format_for_name("dir.x/pal.GPL"), palette_format::gimp);
    EXPECT_EQ(palette_format_for_name("a.pal"), palette_format::jasc);
    EXPECT_EQ(palette_format_for_name("a.txt"), palette_format::hex_lines);
    EXPECT_EQ(palette_format_for_name("a.act"), palette_format::raw_rgb);
    EXPECT_EQ(palette_format_for_name("a.bin"), palette_format::colour_words);
    EXPECT_EQ(palette_format_for_name("dir.gpl/pal"), std::nullopt);
    for (const char* key : {"hex", "gpl", "jasc", "rgb", "words"})
        EXPECT_EQ(palette_format_key(*parse_palette_format(key)), std::string(key));
    EXPECT_EQ(parse_palette_format("GPL"), std::nullopt);
}

TEST(PaletteFiles, SixteenColourWordsAtAGameOffset) {
    bytes game(0x40, 0);
    game[0x20] = 0x0E;
    region_view r;
    r.bytes = game.data() + 0x20;
    r.nbytes = 0x20;
    r.offset = 0x20;
    r.file_nbytes = 0x40;
    const auto p = palette_at(r);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.value().size(), 16u);
    EXPECT_EQ(p.value()[0], (rgb{0, 0, 255}));
    r.offset = 0x21;
    r.nbytes = 0x1F;
    EXPECT_EQ(message_of(palette_at(r)),
              "the 16 colours at 0x21 take 32 bytes, past the end of the file (64 bytes)");
    r.offset = 0x41;
    EXPECT_EQ(message_of(palette_at(r)), "offset 0x41 is beyond the end of the file (64 bytes)");
}

TEST(PictureWords, NoMessageForThePageNamesAnOption) {
    failure f;
    f.what = problem::entry_not_in_palette;
    for (int p = static_cast<int>(problem::picture_too_large);
         p <= static_cast<int>(problem::png_unreadable); p++) {
        f.what = static_cast<problem>(p);
        const std::string m = message(f, page_words());
        EXPECT_EQ(m.find("--"), std::string::npos) << m;
        EXPECT_FALSE(m.empty());
    }
}

} // namespace
} // namespace zvkpack::testing
