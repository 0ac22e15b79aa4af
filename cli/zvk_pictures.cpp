#include "zvk_pictures.h"

#include "zvk_report.h"
#include "zvkpack/png.h"

#include <cctype>

namespace zvkpack::zvk {

namespace rt = zvkpack::roundtrip;

namespace {

bool ends_with_png(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

template <typename T> std::optional<T> or_say(const rt::outcome<T>& o) {
    if (!o.ok()) {
        say(o.error());
        return std::nullopt;
    }
    return o.value();
}

std::optional<rt::palette> palette_file(const picture_options& o) {
    source in(o.palette_file);
    const auto whole = in.region(0, std::nullopt);
    if (!whole) return std::nullopt;
    const auto colours = or_say(rt::read_palette(whole->bytes, whole->nbytes, o.palette_format));
    if (!in.finish_reading() || !colours) return std::nullopt;
    return or_say(rt::sixteen(*colours));
}

} // namespace

bool is_picture(const std::string& path, const picture_options& o) {
    if (!o.format.empty()) return o.format == "png";
    return ends_with_png(path);
}

bool refused_as_picture(const std::string& path, const picture_options& o,
                        const rt::region_view& data) {
    if (!o.format.empty()) return false;
    const auto picture = rt::png_given_as_tiles(data.bytes, data.nbytes, path, "--format");
    if (picture) say(*picture);
    return picture.has_value();
}

bool given_palette(const picture_options& o, const game_reader& read_game,
                   std::optional<rt::palette>& out) {
    out.reset();
    if (!o.palette_file.empty()) {
        out = palette_file(o);
        return out.has_value();
    }
    if (!o.palette_at) return true;
    const auto region = read_game(*o.palette_at, 2 * rt::palette_colours);
    if (!region) return false;
    out = or_say(rt::palette_at(*region));
    return out.has_value();
}

bool write_tiles_picture(const std::string& path, const std::vector<std::uint8_t>& tiles,
                         const std::optional<rt::palette>& colours, const picture_options& o,
                         std::optional<std::int64_t> offset, const input_check& input_unchanged) {
    rt::sheet_layout layout;
    layout.offset = offset;
    layout.columns = o.columns.value_or(16);
    layout.nibbles = o.nibbles.value_or(rt::nibble_order::high);
    if (o.sprite) layout.arrange = *o.sprite;
    if (o.order) layout.arrange.order = *o.order;
    if (const auto bad = rt::check_arrangement(layout.columns, layout.arrange, "--columns")) {
        say(*bad);
        return false;
    }
    const auto png = or_say(rt::tiles_to_png(tiles.data(), static_cast<std::int64_t>(tiles.size()),
                                             colours ? *colours : rt::grey_palette(), layout));
    return png && write_output(path, *png, input_unchanged);
}

std::optional<std::vector<std::uint8_t>>
read_picture_tiles(const rt::region_view& png, const std::optional<rt::palette>& colours,
                   const picture_options& o, std::optional<std::int64_t> offset) {
    rt::picture_read_options read;
    read.colours = colours;
    read.by_index = o.by_index;
    read.columns = o.columns;
    read.nibbles = o.nibbles;
    read.sprite = o.sprite;
    read.order = o.order;
    read.columns_argument = "--columns";
    read.tiles = o.tiles;
    read.count_must_be_known = true;
    read.tiles_argument = "--tiles";
    auto tiles = or_say(rt::png_to_tiles(png.bytes, png.nbytes, read));
    if (!tiles) return std::nullopt;
    if (const auto note = rt::reading_note(*tiles, names())) say(*note);
    if (tiles->layout)
        for (const std::string& w :
             rt::layout_warnings(*tiles->layout, offset, tiles->nibbles, names(), tiles->arrange))
            say(w);
    return std::move(tiles->tiles);
}

int run_palette(const std::string& game, std::int64_t offset, const std::string& out,
                std::optional<rt::palette_format> format) {
    source in(game);
    const std::optional<std::int64_t> length = in.length();
    if (!length) return exit_failed;
    if (const auto f = rt::check_offset(offset, *length)) return fail(*f);
    const auto region =
        in.region(offset, std::min<std::int64_t>(*length - offset, 2 * rt::palette_colours));
    if (!region) return exit_failed;
    const auto colours = rt::palette_at(*region);
    if (!in.finish_reading()) return exit_failed;
    if (!colours.ok()) return fail(colours.error());
    const std::string to = out.empty() ? stdio_name : out;
    const rt::palette_format f =
        format ? *format : rt::palette_format_for_name(to).value_or(rt::palette_format::hex_lines);
    if (!write_output(to, rt::write_palette(colours.value(), f), [] { return true; }))
        return exit_failed;
    return report(rt::palette_line(offset, to, names()), to == stdio_name, to);
}

} // namespace zvkpack::zvk
