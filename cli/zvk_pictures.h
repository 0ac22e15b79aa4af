// zvk's pictures and palettes: tiles written as a PNG sheet, a PNG sheet read
// back into tiles by the picture layer's rules, and palette files. Every
// function that fails says why on standard error itself.
#ifndef ZVKPACK_CLI_ZVK_PICTURES_H
#define ZVKPACK_CLI_ZVK_PICTURES_H

#include "zvk_files.h"
#include "zvkpack/picture.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zvkpack::zvk {

// The picture options of unpack, insert and pack.
struct picture_options {
    std::string format;                                      // --format png|bin; "": by the name
    std::string palette_file;                                // --palette FILE
    std::optional<std::int64_t> palette_at;                  // --palette-at OFFSET of GAME
    std::optional<roundtrip::palette_format> palette_format; // --palette-format
    std::optional<std::int32_t> columns;                     // --columns
    std::optional<roundtrip::nibble_order> nibbles;          // --nibbles
    std::optional<roundtrip::arrangement> sprite;            // --arrange WxH (its size only)
    std::optional<roundtrip::sprite_order> order;            // --order
    bool by_index = false;                                   // --by-index
    std::optional<std::int64_t> tiles;                       // --tiles
};

// Whether the file named is a picture: --format png, or without --format a
// name ending in .png (of either case).
bool is_picture(const std::string& path, const picture_options& o);

// Whether FILE, about to be taken as bytes by its name alone, is a PNG
// picture (standard input, a sheet saved without .png): said, since its
// bytes packed as tiles would be no edit anyone made.
bool refused_as_picture(const std::string& path, const picture_options& o,
                        const roundtrip::region_view& data);

// The palette given with --palette FILE or --palette-at OFFSET of GAME
// (nothing when neither is given), its first 16 colours. False after saying
// why.
// `read_game(offset, nbytes)` gives a region of GAME (nothing after saying
// why); it is not called without --palette-at.
using game_reader =
    std::function<std::optional<roundtrip::region_view>(std::int64_t offset, std::int64_t nbytes)>;
bool given_palette(const picture_options& o, const game_reader& read_game,
                   std::optional<roundtrip::palette>& out);

// Writes the tiles as an indexed PNG sheet, in the palette given or greys,
// with the layout chunk naming `offset`. False after saying why.
bool write_tiles_picture(const std::string& path, const std::vector<std::uint8_t>& tiles,
                         const std::optional<roundtrip::palette>& colours, const picture_options& o,
                         std::optional<std::int64_t> offset, const input_check& input_unchanged);

// The tiles of a PNG sheet, read by the picture layer's rules; says on
// standard error when the palette was matched by colour, and where the
// picture's layout chunk disagrees with the offset or --nibbles. Nothing
// after saying why.
std::optional<std::vector<std::uint8_t>>
read_picture_tiles(const roundtrip::region_view& png,
                   const std::optional<roundtrip::palette>& colours, const picture_options& o,
                   std::optional<std::int64_t> offset);

// zvk palette: the 16 colours at OFFSET of GAME, written to OUT ('-' or
// empty: standard output) in --palette-format or the format of OUT's name
// (#RRGGBB lines otherwise).
int run_palette(const std::string& game, std::int64_t offset, const std::string& out,
                std::optional<roundtrip::palette_format> format);

} // namespace zvkpack::zvk

#endif
