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

std::optional<failure> png_given_as_tiles(const std::uint8_t* data, std::int64_t data_nbytes,
                                          const std::string& file,
                                          const std::string& format_option) {
    if (!is_png(data, data_nbytes)) return std::nullopt;
    failure f = job(problem::png_taken_as_bytes);
    f.file = file;
    f.argument = format_option;
    return f;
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
                                                const sheet_layout&, bool, const png_deflate&) {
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

// One PNG row of a sheet straight from the tiles, into `out` (the row's
// bytes): at 4 bits a pixel with the high nibble on the left, a tile's row of
// 4 bytes is its 8 pixels as PNG packs them, so most rows are copies.
// row_tiles holds the tile of each cell of the row (-1: padding).
void sheet_row(const std::uint8_t* tiles, std::int64_t tiles_nbytes,
               const std::vector<std::int64_t>& row_tiles, std::int64_t y, nibble_order nibbles,
               bool eight_bit, std::uint8_t* out) {
    const std::int64_t at_row = (y % tile_side) * 4;
    for (const std::int64_t t : row_tiles) {
        const std::int64_t at = t * tile_nbytes + at_row;
        std::uint8_t quad[4] = {};
        if (t >= 0 && at + 4 <= tiles_nbytes)
            std::memcpy(quad, tiles + at, 4);
        else if (t >= 0)
            for (std::int64_t i = 0; at + i < tiles_nbytes; i++) quad[i] = tiles[at + i];
        if (nibbles == nibble_order::low)
            for (std::uint8_t& b : quad) b = static_cast<std::uint8_t>(b << 4 | b >> 4);
        if (!eight_bit) {
            std::memcpy(out, quad, 4);
            out += 4;
            continue;
        }
        for (const std::uint8_t b : quad) {
            *out++ = b >> 4;
            *out++ = b & 15;
        }
    }
}

// libspng writes the file through this, straight into the result, instead
// of into a buffer of its own that would be copied out at the end.
int append_png_bytes(spng_ctx*, void* user, void* bytes, std::size_t nbytes) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(user);
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    out->insert(out->end(), from, from + nbytes);
    return 0;
}

void set_deflate(spng_ctx* ctx, const png_deflate& deflate) {
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, deflate.level);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY,
                    deflate.runs_only ? Z_RLE : Z_DEFAULT_STRATEGY);
    spng_set_option(ctx, SPNG_IMG_MEM_LEVEL, deflate.mem_level);
}

void set_layout_chunk(spng_ctx* ctx, std::string& text) {
    spng_text chunk{};
    std::strcpy(chunk.keyword, layout_keyword);
    chunk.type = SPNG_TEXT;
    chunk.length = text.size();
    chunk.text = text.data();
    spng_set_text(ctx, &chunk, 1);
}

} // namespace

outcome<std::vector<std::uint8_t>> tiles_to_png(const std::uint8_t* tiles,
                                                std::int64_t tiles_nbytes, const palette& colours,
                                                const sheet_layout& layout, bool eight_bit,
                                                const png_deflate& deflate) {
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

    const context ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    if (!ctx) return job(problem::no_memory);
    const std::int64_t stride = eight_bit ? size.width : size.width / 2;
    std::vector<std::uint8_t> png;
    // Room for the rows stored as they are: no copy as the file grows (the
    // pages past what deflate writes are never touched).
    png.reserve(static_cast<std::size_t>((stride + 1) * size.height + (size.height >> 8) + 4096));
    spng_set_png_stream(ctx.get(), &append_png_bytes, &png);
    set_deflate(ctx.get(), deflate);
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
    set_layout_chunk(ctx.get(), text);

    // Row by row, so that the sheet's rows are never all in memory at once.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
    std::vector<std::int64_t> row_tiles(static_cast<std::size_t>(size.width / tile_side));
    int e = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                              SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    for (std::int64_t y = 0; e == 0 && y < size.height; y++) {
        if (y % tile_side == 0)
            for (std::size_t cx = 0; cx < row_tiles.size(); cx++)
                row_tiles[cx] = tile_at_cell(sheet.tiles, sheet.columns, sheet.arrange,
                                             static_cast<std::int64_t>(cx), y / tile_side);
        sheet_row(tiles, tiles_nbytes, row_tiles, y, layout.nibbles, eight_bit, row.data());
        e = spng_encode_row(ctx.get(), row.data(), row.size());
    }
    if (e != 0 && e != SPNG_EOI) return spng_failure(e);
    return png;
}

#endif

} // namespace zvkpack::roundtrip
