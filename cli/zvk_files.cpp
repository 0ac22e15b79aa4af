#include "zvk_files.h"

#include "chunked_coding.h"
#include "zvk_report.h"
#include "zvkpack/unpack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace zvkpack::zvk {

namespace rt = zvkpack::roundtrip;

namespace {

// The most that standard input is read for: no more can be packed or
// unpacked, nor searched for.
constexpr std::int64_t max_stdin_nbytes = INT32_MAX;

// Reads nbytes from offset of file into buffer, growing it only when a region
// is larger than every one before it (find's windows are all about one size).
bool read_into(const io::input_file& file, std::int64_t offset, std::size_t nbytes,
               io::byte_buffer& buffer, std::size_t& capacity, io::read_status& failure) {
    if (nbytes > capacity || !buffer) {
        // Room for the next window's overlaps too, so that one buffer serves
        // the whole search.
        const std::size_t room = nbytes + nbytes / 16;
        buffer = io::allocate_bytes(room);
        capacity = buffer ? room : 0;
        if (!buffer) {
            failure = io::read_status::not_enough_memory;
            return false;
        }
    }
    failure = file.read_at(offset, buffer.get(), nbytes);
    return failure == io::read_status::ok;
}

// Bytes of a file mapped where the system can (a window then costs no copy),
// else read into the storage's buffer; nothing, with the failure, if neither.
const std::uint8_t* map_or_read(const io::input_file& file, std::int64_t offset, std::size_t nbytes,
                                source::storage& in, io::read_status& failure) {
    // The window before goes first: two mapped at once would need twice the
    // address space, which a game of gigabytes under a limit may not have.
    in.mapped = io::mapped_bytes();
    in.mapped = file.map(offset, nbytes);
    if (in.mapped) return in.mapped.data();
    if (!read_into(file, offset, nbytes, in.part, in.part_capacity, failure)) return nullptr;
    return in.part.get();
}

} // namespace

void say_read_failure(const std::string& path, io::read_status s, standard_input stdin_use) {
    const auto say_not_readable = [&](rt::problem p) {
        rt::failure f = file_failure(p, path);
        f.standard_input_taken = stdin_use == standard_input::taken;
        say(f);
    };
    switch (s) {
    case io::read_status::ok:
        return;
    case io::read_status::cannot_open:
        say(file_failure(rt::problem::cannot_open, path));
        return;
    case io::read_status::too_many_files:
        say(file_failure(rt::problem::too_many_files, path));
        return;
    case io::read_status::cannot_read:
    case io::read_status::not_measurable:
        say_not_readable(rt::problem::cannot_read);
        return;
    case io::read_status::not_its_length:
        say_not_readable(rt::problem::not_its_length);
        return;
    case io::read_status::too_large:
        if (path == stdio_name) {
            rt::failure f = file_failure(rt::problem::standard_too_large, path);
            f.count = max_stdin_nbytes;
            say(f);
        } else {
            say(file_failure(rt::problem::file_too_large, path));
        }
        return;
    case io::read_status::offset_beyond_end:
        say(file_failure(rt::problem::offset_past_file, path));
        return;
    case io::read_status::not_enough_memory:
        say(file_failure(rt::problem::no_memory_to_read, path));
        return;
    }
}

bool source::is_stdin() const {
    return path_ == stdio_name;
}

bool source::open() {
    if (file_.is_open()) return true;
    const io::read_status s = file_.open(path_.c_str());
    say_read_failure(path_, s, standard_input::taken);
    return s == io::read_status::ok;
}

std::optional<std::int64_t> source::length() {
    if (is_stdin()) {
        if (!read_stdin()) return std::nullopt;
        return whole_.nbytes;
    }
    if (!open()) return std::nullopt;
    return file_.nbytes();
}

std::optional<rt::region_view> source::region(std::int64_t offset,
                                              std::optional<std::int64_t> at_most) {
    if (at_most) return region_in(kept_, offset, *at_most);
    if (is_stdin()) return region_in(kept_, offset, max_stdin_nbytes);
    if (!open()) return std::nullopt;
    const std::optional<rt::region_view> v = region_in(kept_, offset, file_.nbytes() - offset);
    if (!v) return v;
    // All of it to the end: a file that grew, or gives more than its length,
    // is not taken as ending there.
    if (!file_.still_ends_where_it_did()) {
        say_read_failure(path_, io::read_status::not_its_length, standard_input::taken);
        return std::nullopt;
    }
    return v;
}

bool source::finish_reading() {
    if (is_stdin() || !file_.is_open()) return true;
    if (!file_.unchanged_since_measured()) {
        say(file_failure(rt::problem::changed_while_read, path_));
        return false;
    }
    // A mapping outlives the file's descriptor, and Windows renames no output
    // over an open input (zvk pack in place).
    file_ = io::input_file();
    return true;
}

std::optional<rt::region_view> source::region_in(storage& in, std::int64_t offset,
                                                 std::int64_t at_most,
                                                 std::atomic<bool>* short_of_memory) {
    if (is_stdin()) {
        if (!read_stdin()) return std::nullopt;
        rt::region_view v;
        v.file_nbytes = whole_.nbytes;
        v.offset = offset;
        const std::int64_t left = std::max<std::int64_t>(whole_.nbytes - offset, 0);
        v.nbytes = std::min(left, at_most);
        v.bytes = whole_.bytes.get() + std::min(offset, whole_.nbytes);
        return v;
    }
    if (!open()) return std::nullopt;
    const std::int64_t length = file_.nbytes();
    if (offset < 0 || offset > length) {
        say_read_failure(path_, io::read_status::offset_beyond_end, standard_input::taken);
        return std::nullopt;
    }
    const std::int64_t nbytes = std::clamp<std::int64_t>(at_most, 0, length - offset);
    if (static_cast<std::uint64_t>(nbytes) > SIZE_MAX) {
        say_read_failure(path_, io::read_status::not_enough_memory, standard_input::taken);
        return std::nullopt;
    }
    io::read_status failure = io::read_status::ok;
    const std::uint8_t* bytes =
        map_or_read(file_, offset, static_cast<std::size_t>(nbytes), in, failure);
    if (bytes == nullptr) {
        if (short_of_memory != nullptr && failure == io::read_status::not_enough_memory)
            *short_of_memory = true;
        else
            say_read_failure(path_, failure, standard_input::taken);
        return std::nullopt;
    }
    rt::region_view v;
    v.bytes = bytes;
    v.nbytes = nbytes;
    v.offset = offset;
    v.file_nbytes = length;
    return v;
}

bool source::read_stdin() {
    if (stdin_read_) return true;
    const io::read_status s = io::read_standard_input(whole_, max_stdin_nbytes);
    say_read_failure(path_, s, standard_input::taken);
    if (s != io::read_status::ok) return false;
    stdin_read_ = true;
    return true;
}

namespace {

void say_owner_not_kept(const std::string& path) {
    say(file_failure(rt::problem::owner_not_kept, path));
}

} // namespace

bool output_stream::open() {
    if (path_ == stdio_name) {
        io::use_binary_standard_output();
        return true;
    }
    switch (file_.open(path_.c_str())) {
    case io::write_status::ok:
        return true;
    case io::write_status::not_a_regular_file:
        say(file_failure(rt::problem::not_a_regular_file, path_));
        return false;
    case io::write_status::too_many_files:
        say(file_failure(rt::problem::too_many_files, path_));
        return false;
    case io::write_status::cannot_open:
    case io::write_status::cannot_write:
    case io::write_status::disk_error:
    case io::write_status::mount_point:
    case io::write_status::changed_meanwhile:
    case io::write_status::not_flushed:
        say(file_failure(rt::problem::cannot_create, path_));
        return false;
    }
    return false;
}

bool output_stream::write(const std::uint8_t* bytes, std::size_t nbytes) {
    if (failed_) return false;
    if (path_ == stdio_name)
        failed_ = nbytes > 0 && std::fwrite(bytes, 1, nbytes, stdout) != nbytes;
    else
        failed_ = !file_.write(bytes, nbytes);
    return !failed_;
}

bool output_stream::finish(const input_check& input_unchanged) {
    if (path_ == stdio_name) {
        if (std::fflush(stdout) == 0 && !failed_) return input_unchanged();
        say(file_failure(rt::problem::cannot_write_out, path_));
        return false;
    }
    if (!failed_ && !input_unchanged()) return false; // the temporary file goes with file_
    switch (file_.commit()) {
    case io::write_status::ok:
        if (!file_.owner_kept()) say_owner_not_kept(path_);
        return true;
    case io::write_status::cannot_open:
    case io::write_status::mount_point:
        say(file_failure(rt::problem::cannot_create, path_));
        return false;
    case io::write_status::too_many_files:
        say(file_failure(rt::problem::too_many_files, path_));
        return false;
    case io::write_status::not_a_regular_file:
        say(file_failure(rt::problem::not_a_regular_file, path_));
        return false;
    case io::write_status::disk_error:
        say(file_failure(rt::problem::disk_error, path_));
        return false;
    case io::write_status::cannot_write:
    case io::write_status::changed_meanwhile:
    case io::write_status::not_flushed:
        say(file_failure(rt::problem::cannot_write_out, path_));
        return false;
    }
    return false;
}

bool write_output(const std::string& path, const std::vector<std::uint8_t>& bytes,
                  const input_check& input_unchanged) {
    output_stream out(path);
    if (!out.open()) return false;
    out.write(bytes.data(), bytes.size());
    return out.finish(input_unchanged);
}

namespace {

// Runs make() with one chunk buffer, into the output at path.
std::optional<std::int64_t>
write_in_chunks(const std::string& path, bool pack,
                const std::function<std::int64_t(std::uint8_t*, const cli::chunk_sink&)>& make,
                const input_check& input_unchanged) {
    const std::size_t buffer_nbytes = cli::chunk_buffer_nbytes(pack);
    const io::byte_buffer buffer = io::allocate_bytes(buffer_nbytes);
    if (!buffer) {
        rt::failure f;
        f.what = rt::problem::no_memory;
        f.nbytes = static_cast<std::int64_t>(buffer_nbytes);
        say(f);
        return std::nullopt;
    }
    output_stream out(path);
    if (!out.open()) return std::nullopt;
    const std::int64_t made = make(
        buffer.get(), [&out](const std::uint8_t* b, std::size_t n) { return out.write(b, n); });
    if (made < 0 && !out.failed()) {
        // Not a write: the library's check said the data holds the blocks.
        rt::failure f;
        f.kind = rt::failure_kind::internal;
        f.what = rt::problem::check_failed;
        say(f);
        return std::nullopt; // the output is not committed, and goes
    }
    if (!out.finish(input_unchanged)) return std::nullopt;
    return made;
}

// The whole result from the round-trip library, for sizes near the format's
// limits (it then says what is too large).
template <typename Result>
std::optional<std::int64_t> write_whole(const std::string& path, const Result& result,
                                        const input_check& input_unchanged) {
    if (!result.ok()) {
        say(result.error());
        return std::nullopt;
    }
    if (!write_output(path, result.value(), input_unchanged)) return std::nullopt;
    return static_cast<std::int64_t>(result.value().size());
}

} // namespace

std::optional<std::int64_t> write_unpacked(const std::string& path, const rt::region_view& region,
                                           const rt::amount& a,
                                           const input_check& input_unchanged) {
    const bool fits = region.nbytes <= INT32_MAX;
    const auto in_nbytes =
        static_cast<std::int32_t>(std::min<std::int64_t>(region.nbytes, INT32_MAX));
    if (a.what == rt::amount::unit::everything) {
        // The library says what is wrong with an offset or a region too large
        // to unpack, before anything is allocated.
        if (!fits || region.offset < 0 || region.offset > region.file_nbytes)
            return write_whole(path, rt::unpack(region, a), input_unchanged);
        // Streamed whatever the size; where the result could pass the limit,
        // a measuring walk (which allocates nothing) tells first, so that no
        // output is begun for a result that cannot be made.
        if (!cli::unpacked_size_always_fits(region.nbytes) &&
            unpack_measure(region.bytes, in_nbytes) < 0) {
            rt::failure f;
            f.kind = rt::failure_kind::too_large;
            f.what = rt::problem::unpacked_too_large;
            f.offset = region.offset;
            say(f);
            return std::nullopt;
        }
        return write_in_chunks(
            path, false,
            [&](std::uint8_t* buffer, const cli::chunk_sink& sink) {
                return cli::unpack_in_chunks(region.bytes, in_nbytes, buffer, sink);
            },
            input_unchanged);
    }
    // A count: the library measures it, with unpack's failures.
    const auto measured = rt::extent(region, a);
    if (!measured.ok()) {
        say(measured.error());
        return std::nullopt;
    }
    const auto blocks = static_cast<std::int32_t>(measured.value().blocks);
    const std::int64_t out_nbytes =
        a.what == rt::amount::unit::bytes ? a.count : std::int64_t{blocks} * 32;
    return write_in_chunks(
        path, false,
        [&](std::uint8_t* buffer, const cli::chunk_sink& sink) {
            return cli::unpack_blocks_in_chunks(region.bytes, in_nbytes, blocks, out_nbytes, buffer,
                                                sink);
        },
        input_unchanged);
}

std::optional<std::int64_t> write_packed(const std::string& path, const std::uint8_t* data,
                                         std::int64_t data_nbytes,
                                         const input_check& input_unchanged) {
    if (data_nbytes > INT32_MAX || !cli::packed_size_always_fits(data_nbytes))
        return write_whole(path, rt::pack(data, data_nbytes), input_unchanged);
    return write_in_chunks(
        path, true,
        [&](std::uint8_t* buffer, const cli::chunk_sink& sink) {
            return cli::pack_in_chunks(data, static_cast<std::int32_t>(data_nbytes), buffer, sink);
        },
        input_unchanged);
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

bool game_file::open() {
    const io::read_status s = locked_.open(path_.c_str());
    say_read_failure(path_, s, standard_input::not_taken);
    return s == io::read_status::ok;
}

std::optional<rt::region_view> game_file::region(std::int64_t offset, std::int64_t at_most) {
    io::read_request r;
    r.start_offset = offset;
    r.at_most_nbytes = at_most;
    const io::read_status s = io::read_region(locked_.input(), r, part_);
    say_read_failure(path_, s, standard_input::not_taken);
    if (s != io::read_status::ok) return std::nullopt;
    rt::region_view v;
    v.bytes = part_.bytes.get();
    v.nbytes = part_.nbytes;
    v.offset = part_.start_offset;
    v.file_nbytes = part_.file_nbytes;
    return v;
}

rt::window_reader game_file::windows() {
    return [this](std::int64_t offset, std::int64_t nbytes) -> std::optional<rt::region_view> {
        nbytes = std::clamp<std::int64_t>(nbytes, 0, this->nbytes() - offset);
        io::read_status s = io::read_status::ok;
        const std::uint8_t* bytes =
            map_or_read(locked_.input(), offset, static_cast<std::size_t>(nbytes), window_, s);
        if (bytes == nullptr) {
            say_read_failure(path_, s, standard_input::not_taken);
            return std::nullopt;
        }
        rt::region_view v;
        v.bytes = bytes;
        v.nbytes = nbytes;
        v.offset = offset;
        v.file_nbytes = this->nbytes();
        return v;
    };
}

bool game_file::replace(const rt::insert_plan& plan, const std::uint8_t* data,
                        std::int64_t data_nbytes, std::int32_t threads, io::signal_hold& hold,
                        std::optional<rt::failure>& refused) {
    window_ = source::storage(); // the plan's last window is not needed any more
    if (is_read_only(path_)) {
        say(file_failure(rt::problem::read_only_game, path_));
        return false;
    }
    if (const std::int64_t others = locked_.other_links(); others > 0) {
        rt::failure note = file_failure(rt::problem::other_hard_links, path_);
        note.count = others;
        say(note);
    }
    // The plan never reaches past the end of the file.
    const auto patch_nbytes = static_cast<std::size_t>(rt::insert_patch_nbytes(plan));
    const io::locked_file::patch_source patch = [&](const io::locked_file::byte_sink& write) {
        refused = rt::write_insert_patch(plan, data, data_nbytes, write, rt::insert_piece_blocks,
                                         threads);
        return !refused;
    };
    io::write_options durable;
    durable.durable = true;
    durable.hold_from_rename = &hold;
    const io::write_status written =
        locked_.replace_patched(plan.offset, patch_nbytes, patch, durable);
    if (refused) return false;
    switch (written) {
    case io::write_status::ok:
        if (!locked_.owner_kept()) say_owner_not_kept(path_);
        return true;
    case io::write_status::cannot_open:
    case io::write_status::not_a_regular_file:
        say(file_failure(rt::problem::cannot_replace, path_));
        return false;
    case io::write_status::mount_point:
        say(file_failure(rt::problem::game_mounted_over, path_));
        return false;
    case io::write_status::too_many_files:
        say(file_failure(rt::problem::too_many_files, path_));
        return false;
    case io::write_status::disk_error:
        say(file_failure(rt::problem::disk_error_new, path_));
        return false;
    case io::write_status::cannot_write:
        say(file_failure(rt::problem::cannot_write_new, path_));
        return false;
    case io::write_status::changed_meanwhile:
        say(file_failure(rt::problem::changed_meanwhile, path_));
        return false;
    case io::write_status::not_flushed:
        say(file_failure(rt::problem::not_flushed, path_));
        return false;
    }
    return false;
}

std::optional<address_space> limited_address_space() {
#if defined(_WIN32)
    return std::nullopt;
#else
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return std::nullopt;
    // What the process holds already: Linux says; elsewhere the limit is
    // taken as half used.
    // rlim_t is 32 bits wide on some targets, 64 on others.
    const auto limit = static_cast<std::int64_t>(
        std::min<std::uint64_t>(as.rlim_cur, static_cast<std::uint64_t>(INT64_MAX)));
    std::int64_t used = limit / 2;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        long pages = 0;
        if (std::fscanf(f, "%ld", &pages) == 1) used = pages * sysconf(_SC_PAGESIZE);
        std::fclose(f);
    }
    // A thread's stack is as large as the stack limit says (glibc), 8 MiB by
    // default.
    rlimit stack{};
    std::int64_t stack_nbytes = std::int64_t{8} << 20;
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        stack_nbytes = static_cast<std::int64_t>(stack.rlim_cur);
    return address_space{std::max<std::int64_t>(limit - used, 0), stack_nbytes};
#endif
}

game_windows::game_windows(source& game_in, std::int32_t threads, bool quiet_when_short)
    : game_in_(game_in), kept_(static_cast<std::size_t>(std::max(threads, 1))),
      quiet_when_short_(quiet_when_short) {
#if defined(_WIN32)
    // A read there is a seek and a read of the one descriptor.
    one_read_at_a_time_ = std::make_unique<std::mutex>();
#endif
}

rt::thread_window_reader game_windows::reader() {
    // A window of GAME at a time for each thread, all from the one open file,
    // each into its own storage: a disc image of any size is searched in
    // bounded memory.
    return [this](std::int32_t thread, std::int64_t offset, std::int64_t nbytes) {
        source::storage& in = kept_.at(static_cast<std::size_t>(thread));
        std::atomic<bool>* const short_of_memory = quiet_when_short_ ? &short_of_memory_ : nullptr;
        if (!one_read_at_a_time_) return game_in_.region_in(in, offset, nbytes, short_of_memory);
        const std::lock_guard<std::mutex> hold(*one_read_at_a_time_);
        return game_in_.region_in(in, offset, nbytes, short_of_memory);
    };
}

} // namespace zvkpack::zvk
