// The build and the extraction with files: the manifest and everything it
// names read whole, the result written whole or not at all, as zvk insert
// writes GAME (io's atomic writer and locked replacement).
#include "zvkpack/rebuild.h"

#include "file_io.h"
#include "zvkpack/png.h"

#include <algorithm>
#include <filesystem>

namespace zvkpack::rebuild {

namespace {

namespace fs = std::filesystem;

fs::path path_of(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

rt::failure file_problem(rt::problem p, const std::string& path) {
    rt::failure f;
    f.what = p;
    f.file = path;
    return f;
}

rt::failure read_problem(io::read_status s, const std::string& path) {
    switch (s) {
    case io::read_status::cannot_open:
        return file_problem(rt::problem::cannot_open, path);
    case io::read_status::not_its_length:
        return file_problem(rt::problem::not_its_length, path);
    case io::read_status::too_large:
        return file_problem(rt::problem::file_too_large, path);
    case io::read_status::not_enough_memory:
        return file_problem(rt::problem::no_memory_to_read, path);
    case io::read_status::too_many_files:
        return file_problem(rt::problem::too_many_files, path);
    case io::read_status::offset_beyond_end: // not asked for: the whole file is read
    case io::read_status::ok:
    case io::read_status::cannot_read:
    case io::read_status::not_measurable:
        break;
    }
    return file_problem(rt::problem::cannot_read, path);
}

std::vector<std::uint8_t> bytes_of(const io::file_region& r) {
    return std::vector<std::uint8_t>(r.bytes.get(), r.bytes.get() + r.nbytes);
}

// A file that may not be written by anyone is left alone, as insert leaves
// a read-only GAME (even root could write it).
bool is_read_only(const std::string& path) {
    std::error_code ec;
    const fs::perms p = fs::status(path_of(path), ec).permissions();
    if (ec) return false;
    return (p & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
           fs::perms::none;
}

std::optional<rt::failure> replace_problem(io::write_status s, const std::string& path) {
    switch (s) {
    case io::write_status::ok:
        return std::nullopt;
    case io::write_status::cannot_open:
    case io::write_status::not_a_regular_file:
        return file_problem(rt::problem::cannot_replace, path);
    case io::write_status::mount_point:
        return file_problem(rt::problem::game_mounted_over, path);
    case io::write_status::too_many_files:
        return file_problem(rt::problem::too_many_files, path);
    case io::write_status::disk_error:
        return file_problem(rt::problem::disk_error_new, path);
    case io::write_status::cannot_write:
        return file_problem(rt::problem::cannot_write_new, path);
    case io::write_status::changed_meanwhile:
        return file_problem(rt::problem::changed_meanwhile, path);
    case io::write_status::not_flushed:
        return file_problem(rt::problem::not_flushed, path);
    }
    return file_problem(rt::problem::cannot_replace, path);
}

io::write_options durable() {
    io::write_options o;
    o.durable = true;
    return o;
}

} // namespace

rt::outcome<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
    io::file_region region;
    const io::read_status s = io::read_file_region(path.c_str(), io::read_request{}, region);
    if (s != io::read_status::ok) return read_problem(s, path);
    return bytes_of(region);
}

std::optional<rt::failure> write_whole_file(const std::string& path,
                                            const std::vector<std::uint8_t>& bytes,
                                            std::vector<rt::failure>& notes) {
    // A project's build/ or gfx/ directory need not be made by hand first.
    std::error_code ec;
    const fs::path dir = path_of(path).parent_path();
    if (!dir.empty()) fs::create_directories(dir, ec);
    io::atomic_writer out;
    switch (out.open(path.c_str(), durable())) {
    case io::write_status::ok:
        break;
    case io::write_status::not_a_regular_file:
        return file_problem(rt::problem::not_a_regular_file, path);
    case io::write_status::too_many_files:
        return file_problem(rt::problem::too_many_files, path);
    default:
        return file_problem(rt::problem::cannot_create, path);
    }
    out.write(bytes.data(), bytes.size());
    switch (out.commit()) {
    case io::write_status::ok:
        if (!out.owner_kept()) notes.push_back(file_problem(rt::problem::owner_not_kept, path));
        return std::nullopt;
    case io::write_status::cannot_open:
    case io::write_status::mount_point:
        return file_problem(rt::problem::cannot_create, path);
    case io::write_status::too_many_files:
        return file_problem(rt::problem::too_many_files, path);
    case io::write_status::disk_error:
        return file_problem(rt::problem::disk_error, path);
    default:
        return file_problem(rt::problem::cannot_write_out, path);
    }
}

std::optional<rt::failure> change_file(const std::string& path, const content_change& change,
                                       std::vector<rt::failure>& notes) {
    io::locked_file locked;
    if (const io::read_status s = locked.open(path.c_str()); s != io::read_status::ok)
        return read_problem(s, path);
    io::file_region region;
    if (const io::read_status s = io::read_region(locked.input(), io::read_request{}, region);
        s != io::read_status::ok)
        return read_problem(s, path);
    const std::vector<std::uint8_t> before = bytes_of(region);
    region = io::file_region();
    auto after = change(before);
    if (!after.ok()) return after.error();
    const std::vector<std::uint8_t>& now = after.value();
    if (is_read_only(path)) return file_problem(rt::problem::read_only_game, path);
    if (const std::int64_t others = locked.other_links(); others > 0) {
        rt::failure note = file_problem(rt::problem::other_hard_links, path);
        note.count = others;
        notes.push_back(note);
    }
    io::write_status s = io::write_status::ok;
    if (now.size() == before.size()) {
        // One patch from the first changed byte to the last.
        const auto first = std::mismatch(before.begin(), before.end(), now.begin()).first;
        if (first == before.end()) return std::nullopt; // nothing changes
        const auto last = std::mismatch(before.rbegin(), before.rend(), now.rbegin()).first;
        const auto from = static_cast<std::size_t>(first - before.begin());
        const auto to = before.size() - static_cast<std::size_t>(last - before.rbegin());
        s = locked.replace_patched(static_cast<std::int64_t>(from), now.data() + from, to - from,
                                   durable());
        if (s == io::write_status::ok && !locked.owner_kept())
            notes.push_back(file_problem(rt::problem::owner_not_kept, path));
    } else {
        io::atomic_writer out;
        s = out.open(path.c_str(), durable());
        if (s == io::write_status::ok) {
            out.write(now.data(), now.size());
            s = out.commit();
        }
    }
    return replace_problem(s, path);
}

bool same_file(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(path_of(a), path_of(b), ec) && !ec;
}

namespace {

rt::outcome<manifest> read_manifest(const std::string& manifest_path) {
    auto text = read_whole_file(manifest_path);
    if (!text.ok()) return text.error();
    const std::vector<std::uint8_t>& t = text.value();
    return parse_manifest(std::string_view(reinterpret_cast<const char*>(t.data()), t.size()),
                          manifest_path);
}

rt::region_view whole(const std::vector<std::uint8_t>& game, std::int64_t offset) {
    rt::region_view at;
    at.offset = offset;
    at.file_nbytes = static_cast<std::int64_t>(game.size());
    at.bytes = game.data() + std::min<std::size_t>(game.size(), static_cast<std::size_t>(offset));
    at.nbytes = std::max<std::int64_t>(at.file_nbytes - offset, 0);
    return at;
}

// The palette a picture set names: its file, or the 16 colours at an offset
// of the base; nothing when it names none.
rt::outcome<std::optional<rt::palette>> palette_of(const std::string& manifest_path,
                                                   const set_entry& set,
                                                   const std::vector<std::uint8_t>& base) {
    if (set.palette_at) {
        auto colours = rt::palette_at(whole(base, *set.palette_at));
        if (!colours.ok()) return colours.error();
        return std::optional<rt::palette>(colours.value());
    }
    if (!set.palette) return std::optional<rt::palette>();
    const std::string path = path_beside(manifest_path, *set.palette);
    auto bytes = read_whole_file(path);
    if (!bytes.ok()) return bytes.error();
    auto all =
        rt::read_palette(bytes.value().data(), static_cast<std::int64_t>(bytes.value().size()));
    if (!all.ok()) {
        rt::failure f = all.error();
        f.file = path;
        return f;
    }
    auto colours = rt::sixteen(all.value());
    if (!colours.ok()) return colours.error();
    return std::optional<rt::palette>(colours.value());
}

// A set's new data: its file, or the tiles of its picture; a picture whose
// palette was matched by colour, or whose chunk names another offset or
// layout than the set's, is a note, as zvk insert says it.
rt::outcome<std::vector<std::uint8_t>> set_data(const std::string& manifest_path,
                                                const set_entry& set,
                                                const std::vector<std::uint8_t>& base,
                                                std::vector<rt::failure>& notes) {
    auto bytes = read_whole_file(path_beside(manifest_path, set.file));
    if (!bytes.ok() || !is_picture_file(set.file)) return bytes;
    auto colours = palette_of(manifest_path, set, base);
    if (!colours.ok()) return colours.error();
    rt::picture_read_options o;
    o.colours = colours.value();
    o.by_index = set.by_index;
    o.columns = set.columns;
    o.nibbles = set.nibbles;
    o.tiles = set.blocks;
    // Without blocks, a sheet whose chunk an editor dropped would have its
    // blank padding cells built as tiles, over whatever follows the set.
    o.count_must_be_known = true;
    o.tiles_argument = "blocks =";
    o.columns_argument = "columns =";
    auto tiles =
        rt::png_to_tiles(bytes.value().data(), static_cast<std::int64_t>(bytes.value().size()), o);
    if (!tiles.ok()) {
        rt::failure f = tiles.error();
        f.set_name = set.name;
        return f;
    }
    rt::failure note;
    note.set_name = set.name;
    if (tiles.value().reading == rt::palette_reading::reordered_by_colour) {
        note.what = rt::problem::palette_reordered;
        notes.push_back(note);
    }
    if (const auto& saved = tiles.value().layout) {
        note.what = rt::problem::layout_differs;
        for (const std::string& line :
             rt::layout_warnings(*saved, set.offset, tiles.value().nibbles, rt::zvk_names(),
                                 tiles.value().arrange)) {
            note.text = line;
            notes.push_back(note);
        }
    }
    return std::move(tiles.value().tiles);
}

void hash_into(const std::vector<std::uint8_t>& bytes, std::uint32_t& crc, std::string& sha1) {
    const auto n = static_cast<std::int64_t>(bytes.size());
    crc = crc32_of(bytes.data(), n);
    sha1 = sha1_hex(sha1_of(bytes.data(), n));
}

std::optional<rt::failure> write_patch(const std::string& path, patch_format format,
                                       const std::vector<std::uint8_t>& old_bytes,
                                       const std::vector<std::uint8_t>& new_bytes,
                                       std::vector<rt::failure>& notes) {
    auto patch = make_patch(old_bytes.data(), static_cast<std::int64_t>(old_bytes.size()),
                            new_bytes.data(), static_cast<std::int64_t>(new_bytes.size()), format);
    if (!patch.ok()) return patch.error();
    return write_whole_file(path, patch.value(), notes);
}

rt::outcome<build_summary> build_unmarked(const std::string& manifest_path,
                                          const build_options& options) {
    auto m = read_manifest(manifest_path);
    if (!m.ok()) return m.error();
    build_summary summary;
    summary.base_path = path_beside(manifest_path, m.value().base);
    summary.output_path =
        options.output ? *options.output : path_beside(manifest_path, m.value().output);
    m.value().base = summary.base_path; // as failures name it
    std::vector<std::uint8_t> base;
    const auto build_on =
        [&](const std::vector<std::uint8_t>& content) -> rt::outcome<std::vector<std::uint8_t>> {
        std::vector<std::vector<std::uint8_t>> data;
        for (const set_entry& set : m.value().sets) {
            auto d = set_data(manifest_path, set, content, summary.notes);
            if (!d.ok()) return d.error();
            data.push_back(std::move(d.value()));
        }
        auto r = plan_build(m.value(), content, data);
        if (!r.ok()) return r.error();
        base = content;
        summary.result = std::move(r.value());
        return summary.result.game;
    };
    if (!options.dry_run && same_file(summary.base_path, summary.output_path)) {
        if (auto f = change_file(summary.base_path, build_on, summary.notes)) return *f;
    } else {
        auto content = read_whole_file(summary.base_path);
        if (!content.ok()) return content.error();
        auto built = build_on(content.value());
        if (!built.ok()) return built.error();
        if (!options.dry_run) {
            if (auto f = write_whole_file(summary.output_path, summary.result.game, summary.notes))
                return *f;
        }
    }
    summary.written = !options.dry_run;
    summary.base_nbytes = static_cast<std::int64_t>(base.size());
    hash_into(base, summary.base_crc32, summary.base_sha1);
    hash_into(summary.result.game, summary.output_crc32, summary.output_sha1);
    if (!options.dry_run) {
        if (options.bps) {
            if (auto f = write_patch(*options.bps, patch_format::bps, base, summary.result.game,
                                     summary.notes))
                return *f;
        }
        if (options.ips) {
            if (auto f = write_patch(*options.ips, patch_format::ips, base, summary.result.game,
                                     summary.notes))
                return *f;
        }
    }
    return summary;
}

// A build's or an extract's failures and notes, whichever front end shows
// them, advise with the manifest's keys.
rt::failure of_the_manifest(rt::failure f) {
    f.of_manifest = true;
    return f;
}

void mark_of_the_manifest(std::vector<rt::failure>& notes) {
    for (rt::failure& n : notes) n.of_manifest = true;
}

} // namespace

rt::outcome<build_summary> build(const std::string& manifest_path, const build_options& options) {
    auto built = build_unmarked(manifest_path, options);
    if (!built.ok()) return of_the_manifest(built.error());
    mark_of_the_manifest(built.value().notes);
    return built;
}

namespace {

// A set's tiles as the PNG sheet extract writes, with its layout chunk.
rt::outcome<std::vector<std::uint8_t>> sheet_of(const std::string& manifest_path,
                                                const set_entry& set,
                                                const std::vector<std::uint8_t>& base,
                                                const std::vector<std::uint8_t>& tiles) {
    auto colours = palette_of(manifest_path, set, base);
    if (!colours.ok()) return colours.error();
    rt::sheet_layout layout;
    layout.offset = set.offset;
    layout.blocks = set.blocks.value_or(0);
    layout.columns = set.columns.value_or(16);
    layout.nibbles = set.nibbles.value_or(rt::nibble_order::high);
    return rt::tiles_to_png(tiles.data(), static_cast<std::int64_t>(tiles.size()),
                            colours.value().value_or(rt::grey_palette()), layout);
}

rt::outcome<std::vector<extracted>> extract_unmarked(const std::string& manifest_path,
                                                     std::vector<rt::failure>& notes) {
    auto m = read_manifest(manifest_path);
    if (!m.ok()) return m.error();
    const std::string base_path = path_beside(manifest_path, m.value().base);
    auto base = read_whole_file(base_path);
    if (!base.ok()) return base.error();
    const std::vector<std::uint8_t>& game = base.value();
    std::vector<extracted> written;
    for (const set_entry& set : m.value().sets) {
        if (!set.blocks) {
            rt::failure f;
            f.what = rt::problem::set_needs_blocks;
            f.set_name = set.name;
            return f;
        }
        const std::string path = path_beside(manifest_path, set.file);
        std::error_code ec;
        if (fs::is_regular_file(path_of(path), ec)) {
            written.push_back({path, 0, true});
            continue;
        }
        auto data =
            rt::unpack(whole(game, set.offset), rt::amount{rt::amount::unit::blocks, *set.blocks});
        if (!data.ok()) {
            rt::failure f = data.error();
            f.set_name = set.name;
            return f;
        }
        if (is_picture_file(set.file)) {
            auto picture = sheet_of(manifest_path, set, game, data.value());
            if (!picture.ok()) return picture.error();
            data.value() = std::move(picture.value());
        }
        if (auto f = write_whole_file(path, data.value(), notes)) return *f;
        written.push_back({path, static_cast<std::int64_t>(data.value().size()), false});
    }
    return written;
}

} // namespace

rt::outcome<std::vector<extracted>> extract(const std::string& manifest_path,
                                            std::vector<rt::failure>& notes) {
    auto written = extract_unmarked(manifest_path, notes);
    mark_of_the_manifest(notes);
    if (!written.ok()) return of_the_manifest(written.error());
    return written;
}

} // namespace zvkpack::rebuild
