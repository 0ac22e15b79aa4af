// PNG bytes: the fixtures made by real editors (tests/fixtures/pictures,
// which the page's tests read too) come back as the intended tiles or are
// refused with their message; PNGs that are damaged are refused; the PNGs
// written carry the layout and come back as the tiles they were made of.
#include "support/bytes.h"
#include "support/picture_fixtures.h"
#include "zvkpack/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#ifndef ZVKPACK_FIXTURES_DIR
#error "the build passes the fixtures' directory as ZVKPACK_FIXTURES_DIR"
#endif

namespace zvkpack::testing {
namespace {

using namespace zvkpack::roundtrip;

const std::string fixtures = ZVKPACK_FIXTURES_DIR;

bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

front_end_names zvk_words() {
    front_end_names n;
    n.palette = "the palette given";
    n.by_index = "use --by-index to read its indices as they are";
    return n;
}

template <typename T> std::string message_of(const outcome<T>& o) {
    return o.ok() ? "(ok)" : message(o.error(), zvk_words());
}

palette fixture_palette() {
    const bytes gpl = read_file(fixtures + "/palette.gpl");
    const auto p = read_palette(gpl.data(), static_cast<std::int64_t>(gpl.size()));
    EXPECT_TRUE(p.ok());
    return p.value();
}

const char* reading_name(palette_reading r) {
    switch (r) {
    case palette_reading::by_index:
        return "by_index";
    case palette_reading::by_colour:
        return "by_colour";
    case palette_reading::reordered_by_colour:
        return "reordered_by_colour";
    }
    return "";
}

TEST(PngFixtures, EachComesBackAsItsTilesOrIsRefusedAsExpected) {
    ASSERT_TRUE(png_built());
    const bytes tiles = read_file(std::string(ZVKPACK_EXAMPLES_DIR) + "/tiles.bin");
    int cases = 0;
    for (const picture_case& c : picture_cases(fixtures)) {
        const std::string &name = c.name, &with = c.palette, &result = c.reading,
                          &detail = c.detail;
        SCOPED_TRACE(name);
        cases++;
        const bytes png = read_file(fixtures + "/" + name);
        picture_read_options o;
        if (with == "palette.gpl") o.colours = fixture_palette();
        const auto read = png_to_tiles(png.data(), static_cast<std::int64_t>(png.size()), o);
        if (result == "refused") {
            EXPECT_EQ(message_of(read), detail);
            continue;
        }
        ASSERT_TRUE(read.ok()) << message_of(read);
        EXPECT_EQ(reading_name(read.value().reading), result);
        EXPECT_EQ(read.value().tiles, edited_tiles(tiles, detail));
    }
    EXPECT_GE(cases, 21);
}

// Where each chunk of a PNG starts (its length field), by type.
std::vector<std::pair<std::string, std::size_t>> chunks_of(const bytes& png) {
    std::vector<std::pair<std::string, std::size_t>> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        chunks.emplace_back(std::string(png.begin() + static_cast<long>(at) + 4,
                                        png.begin() + static_cast<long>(at) + 8),
                            at);
        at += 12 + length;
    }
    return chunks;
}

std::size_t chunk_at(const bytes& png, const std::string& type) {
    for (const auto& [t, at] : chunks_of(png))
        if (t == type) return at;
    ADD_FAILURE() << "no " << type;
    return 0;
}

TEST(PngRead, DamagedFilesAreRefused) {
    const bytes saved = read_file(fixtures + "/saved.png");
    const auto flipped = [&](std::size_t at) {
        bytes b = saved;
        b[at] ^= 0x40;
        return b;
    };
    const auto cut = [&](std::size_t n) {
        return bytes(saved.begin(), saved.begin() + static_cast<long>(n));
    };
    bytes junk = saved;
    junk.insert(junk.end(), {0, 0, 0, 0});
    const std::string ends = "the PNG picture cannot be read (the file ends before its end chunk); "
                             "save it again as a PNG";
    const struct {
        const char* name;
        bytes png;
        const char* message_start;
    } cases[] = {
        {"a pixel byte of IDAT", flipped(chunk_at(saved, "IDAT") + 12),
         "the PNG picture cannot be read ("},
        {"the width in IHDR", flipped(chunk_at(saved, "IHDR") + 10),
         "the PNG picture cannot be read ("},
        {"the text chunk's text", flipped(chunk_at(saved, "tEXt") + 20),
         "the PNG picture cannot be read ("},
        {"the IEND checksum", flipped(saved.size() - 1), "the PNG picture cannot be read ("},
        {"cut in IDAT", cut(chunk_at(saved, "IDAT") + 20), ends.c_str()},
        {"cut before IEND", cut(saved.size() - 12), ends.c_str()},
        {"one byte short", cut(saved.size() - 1), ends.c_str()},
        {"the signature alone", cut(8), ends.c_str()},
        {"bytes after IEND", junk,
         "the PNG picture cannot be read (bytes after its end chunk); save it again as a PNG"},
        {"no signature", flipped(1),
         "the PNG picture cannot be read (it does not start with the PNG signature); save it "
         "again as a PNG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = decode_png(c.png.data(), static_cast<std::int64_t>(c.png.size()));
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().kind, failure_kind::job);
        EXPECT_EQ(message_of(read).rfind(c.message_start, 0), 0u) << message_of(read);
    }
    EXPECT_TRUE(decode_png(saved.data(), static_cast<std::int64_t>(saved.size())).ok());
}

TEST(PngRead, APictureTooLargeIsRefusedBeforeItIsDecoded) {
    bytes png = read_file(fixtures + "/saved.png");
    // IHDR claims 65536 x 4096 pixels, with its checksum made again.
    const std::size_t ihdr = chunk_at(png, "IHDR");
    const bytes size = hex("00 01 00 00 00 00 10 00");
    std::copy(size.begin(), size.end(), png.begin() + static_cast<long>(ihdr) + 8);
    const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + ihdr + 4, 17));
    for (int i = 0; i < 4; i++)
        png[ihdr + 21 + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    const auto read = decode_png(png.data(), static_cast<std::int64_t>(png.size()));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, failure_kind::too_large);
    EXPECT_EQ(message_of(read), "the picture is 65536 x 4096 pixels, more than the 67108864 pixels "
                                "a sheet of tiles can have; give a picture of the tiles unpacked");
}

bytes game_like_tiles(std::size_t nbytes, unsigned seed) {
    std::mt19937 rng(seed);
    bytes b(nbytes);
    for (std::size_t i = 0; i < nbytes; i++) {
        const unsigned r = rng() % 8;
        b[i] = r < 3 ? 0 : r < 4 ? 0xFF : static_cast<std::uint8_t>(rng());
    }
    return b;
}

TEST(PngWrite, IndexedWithThePaletteAndTheLayoutAndReadBack) {
    const palette colours = fixture_palette();
    // 64 columns: a sheet narrower than its columns, of 46 tiles.
    for (const std::int32_t columns : {1, 16, 40, 64}) {
        for (const nibble_order n : {nibble_order::high, nibble_order::low}) {
            for (const bool eight_bit : {false, true}) {
                const bytes tiles = game_like_tiles(32 * 45 + 7, static_cast<unsigned>(columns));
                sheet_layout layout;
                layout.offset = 0x5935E;
                layout.columns = columns;
                layout.nibbles = n;
                layout.more = {{"palette", "fixtures"}};
                const auto png = tiles_to_png(tiles.data(), static_cast<std::int64_t>(tiles.size()),
                                              colours, layout, eight_bit);
                ASSERT_TRUE(png.ok()) << message_of(png);
                const auto pic =
                    decode_png(png.value().data(), static_cast<std::int64_t>(png.value().size()));
                ASSERT_TRUE(pic.ok()) << message_of(pic);
                EXPECT_TRUE(pic.value().indexed);
                EXPECT_EQ(pic.value().entries, colours);
                EXPECT_EQ(pic.value().width, sheet_size_of(46, columns).width);
                EXPECT_EQ(pic.value().height, sheet_size_of(46, columns).height);
                EXPECT_EQ(pic.value().layout_text,
                          "offset=0x5935E;blocks=46;columns=" + std::to_string(columns) +
                              ";nibbles=" + nibble_order_name(n) + ";palette=fixtures");
                const auto sheet = tiles_to_indices(
                    tiles.data(), static_cast<std::int64_t>(tiles.size()), columns, n);
                EXPECT_EQ(pic.value().indices, sheet.value().indices);
                picture_read_options o;
                o.colours = colours;
                const auto back = picture_to_tiles(pic.value(), o);
                ASSERT_TRUE(back.ok());
                bytes padded = tiles;
                padded.resize(32 * 46, 0);
                EXPECT_EQ(back.value().tiles, padded);
            }
        }
    }
}

TEST(PngWrite, EveryDeflateChoiceReadsBackAsTheSameSheet) {
    const bytes tiles = game_like_tiles(32 * 300, 5);
    const auto sheet = tiles_to_indices(tiles.data(), static_cast<std::int64_t>(tiles.size()), 16,
                                        nibble_order::high);
    const png_deflate choices[] = {
        {0, false, 8}, {1, true, 9}, {1, true, 1}, {1, false, 9}, {9, false, 8}};
    std::vector<std::size_t> sizes;
    for (const png_deflate& d : choices) {
        const auto png = tiles_to_png(tiles.data(), static_cast<std::int64_t>(tiles.size()),
                                      grey_palette(), {}, false, d);
        ASSERT_TRUE(png.ok()) << message_of(png);
        const auto pic =
            decode_png(png.value().data(), static_cast<std::int64_t>(png.value().size()));
        ASSERT_TRUE(pic.ok()) << message_of(pic);
        EXPECT_EQ(pic.value().indices, sheet.value().indices) << d.level << " " << d.runs_only;
        sizes.push_back(png.value().size());
    }
    // Stored rows are the largest; the data's runs of 0 and 0xFF compress.
    EXPECT_GT(sizes[0], tiles.size());
    EXPECT_LT(sizes[1], sizes[0] * 9 / 10);
}

TEST(PngWrite, RefusesNoTilesAndAShortPalette) {
    const bytes tiles(64, 0x12);
    EXPECT_EQ(message_of(tiles_to_png(tiles.data(), 0, grey_palette(), {})),
              "the data is empty; there is no tile to make a picture of");
    EXPECT_EQ(message_of(tiles_to_png(tiles.data(), 64, palette(4), {})),
              "the palette holds 4 colours, fewer than the 16 of a sheet");
    sheet_layout none;
    none.columns = 0;
    EXPECT_EQ(message_of(tiles_to_png(tiles.data(), 64, grey_palette(), none)),
              "columns must be at least 1");
}

} // namespace
} // namespace zvkpack::testing
