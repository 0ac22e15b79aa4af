// zvk with pictures, run as a user runs it: tiles unpacked to a PNG sheet,
// the sheet edited (by ImageMagick, and by the programs that made the
// fixtures in tests/fixtures/pictures), and inserted or packed again: the
// game must come out byte for byte as `zvk insert` of the intended tiles
// makes it, or be refused with its message and left as it was.
#include "support/bytes.h"
#include "support/picture_fixtures.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "zvkpack/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zvkpack::testing {
namespace {

using namespace zvkpack::roundtrip;

const std::string fixtures = ZVKPACK_FIXTURES_DIR;
const std::string examples = ZVK_EXAMPLES_DIR;

run_result zvk(const scratch_dir& dir, const std::vector<std::string>& args,
               run_options options = {}) {
    options.executable = ZVK_TOOL_PATH;
    return run_tool(dir.path(), args, options);
}

bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct game_dir {
    scratch_dir dir;
    bytes game = read_file(examples + "/game_like.bin");
    bytes tiles = read_file(examples + "/tiles.bin");
    game_dir() {
        dir.write("game.bin", game);
        dir.write("palette.gpl", read_file(fixtures + "/palette.gpl"));
    }
    // The game after `zvk insert` of these tiles as bytes.
    bytes inserted(const bytes& new_tiles) {
        scratch_dir other;
        other.write("game.bin", game);
        other.write("tiles.bin", new_tiles);
        const run_result r = zvk(other, {"insert", "game.bin", "0x100", "tiles.bin", "--force"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return other.read("game.bin");
    }
};

TEST(ZvkPictures, EveryFixtureInsertsItsTilesOrIsRefused) {
    int cases = 0;
    for (const picture_case& c : picture_cases(fixtures)) {
        const std::string &name = c.name, &with = c.palette, &result = c.reading,
                          &detail = c.detail;
        SCOPED_TRACE(name);
        cases++;
        game_dir g;
        g.dir.write(name, read_file(fixtures + "/" + name));
        std::vector<std::string> args = {"insert", "game.bin", "0x100", name, "--force"};
        if (with == "palette.gpl") args.insert(args.end(), {"--palette", "palette.gpl"});
        const run_result r = zvk(g.dir, args);
        if (result == "refused") {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "zvk: " + detail + "\n");
            EXPECT_EQ(g.dir.read("game.bin"), g.game);
            continue;
        }
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.find("in another order") != std::string::npos,
                  result == "reordered_by_colour")
            << r.err;
        EXPECT_EQ(g.dir.read("game.bin"), g.inserted(edited_tiles(g.tiles, detail)));
    }
    EXPECT_GE(cases, 21);
}

bool have_imagemagick() {
    return std::system("convert -version >/dev/null 2>&1") == 0;
}

TEST(ZvkPictures, UnpackedSheetEditedByImageMagickInsertsTheIntendedTiles) {
    if (!have_imagemagick())
        GTEST_SKIP() << "needs ImageMagick's convert (apt-get install imagemagick)";
    game_dir g;
    const run_result u = zvk(g.dir, {"unpack", "game.bin", "0x100", "--blocks", "64", "-o",
                                     "tiles.png", "--palette", "palette.gpl"});
    ASSERT_EQ(u.exit_code, 0) << u.err;
    EXPECT_EQ(u.out, "unpacked 2048 bytes (64 blocks) from 0x100 into 'tiles.png'\n");
    // Colour 0 of the palette over tiles 16 and 17, saved as PNG8 (which
    // orders the palette its own way) and as 24-bit RGB.
    const std::string draw =
        "cd '" + g.dir.path() +
        "' && convert tiles.png -fill 'rgb(16,16,24)' -draw 'rectangle 0,8 15,15' ";
    ASSERT_EQ(std::system((draw + "PNG8:edited8.png").c_str()), 0);
    ASSERT_EQ(std::system((draw + "PNG24:edited24.png").c_str()), 0);
    const bytes intended = g.inserted(edited_tiles(g.tiles, "rect 0 8 15 15 0"));
    ASSERT_NE(intended, g.game);
    for (const char* edited : {"edited8.png", "edited24.png"}) {
        SCOPED_TRACE(edited);
        g.dir.write("game.bin", g.game);
        const run_result r = zvk(
            g.dir, {"insert", "game.bin", "0x100", edited, "--force", "--palette", "palette.gpl"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(g.dir.read("game.bin"), intended);
    }
    // Read by its indices as they are, the PNG8 picture gives other tiles.
    g.dir.write("game.bin", g.game);
    const run_result raw = zvk(g.dir, {"insert", "game.bin", "0x100", "edited8.png", "--force",
                                       "--palette", "palette.gpl", "--by-index"});
    EXPECT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_NE(g.dir.read("game.bin"), intended);
}

TEST(ZvkPictures, SheetUnpackedWithoutAPaletteAndSavedByImageMagickInsertsTheIntendedTiles) {
    if (!have_imagemagick())
        GTEST_SKIP() << "needs ImageMagick's convert (apt-get install imagemagick)";
    game_dir g;
    ASSERT_EQ(
        zvk(g.dir, {"unpack", "game.bin", "0x100", "--blocks", "64", "-o", "tiles.png"}).exit_code,
        0);
    // Grey 5 over tiles 16 and 17; PNG8 puts the greys in its own order.
    ASSERT_EQ(std::system(("cd '" + g.dir.path() +
                           "' && convert tiles.png -fill 'rgb(85,85,85)' -draw 'rectangle 0,8 "
                           "15,15' PNG8:edited8.png")
                              .c_str()),
              0);
    const bytes intended = g.inserted(edited_tiles(g.tiles, "rect 0 8 15 15 5"));
    ASSERT_NE(intended, g.game);
    const run_result r = zvk(g.dir, {"insert", "game.bin", "0x100", "edited8.png", "--force"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("in another order"), std::string::npos) << r.err;
    EXPECT_EQ(g.dir.read("game.bin"), intended);
}

// The PNG file without its tEXt chunks, as an editor that drops them saves it.
bytes without_text_chunks(const bytes& png) {
    bytes out(png.begin(), png.begin() + 8);
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t n = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                              (std::size_t{png[at + 2]} << 8) | png[at + 3];
        const bool text = std::equal(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                     png.begin() + static_cast<std::ptrdiff_t>(at + 8), "tEXt");
        if (!text)
            out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at),
                       png.begin() + static_cast<std::ptrdiff_t>(at + 12 + n));
        at += 12 + n;
    }
    return out;
}

TEST(ZvkPictures, SheetThatLostItsChunkNeedsItsTileCountWhereItEndsBlank) {
    // 60 tiles, 16 a row: the last row holds 12 tiles and 4 blank cells, which
    // taken as tiles would be written past the old data; 63 leave one.
    const struct {
        const char* blocks;
        const char* blank;
    } cases[] = {{"60", "its last 4 cells are blank"}, {"63", "its last cell is blank"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        game_dir g;
        ASSERT_EQ(zvk(g.dir, {"unpack", "game.bin", "0x100", "--blocks", c.blocks, "-o", "t.png"})
                      .exit_code,
                  0);
        g.dir.write("bare.png", without_text_chunks(g.dir.read("t.png")));
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"insert", "game.bin", "0x100", "bare.png", "--force"},
              std::vector<std::string>{"pack", "bare.png", "-o", "packed.bin"}}) {
            const run_result r = zvk(g.dir, args);
            EXPECT_EQ(r.exit_code, 1) << args[0];
            EXPECT_EQ(r.err, std::string("zvk: the picture has no zvkpack text chunk to say how "
                                         "many of its 64 cells are tiles, and ") +
                                 c.blank + ": give the count of tiles with --tiles N\n");
        }
        EXPECT_EQ(g.dir.read("game.bin"), g.game);
        EXPECT_FALSE(std::filesystem::exists(g.dir.file("packed.bin")));
        const run_result r = zvk(
            g.dir, {"insert", "game.bin", "0x100", "bare.png", "--tiles", c.blocks, "--dry-run"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, std::string("zvk: 0 of ") + c.blocks +
                             " blocks change\nzvk: dry run: 'game.bin' was not changed\n");
    }
}

TEST(ZvkPictures, PackAndInsertTakeTheSheetUnpackWrote) {
    game_dir g;
    for (const char* nibbles : {"high", "low"}) {
        SCOPED_TRACE(nibbles);
        ASSERT_EQ(zvk(g.dir, {"unpack", "game.bin", "0x100", "--blocks", "64", "-o", "t.png",
                              "--nibbles", nibbles, "--columns", "5"})
                      .exit_code,
                  0);
        const run_result p = zvk(g.dir, {"pack", "t.png", "-o", "packed.bin"});
        EXPECT_EQ(p.exit_code, 0) << p.err;
        g.dir.write("tiles.bin", g.tiles);
        ASSERT_EQ(zvk(g.dir, {"pack", "tiles.bin", "-o", "packed_bin.bin"}).exit_code, 0);
        EXPECT_EQ(g.dir.read("packed.bin"), g.dir.read("packed_bin.bin"));
        // From standard input with --format png; unchanged tiles change nothing.
        run_options in;
        in.stdin_file = g.dir.file("t.png");
        const run_result r =
            zvk(g.dir, {"insert", "game.bin", "0x100", "-", "--format", "png"}, in);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "zvk: 0 of 64 blocks change\n");
        EXPECT_EQ(g.dir.read("game.bin"), g.game);
    }
    // --format bin takes a file named .png as bytes, and --format png writes
    // a picture under any name.
    g.dir.write("bytes.png", g.tiles);
    ASSERT_EQ(zvk(g.dir, {"pack", "bytes.png", "--format", "bin", "-o", "b.bin"}).exit_code, 0);
    EXPECT_EQ(g.dir.read("b.bin"), g.dir.read("packed_bin.bin"));
    ASSERT_EQ(
        zvk(g.dir, {"unpack", "game.bin", "0x100", "--blocks", "64", "--format", "png"}).exit_code,
        0);
    const bytes png = g.dir.read("data_000100_dec.png");
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
}

// A sheet GIMP saved, given without a name that ends in .png (piped in, or
// saved as "sheet"): refused before its PNG bytes are packed as tiles, and
// taken as asked with --format.
TEST(ZvkPictures, APictureNotNamedSoIsTakenOnlyAsTheFormatSays) {
    game_dir g;
    const bytes sheet = read_file(fixtures + "/gimp_draw.png");
    g.dir.write("sheet", sheet);
    run_options in;
    in.stdin_file = g.dir.file("sheet");
    const struct {
        std::vector<std::string> args;
        bool piped;
        const char* file;
    } cases[] = {
        {{"insert", "game.bin", "0x100", "-", "--palette", "palette.gpl", "--force"},
         true,
         "standard input"},
        {{"insert", "game.bin", "0x100", "sheet", "--force"}, false, "'sheet'"},
        {{"pack", "-", "-o", "p.bin"}, true, "standard input"},
        {{"pack", "sheet", "-o", "p.bin"}, false, "'sheet'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.file);
        const run_result r = c.piped ? zvk(g.dir, c.args, in) : zvk(g.dir, c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, std::string("zvk: ") + c.file +
                             " is a PNG picture, but its name does not say so: give --format "
                             "png to read its tiles, or --format bin to take its bytes as they "
                             "are\n");
        EXPECT_EQ(g.dir.read("game.bin"), g.game);
        EXPECT_FALSE(std::filesystem::exists(g.dir.file("p.bin")));
    }
    // As the same sheet named .png is inserted.
    g.dir.write("sheet.png", sheet);
    const std::vector<std::string> keys = {"--palette", "palette.gpl", "--force"};
    std::vector<std::string> named = {"insert", "game.bin", "0x100", "sheet.png"};
    named.insert(named.end(), keys.begin(), keys.end());
    ASSERT_EQ(zvk(g.dir, named).exit_code, 0);
    const bytes by_name = g.dir.read("game.bin");
    ASSERT_NE(by_name, g.game);
    g.dir.write("game.bin", g.game);
    std::vector<std::string> piped = {"insert", "game.bin", "0x100", "-", "--format", "png"};
    piped.insert(piped.end(), keys.begin(), keys.end());
    const run_result as_picture = zvk(g.dir, piped, in);
    EXPECT_EQ(as_picture.exit_code, 0) << as_picture.err;
    EXPECT_EQ(g.dir.read("game.bin"), by_name);
    const run_result as_bytes = zvk(g.dir, {"pack", "sheet", "--format", "bin", "-o", "p.bin"});
    EXPECT_EQ(as_bytes.exit_code, 0) << as_bytes.err;
    EXPECT_EQ(as_bytes.out.rfind("packed " + std::to_string(sheet.size()) + " bytes into ", 0), 0u)
        << as_bytes.out;
}

TEST(ZvkPictures, PaletteWrittenInEveryFormatPaintsTheSameSheet) {
    game_dir g;
    ASSERT_EQ(zvk(g.dir, {"unpack", "game.bin", "0x100", "--blocks", "64", "-o", "at.png",
                          "--palette-at", "0x20"})
                  .exit_code,
              0);
    const bytes at = g.dir.read("at.png");
    const struct {
        const char* name;
        std::vector<std::string> read_as;
    } files[] = {{"p.gpl", {}},
                 {"p.pal", {}},
                 {"p.txt", {}},
                 {"p.bin", {}},
                 {"p.rgb", {"--palette-format", "rgb"}}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const run_result w = zvk(g.dir, {"palette", "game.bin", "0x20", "-o", f.name});
        EXPECT_EQ(w.exit_code, 0) << w.err;
        EXPECT_EQ(w.out, std::string("wrote the 16 colours at 0x20 into '") + f.name + "'\n");
        std::vector<std::string> args = {"unpack", "game.bin", "0x100",     "--blocks", "64",
                                         "-o",     "from.png", "--palette", f.name};
        args.insert(args.end(), f.read_as.begin(), f.read_as.end());
        const run_result u = zvk(g.dir, args);
        EXPECT_EQ(u.exit_code, 0) << u.err;
        EXPECT_EQ(g.dir.read("from.png"), at);
    }
    // The colour words again, without the bits that hold no colour.
    bytes words(g.game.begin() + 0x20, g.game.begin() + 0x40);
    for (std::size_t i = 0; i < words.size(); i++) words[i] &= i % 2 == 0 ? 0x0E : 0xEE;
    EXPECT_EQ(g.dir.read("p.bin"), words);
    const run_result out = zvk(g.dir, {"palette", "game.bin", "0x20"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.err, "zvk: wrote the 16 colours at 0x20 into standard output\n");
    EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '#'), 16);
}

TEST(ZvkPictures, RefusalsLeaveEverythingAsItWas) {
    game_dir g;
    g.dir.write("bad.txt", {'#', '0', '0', '0', '0', '0', '0', '\n', '#', '1', '2', '\n'});
    const bytes saved = read_file(fixtures + "/saved.png");
    g.dir.write("cut.png", bytes(saved.begin(), saved.end() - 20));
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"unpack", "game.bin", "0x100", "--blocks", "64", "-o", "t.png", "--palette", "bad.txt"},
         "line 2 of the palette is not a colour: '#12'; write one colour a line, like #1F8A3C"},
        {{"insert", "game.bin", "0x100", "cut.png"},
         "the PNG picture cannot be read (the file ends before its end chunk); save it again as "
         "a PNG"},
        {{"palette", "game.bin", "0x430", "-o", "p.gpl"},
         "the 16 colours at 0x430 take 32 bytes, past the end of the file (1091 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const auto before = g.dir.snapshot();
        const run_result r = zvk(g.dir, c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(g.dir.snapshot(), before);
    }
}

TEST(ZvkPictures, SheetsInSpritesGoBackAsTheyCameOut) {
    game_dir g;
    g.dir.write("tiles.bin", g.tiles);
    ASSERT_EQ(zvk(g.dir, {"pack", "tiles.bin", "-o", "packed_bin.bin"}).exit_code, 0);
    const struct {
        const char* arrange;
        const char* order;
        const char* columns;
        const char* chunk; // what the chunk adds
    } cases[] = {
        {"8x8", "row", "16", ""},
        {"8x16", "row", "16", ";arrange=8x16"},
        {"16x8", "column", "6", ";arrange=16x8;order=column"},
        {"16x16", "column", "16", ";arrange=16x16;order=column"},
        {"32x32", "row", "8", ";arrange=32x32"},
        {"24x40", "column", "6", ";arrange=24x40;order=column"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.arrange) + " " + c.order);
        const run_result u =
            zvk(g.dir, {"unpack", "game.bin", "0x100", "--blocks", "64", "-o", "s.png", "--arrange",
                        c.arrange, "--order", c.order, "--columns", c.columns});
        ASSERT_EQ(u.exit_code, 0) << u.err;
        const bytes png = g.dir.read("s.png");
        const std::string text(png.begin(), png.end());
        EXPECT_NE(text.find(std::string("zvkpack") + '\0' + "offset=0x100;blocks=64;columns=" +
                            c.columns + ";nibbles=high" + c.chunk + "\0"),
                  std::string::npos);
        // The chunk's arrangement is used where no option is given.
        const run_result i = zvk(g.dir, {"insert", "game.bin", "0x100", "s.png", "--dry-run"});
        EXPECT_EQ(i.exit_code, 0) << i.err;
        EXPECT_EQ(i.err.substr(0, 26), "zvk: 0 of 64 blocks change") << i.err;
        const run_result p = zvk(g.dir, {"pack", "s.png", "-o", "packed.bin"});
        EXPECT_EQ(p.exit_code, 0) << p.err;
        EXPECT_EQ(g.dir.read("packed.bin"), g.dir.read("packed_bin.bin"));
    }
    // An option comes before the chunk: the sheet of 16 x 16 sprites read in
    // the other order is other tiles.
    ASSERT_EQ(zvk(g.dir, {"unpack", "game.bin", "0x100", "--blocks", "64", "-o", "s.png",
                          "--arrange", "16x16"})
                  .exit_code,
              0);
    const run_result other =
        zvk(g.dir, {"insert", "game.bin", "0x100", "s.png", "--dry-run", "--order", "column"});
    EXPECT_EQ(other.exit_code, 0) << other.err;
    EXPECT_EQ(other.err.find("zvk: 0 of 64 blocks change"), std::string::npos) << other.err;
    EXPECT_EQ(other.err.substr(0, other.err.find('\n')),
              "zvk: the picture was saved in 16x16 sprites, row order, but is read in 16x16 "
              "sprites, column order");
    EXPECT_EQ(g.dir.read("game.bin"), g.game);
}

TEST(ZvkPictures, BadArrangementsAreRefusedBeforeAnythingIsWritten) {
    game_dir g;
    ASSERT_EQ(zvk(g.dir, {"unpack", "game.bin", "0x100", "--blocks", "64", "-o", "s.png",
                          "--arrange", "16x16"})
                  .exit_code,
              0);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"unpack", "game.bin", "0x100", "--blocks", "64", "-o", "t.png", "--arrange", "16x12"},
         "--arrange '16x12' is not a sprite size; give its width and height in pixels, multiples "
         "of 8 up to 1024, like 16x16; see 'zvk unpack --help'"},
        {{"insert", "game.bin", "0x100", "s.png", "--order", "columns"},
         "--order 'columns' must be row or column; see 'zvk insert --help'"},
        {{"unpack", "game.bin", "0x100", "--blocks", "64", "-o", "t.png", "--arrange", "24x8"},
         "--columns 16 is not a whole number of sprites 24 pixels wide; give a multiple of 3 "
         "tiles"},
        {{"insert", "game.bin", "0x100", "s.png", "--columns", "5"},
         "--columns 5 is not a whole number of sprites 16 pixels wide; give a multiple of 2 "
         "tiles"},
        {{"pack", "s.png", "-o", "p.bin", "--columns", "8"},
         "the picture is 128 x 32 pixels, but the sheet of 64 tiles, 8 a row, is 64 x 64 "
         "pixels; give the picture at that size, not scaled or cropped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const auto before = g.dir.snapshot();
        const run_result r = zvk(g.dir, c.args);
        // Options that do not read are a usage error.
        const bool usage = std::string(c.message).find("--help") != std::string::npos;
        EXPECT_EQ(r.exit_code, usage ? 2 : 1);
        EXPECT_EQ(r.err, std::string("zvk: ") + c.message + "\n");
        EXPECT_EQ(g.dir.snapshot(), before);
    }
}

} // namespace
} // namespace zvkpack::testing
