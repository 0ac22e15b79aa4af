// What tiles cost once packed, and simpler tiles that cost less.
#include "zvkpack/room.h"

#include "zvkpack/format.h"
#include "zvkpack/pack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <span>

namespace zvkpack::roundtrip {

namespace {

using block = std::array<std::uint8_t, block_nbytes>;

std::uint8_t packed_nbytes_of(const block& b) {
    // pack_measure() counts the packer's trailing byte, which belongs to no block.
    return static_cast<std::uint8_t>(pack_measure(b.data(), block_nbytes) - 1);
}

// Block `k` of the data, zero-padded past its end as the packer pads it.
block block_at(const std::uint8_t* data, std::int64_t data_nbytes, std::int64_t k) {
    block b{};
    const std::int64_t at = k * block_nbytes;
    const std::int64_t n = std::min<std::int64_t>(block_nbytes, data_nbytes - at);
    std::memcpy(b.data(), data + at, static_cast<std::size_t>(n));
    return b;
}

using pixel_counts = std::array<std::int32_t, palette_colours>;

pixel_counts count_pixels(const block& tile) {
    pixel_counts counts{};
    for (const std::uint8_t byte : tile) {
        ++counts[byte >> 4];
        ++counts[byte & 0x0F];
    }
    return counts;
}

std::int32_t colours_used(const pixel_counts& counts) {
    return static_cast<std::int32_t>(
        std::count_if(counts.begin(), counts.end(), [](std::int32_t n) { return n > 0; }));
}

std::int32_t rarest_colour(const pixel_counts& counts) {
    std::int32_t rarest = -1;
    for (std::int32_t k = 0; k < palette_colours; ++k) {
        if (counts[k] == 0) continue;
        if (rarest < 0 || counts[k] <= counts[rarest]) rarest = k;
    }
    return rarest;
}

std::int32_t squared_distance(const rgb& a, const rgb& b) {
    const auto d = [](std::uint8_t x, std::uint8_t y) { return std::int32_t{x} - std::int32_t{y}; };
    return d(a.r, b.r) * d(a.r, b.r) + d(a.g, b.g) * d(a.g, b.g) + d(a.b, b.b) * d(a.b, b.b);
}

std::int32_t nearest_other_colour(const pixel_counts& counts, std::int32_t colour,
                                  const palette& colours) {
    std::int32_t nearest = -1;
    for (std::int32_t k = 0; k < palette_colours; ++k) {
        if (k == colour || counts[k] == 0) continue;
        if (nearest < 0 || squared_distance(colours[k], colours[colour]) <
                               squared_distance(colours[nearest], colours[colour]))
            nearest = k;
    }
    return nearest;
}

void merge_colour(block& tile, pixel_counts& counts, std::int32_t from, std::int32_t to) {
    const auto become = [&](std::uint8_t nibble) {
        return static_cast<std::uint8_t>(nibble == from ? to : nibble);
    };
    for (std::uint8_t& byte : tile)
        byte = static_cast<std::uint8_t>(become(byte >> 4) << 4 | become(byte & 0x0F));
    counts[to] += counts[from];
    counts[from] = 0;
}

// The suggestion for one tile, from its simpler forms (most colours first).
std::optional<simpler_tile> suggestion(const std::vector<simpler_tile>& simpler,
                                       std::int32_t packed_nbytes, std::int64_t over_nbytes) {
    // One colour is kept out of the choice where two or more remain: a tile
    // made solid is no simplification of a drawing.
    std::vector<simpler_tile> choices;
    for (const simpler_tile& s : simpler)
        if (s.colours >= 2 || simpler.size() == 1) choices.push_back(s);
    std::int32_t most_saved = 0;
    for (const simpler_tile& s : choices)
        most_saved = std::max(most_saved, packed_nbytes - s.packed_nbytes);
    if (most_saved <= 0) return std::nullopt;
    const std::int64_t wanted =
        std::min<std::int64_t>(std::max<std::int64_t>(over_nbytes, 1), most_saved);
    for (const simpler_tile& s : choices)
        if (packed_nbytes - s.packed_nbytes >= wanted) return s;
    return std::nullopt;
}

} // namespace

void block_packed_nbytes(const std::uint8_t* data, std::int64_t data_nbytes,
                         std::uint8_t* out_nbytes) {
    const std::int64_t blocks = tile_count(data_nbytes);
    for (std::int64_t k = 0; k < blocks; ++k)
        out_nbytes[k] = packed_nbytes_of(block_at(data, data_nbytes, k));
}

std::vector<simpler_tile> simpler_tiles(const std::uint8_t* tile, const palette& colours) {
    block t{};
    std::memcpy(t.data(), tile, block_nbytes);
    pixel_counts counts = count_pixels(t);
    std::vector<simpler_tile> out;
    for (std::int32_t left = colours_used(counts); left > 1; --left) {
        const std::int32_t rarest = rarest_colour(counts);
        merge_colour(t, counts, rarest, nearest_other_colour(counts, rarest, colours));
        out.push_back(
            {left - 1, packed_nbytes_of(t), std::vector<std::uint8_t>(t.begin(), t.end())});
    }
    return out;
}

std::vector<costly_tile> costliest_tiles(const std::uint8_t* data, std::int64_t data_nbytes,
                                         std::int32_t count, std::int64_t over_nbytes,
                                         const palette& colours) {
    const std::int64_t blocks = tile_count(data_nbytes);
    std::vector<std::uint8_t> sizes(static_cast<std::size_t>(std::max<std::int64_t>(blocks, 0)));
    block_packed_nbytes(data, data_nbytes, sizes.data());
    return costliest_tiles_of_sizes(data, data_nbytes, sizes.data(), count, over_nbytes, colours);
}

std::vector<costly_tile> costliest_tiles_of_sizes(const std::uint8_t* data,
                                                  std::int64_t data_nbytes,
                                                  const std::uint8_t* block_nbytes,
                                                  std::int32_t count, std::int64_t over_nbytes,
                                                  const palette& colours) {
    const std::int64_t blocks = std::max<std::int64_t>(tile_count(data_nbytes), 0);
    const std::span<const std::uint8_t> sizes(block_nbytes, static_cast<std::size_t>(blocks));
    std::vector<std::int64_t> order(sizes.size());
    std::iota(order.begin(), order.end(), 0);
    const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, blocks));
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                      [&](std::int64_t a, std::int64_t b) {
                          const auto sa = sizes[static_cast<std::size_t>(a)];
                          const auto sb = sizes[static_cast<std::size_t>(b)];
                          return sa != sb ? sa > sb : a < b;
                      });
    std::vector<costly_tile> out;
    for (std::size_t i = 0; i < n; ++i) {
        costly_tile c;
        c.tile = order[i];
        c.packed_nbytes = sizes[static_cast<std::size_t>(c.tile)];
        const block t = block_at(data, data_nbytes, c.tile);
        c.colours = colours_used(count_pixels(t));
        c.simpler = suggestion(simpler_tiles(t.data(), colours), c.packed_nbytes, over_nbytes);
        out.push_back(c);
    }
    return out;
}

} // namespace zvkpack::roundtrip
