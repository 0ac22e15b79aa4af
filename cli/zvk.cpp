// zvk: the round trip into a game file from the command line. Arguments are
// parsed with CLI11; files go through the file access zvkpack uses; all the
// format work is the round-trip library's.
#include "args.h"
#include "command_line.h"
#include "file_io.h"
#include "zvkpack/roundtrip.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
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

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

constexpr const char* stdio_name = "-";

void say(const std::string& line) {
    std::fprintf(stderr, "zvk: %s\n", line.c_str());
    std::fflush(stderr);
}

int fail(const std::string& line) {
    say(line);
    return exit_failed;
}

int fail(const rt::failure& f) {
    return fail(f.message);
}

int usage_error(const std::string& line, const std::string& subcommand) {
    say(line + "; see 'zvk " + (subcommand.empty() ? "" : subcommand + " ") + "--help'");
    return exit_usage;
}

std::string quoted(const std::string& path) {
    return path == stdio_name ? "standard input" : "'" + path + "'";
}

// ---- inputs ----------------------------------------------------------------

// A named input: a file, read in regions, or standard input, read once and
// kept.
class source {
  public:
    explicit source(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    bool is_stdin() const { return path_ == stdio_name; }

    // The length of the whole input; prints why not and returns nothing.
    std::optional<std::int64_t> length() {
        if (is_stdin()) {
            if (!read_stdin()) return std::nullopt;
            return whole_.nbytes;
        }
        io::file_region probe;
        io::read_request r;
        r.at_most_nbytes = 0;
        if (!report(io::read_file_region(path_.c_str(), r, probe))) return std::nullopt;
        return probe.file_nbytes;
    }

    // Bytes from offset on, at most at_most of them (nothing: to the end),
    // as a view that stays valid while this source lives.
    std::optional<rt::region_view> region(std::int64_t offset,
                                          std::optional<std::int64_t> at_most) {
        if (is_stdin()) {
            if (!read_stdin()) return std::nullopt;
            rt::region_view v;
            v.file_nbytes = whole_.nbytes;
            v.offset = offset;
            const std::int64_t left = std::max<std::int64_t>(whole_.nbytes - offset, 0);
            v.nbytes = at_most ? std::min(left, *at_most) : left;
            v.bytes = whole_.bytes.get() + std::min(offset, whole_.nbytes);
            return v;
        }
        io::read_request r;
        r.start_offset = offset;
        r.at_most_nbytes = at_most;
        if (!report(io::read_file_region(path_.c_str(), r, part_))) return std::nullopt;
        rt::region_view v;
        v.bytes = part_.bytes.get();
        v.nbytes = part_.nbytes;
        v.offset = part_.start_offset;
        v.file_nbytes = part_.file_nbytes;
        return v;
    }

    // The bytes of the last region read from a file, to change in place.
    std::uint8_t* writable_region() { return part_.bytes.get(); }

  private:
    bool read_stdin() {
        if (stdin_read_) return true;
        if (!report(io::read_standard_input(whole_))) return false;
        stdin_read_ = true;
        return true;
    }

    bool report(io::read_status s) const {
        const std::string name = quoted(path_);
        switch (s) {
        case io::read_status::ok:
            return true;
        case io::read_status::cannot_open:
            say("cannot open " + name +
                "; check that it exists, is a file and that you may read it");
            break;
        case io::read_status::cannot_read:
            say("cannot read " + name + "; give a regular file, or '-' for standard input");
            break;
        case io::read_status::too_large:
            say(name + " is too large to read");
            break;
        case io::read_status::offset_beyond_end:
            say("the offset is beyond the end of " + name);
            break;
        case io::read_status::not_enough_memory:
            say("not enough memory to read " + name);
            break;
        }
        return false;
    }

    std::string path_;
    bool stdin_read_ = false;
    io::file_region whole_; // standard input
    io::file_region part_;  // the last region read from a file
};

// ---- outputs ---------------------------------------------------------------

// Writes a whole output: '-' is standard output; a file appears whole or not
// at all.
bool write_output(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (path == stdio_name) {
        if (io::write_standard_output(bytes.data(), bytes.size()) == io::write_status::ok)
            return true;
        say("cannot write to standard output");
        return false;
    }
    switch (io::write_file_atomically(path.c_str(), bytes.data(), bytes.size())) {
    case io::write_status::ok:
        return true;
    case io::write_status::cannot_open:
        say("cannot create '" + path +
            "'; check that its directory exists and that you may write there");
        return false;
    case io::write_status::cannot_write:
        say("cannot write '" + path + "' (disk full, or a file-size limit?); nothing was written");
        return false;
    }
    return false;
}

// One line on standard output; false when it could not be written whole.
bool print_line(const std::string& line) {
    const bool printed = std::printf("%s\n", line.c_str()) >= 0;
    return std::fflush(stdout) == 0 && printed;
}

// A report for a script: on standard output, or with the data there, on
// standard error. A report that cannot be written fails the run: a script
// would not know what happened. `done` says what happened all the same.
int report(const std::string& line, bool data_on_stdout, const std::string& done = "") {
    if (data_on_stdout) {
        say(line);
        return exit_ok;
    }
    if (print_line(line)) return exit_ok;
    return fail("cannot write the report to standard output" + done);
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

// Refuses a GAME without any write permission bit, even for a user (root)
// whom the system would let write it: a read-only file is a "do not touch".
bool is_read_only(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The name is UTF-8 (fs::u8path says so too, but is deprecated in C++20).
    const fs::path name(std::u8string(path.begin(), path.end()));
    const fs::perms p = fs::status(name, ec).permissions();
    if (ec) return false;
    return (p & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
           fs::perms::none;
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
    if (is_read_only(a.game))
        return fail("'" + a.game + "' is read-only; make it writable first if it is to be changed");
    // The new content in the buffer GAME was read into: a large GAME is held
    // once, not twice.
    std::uint8_t* content = game_in.writable_region();
    rt::apply_insert(content, game->nbytes, plan.value());
    io::write_options durable;
    durable.durable = true;
    switch (io::write_file_atomically(a.game.c_str(), content,
                                      static_cast<std::size_t>(game->nbytes), durable)) {
    case io::write_status::ok:
        break;
    case io::write_status::cannot_open:
        return fail("cannot replace '" + a.game +
                    "'; check that you may write it and its directory; it was not changed");
    case io::write_status::cannot_write:
        return fail("cannot write the new '" + a.game +
                    "' (disk full, or a file-size limit?); it was not changed");
    }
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
    // A window of GAME at a time: a disc image of any size is searched in
    // bounded memory.
    const rt::window_reader read = [&](std::int64_t offset, std::int64_t nbytes) {
        return game_in.region(offset, nbytes);
    };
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
