#include "zvk_files.h"

#include "zvk_report.h"

#include <algorithm>
#include <filesystem>

namespace zvkpack::zvk {

namespace rt = zvkpack::roundtrip;

bool source::is_stdin() const {
    return path_ == stdio_name;
}

std::optional<std::int64_t> source::length() {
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

std::optional<rt::region_view> source::region(std::int64_t offset,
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

bool source::read_stdin() {
    if (stdin_read_) return true;
    if (!report(io::read_standard_input(whole_))) return false;
    stdin_read_ = true;
    return true;
}

bool source::report(io::read_status s) const {
    switch (s) {
    case io::read_status::ok:
        return true;
    case io::read_status::cannot_open:
        say(file_failure(rt::problem::cannot_open, path_));
        break;
    case io::read_status::cannot_read:
        say(file_failure(rt::problem::cannot_read, path_));
        break;
    case io::read_status::too_large:
        say(file_failure(rt::problem::file_too_large, path_));
        break;
    case io::read_status::offset_beyond_end:
        say(file_failure(rt::problem::offset_past_file, path_));
        break;
    case io::read_status::not_enough_memory:
        say(file_failure(rt::problem::no_memory_to_read, path_));
        break;
    }
    return false;
}

bool write_output(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (path == stdio_name) {
        if (io::write_standard_output(bytes.data(), bytes.size()) == io::write_status::ok)
            return true;
        say(file_failure(rt::problem::cannot_write_out, path));
        return false;
    }
    switch (io::write_file_atomically(path.c_str(), bytes.data(), bytes.size())) {
    case io::write_status::ok:
        return true;
    case io::write_status::cannot_open:
        say(file_failure(rt::problem::cannot_create, path));
        return false;
    case io::write_status::cannot_write:
        say(file_failure(rt::problem::cannot_write_out, path));
        return false;
    }
    return false;
}

namespace {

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

} // namespace

bool replace_game(const std::string& path, source& game_in, const rt::region_view& game,
                  const rt::insert_plan& plan) {
    if (is_read_only(path)) {
        say(file_failure(rt::problem::read_only_game, path));
        return false;
    }
    // The new content in the buffer GAME was read into: a large GAME is held
    // once, not twice.
    std::uint8_t* content = game_in.writable_region();
    rt::apply_insert(content, game.nbytes, plan);
    io::write_options durable;
    durable.durable = true;
    switch (io::write_file_atomically(path.c_str(), content, static_cast<std::size_t>(game.nbytes),
                                      durable)) {
    case io::write_status::ok:
        return true;
    case io::write_status::cannot_open:
        say(file_failure(rt::problem::cannot_replace, path));
        return false;
    case io::write_status::cannot_write:
        say(file_failure(rt::problem::cannot_write_new, path));
        return false;
    }
    return false;
}

rt::window_reader game_windows(source& game_in) {
    // A window of GAME at a time: a disc image of any size is searched in
    // bounded memory.
    return [&game_in](std::int64_t offset, std::int64_t nbytes) {
        return game_in.region(offset, nbytes);
    };
}

} // namespace zvkpack::zvk
