// PNG bytes through libspng, or, in a build without it, the failure that
// says so.
#include "failures.h"

#include "zvkpack/png.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef ZVKPACK_PNG
#include <spng.h>
#include <zlib.h>
#endif

namespace zvkpack::roundtrip {

using namespace detail;

namespace {

constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

} // namespace

bool is_png(const std::uint8_t* bytes, std::int64_t nbytes) {
    return nbytes >= 8 && std::memcmp(bytes, png_signature, 8) == 0;
}

outcome<picture_tiles> png_to_tiles(const std::uint8_t* bytes, std::int64_t nbytes,
                                    const picture_read_options& options) {
    const outcome<picture> pic = decode_png(bytes, nbytes);
    if (!pic.ok()) return pic.error();
    return picture_to_tiles(pic.value(), options);
}

#ifndef ZVKPACK_PNG

bool png_built() {
    return false;
}

outcome<picture> decode_png(const std::uint8_t*, std::int64_t) {
    return job(problem::png_not_built);
}

outcome<std::vector<std::uint8_t>> tiles_to_png(const std::uint8_t*, std::int64_t, const palette&,
                                                const sheet_layout&, bool) {
    return job(problem::png_not_built);
}

#else

namespace {

failure unreadable(const std::string& why) {
    failure f = job(problem::png_unreadable);
    f.text = why;
    return f;
}

using context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

std::uint32_t big_endian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The chunks' framing, which the PNG reader does not check to the end of
// the bytes: each chunk whole, the end chunk last, nothing after it.
std::optional<failure> check_framing(const std::uint8_t* bytes, std::int64_t nbytes) {
    std::int64_t at = 8;
    while (true) {
        if (nbytes - at < 12) return unreadable("the file ends before its end chunk");
        const std::int64_t length = big_endian32(bytes + at);
        if (length > 0x7FFFFFFF) return unreadable("a chunk claims more than 2147483647 bytes");
        if (nbytes - at - 12 < length) return unreadable("the file ends before its end chunk");
        const bool end = std::memcmp(bytes + at + 4, "IEND", 4) == 0;
        at += 12 + length;
        if (end) {
            if (at != nbytes) return unreadable("bytes after its end chunk");
            return std::nullopt;
        }
    }
}

failure spng_failure(int error) {
    if (error == SPNG_EMEM) return job(problem::no_memory);
    return unreadable(spng_strerror(error));
}

// Indices of a row of `depth` bits a sample (1, 2, 4 or 8), one a byte.
void unpack_row(const std::uint8_t* row, std::int64_t width, int depth, std::uint8_t* out) {
    if (depth == 8) {
        std::memcpy(out, row, static_cast<std::size_t>(width));
        return;
    }
    const int per_byte = 8 / depth;
    const unsigned mask = (1u << depth) - 1;
    for (std::int64_t x = 0; x < width; x++) {
        const int shift = 8 - depth * (1 + static_cast<int>(x % per_byte));
        out[x] = static_cast<std::uint8_t>((row[x / per_byte] >> shift) & mask);
    }
}

std::optional<failure> read_indexed(spng_ctx* ctx, const spng_ihdr& ihdr, picture& pic) {
    spng_plte plte{};
    if (const int e = spng_get_plte(ctx, &plte)) return spng_failure(e);
    for (std::uint32_t k = 0; k < plte.n_entries; k++)
        pic.entries.push_back({plte.entries[k].red, plte.entries[k].green, plte.entries[k].blue});
    std::size_t nbytes = 0;
    if (const int e = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &nbytes)) return spng_failure(e);
    std::vector<std::uint8_t> packed(nbytes);
    if (const int e = spng_decode_image(ctx, packed.data(), nbytes, SPNG_FMT_PNG, 0))
        return spng_failure(e);
    const std::size_t stride = nbytes / ihdr.height;
    pic.indices.resize(static_cast<std::size_t>(pic.width * pic.height));
    for (std::int64_t y = 0; y < pic.height; y++)
        unpack_row(packed.data() + static_cast<std::size_t>(y) * stride, pic.width, ihdr.bit_depth,
                   pic.indices.data() + y * pic.width);
    return std::nullopt;
}

std::optional<failure> read_colour(spng_ctx* ctx, picture& pic) {
    std::size_t nbytes = 0;
    if (const int e = spng_decoded_image_size(ctx, SPNG_FMT_RGBA16, &nbytes))
        return spng_failure(e);
    pic.rgba.resize(nbytes / 2);
    if (const int e = spng_decode_image(ctx, pic.rgba.data(), nbytes, SPNG_FMT_RGBA16, 0))
        return spng_failure(e);
    return std::nullopt;
}

std::optional<std::string> layout_text_of(spng_ctx* ctx) {
    std::uint32_t n = 0;
    if (spng_get_text(ctx, nullptr, &n) != 0 || n == 0) return std::nullopt;
    std::vector<spng_text> texts(n);
    if (spng_get_text(ctx, texts.data(), &n) != 0) return std::nullopt;
    for (const spng_text& t : texts)
        if (std::strcmp(t.keyword, layout_keyword) == 0) return std::string(t.text, t.length);
    return std::nullopt;
}

} // namespace

bool png_built() {
    return true;
}

outcome<picture> decode_png(const std::uint8_t* bytes, std::int64_t nbytes) {
    if (!is_png(bytes, nbytes)) return unreadable("it does not start with the PNG signature");
    if (auto bad = check_framing(bytes, nbytes)) return *bad;
    const context ctx(spng_ctx_new(0), &spng_ctx_free);
    if (!ctx) return job(problem::no_memory);
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    if (const int e = spng_set_png_buffer(ctx.get(), bytes, static_cast<std::size_t>(nbytes)))
        return spng_failure(e);
    spng_ihdr ihdr{};
    if (const int e = spng_get_ihdr(ctx.get(), &ihdr)) return spng_failure(e);
    picture pic;
    pic.width = ihdr.width;
    pic.height = ihdr.height;
    if (pic.width * pic.height > max_picture_pixels) {
        failure f = too_large(problem::picture_too_large);
        f.width = pic.width;
        f.height = pic.height;
        return f;
    }
    pic.indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    if (auto bad = pic.indexed ? read_indexed(ctx.get(), ihdr, pic) : read_colour(ctx.get(), pic))
        return *bad;
    if (const int e = spng_decode_chunks(ctx.get())) return spng_failure(e);
    pic.layout_text = layout_text_of(ctx.get());
    return pic;
}

namespace {

// The PNG rows of a sheet straight from the tiles: at 4 bits a pixel with
// the high nibble on the left, a tile's row of 4 bytes is its 8 pixels as
// PNG packs them.
std::vector<std::uint8_t> sheet_rows(const std::uint8_t* tiles, std::int64_t tiles_nbytes,
                                     const index_sheet& shape, nibble_order nibbles,
                                     bool eight_bit) {
    const std::int64_t stride = eight_bit ? shape.width : shape.width / 2;
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(stride * shape.height));
    for (std::int64_t cell = 0; cell < (shape.width / tile_side) * (shape.height / tile_side);
         cell++) {
        const std::int64_t cx = cell % (shape.width / tile_side),
                           cy = cell / (shape.width / tile_side);
        const std::int64_t t = tile_at_cell(shape.tiles, shape.columns, shape.arrange, cx, cy);
        if (t < 0) continue;
        const std::int64_t x0 = cx * tile_side, y0 = cy * tile_side;
        for (std::int64_t r = 0; r < tile_side; r++) {
            std::uint8_t* out = rows.data() + (y0 + r) * stride + (eight_bit ? x0 : x0 / 2);
            const std::int64_t at = t * tile_nbytes + r * 4;
            for (std::int64_t i = 0; i < 4; i++) {
                std::uint8_t b = at + i < tiles_nbytes ? tiles[at + i] : 0;
                if (nibbles == nibble_order::low) b = static_cast<std::uint8_t>(b << 4 | b >> 4);
                if (eight_bit) {
                    *out++ = b >> 4;
                    *out++ = b & 15;
                } else {
                    *out++ = b;
                }
            }
        }
    }
    return rows;
}

} // namespace

outcome<std::vector<std::uint8_t>> tiles_to_png(const std::uint8_t* tiles,
                                                std::int64_t tiles_nbytes, const palette& colours,
                                                const sheet_layout& layout, bool eight_bit) {
    if (colours.size() < palette_colours) {
        failure f = job(problem::palette_too_short);
        f.count = static_cast<std::int64_t>(colours.size());
        return f;
    }
    if (auto bad = check_arrangement(layout.columns, layout.arrange)) return *bad;
    index_sheet sheet;
    sheet.tiles = tile_count(tiles_nbytes);
    sheet.columns = layout.columns;
    sheet.arrange = layout.arrange;
    const sheet_size size = sheet_size_of(sheet.tiles, layout.columns, layout.arrange);
    sheet.width = size.width;
    sheet.height = size.height;
    if (sheet.tiles == 0) return job(problem::no_tiles);
    if (size.width * size.height > max_picture_pixels) {
        failure f = too_large(problem::picture_too_large);
        f.width = size.width;
        f.height = size.height;
        return f;
    }
    std::vector<std::uint8_t> rows =
        sheet_rows(tiles, tiles_nbytes, sheet, layout.nibbles, eight_bit);

    const context ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    if (!ctx) return job(problem::no_memory);
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    // Fast deflate of runs: a sheet is written in a few milliseconds, not
    // tens (docs/building.md has the figures); editors and optipng make the
    // file smaller where that matters.
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(size.width);
    ihdr.height = static_cast<std::uint32_t>(size.height);
    ihdr.bit_depth = eight_bit ? 8 : 4;
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    spng_set_ihdr(ctx.get(), &ihdr);
    spng_plte plte{};
    plte.n_entries = palette_colours;
    for (std::size_t k = 0; k < palette_colours; k++)
        plte.entries[k] = {colours[k].r, colours[k].g, colours[k].b, 255};
    spng_set_plte(ctx.get(), &plte);
    sheet_layout saved = layout;
    saved.blocks = sheet.tiles;
    std::string text = format_layout_text(saved);
    spng_text chunk{};
    std::strcpy(chunk.keyword, layout_keyword);
    chunk.type = SPNG_TEXT;
    chunk.length = text.size();
    chunk.text = text.data();
    spng_set_text(ctx.get(), &chunk, 1);
    if (const int e = spng_encode_image(ctx.get(), rows.data(), rows.size(), SPNG_FMT_PNG,
                                        SPNG_ENCODE_FINALIZE))
        return spng_failure(e);
    std::size_t png_nbytes = 0;
    int error = 0;
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> png(
        static_cast<std::uint8_t*>(spng_get_png_buffer(ctx.get(), &png_nbytes, &error)),
        &std::free);
    if (!png) return spng_failure(error);
    return std::vector<std::uint8_t>(png.get(), png.get() + png_nbytes);
}

#endif

} // namespace zvkpack::roundtrip
