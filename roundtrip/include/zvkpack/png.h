// PNG bytes of tile sheets, for the native front ends (zvk, the Python
// module): pictures read into zvkpack/picture.h's `picture`, and indexed PNGs
// written with the zvkpack layout chunk. Built on libspng where the build
// has it (ZVKPACK_PNG); a build without it gives png_not_built for every
// call here, and png_built() says which it is. The page keeps its own PNG
// coder and uses zvkpack/picture.h alone.
#ifndef ZVKPACK_PNG_H
#define ZVKPACK_PNG_H

#include "zvkpack/picture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zvkpack::roundtrip {

// Whether this build reads and writes PNG.
bool png_built();

// Whether bytes start with the PNG signature.
bool is_png(const std::uint8_t* bytes, std::int64_t nbytes);

// Tile data about to be packed that is a PNG picture is refused, since its
// bytes packed as tiles would be no edit anyone made: png_taken_as_bytes,
// with `file` (empty where the data has no name) and `format_option`, what
// chooses how the file is read (empty where the front end has nothing such).
std::optional<failure> png_given_as_tiles(const std::uint8_t* data, std::int64_t data_nbytes,
                                          const std::string& file,
                                          const std::string& format_option);

// Reads a PNG picture strictly: every colour type and bit depth, interlaced
// or not; a checksum that does not match (of any chunk), a file cut short
// and bytes after its end chunk are refused. An indexed picture gives its
// indices and palette, any other its pixels at 16 bits a channel (see
// `picture`). Neither its gamma nor its transparency chunk is applied. The
// text of its tEXt, zTXt or iTXt chunk with the keyword zvkpack, where it
// has one, is its layout_text. Problems: png_not_built; png_unreadable
// (text: why, in the PNG reader's words or "bytes after the end chunk");
// picture_too_large (too_large) before anything is decoded.
outcome<picture> decode_png(const std::uint8_t* bytes, std::int64_t nbytes);

// How a PNG's pixel rows are deflated (by zlib, through libspng; rows are
// not filtered). The default is the fastest choice that still compresses;
// docs/building.md has the size and time of each, which the benchmark
// compares.
struct png_deflate {
    int level = 1;         // 0 (stored) to 9
    bool runs_only = true; // zlib's Z_RLE strategy, else its default one
    int mem_level = 9;     // zlib's memLevel, 1 to 9
};

// An indexed PNG of tiles, one pixel a pixel, with the first 16 colours of
// `colours` (at least 16) as its palette and a tEXt chunk "zvkpack" holding
// format_layout_text(layout) with layout.blocks set to the tiles' count:
// 4 bits a pixel, or 8 where eight_bit is asked (for editors that take no
// 4-bit pictures). The sheet is tiles_to_indices()'s. Problems:
// png_not_built; count_below_minimum (columns < 1) and the other problems of
// check_arrangement (layout.arrange); no_tiles (no byte);
// picture_too_large (too_large); palette_too_short; no_memory.
outcome<std::vector<std::uint8_t>> tiles_to_png(const std::uint8_t* tiles,
                                                std::int64_t tiles_nbytes, const palette& colours,
                                                const sheet_layout& layout, bool eight_bit = false,
                                                const png_deflate& deflate = {});

// decode_png() then picture_to_tiles(): the tiles of a PNG picture.
outcome<picture_tiles> png_to_tiles(const std::uint8_t* bytes, std::int64_t nbytes,
                                    const picture_read_options& options);

} // namespace zvkpack::roundtrip

#endif
