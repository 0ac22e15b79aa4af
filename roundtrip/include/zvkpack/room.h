// What edited tiles cost once packed, and the room an insert has for them:
// for a page (or any front end) that shows the cost while tiles change.
//
// Every 32-byte block packs on its own, so a front end keeps the packed size
// of each block, packs again only the blocks that change, and asks
// fit_insert() for the insert's own measure of the sum: plan_insert() makes
// its fit check through the same function, so the two never disagree.
#ifndef ZVKPACK_ROOM_H
#define ZVKPACK_ROOM_H

#include "zvkpack/picture.h"
#include "zvkpack/roundtrip.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zvkpack::roundtrip {

// The packed size (4 to 36 bytes) of each block of data[0 .. data_nbytes-1],
// the last one zero-padded as the packer pads it, into
// out_nbytes[0 .. ceil(data_nbytes / 32) - 1]. Their sum is what pack() lays
// out, without its trailing byte.
void block_packed_nbytes(const std::uint8_t* data, std::int64_t data_nbytes,
                         std::uint8_t* out_nbytes);

// What insert's fit check measures and decides for new data.
struct insert_fit {
    std::int32_t blocks = 0;     // blocks of the new data
    std::int32_t old_blocks = 0; // blocks the old data is measured for
    std::int64_t new_nbytes = 0; // packed size of the new blocks
    std::int32_t old_nbytes = 0; // packed size of the old data's old_blocks blocks
    // The failure plan_insert() gives for the same data and options, when it
    // refuses them: old_data_not_whole, new_data_longer (unless forced),
    // past_end_of_file or last_block_cut_at_end.
    std::optional<failure> refusal;
};

// Insert's fit check for new data of data_nbytes bytes whose blocks pack to
// new_nbytes in all (the sum of block_packed_nbytes()), last_block holding
// the bytes of its last block (data_nbytes - 32 * (blocks - 1) of them, the
// only bytes of the data the check reads). plan_insert() measures and
// decides through this function. Fails, as plan_insert() does, for the
// problems found before anything is packed (offset_beyond_end,
// nothing_to_insert, old_blocks_below_one, too_many_old_blocks,
// new_data_too_large) and with packed_too_large.
outcome<insert_fit> fit_insert(const region_view& game, std::int64_t data_nbytes,
                               std::int64_t new_nbytes, const std::uint8_t* last_block,
                               const insert_options& options);

// The room in words: "762 of 770 bytes, 8 left", "770 of 770 bytes, 0 left"
// or "64 bytes too many" ("1 byte too many").
std::string room_line(const insert_fit& fit);

// ---- simpler tiles -------------------------------------------------------------

// A tile of 32 bytes (64 pixels of 4 bits) in fewer colours, and its packed
// size.
struct simpler_tile {
    std::int32_t colours = 0;
    std::int32_t packed_nbytes = 0;
    std::vector<std::uint8_t> tile; // its 32 bytes
};

// The tile with its colours merged one at a time, down to one: the rarest
// colour (fewest pixels; of equal counts the higher index) becomes the used
// colour nearest to it in `colours` (by squared RGB distance; of equal
// distances the lower index), and each step is packed. One entry for each
// count from the tile's colours - 1 down to 1, in that order; none for a
// tile of one colour. `colours` needs 16 entries (grey_palette() when the
// front end has none).
std::vector<simpler_tile> simpler_tiles(const std::uint8_t* tile, const palette& colours);

// A tile that costs most, and the simplification to suggest for it.
struct costly_tile {
    std::int64_t tile = 0;
    std::int32_t packed_nbytes = 0;
    std::int32_t colours = 0;
    // The fewest colours merged that save the bytes too many (over_nbytes)
    // on their own, or else that save the most without making the tile one
    // colour (a tile of two colours may become one): nothing where merging
    // colours saves nothing.
    std::optional<simpler_tile> simpler;
};

// The `count` tiles of data[0 .. data_nbytes-1] that pack largest (the last
// zero-padded; of equal sizes the first), each with its suggestion for a
// sheet over_nbytes bytes over its room.
std::vector<costly_tile> costliest_tiles(const std::uint8_t* data, std::int64_t data_nbytes,
                                         std::int32_t count, std::int64_t over_nbytes,
                                         const palette& colours);

// The same, for data whose blocks' packed sizes a front end keeps already
// (block_nbytes[k] as block_packed_nbytes() gives them), so that a large
// sheet is not packed again.
std::vector<costly_tile> costliest_tiles_of_sizes(const std::uint8_t* data,
                                                  std::int64_t data_nbytes,
                                                  const std::uint8_t* block_nbytes,
                                                  std::int32_t count, std::int64_t over_nbytes,
                                                  const palette& colours);

// "tile 17: 36 bytes; the same tile in 3 colours: 12", or without a
// suggestion "tile 17: 36 bytes; fewer colours save nothing".
std::string costly_tile_line(const costly_tile& t);

} // namespace zvkpack::roundtrip

#endif
