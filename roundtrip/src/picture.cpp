// Tiles to palette indices and back, the layout text, and the rules that
// read a picture back into tiles.
#include "failures.h"

#include "zvkpack/picture.h"

#include <algorithm>
#include <array>

namespace zvkpack::roundtrip {

using namespace detail;

namespace {

// Where a byte's two pixels stand: the shifts of the left and the right one.
struct nibble_shifts {
    int left;
    int right;
};

nibble_shifts shifts_of(nibble_order n) {
    return n == nibble_order::low ? nibble_shifts{0, 4} : nibble_shifts{4, 0};
}

std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
    return (a + b - 1) / b;
}

failure columns_below_one(const std::string& argument) {
    failure f = job(problem::count_below_minimum);
    f.argument = argument;
    f.count = 1;
    return f;
}

failure too_many_pixels(std::int64_t width, std::int64_t height) {
    failure f = too_large(problem::picture_too_large);
    f.width = width;
    f.height = height;
    return f;
}

bool too_many_pixels_in(std::int64_t width, std::int64_t height) {
    return width < 0 || height < 0 || (height > 0 && width > max_picture_pixels / height);
}

} // namespace

palette grey_palette() {
    palette p(palette_colours);
    for (int k = 0; k < palette_colours; k++) {
        const auto v = static_cast<std::uint8_t>(17 * k);
        p[static_cast<std::size_t>(k)] = {v, v, v};
    }
    return p;
}

std::string colour_hex(const rgb& c) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "#";
    for (const std::uint8_t v : {c.r, c.g, c.b}) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

const char* nibble_order_name(nibble_order n) {
    return n == nibble_order::low ? "low" : "high";
}

std::optional<nibble_order> parse_nibble_order(const std::string& text) {
    if (text == "high") return nibble_order::high;
    if (text == "low") return nibble_order::low;
    return std::nullopt;
}

const char* sprite_order_name(sprite_order o) {
    return o == sprite_order::column ? "column" : "row";
}

std::optional<sprite_order> parse_sprite_order(const std::string& text) {
    if (text == "row") return sprite_order::row;
    if (text == "column") return sprite_order::column;
    return std::nullopt;
}

std::string sprite_size_text(const arrangement& a) {
    return std::to_string(a.width) + "x" + std::to_string(a.height);
}

namespace {

bool sprite_side_ok(std::int64_t side) {
    return side >= tile_side && side <= max_sprite_side && side % tile_side == 0;
}

// A side of a sprite: 1 to 4 digits (max_sprite_side has 4).
std::optional<std::int32_t> sprite_side(const std::string& digits) {
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    std::int32_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (!sprite_side_ok(n)) return std::nullopt;
    return n;
}

// A sprite's size in tiles.
std::int64_t tiles_across(const arrangement& a) {
    return a.width / tile_side;
}
std::int64_t tiles_down(const arrangement& a) {
    return a.height / tile_side;
}

} // namespace

std::optional<arrangement> parse_sprite_size(const std::string& text) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos) return std::nullopt;
    const auto width = sprite_side(text.substr(0, x));
    const auto height = sprite_side(text.substr(x + 1));
    if (!width || !height) return std::nullopt;
    arrangement a;
    a.width = *width;
    a.height = *height;
    return a;
}

namespace {

failure not_as_typed(problem p, const std::string& argument, const std::string& text) {
    failure f = job(p);
    f.argument = argument;
    f.text = text;
    return f;
}

} // namespace

outcome<arrangement> parse_sprite_size(const std::string& argument, const std::string& text) {
    if (const auto a = parse_sprite_size(text)) return *a;
    return not_as_typed(problem::not_a_sprite_size, argument, text);
}

outcome<sprite_order> parse_sprite_order(const std::string& argument, const std::string& text) {
    if (const auto o = parse_sprite_order(text)) return *o;
    return not_as_typed(problem::not_a_sprite_order, argument, text);
}

std::optional<failure> check_arrangement(std::int32_t columns, const arrangement& a,
                                         const std::string& columns_argument) {
    if (!sprite_side_ok(a.width) || !sprite_side_ok(a.height))
        return not_as_typed(problem::not_a_sprite_size, "arrange", sprite_size_text(a));
    if (columns < 1) return columns_below_one(columns_argument);
    if (columns % tiles_across(a) != 0) {
        failure f = job(problem::columns_split_sprite);
        f.argument = columns_argument;
        f.columns = columns;
        f.width = a.width;
        return f;
    }
    return std::nullopt;
}

sheet_size sheet_size_of(std::int64_t tiles, std::int32_t columns, const arrangement& a) {
    if (tiles <= 0 || columns < 1 || check_arrangement(columns, a)) return {};
    const std::int64_t per_sprite = tiles_across(a) * tiles_down(a);
    const std::int64_t sprites = ceil_div(tiles, per_sprite);
    const std::int64_t sprites_a_row = columns / tiles_across(a);
    return {a.width * std::min(sprites, sprites_a_row),
            a.height * ceil_div(sprites, sprites_a_row)};
}

std::int64_t tile_at_cell(std::int64_t tiles, std::int32_t columns, const arrangement& a,
                          std::int64_t cell_x, std::int64_t cell_y) {
    if (cell_x < 0 || cell_y < 0 || cell_x >= columns || check_arrangement(columns, a)) return -1;
    const std::int64_t across = tiles_across(a), down = tiles_down(a);
    const std::int64_t sprite = (cell_y / down) * (columns / across) + cell_x / across;
    const std::int64_t x = cell_x % across, y = cell_y % down;
    const std::int64_t within = a.order == sprite_order::column ? x * down + y : y * across + x;
    const std::int64_t t = sprite * across * down + within;
    return t < tiles ? t : -1;
}

std::int64_t tile_count(std::int64_t tiles_nbytes) {
    return tiles_nbytes <= 0 ? 0 : ceil_div(tiles_nbytes, tile_nbytes);
}

outcome<index_sheet> tiles_to_indices(const std::uint8_t* tiles, std::int64_t tiles_nbytes,
                                      std::int32_t columns, nibble_order nibbles,
                                      const std::string& columns_argument) {
    return tiles_to_indices(tiles, tiles_nbytes, columns, nibbles, arrangement{}, columns_argument);
}

outcome<index_sheet> tiles_to_indices(const std::uint8_t* tiles, std::int64_t tiles_nbytes,
                                      std::int32_t columns, nibble_order nibbles,
                                      const arrangement& arrange,
                                      const std::string& columns_argument) {
    if (auto bad = check_arrangement(columns, arrange, columns_argument)) return *bad;
    const std::int64_t count = tile_count(tiles_nbytes);
    const sheet_size size = sheet_size_of(count, columns, arrange);
    if (too_many_pixels_in(size.width, size.height))
        return too_many_pixels(size.width, size.height);
    index_sheet sheet;
    sheet.width = size.width;
    sheet.height = size.height;
    sheet.tiles = count;
    sheet.columns = columns;
    sheet.arrange = arrange;
    sheet.indices.assign(static_cast<std::size_t>(size.width * size.height), 0);
    const nibble_shifts s = shifts_of(nibbles);
    for (std::int64_t cy = 0; cy < size.height / tile_side; cy++)
        for (std::int64_t cx = 0; cx < size.width / tile_side; cx++) {
            const std::int64_t t = tile_at_cell(count, columns, arrange, cx, cy);
            if (t < 0) continue;
            for (std::int64_t row = 0; row < tile_side; row++) {
                std::uint8_t* out =
                    sheet.indices.data() + (cy * tile_side + row) * size.width + cx * tile_side;
                const std::int64_t at = t * tile_nbytes + row * 4;
                for (std::int64_t i = 0; i < 4; i++) {
                    const std::uint8_t byte = at + i < tiles_nbytes ? tiles[at + i] : 0;
                    *out++ = static_cast<std::uint8_t>((byte >> s.left) & 15);
                    *out++ = static_cast<std::uint8_t>((byte >> s.right) & 15);
                }
            }
        }
    return sheet;
}

std::vector<std::uint8_t> indices_to_tiles(const std::uint8_t* indices, std::int64_t width,
                                           std::int64_t height, std::int64_t tiles,
                                           nibble_order nibbles, const arrangement& arrange) {
    const auto columns = static_cast<std::int32_t>(width / tile_side);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(tiles * tile_nbytes));
    const nibble_shifts s = shifts_of(nibbles);
    for (std::int64_t cy = 0; cy < height / tile_side; cy++)
        for (std::int64_t cx = 0; cx < columns; cx++) {
            const std::int64_t t = tile_at_cell(tiles, columns, arrange, cx, cy);
            if (t < 0) continue;
            for (std::int64_t row = 0; row < tile_side; row++) {
                const std::uint8_t* in = indices + (cy * tile_side + row) * width + cx * tile_side;
                std::uint8_t* out = data.data() + t * tile_nbytes + row * 4;
                for (int i = 0; i < 4; i++, in += 2)
                    out[i] = static_cast<std::uint8_t>(((in[0] & 15) << s.left) |
                                                       ((in[1] & 15) << s.right));
            }
        }
    return data;
}

// ---- the layout text -----------------------------------------------------------

std::string format_layout_text(const sheet_layout& layout) {
    std::string s;
    if (layout.offset) s = "offset=" + hex_offset(*layout.offset) + ";";
    s += "blocks=" + std::to_string(layout.blocks) + ";columns=" + std::to_string(layout.columns) +
         ";nibbles=" + nibble_order_name(layout.nibbles);
    if (layout.arrange.width != tile_side || layout.arrange.height != tile_side)
        s += ";arrange=" + sprite_size_text(layout.arrange);
    if (layout.arrange.order != sprite_order::row)
        s += std::string(";order=") + sprite_order_name(layout.arrange.order);
    for (const auto& [key, value] : layout.more) s += ";" + key + "=" + value;
    return s;
}

namespace {

failure bad_layout(const std::string& text, const std::string& culprit,
                   const std::string& missing = "") {
    failure f = job(problem::bad_layout_text);
    f.text = text;
    f.culprit = culprit;
    f.argument = missing;
    return f;
}

// A key's value as a count, with nothing but digits.
std::optional<std::int64_t> layout_count(const std::string& value, std::int64_t minimum,
                                         std::int64_t maximum) {
    const outcome<std::int64_t> n = parse_count("", value, minimum);
    if (!n.ok() || n.value() > maximum) return std::nullopt;
    return n.value();
}

} // namespace

outcome<sheet_layout> parse_layout_text(const std::string& text) {
    sheet_layout layout;
    bool seen_offset = false, seen_blocks = false, seen_columns = false, seen_nibbles = false;
    bool seen_order = false;
    std::string arrange_pair; // as written, where there is one
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos || eq == 0) return bad_layout(text, pair);
        const std::string key = pair.substr(0, eq);
        const std::string value = pair.substr(eq + 1);
        if (key == "offset") {
            const outcome<std::int64_t> offset = parse_offset(value);
            if (seen_offset || !offset.ok()) return bad_layout(text, pair);
            layout.offset = offset.value();
            seen_offset = true;
        } else if (key == "blocks") {
            const auto blocks = layout_count(value, 0, max_blocks);
            if (seen_blocks || !blocks) return bad_layout(text, pair);
            layout.blocks = *blocks;
            seen_blocks = true;
        } else if (key == "columns") {
            const auto columns = layout_count(value, 1, int32_max);
            if (seen_columns || !columns) return bad_layout(text, pair);
            layout.columns = static_cast<std::int32_t>(*columns);
            seen_columns = true;
        } else if (key == "nibbles") {
            const auto nibbles = parse_nibble_order(value);
            if (seen_nibbles || !nibbles) return bad_layout(text, pair);
            layout.nibbles = *nibbles;
            seen_nibbles = true;
        } else if (key == "arrange") {
            const auto sprite = parse_sprite_size(value);
            if (!arrange_pair.empty() || !sprite) return bad_layout(text, pair);
            layout.arrange.width = sprite->width;
            layout.arrange.height = sprite->height;
            arrange_pair = pair;
        } else if (key == "order") {
            const auto order = parse_sprite_order(value);
            if (seen_order || !order) return bad_layout(text, pair);
            layout.arrange.order = *order;
            seen_order = true;
        } else {
            layout.more.emplace_back(key, value);
        }
    }
    if (!seen_blocks) return bad_layout(text, "", "blocks");
    if (!seen_columns) return bad_layout(text, "", "columns");
    if (!seen_nibbles) return bad_layout(text, "", "nibbles");
    if (check_arrangement(layout.columns, layout.arrange)) return bad_layout(text, arrange_pair);
    return layout;
}

// ---- pictures read back --------------------------------------------------------

namespace {

// The layout a picture is read with.
struct read_layout {
    std::int64_t tiles = 0;
    std::int32_t columns = 16;
    nibble_order nibbles = nibble_order::high;
    arrangement arrange;
};

failure size_mismatch(const picture& pic, const read_layout& l, const sheet_size& sheet) {
    failure f = job(problem::picture_size_mismatch);
    f.width = pic.width;
    f.height = pic.height;
    f.sheet_width = sheet.width;
    f.sheet_height = sheet.height;
    f.count = l.tiles;
    f.columns = l.columns;
    return f;
}

// The layout from the options, else the chunk, else the defaults, and the
// picture's size checked against it.
outcome<read_layout> layout_for(const picture& pic, const picture_read_options& o,
                                const std::optional<sheet_layout>& saved) {
    read_layout l;
    l.columns = o.columns ? *o.columns : saved ? saved->columns : o.default_columns;
    if (l.columns < 1) return columns_below_one(o.columns_argument);
    l.nibbles = o.nibbles ? *o.nibbles : saved ? saved->nibbles : nibble_order::high;
    if (saved) l.arrange = saved->arrange;
    if (o.sprite) {
        l.arrange.width = o.sprite->width;
        l.arrange.height = o.sprite->height;
    }
    if (o.order) l.arrange.order = *o.order;
    if (auto bad = check_arrangement(l.columns, l.arrange, o.columns_argument)) return *bad;
    if (o.tiles || saved) {
        l.tiles = o.tiles ? *o.tiles : saved->blocks;
    } else {
        if (pic.width <= 0 || pic.height <= 0 || pic.width % tile_side != 0 ||
            pic.height % tile_side != 0) {
            failure f = job(problem::picture_not_in_tiles);
            f.width = pic.width;
            f.height = pic.height;
            return f;
        }
        l.tiles = (pic.width / tile_side) * (pic.height / tile_side);
    }
    const sheet_size sheet = sheet_size_of(l.tiles, l.columns, l.arrange);
    if (sheet.width != pic.width || sheet.height != pic.height || l.tiles <= 0) {
        failure f = size_mismatch(pic, l, sheet);
        // Nothing gave the layout, and the count is the picture's cells: an
        // editor that dropped the chunk is the likelier cause than scaling.
        if (!o.columns && !o.tiles && !saved) f.argument = o.columns_argument;
        return f;
    }
    return l;
}

// Where every cell was taken as a tile: the failure when the last row of
// the sheet (of sprites) ends in blank tiles, which may be padding as well
// as tiles.
std::optional<failure> count_unknown(const std::vector<std::uint8_t>& tiles, const read_layout& l,
                                     const std::string& tiles_argument) {
    const std::int64_t a_row = l.columns * (l.arrange.height / tile_side);
    const std::int64_t in_last_row = l.tiles - (ceil_div(l.tiles, a_row) - 1) * a_row;
    std::int64_t blank = 0;
    while (blank < in_last_row) {
        const auto tile = tiles.begin() + (l.tiles - blank - 1) * tile_nbytes;
        if (std::any_of(tile, tile + tile_nbytes, [](std::uint8_t b) { return b != 0; })) break;
        ++blank;
    }
    if (blank == 0) return std::nullopt;
    failure f = job(problem::picture_count_unknown);
    f.count = l.tiles;
    f.entries = {blank};
    f.argument = tiles_argument;
    return f;
}

// Calls visit(x, y, p) for each pixel of the tiles' cells (padding left
// out), row by row, p being its position in the picture, until visit gives
// false. The picture is the sheet of the layout.
template <typename Visit>
void for_each_tile_pixel(std::int64_t width, std::int64_t height, const read_layout& l,
                         Visit&& visit) {
    std::vector<bool> is_tile(static_cast<std::size_t>(width / tile_side));
    for (std::int64_t y = 0; y < height; y++) {
        if (y % tile_side == 0)
            for (std::int64_t cx = 0; cx < width / tile_side; cx++)
                is_tile[static_cast<std::size_t>(cx)] =
                    tile_at_cell(l.tiles, l.columns, l.arrange, cx, y / tile_side) >= 0;
        for (std::int64_t x = 0; x < width; x++)
            if (is_tile[static_cast<std::size_t>(x / tile_side)] && !visit(x, y, y * width + x))
                return;
    }
}

void set_colour8(failure& f, const rgb& c) {
    f.colour[0] = static_cast<std::uint16_t>(c.r * 257);
    f.colour[1] = static_cast<std::uint16_t>(c.g * 257);
    f.colour[2] = static_cast<std::uint16_t>(c.b * 257);
    f.colour[3] = 65535;
}

failure at_pixel(problem p, std::int64_t x, std::int64_t y) {
    failure f = job(p);
    f.x = x;
    f.y = y;
    return f;
}

// Where a colour stands in the first 16 colours of a palette.
std::vector<std::int64_t> places_of(const rgb& c, const palette& p) {
    std::vector<std::int64_t> places;
    for (std::size_t k = 0; k < palette_colours; k++)
        if (p[k] == c) places.push_back(static_cast<std::int64_t>(k));
    return places;
}

std::optional<failure> indices_in_range(const picture& pic, const read_layout& l) {
    std::optional<failure> bad;
    for_each_tile_pixel(pic.width, pic.height, l,
                        [&](std::int64_t x, std::int64_t y, std::int64_t p) {
                            const std::uint8_t index = pic.indices[static_cast<std::size_t>(p)];
                            if (index < palette_colours) return true;
                            bad = at_pixel(problem::index_out_of_range, x, y);
                            bad->entry = index;
                            return false;
                        });
    return bad;
}

struct read_indices {
    std::vector<std::uint8_t> indices; // or empty: the picture's own
    palette_reading reading = palette_reading::by_index;
};

// An indexed picture against a palette: by index where the two agree at
// every index used, else each entry used mapped by its colour.
outcome<read_indices> read_indexed(const picture& pic, const read_layout& l, const palette& given) {
    std::array<bool, 256> used{};
    for_each_tile_pixel(pic.width, pic.height, l, [&](std::int64_t, std::int64_t, std::int64_t p) {
        used[pic.indices[static_cast<std::size_t>(p)]] = true;
        return true;
    });
    const auto entry_colour = [&](std::size_t k) {
        return k < pic.entries.size() ? pic.entries[k] : rgb{};
    };
    bool agree = true;
    for (std::size_t k = 0; k < used.size() && agree; k++)
        if (used[k])
            agree = k < palette_colours && k < pic.entries.size() && entry_colour(k) == given[k];
    read_indices r;
    if (agree) return r;

    // Each entry used: its index in the given palette, or -1 (not there) or
    // -2 (there more than once).
    std::array<int, 256> mapped{};
    for (std::size_t k = 0; k < used.size(); k++) {
        if (!used[k]) continue;
        const auto places = places_of(entry_colour(k), given);
        mapped[k] = places.size() == 1 ? static_cast<int>(places[0]) : places.empty() ? -1 : -2;
    }
    std::optional<failure> bad;
    r.indices.assign(pic.indices.size(), 0);
    r.reading = palette_reading::reordered_by_colour;
    for_each_tile_pixel(
        pic.width, pic.height, l, [&](std::int64_t x, std::int64_t y, std::int64_t p) {
            const std::uint8_t entry = pic.indices[static_cast<std::size_t>(p)];
            if (mapped[entry] >= 0) {
                r.indices[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(mapped[entry]);
                return true;
            }
            const rgb c = entry_colour(entry);
            bad = at_pixel(mapped[entry] == -1 ? problem::entry_not_in_palette
                                               : problem::entry_twice_in_palette,
                           x, y);
            bad->entry = entry;
            set_colour8(*bad, c);
            if (mapped[entry] == -2) bad->entries = places_of(c, given);
            return false;
        });
    if (bad) return *bad;
    return r;
}

// A colour picture: each pixel's colour looked up in the palette.
outcome<read_indices> read_colours(const picture& pic, const read_layout& l, const palette& given) {
    read_indices r;
    r.reading = palette_reading::by_colour;
    r.indices.assign(static_cast<std::size_t>(pic.width * pic.height), 0);
    std::optional<failure> bad;
    for_each_tile_pixel(
        pic.width, pic.height, l, [&](std::int64_t x, std::int64_t y, std::int64_t p) {
            const std::uint16_t* s = pic.rgba.data() + 4 * p;
            const bool narrow = s[0] % 257 == 0 && s[1] % 257 == 0 && s[2] % 257 == 0;
            std::vector<std::int64_t> places;
            if (narrow && s[3] == 65535)
                places = places_of({static_cast<std::uint8_t>(s[0] / 257),
                                    static_cast<std::uint8_t>(s[1] / 257),
                                    static_cast<std::uint8_t>(s[2] / 257)},
                                   given);
            if (places.size() == 1) {
                r.indices[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(places[0]);
                return true;
            }
            bad = at_pixel(s[3] != 65535    ? problem::pixel_not_opaque
                           : places.empty() ? problem::colour_not_in_palette
                                            : problem::colour_twice_in_palette,
                           x, y);
            std::copy(s, s + 4, bad->colour);
            bad->entries = std::move(places);
            return false;
        });
    if (bad) return *bad;
    return r;
}

} // namespace

outcome<picture_tiles> picture_to_tiles(const picture& pic, const picture_read_options& options) {
    if (too_many_pixels_in(pic.width, pic.height)) return too_many_pixels(pic.width, pic.height);
    std::optional<sheet_layout> saved;
    if (pic.layout_text) {
        outcome<sheet_layout> parsed = parse_layout_text(*pic.layout_text);
        if (!parsed.ok()) return parsed.error();
        saved = std::move(parsed.value());
    }
    const outcome<read_layout> layout = layout_for(pic, options, saved);
    if (!layout.ok()) return layout.error();
    const read_layout& l = layout.value();
    if (options.colours && options.colours->size() < palette_colours) {
        failure f = job(problem::palette_too_short);
        f.count = static_cast<std::int64_t>(options.colours->size());
        return f;
    }

    // Without a palette given, the greys that a sheet is painted with when
    // none is given: an editor that reorders the palette of a grey sheet must
    // not make its indices read as other tiles.
    const palette given = options.colours ? *options.colours : grey_palette();
    read_indices read;
    if (pic.indexed && options.by_index) {
        if (auto bad = indices_in_range(pic, l)) return *bad;
    } else if (pic.indexed) {
        outcome<read_indices> r = read_indexed(pic, l, given);
        if (!r.ok()) return r.error();
        read = std::move(r.value());
    } else {
        outcome<read_indices> r = read_colours(pic, l, given);
        if (!r.ok()) return r.error();
        read = std::move(r.value());
    }

    picture_tiles out;
    const std::vector<std::uint8_t>& indices = read.indices.empty() ? pic.indices : read.indices;
    out.tiles =
        indices_to_tiles(indices.data(), pic.width, pic.height, l.tiles, l.nibbles, l.arrange);
    if (options.count_must_be_known && !options.tiles && !saved)
        if (auto unknown = count_unknown(out.tiles, l, options.tiles_argument)) return *unknown;
    out.tile_count = l.tiles;
    out.columns = l.columns;
    out.nibbles = l.nibbles;
    out.arrange = l.arrange;
    out.reading = read.reading;
    out.layout = std::move(saved);
    return out;
}

} // namespace zvkpack::roundtrip
