// Insert's fit check measured from per-block packed sizes, kept for the old
// tiles and measured again only where the new ones differ, says what
// plan_insert() says for the same data and options: the same sizes when it
// takes them, the same failure when it refuses them.
#include "fuzz_check.h"
#include "support/reference_codec.h"
#include "zvkpack/room.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

using namespace zvkpack::roundtrip;
using bytes = std::vector<std::uint8_t>;

std::string words(const failure& f) {
    return message(f, zvk_names());
}

// The packed sizes of `now`, those of the blocks `before` holds alike taken
// from before's sizes, as the page's meter keeps them.
std::int64_t total_kept(const bytes& before, const bytes& now) {
    const std::size_t blocks_before = (before.size() + 31) / 32;
    const std::size_t blocks_now = (now.size() + 31) / 32;
    std::vector<std::uint8_t> sizes(std::max(blocks_before, blocks_now));
    block_packed_nbytes(before.data(), static_cast<std::int64_t>(before.size()), sizes.data());
    sizes.resize(blocks_now);
    for (std::size_t k = 0; k < blocks_now; ++k) {
        const std::size_t from = 32 * k;
        const std::size_t to = std::min(from + 32, now.size());
        const bool alike = to - from == 32 && from + 32 <= before.size() &&
                           std::memcmp(now.data() + from, before.data() + from, 32) == 0;
        if (!alike)
            block_packed_nbytes(now.data() + from, static_cast<std::int64_t>(to - from), &sizes[k]);
    }
    return std::accumulate(sizes.begin(), sizes.end(), std::int64_t{0});
}

} // namespace

// Input: a byte of flags (bit 0 force, bit 1 old blocks given, bits 2-3 how
// many bytes of 0xFF follow the old data), a byte of old blocks, a byte of
// offset, then the old tiles and the new ones, split at the middle.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint8_t flags = data[0];
    const std::size_t tiles_nbytes = size - 3;
    const bytes old_tiles(data + 3, data + 3 + tiles_nbytes / 2);
    const bytes new_tiles(data + 3 + tiles_nbytes / 2, data + size);
    if (new_tiles.empty()) return 0;
    insert_options options;
    options.force = (flags & 1) != 0;
    if (flags & 2) options.old_blocks = data[1] % 70;
    const std::size_t offset = data[2] % 40;
    bytes game(offset, 0xFF);
    const bytes packed = zvkpack::reference::pack_blocks(old_tiles);
    game.insert(game.end(), packed.begin(), packed.end());
    game.insert(game.end(), static_cast<std::size_t>((flags >> 2) & 3), 0xFF);

    region_view g;
    g.bytes = game.data() + offset;
    g.nbytes = static_cast<std::int64_t>(game.size() - offset);
    g.offset = static_cast<std::int64_t>(offset);
    g.file_nbytes = static_cast<std::int64_t>(game.size());
    const auto n = static_cast<std::int64_t>(new_tiles.size());
    const outcome<insert_plan> plan = plan_insert(g, new_tiles.data(), n, options);
    const outcome<insert_fit> fit = fit_insert(g, n, total_kept(old_tiles, new_tiles),
                                               new_tiles.data() + (n - 1) / 32 * 32, options);
    if (!fit.ok()) {
        FUZZ_CHECK(!plan.ok() && words(fit.error()) == words(plan.error()));
        return 0;
    }
    const insert_fit& f = fit.value();
    FUZZ_CHECK(f.new_nbytes ==
               static_cast<std::int64_t>(zvkpack::reference::pack_blocks(new_tiles).size()));
    if (plan.ok()) {
        FUZZ_CHECK(!f.refusal);
        FUZZ_CHECK(f.new_nbytes == plan.value().new_nbytes &&
                   f.old_nbytes == plan.value().old_nbytes);
        FUZZ_CHECK(f.blocks == plan.value().blocks && f.old_blocks == plan.value().old_blocks);
    } else {
        FUZZ_CHECK(f.refusal && words(*f.refusal) == words(plan.error()));
    }
    return 0;
}
