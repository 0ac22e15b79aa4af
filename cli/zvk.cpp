// zvk: the round trip into a game file from the command line. Arguments are
// parsed with CLI11; files go through the file access zvkpack uses; all the
// format work is the round-trip library's.
#include "args.h"
#include "command_line.h"
#include "file_io.h"
#include "zvk_files.h"
#include "zvk_report.h"
#include "zvkpack/roundtrip.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifndef ZVK_VERSION
#define ZVK_VERSION "unknown"
#endif

namespace zvkpack::zvk {
namespace {

namespace rt = zvkpack::roundtrip;
using zvk::fail;

int fail(const rt::failure& f) {
    return fail(f.message);
}

int usage_error(const std::string& line, const std::string& subcommand) {
    say(line + "; see 'zvk " + (subcommand.empty() ? "" : subcommand + " ") + "--help'");
    return exit_usage;
}

// ---- arguments ---------------------------------------------------------------

struct amount_args {
    std::string blocks;
    std::string bytes;
    CLI::Option* blocks_opt = nullptr;
    CLI::Option* bytes_opt = nullptr;

    void add_to(CLI::App* app) {
        blocks_opt =
            app->add_option("--blocks", blocks, "exactly N blocks of 32 bytes")->type_name("N");
        bytes_opt = app->add_option("--bytes", bytes, "the first N unpacked bytes")->type_name("N");
        blocks_opt->excludes(bytes_opt);
        bytes_opt->excludes(blocks_opt);
    }

    // Everything when neither option is given.
    rt::outcome<rt::amount> read() const {
        rt::amount a;
        const bool by_blocks = blocks_opt->count() != 0;
        if (!by_blocks && bytes_opt->count() == 0) return a;
        const auto n =
            by_blocks ? rt::parse_count("--blocks", blocks) : rt::parse_count("--bytes", bytes);
        if (!n.ok()) return n.error();
        a.what = by_blocks ? rt::amount::unit::blocks : rt::amount::unit::bytes;
        a.count = n.value();
        return a;
    }
};

struct arguments {
    std::string file;
    std::string game;
    std::string dump;
    std::string offset;
    std::string out;
    amount_args unpack_amount;
    amount_args extent_amount;
    std::string old_blocks;
    std::string fill;
    CLI::Option* old_blocks_opt = nullptr;
    CLI::Option* fill_opt = nullptr;
    std::string min_blocks = "4";
    bool force = false;
    bool dry_run = false;
    bool any_alignment = false;
};

// ---- subcommands -------------------------------------------------------------

// The name zvkpack gives an unpacked file; past 32 bits, the same pattern
// with more digits.
std::string default_unpack_name(std::int64_t offset) {
    if (offset <= 0xFFFFFFFFll)
        return cli::output_name(static_cast<std::uint32_t>(offset), cli::run_mode::unpack);
    char name[40];
    std::snprintf(name, sizeof name, "data_%06llX_dec.bin",
                  static_cast<unsigned long long>(offset));
    return name;
}

int run_unpack(const arguments& a, std::int64_t offset, const rt::amount& amount) {
    source in(a.file);
    const std::optional<std::int64_t> length = in.length();
    if (!length) return exit_failed;
    if (const auto f = rt::check_sizes(amount, offset, *length)) return fail(*f);
    const std::int64_t need = rt::unpack_region_nbytes(amount, offset, *length);
    const auto region = in.region(offset, amount.what == rt::amount::unit::everything
                                              ? std::nullopt
                                              : std::optional<std::int64_t>(need));
    if (!region) return exit_failed;
    const auto data = rt::unpack(*region, amount);
    if (!data.ok()) return fail(data.error());

    std::string out = a.out;
    if (out.empty()) out = default_unpack_name(offset);
    if (!write_output(out, data.value())) return exit_failed;
    const std::size_t n = data.value().size();
    return report("unpacked " + std::to_string(n) + " bytes (" + std::to_string((n + 31) / 32) +
                      " blocks) from " + rt::hex_offset(offset) + " into " +
                      (out == stdio_name ? std::string("standard output") : "'" + out + "'"),
                  out == stdio_name, "; '" + out + "' was written");
}

int run_pack(const arguments& a) {
    source in(a.file);
    const std::optional<std::int64_t> length = in.length();
    if (!length) return exit_failed;
    if (*length > INT32_MAX) return fail(rt::pack(nullptr, *length).error());
    const auto region = in.region(0, std::nullopt);
    if (!region) return exit_failed;
    const auto packed = rt::pack(region->bytes, region->nbytes);
    if (!packed.ok()) return fail(packed.error());
    const std::string out = a.out.empty() ? cli::output_name(0, cli::run_mode::pack) : a.out;
    if (!write_output(out, packed.value())) return exit_failed;
    return report("packed " + std::to_string(region->nbytes) + " bytes into " +
                      std::to_string(packed.value().size()) + " bytes in " +
                      (out == stdio_name ? std::string("standard output") : "'" + out + "'"),
                  out == stdio_name, "; '" + out + "' was written");
}

int run_extent(const arguments& a, std::int64_t offset, const rt::amount& amount) {
    source in(a.file);
    const std::optional<std::int64_t> length = in.length();
    if (!length) return exit_failed;
    if (const auto f = rt::check_sizes(amount, offset, *length)) return fail(*f);
    const auto region = in.region(offset, rt::unpack_region_nbytes(amount, offset, *length));
    if (!region) return exit_failed;
    const auto e = rt::extent(*region, amount);
    if (!e.ok()) return fail(e.error());
    return report(rt::extent_line(e.value()), false);
}

int run_insert(const arguments& a, std::int64_t offset, const rt::insert_options& options) {
    if (a.game == stdio_name)
        return usage_error("GAME cannot be '-': it is replaced by its new content", "insert");
    source data_in(a.file);
    const auto data = data_in.region(0, std::nullopt);
    if (!data) return exit_failed;

    source game_in(a.game);
    const auto game = game_in.region(0, std::nullopt);
    if (!game) return exit_failed;
    if (const auto f = rt::check_offset(offset, game->file_nbytes)) return fail(*f);
    rt::region_view at = *game;
    at.bytes += offset;
    at.nbytes -= offset;
    at.offset = offset;
    const auto plan = rt::plan_insert(at, data->bytes, data->nbytes, options);
    if (!plan.ok()) return fail(plan.error());

    if (a.dry_run) {
        say("dry run: '" + a.game + "' was not changed");
        return report(rt::insert_report(plan.value(), true), false);
    }
    if (!replace_game(a.game, game_in, *game, plan.value())) return exit_failed;
    return report(rt::insert_report(plan.value(), false), false,
                  "; '" + a.game + "' was changed all the same");
}

int run_find(const arguments& a, const rt::find_options& options) {
    if (a.game == stdio_name && a.dump == stdio_name)
        return usage_error("GAME and DUMP cannot both be '-'", "find");
    source dump_in(a.dump);
    const auto dump = dump_in.region(0, std::nullopt);
    if (!dump) return exit_failed;
    source game_in(a.game);
    const std::optional<std::int64_t> length = game_in.length();
    if (!length) return exit_failed;
    const rt::window_reader read = game_windows(game_in);
    const auto found = rt::find(read, *length, dump->bytes, dump->nbytes, options);
    if (!found.ok() && found.error().message.empty()) return exit_failed;
    if (!found.ok()) return fail(found.error());
    if (found.value().empty())
        return fail("no run of " + std::to_string(options.min_blocks) + " or more blocks of " +
                    quoted(a.dump) + " was found packed in " + quoted(a.game) +
                    (options.min_blocks > 1 ? "; try a smaller --min-blocks" : "") +
                    (options.any_alignment ? ""
                                           : (options.min_blocks > 1 ? " or" : "; try") +
                                                 std::string(" --any-alignment")));
    std::string lines;
    for (const rt::match& m : found.value())
        lines += rt::find_line(m, options.any_alignment) + "\n";
    lines.pop_back();
    return report(lines, false);
}

// ---- the command line ----------------------------------------------------------

// A required positional argument; the help names it alone, without a type.
void add_positional(CLI::App* sub, const char* name, std::string& into, const char* what) {
    sub->add_option(name, into, what)->required()->type_name("");
}

int run(const std::vector<std::string>& args) {
    CLI::App app{"The round trip into a game file for the packed \"Non-zero-bytes + XOR\" format: "
                 "find a dump's packed blocks, unpack exactly what is needed, pack, measure, "
                 "and insert edited data back. OFFSETs are hexadecimal (5935E, 0x5935E or "
                 "$5935E); counts are decimal; '-' is standard input or output.",
                 "zvk"};
    app.set_version_flag("--version", "zvk " ZVK_VERSION);
    app.require_subcommand(1);
    arguments a;

    CLI::App* unpack = app.add_subcommand(
        "unpack", "Unpack the packed data at OFFSET: everything to the end of FILE, or exactly "
                  "--blocks N blocks, or the first --bytes N bytes. OUT defaults to "
                  "data_<OFFSET>_dec.bin in the current directory.");
    add_positional(unpack, "FILE", a.file, "file holding packed data");
    add_positional(unpack, "OFFSET", a.offset, "where the packed data begins (hex)");
    a.unpack_amount.add_to(unpack);
    unpack->add_option("-o,--output", a.out, "output file, '-' for standard output")
        ->type_name("OUT");

    CLI::App* pack = app.add_subcommand(
        "pack", "Pack FILE from its first byte, the same bytes as 'zvkpack FILE'. OUT "
                "defaults to data_000000_enc.bin in the current directory.");
    add_positional(pack, "FILE", a.file, "file of unpacked data");
    pack->add_option("-o,--output", a.out, "output file, '-' for standard output")
        ->type_name("OUT");

    CLI::App* extent = app.add_subcommand(
        "extent", "Print how many packed bytes the first N blocks at OFFSET take and the offset "
                  "of the byte after them: \"<bytes> <next offset>\".");
    add_positional(extent, "FILE", a.file, "file holding packed data");
    add_positional(extent, "OFFSET", a.offset, "where the packed data begins (hex)");
    a.extent_amount.add_to(extent);

    CLI::App* insert = app.add_subcommand(
        "insert", "Pack FILE and write its packed blocks into GAME at OFFSET, if they are no "
                  "longer than the old packed data there (measured for as many blocks). GAME is "
                  "replaced whole, after checking that what is written unpacks to FILE.");
    add_positional(insert, "GAME", a.game, "game file to change");
    add_positional(insert, "OFFSET", a.offset, "where the old packed data begins (hex)");
    add_positional(insert, "FILE", a.file, "unpacked data to insert, '-' for standard input");
    a.old_blocks_opt =
        insert
            ->add_option("--old-blocks", a.old_blocks,
                         "measure the old data for N blocks (when the edit changed the count)")
            ->type_name("N");
    a.fill_opt = insert->add_option("--fill", a.fill, "set the old data's left-over bytes to BYTE")
                     ->type_name("BYTE");
    insert->add_flag("--force", a.force,
                     "skip the fit check (to move data into free space); never past the end "
                     "of GAME");
    insert->add_flag("--dry-run", a.dry_run, "check and report, but leave GAME as it is");

    CLI::App* find = app.add_subcommand(
        "find", "Find where blocks of DUMP lie packed in GAME. Prints one line per match, by "
                "offset: \"<GAME offset> <first DUMP block> <blocks>\" (with --any-alignment "
                "also the DUMP offset of that block).");
    add_positional(find, "GAME", a.game, "file to search");
    add_positional(find, "DUMP", a.dump, "unpacked data to look for");
    find->add_option("--min-blocks", a.min_blocks,
                     "report runs of at least K consecutive blocks (default 4)")
        ->type_name("K");
    find->add_flag("--any-alignment", a.any_alignment,
                   "also cut DUMP into blocks from each of its bytes 1 to 31");

    std::vector<const char*> argv;
    for (const std::string& s : args) argv.push_back(s.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::ParseError& e) {
        std::string sub;
        for (const CLI::App* s : app.get_subcommands()) sub = s->get_name();
        return usage_error(e.what(), sub);
    }

    const CLI::App* chosen = app.get_subcommands().front();
    const std::string sub = chosen->get_name();
    std::int64_t offset = 0;
    if (sub != "pack" && sub != "find") {
        const auto o = rt::parse_offset(a.offset);
        if (!o.ok()) return usage_error(o.error().message, sub);
        offset = o.value();
    }
    if (sub == "unpack" || sub == "extent") {
        const rt::outcome<rt::amount> amount =
            (sub == "unpack" ? a.unpack_amount : a.extent_amount).read();
        if (!amount.ok()) return usage_error(amount.error().message, sub);
        if (sub == "unpack") return run_unpack(a, offset, amount.value());
        if (amount.value().what == rt::amount::unit::everything)
            return usage_error("extent needs --blocks N or --bytes N", sub);
        return run_extent(a, offset, amount.value());
    }
    if (sub == "pack") return run_pack(a);
    if (sub == "insert") {
        rt::insert_options o;
        o.force = a.force;
        if (a.old_blocks_opt->count() != 0) {
            const auto n = rt::parse_count("--old-blocks", a.old_blocks);
            if (!n.ok()) return usage_error(n.error().message, sub);
            if (n.value() < 1) return usage_error("--old-blocks must be at least 1", sub);
            o.old_blocks = n.value();
        }
        if (a.fill_opt->count() != 0) {
            const auto b = rt::parse_byte("--fill", a.fill);
            if (!b.ok()) return usage_error(b.error().message, sub);
            o.fill = b.value();
        }
        return run_insert(a, offset, o);
    }
    rt::find_options o;
    const auto k = rt::parse_count("--min-blocks", a.min_blocks);
    if (!k.ok()) return usage_error(k.error().message, sub);
    if (k.value() < 1) return usage_error("--min-blocks must be at least 1", sub);
    o.min_blocks = k.value();
    o.any_alignment = a.any_alignment;
    return run_find(a, o);
}

} // namespace
} // namespace zvkpack::zvk

int main(int argc, char** argv) {
    zvkpack::io::occupy_closed_standard_descriptors();
    return zvkpack::zvk::run(zvkpack::io::utf8_arguments(argc, argv));
}
