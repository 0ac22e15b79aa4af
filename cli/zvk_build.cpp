#include "zvk_build.h"

#include "zvk_report.h"
#include "zvkpack/rebuild.h"

namespace zvkpack::zvk {

namespace {

namespace rt = zvkpack::roundtrip;
namespace rb = zvkpack::rebuild;

[[noreturn]] void refuse(const rt::failure& f) {
    throw CLI::ValidationError(rt::message(f, names()));
}

// A file these commands read from its name alone (a manifest names files from
// its own directory, the rest are read whole by name), so '-' is refused
// rather than opened as a file of that name.
void add_name(CLI::App* sub, const char* name, std::string& into, const char* what) {
    sub->add_option_function<std::string>(
           name,
           [name, &into](const std::string& s) {
               if (s == stdio_name) {
                   rt::failure f;
                   f.what = rt::problem::standard_not_taken;
                   f.argument = name;
                   refuse(f);
               }
               into = s;
           },
           what)
        ->required()
        ->type_name("");
}

void add_path(CLI::App* sub, const char* name, std::optional<std::string>& into, const char* what,
              const char* type) {
    sub->add_option_function<std::string>(
           name,
           [name, &into](const std::string& s) {
               if (s.empty()) {
                   rt::failure f;
                   f.what = rt::problem::empty_name;
                   f.argument = std::string(name).substr(0, std::string(name).find(','));
                   refuse(f);
               }
               into = s;
           },
           what)
        ->type_name(type);
}

void say_notes(const std::vector<rt::failure>& notes) {
    for (const rt::failure& n : notes) say(n);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += (s.empty() ? "" : "\n") + l;
    return s;
}

int run_build(const build_command_options& o) {
    rb::build_options b;
    b.output = o.out;
    b.dry_run = o.dry_run;
    b.bps = o.bps;
    b.ips = o.ips;
    const auto built = rb::build(o.manifest, b);
    if (!built.ok()) return fail(built.error());
    const rb::build_summary& s = built.value();
    say_notes(s.notes);
    std::vector<std::string> lines;
    for (const rb::set_report& set : s.result.sets) lines.push_back(rb::set_line(set));
    for (const rb::byte_range& r : s.result.emptied)
        lines.push_back(rb::emptied_line(r, s.result.fill));
    lines.push_back(rb::hash_line("base", s.base_path, s.base_nbytes, s.base_crc32, s.base_sha1));
    lines.push_back(rb::hash_line(o.dry_run ? "would build" : "built", s.output_path,
                                  static_cast<std::int64_t>(s.result.game.size()), s.output_crc32,
                                  s.output_sha1));
    if (o.dry_run) say("dry run: '" + s.output_path + "' was not written");
    return report(joined(lines), false, o.dry_run ? "" : s.output_path, false);
}

int run_extract(const build_command_options& o) {
    std::vector<rt::failure> notes;
    const auto written = rb::extract(o.manifest, notes);
    say_notes(notes);
    if (!written.ok()) return fail(written.error());
    std::vector<std::string> lines;
    for (const rb::extracted& e : written.value())
        lines.push_back(e.kept ? rb::kept_line(e.path) : rb::extracted_line(e.path, e.nbytes));
    return report(joined(lines), false);
}

int run_free(const build_command_options& o) {
    const auto game = rb::read_whole_file(o.game);
    if (!game.ok()) return fail(game.error());
    const auto runs =
        rb::find_runs(game.value().data(), static_cast<std::int64_t>(game.value().size()),
                      o.free_byte, o.free_min);
    std::vector<std::string> lines;
    for (const rb::byte_range& r : runs) lines.push_back(rb::run_line(r));
    if (lines.empty()) return exit_ok;
    return report(joined(lines), false);
}

std::optional<rb::patch_format> format_of(const std::string& path) {
    const auto ends_in = [&path](const char* suffix) {
        const std::string s(suffix);
        if (path.size() < s.size()) return false;
        std::string tail = path.substr(path.size() - s.size());
        for (char& c : tail)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return tail == s;
    };
    if (ends_in(".bps")) return rb::patch_format::bps;
    if (ends_in(".ips")) return rb::patch_format::ips;
    return std::nullopt;
}

int run_diff(const build_command_options& o) {
    const auto old_bytes = rb::read_whole_file(o.old_file);
    if (!old_bytes.ok()) return fail(old_bytes.error());
    const auto new_bytes = rb::read_whole_file(o.new_file);
    if (!new_bytes.ok()) return fail(new_bytes.error());
    const std::vector<std::uint8_t>& a = old_bytes.value();
    const std::vector<std::uint8_t>& b = new_bytes.value();
    const auto patch = rb::make_patch(a.data(), static_cast<std::int64_t>(a.size()), b.data(),
                                      static_cast<std::int64_t>(b.size()), *format_of(*o.out));
    if (!patch.ok()) return fail(patch.error());
    std::vector<rt::failure> notes;
    const auto failed = rb::write_whole_file(*o.out, patch.value(), notes);
    say_notes(notes);
    if (failed) return fail(*failed);
    const auto hashes = [](const char* what, const std::string& path,
                           const std::vector<std::uint8_t>& bytes) {
        const auto n = static_cast<std::int64_t>(bytes.size());
        return rb::hash_line(what, path, n, rb::crc32_of(bytes.data(), n),
                             rb::sha1_hex(rb::sha1_of(bytes.data(), n)));
    };
    return report(joined({hashes("old", o.old_file, a), hashes("new", o.new_file, b),
                          rb::patch_line(*o.out, static_cast<std::int64_t>(patch.value().size()))}),
                  false, *o.out);
}

int run_patch(const build_command_options& o) {
    const auto patch = rb::read_whole_file(o.patch);
    if (!patch.ok()) return fail(patch.error());
    const std::vector<std::uint8_t>& p = patch.value();
    std::vector<std::uint8_t> result;
    const auto apply =
        [&](const std::vector<std::uint8_t>& game) -> rt::outcome<std::vector<std::uint8_t>> {
        auto r = rb::apply_patch(game.data(), static_cast<std::int64_t>(game.size()), p.data(),
                                 static_cast<std::int64_t>(p.size()));
        if (!r.ok()) {
            rt::failure f = r.error();
            f.file = o.patch;
            f.other_file = o.game;
            return f;
        }
        result = r.value();
        return r;
    };
    std::vector<rt::failure> notes;
    const std::string out = o.out.value_or(o.game);
    std::optional<rt::failure> failed;
    if (rb::same_file(o.game, out)) {
        failed = rb::change_file(o.game, apply, notes);
    } else {
        const auto game = rb::read_whole_file(o.game);
        if (!game.ok()) return fail(game.error());
        const auto r = apply(game.value());
        if (!r.ok()) return fail(r.error());
        failed = rb::write_whole_file(out, result, notes);
    }
    say_notes(notes);
    if (failed) return fail(*failed);
    const auto n = static_cast<std::int64_t>(result.size());
    return report(rb::hash_line("patched", out, n, rb::crc32_of(result.data(), n),
                                rb::sha1_hex(rb::sha1_of(result.data(), n))),
                  false, out, out == o.game);
}

} // namespace

void add_build_subcommands(CLI::App& app, build_command_options& o) {
    CLI::App* build = app.add_subcommand(
        "build", "Build a game from the MANIFEST's base and sets (see docs/manifest.md): each "
                 "set packed and checked as insert checks it, a set that no longer fits moved to "
                 "free space with its pointers rewritten, its old place filled. The output is "
                 "written whole or not at all. Prints a line per set, the places emptied, and "
                 "the CRC32 and SHA-1 of the base and the result.");
    add_name(build, "MANIFEST", o.manifest, "the manifest (TOML)");
    add_path(build, "-o,--output", o.out, "write the result here instead of the manifest's output",
             "OUT");
    build->add_flag("--dry-run", o.dry_run, "check and report, but write nothing");
    add_path(build, "--bps", o.bps, "also write a BPS patch from the base to the result", "P");
    add_path(build, "--ips", o.ips, "also write an IPS patch from the base to the result", "P");

    CLI::App* extract = app.add_subcommand(
        "extract", "Write each set of the MANIFEST as it stands in the base (its blocks "
                   "unpacked) to the set's file; a file that exists already is kept.");
    add_name(extract, "MANIFEST", o.manifest, "the manifest (TOML)");

    CLI::App* free = app.add_subcommand(
        "free", "Print the runs of one byte value in GAME, largest first, to choose free space "
                "from: \"<start> <end> <bytes>\", the end being the first byte after the run.");
    add_name(free, "GAME", o.game, "game file to look through");
    free->add_option_function<std::string>(
            "--byte",
            [&o](const std::string& s) {
                const auto b = rt::parse_byte("--byte", s);
                if (!b.ok()) refuse(b.error());
                o.free_byte = b.value();
            },
            "the byte value of the runs (default 0xFF)")
        ->type_name("BYTE");
    free->add_option_function<std::string>(
            "--min",
            [&o](const std::string& s) {
                // In hex too, as the manifest's free.min may be written.
                const bool hex = s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0;
                const auto n = hex ? rt::parse_offset(s) : rt::parse_count("--min", s, 1);
                if (!n.ok()) refuse(n.error());
                if (n.value() < 1) {
                    rt::failure f;
                    f.what = rt::problem::count_below_minimum;
                    f.argument = "--min";
                    f.count = 1;
                    refuse(f);
                }
                o.free_min = n.value();
            },
            "the shortest run printed, in bytes (default 256; decimal, or hex after 0x)")
        ->type_name("N");

    CLI::App* diff = app.add_subcommand(
        "diff", "Write the patch that turns OLD into NEW: BPS (with the sizes and CRC32s that "
                "keep it to OLD) or IPS, by the name P ends in.");
    add_name(diff, "OLD", o.old_file, "the file as it was");
    add_name(diff, "NEW", o.new_file, "the file as it is to be");
    diff->add_option_function<std::string>(
            "-o,--output",
            [&o](const std::string& s) {
                if (!format_of(s)) {
                    rt::failure f;
                    f.what = rt::problem::not_a_patch_name;
                    f.argument = "-o";
                    f.text = s;
                    refuse(f);
                }
                o.out = s;
            },
            "the patch, P.bps or P.ips")
        ->required()
        ->type_name("P");

    CLI::App* patch = app.add_subcommand(
        "patch", "Apply the BPS or IPS patch P to GAME: GAME is replaced (as insert replaces "
                 "it), or OUT written. A BPS patch refuses a GAME of another size or CRC32 and "
                 "a result or patch whose CRC32 is not the one it names.");
    add_name(patch, "GAME", o.game, "the file to patch");
    add_name(patch, "P", o.patch, "the patch (BPS or IPS)");
    add_path(patch, "-o,--output", o.out, "write the result here, leaving GAME as it is", "OUT");
}

std::optional<int> run_build_subcommand(const std::string& subcommand,
                                        const build_command_options& o) {
    if (subcommand == "build") return run_build(o);
    if (subcommand == "extract") return run_extract(o);
    if (subcommand == "free") return run_free(o);
    if (subcommand == "diff") return run_diff(o);
    if (subcommand == "patch") return run_patch(o);
    return std::nullopt;
}

} // namespace zvkpack::zvk
