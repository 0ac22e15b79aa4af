// zvk: the round trip into a game file from the command line. The arguments
// are read once, by CLI11 with the round-trip library's strict readers, into
// one set of options per subcommand; files go through zvk_files; the format
// work and every text are the round-trip library's.
#include "command_line.h"
#include "file_io.h"
#include "output_name.h"
#include "zvk_files.h"
#if defined(ZVKPACK_HAVE_REBUILD)
#include "zvk_build.h"
#endif
#include "zvk_pictures.h"
#include "zvk_report.h"
#include "zvkpack/roundtrip.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef ZVK_VERSION
#define ZVK_VERSION "unknown"
#endif

namespace zvkpack::zvk {
namespace {

namespace rt = zvkpack::roundtrip;

// ---- the options of each subcommand ------------------------------------------

struct unpack_options {
    std::string file;
    std::int64_t offset = 0;
    rt::amount amount;
    std::string out; // empty: the name zvkpack gives
    picture_options picture;
};

struct pack_options {
    std::string file;
    std::string out;
    picture_options picture;
};

struct extent_options {
    std::string file;
    std::int64_t offset = 0;
    rt::amount amount;
};

struct insert_options {
    std::string game;
    std::int64_t offset = 0;
    std::string file;
    rt::insert_options plan;
    bool dry_run = false;
    picture_options picture;
};

struct palette_options {
    std::string game;
    std::int64_t offset = 0;
    std::string out;
    std::optional<rt::palette_format> format;
};

struct find_options {
    std::string game;
    std::string dump;
    rt::find_options search;
    bool best = false;
};

// ---- reading the arguments -----------------------------------------------------

// A failure of an argument, as CLI11 reports it: the run ends with a usage
// error in the round-trip library's words.
[[noreturn]] void refuse(const rt::failure& f) {
    throw CLI::ValidationError(rt::message(f, names()));
}

template <typename T> T or_refuse(const rt::outcome<T>& o) {
    if (!o.ok()) refuse(o.error());
    return o.value();
}

// The options below read their text with the strict readers as CLI11 meets
// them, so that a wrong one ends the run before anything is opened.

void add_file(CLI::App* sub, const char* name, std::string& into, const char* what) {
    sub->add_option(name, into, what)->required()->type_name("");
}

void add_offset(CLI::App* sub, std::int64_t& into, const char* what) {
    sub->add_option_function<std::string>(
           "OFFSET", [&into](const std::string& s) { into = or_refuse(rt::parse_offset(s)); }, what)
        ->required()
        ->type_name("");
}

// A count that must be between minimum and the format's limit; past the
// limit, `past` gives the failure.
using limit_check = std::function<std::optional<rt::failure>(
    const std::string& name, const std::string& text, std::int64_t n)>;

CLI::Option* add_count(CLI::App* sub, const std::string& name, std::int64_t minimum,
                       const limit_check& past, std::function<void(std::int64_t)> set,
                       const std::string& what, const char* type) {
    return sub
        ->add_option_function<std::string>(
            name,
            [name, minimum, past, set](const std::string& s) {
                const std::int64_t n = or_refuse(rt::parse_count(name, s, minimum));
                if (const auto f = past(name, s, n)) refuse(*f);
                set(n);
            },
            what)
        ->type_name(type);
}

limit_check amount_limit(rt::amount::unit unit) {
    return [unit](const std::string&, const std::string&, std::int64_t n) {
        return rt::check_amount(rt::amount{unit, n});
    };
}

// The least match of find and the old block count of insert, checked as
// every front end checks them.
limit_check dump_block_limit() {
    return [](const std::string& name, const std::string& text, std::int64_t n) {
        return rt::check_min_blocks(name, text, n);
    };
}

limit_check old_block_limit() {
    return [](const std::string&, const std::string&, std::int64_t n) {
        return rt::check_old_blocks(n);
    };
}

void add_amount(CLI::App* sub, rt::amount& into) {
    using unit = rt::amount::unit;
    const auto set = [&into](unit u) {
        return [&into, u](std::int64_t n) { into = rt::amount{u, n}; };
    };
    CLI::Option* blocks = add_count(sub, "--blocks", 0, amount_limit(unit::blocks),
                                    set(unit::blocks), "exactly N blocks of 32 bytes", "N");
    CLI::Option* bytes = add_count(sub, "--bytes", 0, amount_limit(unit::bytes), set(unit::bytes),
                                   "the first N unpacked bytes", "N");
    blocks->excludes(bytes);
    bytes->excludes(blocks);
}

void add_output(CLI::App* sub, std::string& into) {
    sub->add_option_function<std::string>(
           "-o,--output",
           [&into](const std::string& s) {
               if (s.empty()) {
                   rt::failure f;
                   f.what = rt::problem::empty_name;
                   f.argument = "-o";
                   refuse(f);
               }
               into = s;
           },
           "output file, '-' for standard output")
        ->type_name("OUT");
}

// The picture options: which of them a subcommand takes.
enum picture_option_set { for_unpack, for_insert, for_pack };

void add_palette_format(CLI::App* sub, std::optional<rt::palette_format>& into, const char* what) {
    sub->add_option_function<std::string>(
           "--palette-format",
           [&into](const std::string& s) { into = rt::parse_palette_format(s); }, what)
        ->check(CLI::IsMember({"hex", "gpl", "jasc", "rgb", "words"}))
        ->type_name("FORMAT");
}

limit_check column_limit() {
    return [](const std::string& name, const std::string& text,
              std::int64_t n) -> std::optional<rt::failure> {
        constexpr std::int64_t most = std::int64_t{1} << 20;
        if (n <= most) return std::nullopt;
        rt::failure f;
        f.what = rt::problem::count_past_limit;
        f.argument = name;
        f.text = text;
        f.count = most;
        return f;
    };
}

void add_picture_options(CLI::App* sub, picture_options& p, picture_option_set set) {
    sub->add_option("--format", p.format,
                    set == for_unpack ? "write OUT as a PNG sheet or as bytes (default: by OUT's "
                                        "name, .png or not)"
                                      : "read FILE as a PNG sheet or as bytes (default: by its "
                                        "name, .png or not)")
        ->check(CLI::IsMember({"png", "bin"}))
        ->type_name("png|bin");
    CLI::Option* file = sub->add_option("--palette", p.palette_file,
                                        "the 16 colours of the sheet: #RRGGBB lines, GIMP .gpl, "
                                        "JASC-PAL, or colour-memory words")
                            ->type_name("PALETTE");
    if (set != for_pack) {
        CLI::Option* at =
            sub->add_option_function<std::string>(
                   "--palette-at",
                   [&p](const std::string& s) { p.palette_at = or_refuse(rt::parse_offset(s)); },
                   "the 16 colours stored as colour-memory words at this offset "
                   "of the game (hex)")
                ->type_name("OFFSET");
        file->excludes(at);
        at->excludes(file);
    }
    add_palette_format(sub, p.palette_format,
                       "read PALETTE in this format (rgb: raw RGB triples) instead of by its "
                       "content");
    add_count(
        sub, "--columns", 1, column_limit(),
        [&p](std::int64_t n) { p.columns = static_cast<std::int32_t>(n); },
        set == for_unpack ? "tiles a row of the sheet (default 16)"
                          : "tiles a row of the sheet (default: the picture's zvkpack chunk, "
                            "else 16)",
        "N");
    sub->add_option_function<std::string>(
           "--nibbles", [&p](const std::string& s) { p.nibbles = rt::parse_nibble_order(s); },
           set == for_unpack ? "which nibble of a byte is the left pixel (default high)"
                             : "which nibble of a byte is the left pixel (default: the "
                               "picture's zvkpack chunk, else high)")
        ->check(CLI::IsMember({"high", "low"}))
        ->type_name("high|low");
    sub->add_option_function<std::string>(
           "--arrange",
           [&p](const std::string& s) {
               p.sprite = or_refuse(rt::parse_sprite_size("--arrange", s));
           },
           set == for_unpack ? "the tiles in sprites of W x H pixels, multiples of 8 (default 8x8)"
                             : "the tiles in sprites of W x H pixels, multiples of 8 (default: "
                               "the picture's zvkpack chunk, else 8x8)")
        ->type_name("WxH");
    sub->add_option_function<std::string>(
           "--order",
           [&p](const std::string& s) {
               p.order = or_refuse(rt::parse_sprite_order("--order", s));
           },
           set == for_unpack ? "the order of the tiles within a sprite (default row)"
                             : "the order of the tiles within a sprite (default: the picture's "
                               "zvkpack chunk, else row)")
        ->type_name("row|column");
    if (set != for_unpack) {
        sub->add_flag("--by-index", p.by_index,
                      "read an indexed picture's indices as they are, whatever its palette");
        add_count(
            sub, "--tiles", 1, amount_limit(rt::amount::unit::blocks),
            [&p](std::int64_t n) { p.tiles = n; },
            "how many of the sheet's cells are tiles (default: the picture's zvkpack chunk, "
            "else every cell, where the last is not blank)",
            "N");
    }
}

// ---- subcommands -------------------------------------------------------------

// The tiles unpacked as a PNG sheet.
int unpack_to_picture(const unpack_options& o, source& in, std::int64_t length,
                      const std::string& out) {
    std::optional<rt::palette> colours;
    if (!given_palette(
            o.picture, [&in](std::int64_t at, std::int64_t n) { return in.region(at, n); },
            colours))
        return exit_failed;
    const auto region = in.region(
        o.offset,
        o.amount.what == rt::amount::unit::everything
            ? std::nullopt
            : std::optional<std::int64_t>(rt::unpack_region_nbytes(o.amount, o.offset, length)));
    if (!region) return exit_failed;
    const auto tiles = rt::unpack(*region, o.amount);
    if (!tiles.ok()) return fail(tiles.error());
    if (!write_tiles_picture(out, tiles.value(), colours, o.picture, o.offset,
                             [&in] { return in.finish_reading(); }))
        return exit_failed;
    return report(
        rt::unpack_line(static_cast<std::int64_t>(tiles.value().size()), o.offset, out, names()),
        out == stdio_name, out);
}

// zvkpack's name for the output, as a picture where one is asked for.
std::string unpack_output_name(const unpack_options& o) {
    std::string name = cli::default_output_name(o.offset, false);
    if (o.picture.format == "png") name.replace(name.size() - 4, 4, ".png");
    return name;
}

int run_unpack(const unpack_options& o) {
    source in(o.file);
    const std::optional<std::int64_t> length = in.length();
    if (!length) return exit_failed;
    if (const auto f = rt::check_sizes(o.amount, o.offset, *length)) return fail(*f);
    const std::string out_name = o.out.empty() ? unpack_output_name(o) : o.out;
    if (is_picture(out_name, o.picture)) return unpack_to_picture(o, in, *length, out_name);
    const std::int64_t need = rt::unpack_region_nbytes(o.amount, o.offset, *length);
    const auto region = in.region(o.offset, o.amount.what == rt::amount::unit::everything
                                                ? std::nullopt
                                                : std::optional<std::int64_t>(need));
    if (!region) return exit_failed;
    const std::string out = o.out.empty() ? cli::default_output_name(o.offset, false) : o.out;
    const std::optional<std::int64_t> written =
        write_unpacked(out, *region, o.amount, [&in] { return in.finish_reading(); });
    if (!written) return exit_failed;
    return report(rt::unpack_line(*written, o.offset, out, names()), out == stdio_name, out);
}

int run_pack(const pack_options& o) {
    source in(o.file);
    const std::optional<std::int64_t> length = in.length();
    if (!length) return exit_failed;
    if (*length > INT32_MAX) return fail(rt::pack(nullptr, *length).error());
    const auto region = in.region(0, std::nullopt);
    if (!region) return exit_failed;
    const std::string out = o.out.empty() ? cli::default_output_name(0, true) : o.out;
    std::optional<std::vector<std::uint8_t>> tiles;
    if (is_picture(o.file, o.picture)) {
        std::optional<rt::palette> colours;
        if (!given_palette(o.picture, nullptr, colours)) return exit_failed;
        tiles = read_picture_tiles(*region, colours, o.picture, std::nullopt);
        if (!tiles) return exit_failed;
    } else if (refused_as_picture(o.file, o.picture, *region)) {
        return exit_failed;
    }
    const std::uint8_t* data = tiles ? tiles->data() : region->bytes;
    const std::int64_t data_nbytes =
        tiles ? static_cast<std::int64_t>(tiles->size()) : region->nbytes;
    const std::optional<std::int64_t> written =
        write_packed(out, data, data_nbytes, [&in] { return in.finish_reading(); });
    if (!written) return exit_failed;
    return report(rt::pack_line(data_nbytes, *written, out, names()), out == stdio_name, out);
}

int run_extent(const extent_options& o) {
    source in(o.file);
    const std::optional<std::int64_t> length = in.length();
    if (!length) return exit_failed;
    if (const auto f = rt::check_sizes(o.amount, o.offset, *length)) return fail(*f);
    const auto region = in.region(o.offset, rt::unpack_region_nbytes(o.amount, o.offset, *length));
    if (!region) return exit_failed;
    const auto e = rt::extent(*region, o.amount);
    if (!in.finish_reading()) return exit_failed;
    if (!e.ok()) return fail(e.error());
    return report(rt::extent_line(e.value()), false);
}

// An insert packs and checks in up to eight threads, each holding about
// 4.5 MiB of pieces: with FILE, at most about 40 MiB more.
constexpr unsigned max_insert_threads = 8;

int run_insert(const insert_options& o) {
    source data_in(o.file);
    const auto data = data_in.region(0, std::nullopt);
    if (!data) return exit_failed;

    // Locked from here until GAME is replaced: another insert waits.
    game_file game_in(o.game);
    if (!game_in.open()) return exit_failed;
    if (const auto f = rt::check_offset(o.offset, game_in.nbytes())) return fail(*f);
    // A picture: its tiles, by the picture layer's rules.
    std::optional<std::vector<std::uint8_t>> tiles;
    if (is_picture(o.file, o.picture)) {
        std::optional<rt::palette> colours;
        if (!given_palette(
                o.picture,
                [&game_in](std::int64_t at, std::int64_t n) { return game_in.region(at, n); },
                colours))
            return exit_failed;
        tiles = read_picture_tiles(*data, colours, o.picture, o.offset);
        if (!tiles) return exit_failed;
    } else if (refused_as_picture(o.file, o.picture, *data)) {
        return exit_failed;
    }
    const std::uint8_t* new_data = tiles ? tiles->data() : data->bytes;
    const std::int64_t new_nbytes = tiles ? static_cast<std::int64_t>(tiles->size()) : data->nbytes;
    // The game a window at a time and the patch a piece at a time: memory
    // stays at the new data and a few pieces, whatever their sizes.
    const auto threads = static_cast<std::int32_t>(
        std::clamp(std::thread::hardware_concurrency(), 1u, max_insert_threads));
    const auto plan =
        rt::plan_insert_in_pieces(game_in.windows(), o.offset, game_in.nbytes(), new_data,
                                  new_nbytes, o.plan, rt::insert_piece_blocks, threads);
    if (!plan.ok() && plan.error().what == rt::problem::window_unreadable) return exit_failed;
    if (!data_in.finish_reading()) return exit_failed;
    if (!plan.ok()) return fail(plan.error());
    // What the edit changes, beside the report (which scripts read).
    const auto say_changes = [&plan] {
        say(rt::insert_changes_line(plan.value()));
        if (const auto warning = rt::insert_warning(plan.value(), names())) say(*warning);
    };
    if (o.dry_run) {
        const auto checked = rt::write_insert_patch(
            plan.value(), new_data, new_nbytes,
            [](const std::uint8_t*, std::size_t) { return true; }, rt::insert_piece_blocks,
            threads);
        if (checked) return fail(*checked);
        say_changes();
        say(rt::dry_run_line(o.game, names()));
        return report(rt::insert_report(plan.value(), true), false);
    }
    // From just before the rename until the report is written, a signal
    // waits: GAME may already be the new one, and the report says so.
    io::signal_hold hold;
    std::optional<rt::failure> refused;
    if (!game_in.replace(plan.value(), new_data, new_nbytes, threads, hold, refused))
        return refused ? fail(*refused) : exit_failed;
    say_changes();
    return report(rt::insert_report(plan.value(), false), false, o.game, true);
}

// A large game is searched in windows of 8 MiB, up to eight at once, each
// mapped while it is searched: memory stays at about threads * 8 MiB whatever
// the game's size (76 MB at most for a 256 MiB game or a 1 GiB one, against
// 140 MB for windows of 16 MiB). Reading the windows into buffers instead of
// mapping them took the kernel ten times as long, and fewer or smaller
// windows took longer. Each window also holds the overlaps on both sides,
// which grow with the dump: for a large dump the windows grow too, up to the
// 64 MiB of a search alone, so that the overlaps are searched no more than
// half again, and fewer of them are searched at once, down to one.
constexpr std::int64_t search_window_nbytes = std::int64_t{8} << 20;
constexpr std::int64_t largest_search_window_nbytes = std::int64_t{64} << 20;
constexpr std::int64_t search_memory_nbytes = std::int64_t{72} << 20;
constexpr unsigned max_search_threads = 8;
// Where memory is short (a limit such as ulimit -v), the search is tried
// again in one thread, then in windows a quarter the size, down to these.
constexpr std::int64_t smallest_search_window_nbytes = std::int64_t{1} << 20;

void choose_search_windows(std::int64_t dump_nbytes, rt::find_options& search) {
    const std::int64_t overlap = rt::find_overlap_nbytes(dump_nbytes);
    search.window_nbytes =
        std::clamp(4 * overlap, search_window_nbytes, largest_search_window_nbytes);
    const std::int64_t cores =
        std::clamp(std::thread::hardware_concurrency(), 1u, max_search_threads);
    search.threads = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        search_memory_nbytes / (search.window_nbytes + 2 * overlap), 1, cores));
    // Under a limit on the address space, as many threads as fit with room
    // to spare (each more thread takes its stack too), and smaller windows
    // where not even one fits.
    if (const std::optional<address_space> room = limited_address_space()) {
        const std::int64_t spare = room->left_nbytes / 2;
        const std::int64_t per_thread = search.window_nbytes + 2 * overlap;
        const std::int64_t fit =
            (spare + room->thread_stack_nbytes) / (per_thread + room->thread_stack_nbytes);
        search.threads =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(fit, 1, search.threads));
        if (fit < 1)
            search.window_nbytes = std::clamp(spare - 2 * overlap, smallest_search_window_nbytes,
                                              search.window_nbytes);
    }
}

// The search in the windows and threads chosen, and where memory runs short
// for a window, again with less: only the last try says so, once.
rt::outcome<std::vector<rt::match>> find_in_memory_there_is(source& game_in,
                                                            std::int64_t game_nbytes,
                                                            const rt::region_view& dump,
                                                            rt::find_options search) {
    for (;;) {
        const bool last_try =
            search.threads == 1 && search.window_nbytes <= smallest_search_window_nbytes;
        game_windows windows(game_in, search.threads, !last_try);
        auto found = rt::find(windows.reader(), game_nbytes, dump.bytes, dump.nbytes, search);
        if (last_try || !windows.short_of_memory()) return found;
        if (search.threads > 1)
            search.threads = 1;
        else
            search.window_nbytes =
                std::max(search.window_nbytes / 4, smallest_search_window_nbytes);
    }
}

int run_find(const find_options& o) {
    source dump_in(o.dump);
    const auto dump = dump_in.region(0, std::nullopt);
    if (!dump) return exit_failed;
    source game_in(o.game);
    const std::optional<std::int64_t> length = game_in.length();
    if (!length) return exit_failed;
    rt::find_options search = o.search;
    choose_search_windows(dump->nbytes, search);
    const auto found = find_in_memory_there_is(game_in, *length, *dump, search);
    if (!found.ok() && found.error().what == rt::problem::window_unreadable) return exit_failed;
    if (!dump_in.finish_reading() || !game_in.finish_reading()) return exit_failed;
    if (!found.ok()) return fail(found.error());
    if (found.value().empty()) return fail(rt::no_match(o.dump, o.game, o.search));
    std::string lines;
    for (const rt::match& m : o.best ? rt::best_first(found.value()) : found.value())
        lines += rt::find_line(m, o.search.any_alignment) + "\n";
    lines.pop_back();
    return report(lines, false);
}

// ---- the command line ----------------------------------------------------------

struct all_options {
    unpack_options unpack;
    pack_options pack;
    extent_options extent;
    insert_options insert;
    find_options find;
    palette_options palette;
};

// A usage error: the line and where to read more, exit status 2.
int usage_error(const std::string& line, const std::string& subcommand) {
    say(line + "; see 'zvk " + (subcommand.empty() ? "" : subcommand + " ") + "--help'");
    return exit_usage;
}

// What the arguments cannot say alone: refused as a usage error (empty when
// all is well).
std::optional<rt::failure> nothing_more_to_check(const all_options&) {
    return std::nullopt;
}

std::optional<rt::failure> check_extent(const all_options& a) {
    if (a.extent.amount.what != rt::amount::unit::everything) return std::nullopt;
    rt::failure f;
    f.what = rt::problem::nothing_to_measure;
    return f;
}

std::optional<rt::failure> check_insert(const all_options& a) {
    if (a.insert.game != stdio_name) return std::nullopt;
    rt::failure f;
    f.what = rt::problem::game_is_standard;
    return f;
}

std::optional<rt::failure> check_find(const all_options& a) {
    if (a.find.game != stdio_name || a.find.dump != stdio_name) return std::nullopt;
    rt::failure f;
    f.what = rt::problem::both_standard;
    return f;
}

struct subcommand {
    const char* name;
    const char* description;
    void (*add)(CLI::App*, all_options&);
    std::optional<rt::failure> (*check)(const all_options&);
    int (*run)(const all_options&);
};

const char* const min_blocks_rule =
    "a match is reported when its first reading holds K blocks or more; zero "
    "padding before one lone block never makes a match";

const subcommand subcommands[] = {
    {"unpack",
     "Unpack the packed data at OFFSET: everything to the end of FILE, or exactly --blocks N "
     "blocks, or the first --bytes N bytes. OUT defaults to data_<OFFSET>_dec.bin in the current "
     "directory.",
     [](CLI::App* sub, all_options& a) {
         add_file(sub, "FILE", a.unpack.file, "file holding packed data");
         add_offset(sub, a.unpack.offset, "where the packed data begins (hex)");
         add_amount(sub, a.unpack.amount);
         add_output(sub, a.unpack.out);
         add_picture_options(sub, a.unpack.picture, for_unpack);
     },
     nothing_more_to_check, [](const all_options& a) { return run_unpack(a.unpack); }},
    {"pack",
     "Pack FILE from its first byte, the same bytes as 'zvkpack FILE'. OUT defaults to "
     "data_000000_enc.bin in the current directory.",
     [](CLI::App* sub, all_options& a) {
         add_file(sub, "FILE", a.pack.file, "file of unpacked data, or a PNG sheet of tiles");
         add_output(sub, a.pack.out);
         add_picture_options(sub, a.pack.picture, for_pack);
     },
     nothing_more_to_check, [](const all_options& a) { return run_pack(a.pack); }},
    {"extent",
     "Print how many packed bytes the first N blocks at OFFSET take and the offset of the byte "
     "after them: \"<bytes> <next offset>\".",
     [](CLI::App* sub, all_options& a) {
         add_file(sub, "FILE", a.extent.file, "file holding packed data");
         add_offset(sub, a.extent.offset, "where the packed data begins (hex)");
         add_amount(sub, a.extent.amount);
     },
     check_extent, [](const all_options& a) { return run_extent(a.extent); }},
    {"insert",
     "Pack FILE and write its packed blocks into GAME at OFFSET, if they are no longer than the "
     "old packed data there (measured for as many blocks). GAME is replaced whole, after "
     "checking that what is written unpacks to FILE. The report says how many blocks of FILE "
     "differ from the old data at OFFSET, with a warning when none is the same.",
     [](CLI::App* sub, all_options& a) {
         add_file(sub, "GAME", a.insert.game, "game file to change");
         add_offset(sub, a.insert.offset, "where the old packed data begins (hex)");
         add_file(sub, "FILE", a.insert.file, "unpacked data to insert, '-' for standard input");
         add_count(
             sub, "--old-blocks", 1, old_block_limit(),
             [&a](std::int64_t n) { a.insert.plan.old_blocks = n; },
             "measure the old data for N blocks (when the edit changed the count)", "N");
         sub->add_option_function<std::string>(
                "--fill",
                [&a](const std::string& s) {
                    a.insert.plan.fill = or_refuse(rt::parse_byte("--fill", s));
                },
                "set the old data's left-over bytes to BYTE")
             ->type_name("BYTE");
         sub->add_flag("--force", a.insert.plan.force,
                       "skip the fit check (to move data into free space); never past the end "
                       "of GAME");
         sub->add_flag("--dry-run", a.insert.dry_run, "check and report, but leave GAME as it is");
         add_picture_options(sub, a.insert.picture, for_insert);
     },
     check_insert, [](const all_options& a) { return run_insert(a.insert); }},
    {"find",
     "Find where blocks of DUMP lie packed in GAME. Prints one line per match, by offset: "
     "\"<GAME offset> <first DUMP block> <blocks>\" (with --any-alignment also the DUMP offset "
     "of that block), then, where all-zero blocks at its ends make it unsure where the match "
     "begins or ends, \"or\" and the same fields without them.",
     [](CLI::App* sub, all_options& a) {
         add_file(sub, "GAME", a.find.game, "file to search");
         add_file(sub, "DUMP", a.find.dump, "unpacked data to look for");
         add_count(
             sub, "--min-blocks", 1, dump_block_limit(),
             [&a](std::int64_t n) { a.find.search.min_blocks = n; },
             std::string("report matches of at least K blocks (default 4): ") + min_blocks_rule,
             "K");
         sub->add_flag("--any-alignment", a.find.search.any_alignment,
                       "also cut DUMP into blocks from each of its bytes 1 to 31");
         sub->add_flag("--best", a.find.best,
                       "list the longest match first, then each next-longest one that overlaps "
                       "none listed before it");
     },
     check_find, [](const all_options& a) { return run_find(a.find); }},
    {"palette",
     "Write the 16 colours stored at OFFSET of GAME as colour-memory words (16-bit big-endian "
     "words 0000BBB0GGG0RRR0) as a palette file: in --palette-format, or the format of OUT's "
     "name (.gpl GIMP, .pal JASC-PAL, .txt #RRGGBB lines, .rgb raw RGB, .bin colour words), "
     "else #RRGGBB lines. OUT defaults to standard output.",
     [](CLI::App* sub, all_options& a) {
         add_file(sub, "GAME", a.palette.game, "file holding the colours");
         add_offset(sub, a.palette.offset, "where the 16 colour words begin (hex)");
         add_output(sub, a.palette.out);
         add_palette_format(sub, a.palette.format,
                            "hex (#RRGGBB lines), gpl, jasc, rgb (raw RGB) or words");
     },
     nothing_more_to_check,
     [](const all_options& a) {
         return run_palette(a.palette.game, a.palette.offset, a.palette.out, a.palette.format);
     }},
};

int run(const std::vector<std::string>& args) {
    CLI::App app{"The round trip into a game file for the packed \"Non-zero-bytes + XOR\" format: "
                 "find a dump's packed blocks, unpack exactly what is needed, pack, measure, "
                 "and insert edited data back. OFFSETs are hexadecimal (5935E, 0x5935E or "
                 "$5935E); counts are decimal, at most 67108863 blocks or 2147483647 bytes; "
                 "'-' is standard input or output.",
                 "zvk"};
    app.set_version_flag("--version", "zvk " ZVK_VERSION);
    app.require_subcommand(1);
    all_options a;
    for (const subcommand& s : subcommands) s.add(app.add_subcommand(s.name, s.description), a);
#if defined(ZVKPACK_HAVE_REBUILD)
    build_command_options build_options;
    add_build_subcommands(app, build_options);
#endif

    std::vector<const char*> argv;
    for (const std::string& s : args) argv.push_back(s.c_str());
    const auto chosen = [&app]() -> const subcommand* {
        for (const CLI::App* sub : app.get_subcommands())
            for (const subcommand& s : subcommands)
                if (sub->get_name() == s.name) return &s;
        return nullptr;
    };
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::ParseError& e) {
        const auto& given = app.get_subcommands();
        return usage_error(e.what(), given.empty() ? "" : given.front()->get_name());
    }
#if defined(ZVKPACK_HAVE_REBUILD)
    if (const auto status =
            run_build_subcommand(app.get_subcommands().front()->get_name(), build_options))
        return *status;
#endif
    const subcommand& s = *chosen();
    if (const auto f = s.check(a)) return usage_error(rt::message(*f, names()), s.name);
    return s.run(a);
}

// Memory that runs out where the job cannot check first (the tiles of a
// large picture, a patch's result) ends the job with a message, not a crash;
// on the way out every output under way removes its temporary file.
int run_or_say_out_of_memory(int argc, char** argv) {
    try {
        return run(io::utf8_arguments(argc, argv));
    } catch (const std::bad_alloc&) {
        rt::failure f;
        f.what = rt::problem::out_of_memory;
        return fail(f);
    }
}

} // namespace
} // namespace zvkpack::zvk

int main(int argc, char** argv) {
    zvkpack::io::occupy_closed_standard_descriptors();
    zvkpack::io::ignore_signals_of_failed_writes();
    const int status = zvkpack::zvk::run_or_say_out_of_memory(argc, argv);
    // Text that never arrived (--help into a full disk) is a failed run too.
    std::cout.flush();
    if (status == zvkpack::zvk::exit_ok && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0))
        return zvkpack::zvk::fail("cannot write to standard output");
    return status;
}
