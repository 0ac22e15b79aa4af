// Tiles as pictures, in memory: 4-bit tiles to one palette index a pixel and
// back, the rules by which a picture of a tile sheet is read back into tiles
// (its size, its palette against the one given), the layout a picture
// carries in its "zvkpack" text chunk, and palette files. Every front end
// (zvk, the Python module, the page) reads pictures through these functions,
// so that the same picture gives the same tiles, or the same refusal,
// everywhere. The PNG bytes themselves are in zvkpack/png.h (the page keeps
// its own PNG coder and calls only this header).
//
// The pixel layout: each 32-byte block is an 8 x 8 tile, 4 bytes a row from
// the top, two pixels a byte. With the nibble order `high` (the usual one) a
// byte's high nibble is the left pixel of the two, with `low` its low nibble.
// The tiles stand in a sheet left to right, then top to bottom, `columns` to
// a row: the sheet of T tiles is 8 x min(T, columns) pixels wide and
// 8 x ceil(T / columns) high, and the cells after the last tile are index 0.
//
// An arrangement groups the tiles into sprites of W x H pixels (multiples of
// 8; 8 x 8 is a sprite of one tile, the sheet above): each run of
// (W/8)(H/8) tiles is one sprite, its tiles left to right then top to bottom
// (order row) or top to bottom then left to right (order column), and the
// sprites stand in the sheet left to right, then top to bottom. `columns`
// still counts tiles, so it must be a whole number of sprites wide, a
// multiple of W/8: 16 tiles a row of 16 x 16 sprites is 8 sprites a row. A
// last sprite short of tiles is padded with blank cells; padding is never a
// tile, so a picture's padding cells are not read back.
//
// Failures are as in zvkpack/roundtrip.h: data (problem and the numbers it is
// about), worded by message() with the front end's names. The problems of
// this header, and their words for zvk's names, are listed in roundtrip.h
// with the others. Nothing here prints, opens files or keeps state, and
// nothing throws, except that std::bad_alloc passes through.
#ifndef ZVKPACK_PICTURE_H
#define ZVKPACK_PICTURE_H

#include "zvkpack/roundtrip.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zvkpack::roundtrip {

// ---- colours and palettes --------------------------------------------------

// A colour of 8 bits a channel.
struct rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const rgb&, const rgb&) = default;
};

// A palette: its colours in order; a tile pixel's index k (0..15) stands for
// colour k. Palette files may hold any number of colours; sixteen() picks
// the 16 a sheet is painted with.
using palette = std::vector<rgb>;

inline constexpr int palette_colours = 16;

// Index k as the grey (17k, 17k, 17k): 0 black to 15 white. The palette of a
// picture when none is given.
palette grey_palette();

// "#RRGGBB" in upper-case hexadecimal.
std::string colour_hex(const rgb& c);

// ---- the sheet ---------------------------------------------------------------

enum class nibble_order { high, low };

// "high" or "low" and back; parse gives nothing for any other text.
const char* nibble_order_name(nibble_order n);
std::optional<nibble_order> parse_nibble_order(const std::string& text);

inline constexpr std::int64_t tile_nbytes = 32;
inline constexpr std::int64_t tile_side = 8;
// Pictures of more pixels are refused before anything is decoded: a header
// may claim any size, and a sheet of a million tiles has 2^26 pixels.
inline constexpr std::int64_t max_picture_pixels = std::int64_t{1} << 26;

struct sheet_size {
    std::int64_t width = 0; // pixels; 0 x 0 for no tile
    std::int64_t height = 0;
    friend bool operator==(const sheet_size&, const sheet_size&) = default;
};

enum class sprite_order { row, column };

// A sprite's size in pixels, and the order of its tiles within it.
struct arrangement {
    std::int32_t width = 8;
    std::int32_t height = 8;
    sprite_order order = sprite_order::row;
    friend bool operator==(const arrangement&, const arrangement&) = default;
};

// Sprites are at most this many pixels a side.
inline constexpr std::int32_t max_sprite_side = 1024;

// "row" or "column" and back; parse gives nothing for any other text.
const char* sprite_order_name(sprite_order o);
std::optional<sprite_order> parse_sprite_order(const std::string& text);

// "WxH" (as "16x16") and back: parse takes digits, 'x', digits, each side a
// multiple of 8 from 8 to max_sprite_side, and gives nothing for any other
// text; the order is row.
std::string sprite_size_text(const arrangement& a);
std::optional<arrangement> parse_sprite_size(const std::string& text);

// The same as a front end's arguments, named `argument`: problems (job)
// not_a_sprite_size and not_a_sprite_order, with argument and text.
outcome<arrangement> parse_sprite_size(const std::string& argument, const std::string& text);
outcome<sprite_order> parse_sprite_order(const std::string& argument, const std::string& text);

// Whether tiles `columns` a row can stand in this arrangement. Problems
// (job): not_a_sprite_size (argument "arrange", text: a side not a multiple
// of 8 from 8 to max_sprite_side); count_below_minimum (columns < 1);
// columns_split_sprite (columns, width: the sprite's; argument as the
// front end names its columns).
std::optional<failure> check_arrangement(std::int32_t columns, const arrangement& a,
                                         const std::string& columns_argument = "columns");

// The sheet of `tiles` tiles, `columns` (at least 1) a row, in sprites of
// the arrangement (columns a multiple of its width in tiles; see
// check_arrangement).
sheet_size sheet_size_of(std::int64_t tiles, std::int32_t columns, const arrangement& a = {});

// The tile that the cell (cell_x, cell_y) of that sheet shows, counted in
// cells of 8 x 8 from the top left, or -1 for a padding cell or one outside
// the sheet. Every drawing and reading of a sheet places its tiles by this.
std::int64_t tile_at_cell(std::int64_t tiles, std::int32_t columns, const arrangement& a,
                          std::int64_t cell_x, std::int64_t cell_y);

// Tiles counted as the picture shows them: ceil(nbytes / 32), the last one
// read as if zero bytes followed where it is cut short.
std::int64_t tile_count(std::int64_t tiles_nbytes);

// A picture as one palette index a pixel, row by row from the top.
struct index_sheet {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t tiles = 0;
    std::int32_t columns = 16;
    arrangement arrange;
    std::vector<std::uint8_t> indices; // width * height, each 0..15
};

// The sheet of tiles[0 .. tiles_nbytes-1]. Problems: count_below_minimum
// (argument "columns" as the front end names it, columns < 1; job);
// those of check_arrangement; picture_too_large (more than
// max_picture_pixels; too_large).
outcome<index_sheet> tiles_to_indices(const std::uint8_t* tiles, std::int64_t tiles_nbytes,
                                      std::int32_t columns, nibble_order nibbles,
                                      const std::string& columns_argument = "columns");
outcome<index_sheet> tiles_to_indices(const std::uint8_t* tiles, std::int64_t tiles_nbytes,
                                      std::int32_t columns, nibble_order nibbles,
                                      const arrangement& arrange,
                                      const std::string& columns_argument = "columns");

// The tile bytes of the first `tiles` tiles of a sheet of indices
// (width x height, one index a pixel; the width a multiple of 8 and of the
// sprite's width, the cells read `width / 8` a row, padding cells not at
// all): 32 * tiles bytes. Only the low nibble of each index is taken; the
// picture readers below check the indices first. The sheet must hold the
// tiles (sheet_size_of(tiles, width / 8, arrange) no larger than it).
std::vector<std::uint8_t> indices_to_tiles(const std::uint8_t* indices, std::int64_t width,
                                           std::int64_t height, std::int64_t tiles,
                                           nibble_order nibbles, const arrangement& arrange = {});

// ---- the layout text chunk ---------------------------------------------------

// Every picture of tiles that zvkpack writes carries its layout in a tEXt
// chunk with this keyword, whose text is `key=value` pairs separated by ';':
//   offset=0x100;blocks=64;columns=16;nibbles=high
// offset (hexadecimal, where the tiles came from a game) is left out when
// unknown; an arrangement other than 8 x 8 follows as arrange=WxH, and the
// column order as order=column (so a sheet of plain tiles has the chunk it
// always had); other pairs may follow (palette=NAME) and are kept in order.
inline constexpr const char* layout_keyword = "zvkpack";

struct sheet_layout {
    std::optional<std::int64_t> offset;
    std::int64_t blocks = 0;
    std::int32_t columns = 16;
    nibble_order nibbles = nibble_order::high;
    arrangement arrange;
    std::vector<std::pair<std::string, std::string>> more; // other pairs, in order
};

std::string format_layout_text(const sheet_layout& layout);

// Reads the text of a zvkpack chunk: blocks, columns and nibbles must be
// there, offset, arrange and order may be, and each key stands at most
// once; unknown keys go to `more`. An arrangement that the columns cannot
// hold is wrong too (its culprit the arrange pair). Problem (job): bad_layout_text, with `text` the
// chunk's text and `culprit` the first pair that is wrong.
outcome<sheet_layout> parse_layout_text(const std::string& text);

// ---- pictures read back into tiles ---------------------------------------------

// A decoded picture, as a PNG reader gives it: either indexed (one palette
// index a pixel, and the palette; the transparency of entries is not looked
// at) or colour (grey or RGB, with or without alpha: four 16-bit samples a
// pixel, an 8-bit sample v stored as 257 v, grey as r = g = b, alpha 65535
// where the picture has none).
struct picture {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool indexed = false;
    std::vector<std::uint8_t> indices; // indexed: width * height
    palette entries;                   // indexed: its palette (PLTE), up to 256 colours
    std::vector<std::uint16_t> rgba;   // colour: 4 * width * height
    // The text of its zvkpack tEXt chunk, where it has one.
    std::optional<std::string> layout_text;
};

struct picture_read_options {
    // The palette the picture is read against (16 colours or more; the first
    // 16 count). Without one, against grey_palette(), the colours a sheet
    // is painted with when none is given.
    std::optional<palette> colours;
    // Read an indexed picture's indices as they are, whatever its palette.
    bool by_index = false;
    // The layout, where the caller gives it; otherwise from the picture's
    // zvkpack chunk, and without one: default_columns, nibble order high, and
    // as many tiles as the picture has cells. `tiles` is the count of tiles
    // to read (the page: the tiles unpacked).
    std::optional<std::int32_t> columns;
    std::optional<nibble_order> nibbles;
    // The sprite's size (its order left out) and the order, each apart.
    std::optional<arrangement> sprite;
    std::optional<sprite_order> order;
    std::optional<std::int64_t> tiles;
    std::int32_t default_columns = 16;
    // The front end's name of its columns option, for count_below_minimum.
    std::string columns_argument = "columns";
    // Refuse to take every cell as a tile where nothing gives the count and
    // the sheet ends in blank cells (picture_count_unknown): an insert would
    // take those cells as tiles and write past the old data. The front end's
    // name of its option for the count is the message's.
    bool count_must_be_known = false;
    std::string tiles_argument = "tiles";
};

enum class palette_reading {
    by_index,            // the picture's indices as they are
    by_colour,           // a colour picture: each pixel's colour looked up
    reordered_by_colour, // an indexed picture whose palette is in another order:
                         // each entry used mapped to the given palette's colour
};

struct picture_tiles {
    std::vector<std::uint8_t> tiles; // 32 bytes a tile
    std::int64_t tile_count = 0;
    std::int32_t columns = 16;
    nibble_order nibbles = nibble_order::high;
    arrangement arrange;
    palette_reading reading = palette_reading::by_index;
    // The picture's zvkpack chunk, where it had one that reads.
    std::optional<sheet_layout> layout;
};

// The tiles of a picture, by these rules:
// - The layout: options first, then the chunk, then the defaults above.
// - The size: the picture must be the sheet of its tiles, columns a row, in
//   its arrangement, as sheet_size_of() gives it; without a count of tiles,
//   its width and height must be multiples of 8 and every cell is a tile.
// - The palette, for an indexed picture: where its palette equals the given
//   one at every index the tiles use, by index (palettes that hold a colour
//   twice keep working); else where each colour the tiles use stands exactly
//   once in the given palette, by colour (reordered_by_colour, which the
//   front end reports: see reading_note()); else refused at the first pixel,
//   row by row, whose entry cannot be read, unless by_index is asked, and
//   then indices of 16 and more are refused. A colour picture: each pixel's
//   colour must be opaque and stand exactly once in the given palette.
// Only the pixels of the tiles' cells are looked at, never padding.
// Problems (job unless said): picture_too_large (too_large);
// bad_layout_text; count_below_minimum (columns < 1); those of
// check_arrangement; picture_not_in_tiles
// (width or height not a multiple of 8, or 0); picture_count_unknown (see
// count_must_be_known); picture_size_mismatch;
// index_out_of_range; entry_not_in_palette, entry_twice_in_palette;
// pixel_not_opaque, colour_not_in_palette, colour_twice_in_palette;
// palette_too_short (the given palette holds fewer than 16 colours).
outcome<picture_tiles> picture_to_tiles(const picture& pic, const picture_read_options& options);

// What a front end says when a picture was read by colour although it is
// indexed: "the picture's palette is in another order; its colours were
// matched to <palette>" with the front end's name of the palette; nothing
// for the other readings.
std::optional<std::string> reading_note(const picture_tiles& read, const front_end_names& names);

// What a picture's chunk says against the settings a front end reads it
// with, as warnings (editors may drop the chunk: then there are none):
//   "the picture was saved with the <low> nibble as the left pixel, but is
//    read with the <high> one"
//   "the picture was saved from the tiles at <off>, not from <off>"
// and, where the arrangement it is read in is given and differs:
//   "the picture was saved in <16x16> sprites, <column> order, but is read
//    in <8x8> sprites, <row> order"
std::vector<std::string> layout_warnings(const sheet_layout& saved,
                                         std::optional<std::int64_t> offset, nibble_order nibbles,
                                         const front_end_names& names,
                                         std::optional<arrangement> arrange = std::nullopt);

// ---- palette files -------------------------------------------------------------

enum class palette_format {
    hex_lines,    // "#RRGGBB" one a line, blank lines skipped
    gimp,         // GIMP .gpl: "GIMP Palette", Name:/Columns: lines, # comments, "R G B name"
    jasc,         // JASC-PAL (Paint Shop Pro .pal): "JASC-PAL", "0100", the count, "R G B" lines
    raw_rgb,      // 3 bytes a colour
    colour_words, // console colour memory: 16-bit big-endian words 0000BBB0GGG0RRR0
};

// "#RRGGBB colours", "GIMP palette", "JASC-PAL palette", "raw RGB",
// "colour memory words".
const char* palette_format_name(palette_format f);

// The format of palette bytes: text (printable ASCII, tabs and line ends) is
// told by its first line: "GIMP Palette", "JASC-PAL", or starting with '#';
// other bytes are colour-memory words, since 48 bytes can as well be raw RGB.
// Problem (job): palette_text_unknown (text of none of these formats).
outcome<palette_format> detect_palette_format(const std::uint8_t* bytes, std::int64_t nbytes);

// Every colour of a palette file, in the format given or detected.
// Problems (job): palette_text_unknown; palette_line_bad (line, text: a line
// that is not what the format has there, its number counted from 1 and at
// most 40 of its characters); palette_count_mismatch (JASC: count, and
// line as the number of colours found); palette_empty; palette_rgb_length
// (raw RGB: nbytes not a multiple of 3). A last odd byte of colour words
// belongs to no word and is left out, as the page always has.
outcome<palette> read_palette(const std::uint8_t* bytes, std::int64_t nbytes,
                              std::optional<palette_format> format = std::nullopt);

// The 16 colours from colour `first` on. Problem (job): palette_too_short
// (count: colours in the palette, nbytes: first).
outcome<palette> sixteen(const palette& colours, std::int64_t first = 0);

// A palette file's bytes in a format: text ends its lines with LF (JASC-PAL
// with CR LF, as Paint Shop Pro writes it); colour words round each channel
// to the nearest of the 8 levels 0, 36, 73 ... 255.
std::vector<std::uint8_t> write_palette(const palette& colours, palette_format format);

// The format a palette file's name asks for: .gpl GIMP, .pal JASC-PAL, .txt
// and .hex #RRGGBB lines, .rgb and .act raw RGB, .bin colour words; nothing
// for another extension.
std::optional<palette_format> palette_format_for_name(const std::string& name);

// "hex", "gpl", "jasc", "rgb", "words" and back, as the front ends' format
// options take them.
const char* palette_format_key(palette_format f);
std::optional<palette_format> parse_palette_format(const std::string& key);

// The 16 colours stored as colour-memory words at region.offset of a game
// file (32 bytes). Problems: offset_beyond_end; palette_past_end (offset,
// file_nbytes: fewer than 32 bytes from there to the end).
outcome<palette> palette_at(const region_view& region);

// The report of a palette written: "wrote the 16 colours at <off> into
// <file>", with "standard output" for the standard stream.
std::string palette_line(std::int64_t offset, const std::string& out, const front_end_names& names);

} // namespace zvkpack::roundtrip

#endif
