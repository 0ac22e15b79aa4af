// The file logic of the io library, the same on every system: input files,
// atomic writes, the patched copy under a lock, standard streams. What
// differs between systems is behind platform.h.
#include "file_io.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zvkpack::io {
namespace {

using namespace platform;

// Gives 0, or the error of the first step that failed (write_error, that of
// an earlier write, comes first).
int flush_and_close(std::FILE* f, int write_error, bool durable) {
    int error = write_error;
    if (std::fflush(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (durable && error == 0 && !sync_file(f)) error = errno != 0 ? errno : EIO;
    if (std::fclose(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    return error;
}

// A failed write, flush, sync or close: the disk's own error told apart.
write_status write_failure(int error) {
    return error == EIO ? write_status::disk_error : write_status::cannot_write;
}

// A temporary file that could not be created.
write_status create_failure(int error) {
    return error == EMFILE || error == ENFILE ? write_status::too_many_files
                                              : write_status::cannot_open;
}

// Where a new file goes and what it keeps from the file it replaces: shared
// by whole-file writes and by patched copies.
struct output_target {
    native_path target;
    std::optional<kept_attributes> kept;
};

write_status check_output_name(const char* path, output_target& out) {
    const std::optional<native_path> native = to_native_path(path);
    if (!native || native->empty()) return write_status::cannot_open;
    const std::optional<native_path> target = final_target(*native);
    if (!target) return write_status::cannot_open;
    if (!output_name_acceptable(*target)) return write_status::cannot_open;
    write_status refuse = write_status::ok;
    out.kept = attributes_to_keep(*target, refuse);
    if (refuse != write_status::ok) return refuse;
    out.target = *target;
    return write_status::ok;
}

std::FILE* create_temporary_for(const output_target& out, native_path& temp) {
    errno = 0;
    return create_temporary_beside(out.target, temp, out.kept.has_value());
}

// Renames the finished temporary file over the target; on failure it is
// removed.
write_status rename_into_place(const native_path& temp, const native_path& target, bool durable,
                               signal_hold* hold) {
    if (hold != nullptr) hold->hold();
    if (const int error = replace_file(temp, target, durable); error != 0) {
        remove_file(temp);
        // A name mounted over (a bind mount of one file) cannot be renamed over.
        return error == EBUSY ? write_status::mount_point : write_status::cannot_open;
    }
    if (durable && !sync_directory_of(target)) return write_status::not_flushed;
    return write_status::ok;
}

} // namespace

byte_buffer allocate_bytes(std::size_t nbytes) {
    // Plain pages: the tools' buffers are a few MiB, made once and reused, so
    // their faults are paid once.
    return byte_buffer(static_cast<std::uint8_t*>(std::malloc(nbytes > 0 ? nbytes : 1)));
}

// ---- mapped_bytes, input_file ------------------------------------------------

mapped_bytes& mapped_bytes::operator=(mapped_bytes&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(base_, other.base_);
    std::swap(base_nbytes_, other.base_nbytes_);
    return *this;
}

mapped_bytes::~mapped_bytes() {
    if (base_ != nullptr) unmap_region(base_, base_nbytes_);
}

input_file& input_file::operator=(input_file&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(nbytes_, other.nbytes_);
    std::swap(measured_, other.measured_);
    return *this;
}

input_file::~input_file() {
    if (fd_ >= 0) close_descriptor(fd_);
}

read_status input_file::open(const char* path) {
    const std::optional<native_path> native = to_native_path(path);
    if (!native || native->empty()) return read_status::cannot_open;
    read_status failure = read_status::cannot_open;
    input_file f;
    f.fd_ = open_input_descriptor(*native, failure);
    if (f.fd_ < 0) return failure;
    if (const read_status s = f.measure(); s != read_status::ok) return s;
    *this = std::move(f);
    return read_status::ok;
}

read_status input_file::measure() {
    nbytes_ = descriptor_length(fd_);
    if (nbytes_ < 0) return read_status::not_its_length;
    file_identity id;
    if (!identity_of_descriptor(fd_, id)) return read_status::cannot_read;
    measured_.stat_nbytes = id.nbytes;
    measured_.modified_seconds = id.modified_seconds;
    measured_.modified_nanoseconds = id.modified_nanoseconds;
    // The length came from seeking; a file that reports a length it does not
    // have (/proc, devices) has more to give there.
    if (!still_ends_where_it_did()) return read_status::not_its_length;
    return read_status::ok;
}

bool input_file::unchanged_since_measured() const {
    file_identity now;
    return identity_of_descriptor(fd_, now) && now.nbytes == measured_.stat_nbytes &&
           now.modified_seconds == measured_.modified_seconds &&
           now.modified_nanoseconds == measured_.modified_nanoseconds &&
           still_ends_where_it_did() && descriptor_length(fd_) == nbytes_;
}

read_status input_file::read_at(std::int64_t offset, std::uint8_t* into, std::size_t nbytes) const {
    while (nbytes > 0) {
        const std::int64_t n = read_some_at(fd_, offset, into, nbytes);
        if (n < 0) return read_status::cannot_read;
        if (n == 0) return read_status::not_its_length;
        into += n;
        nbytes -= static_cast<std::size_t>(n);
        offset += n;
    }
    return read_status::ok;
}

bool input_file::still_ends_where_it_did() const {
    std::uint8_t probe;
    return read_some_at(fd_, nbytes_, &probe, 1) == 0;
}

mapped_bytes input_file::map(std::int64_t offset, std::size_t nbytes) const {
    mapped_bytes m;
    m.data_ = map_region(fd_, offset, nbytes, m.base_, m.base_nbytes_);
    return m;
}

read_status read_region(const input_file& file, const read_request& request, file_region& region) {
    const std::int64_t length = file.nbytes();
    if (length > request.max_file_nbytes) return read_status::too_large;
    const std::int64_t offset = request.start_offset;
    if (offset < 0 || offset > length) return read_status::offset_beyond_end;
    std::int64_t nbytes = length - offset;
    if (request.at_most_nbytes && *request.at_most_nbytes < nbytes)
        nbytes = *request.at_most_nbytes < 0 ? 0 : *request.at_most_nbytes;
    if (static_cast<std::uint64_t>(nbytes) > std::numeric_limits<std::size_t>::max())
        return read_status::not_enough_memory;
    const auto wanted = static_cast<std::size_t>(nbytes);
    byte_buffer bytes = allocate_bytes(wanted);
    if (!bytes) return read_status::not_enough_memory;
    if (const read_status s = file.read_at(offset, bytes.get(), wanted); s != read_status::ok)
        return s;
    if (!request.at_most_nbytes && !file.still_ends_where_it_did())
        return read_status::not_its_length;

    region.bytes = std::move(bytes);
    region.nbytes = nbytes;
    region.start_offset = offset;
    region.file_nbytes = length;
    return read_status::ok;
}

read_status read_file_region(const char* path, const read_request& request, file_region& region) {
    input_file file;
    if (const read_status s = file.open(path); s != read_status::ok) return s;
    return read_region(file, request, region);
}

// ---- atomic_writer -------------------------------------------------------------

struct atomic_writer::state {
    output_target out;
    native_path temp;
    std::optional<temporary_guard> guard;
    std::FILE* f = nullptr;
    bool durable = false;
    signal_hold* hold = nullptr;
    int write_error = 0; // of the first write that failed
    bool owner_kept = true;
    std::int64_t at = 0; // bytes written so far
};

atomic_writer::atomic_writer() : s_(std::make_unique<state>()) {}

atomic_writer::~atomic_writer() {
    if (s_->f != nullptr) {
        std::fclose(s_->f);
        remove_file(s_->temp);
    }
}

write_status atomic_writer::open(const char* path, const write_options& options) {
    if (const write_status s = check_output_name(path, s_->out); s != write_status::ok) return s;
    s_->durable = options.durable;
    s_->hold = options.hold_from_rename;
    s_->guard.emplace();
    s_->f = create_temporary_for(s_->out, s_->temp);
    if (s_->f == nullptr) return create_failure(errno);
    if (s_->out.kept) s_->owner_kept = apply_attributes(s_->f, *s_->out.kept);
    return write_status::ok;
}

bool atomic_writer::write(const std::uint8_t* bytes, std::size_t nbytes) {
    if (s_->f == nullptr || s_->write_error != 0) return false;
    // Straight to the descriptor, past the stream's buffer: a write that a
    // signal interrupts is taken up again where it stopped.
    if (nbytes > 0 && !write_at(fileno(s_->f), s_->at, bytes, nbytes))
        s_->write_error = errno != 0 ? errno : ENOSPC;
    s_->at += static_cast<std::int64_t>(nbytes);
    return s_->write_error == 0;
}

write_status atomic_writer::commit() {
    if (s_->f == nullptr) return write_status::cannot_open;
    std::FILE* f = s_->f;
    s_->f = nullptr;
    if (const int error = flush_and_close(f, s_->write_error, s_->durable); error != 0) {
        remove_file(s_->temp);
        return write_failure(error);
    }
    return rename_into_place(s_->temp, s_->out.target, s_->durable, s_->hold);
}

bool atomic_writer::owner_kept() const {
    return s_->owner_kept;
}

write_status write_file_atomically(const char* path, const std::uint8_t* bytes, std::size_t nbytes,
                                   const write_options& options) {
    atomic_writer w;
    if (const write_status s = w.open(path, options); s != write_status::ok) return s;
    w.write(bytes, nbytes);
    return w.commit();
}

// ---- locked_file -----------------------------------------------------------------

struct locked_file::state {
    insert_turn turn; // first here, so that it goes last, after the file is closed
    native_path target;
    input_file file;
    file_identity opened;
    bool owner_kept = true;
};

locked_file::locked_file() : s_(std::make_unique<state>()) {}
locked_file::~locked_file() = default;

read_status locked_file::open(const char* path) {
    const std::optional<native_path> native = to_native_path(path);
    if (!native || native->empty()) return read_status::cannot_open;
    const std::optional<native_path> target = final_target(*native);
    if (!target) return read_status::cannot_open;
    // Another run may replace the file while this one waits for the lock; the
    // lock is then on a file that no longer has the name, and the new one is
    // opened. Each pass means that another run has finished.
    constexpr int attempts = 1000;
    for (int attempt = 0; attempt < attempts;) {
        input_file f;
        read_status failure = read_status::cannot_open;
        f.fd_ = open_input_descriptor(*target, failure);
        if (f.fd_ < 0) return failure;
        file_identity waited_for;
        insert_turn turn;
        if (!renames_over_open_files()) {
            if (!identity_of_descriptor(f.fd_, waited_for)) return read_status::cannot_read;
            f = input_file();
            if (!turn.wait_for(waited_for)) return read_status::cannot_read;
            f.fd_ = open_input_descriptor(*target, failure);
            if (f.fd_ < 0) return failure;
        }
        const lock_result lock = lock_exclusively(f.fd_);
        if (lock == lock_result::failed) return read_status::cannot_read;
        if (lock == lock_result::busy) {
            f = input_file();
            wait_a_little();
            continue;
        }
        ++attempt;
        file_identity locked, named;
        if (!identity_of_descriptor(f.fd_, locked)) return read_status::cannot_read;
        if (!identity_of_name(*target, named)) return read_status::cannot_open;
        if (!locked.same_file(named)) continue;
        // The turn waited for belongs to a file that another insert has since
        // renamed its copy over.
        if (!renames_over_open_files() && !locked.same_file(waited_for)) continue;
        // The length under the lock is the one that counts.
        if (const read_status s = f.measure(); s != read_status::ok) return s;
        s_->target = *target;
        s_->opened = locked;
        s_->file = std::move(f);
        s_->turn = std::move(turn);
        return read_status::ok;
    }
    return read_status::cannot_read;
}

const input_file& locked_file::input() const {
    return s_->file;
}

std::int64_t locked_file::other_links() const {
    return s_->opened.links - 1;
}

bool locked_file::owner_kept() const {
    return s_->owner_kept;
}

write_status locked_file::replace_patched(std::int64_t patch_offset, const std::uint8_t* patch,
                                          std::size_t patch_nbytes, const write_options& options) {
    return replace_patched(
        patch_offset, patch_nbytes,
        [patch, patch_nbytes](const byte_sink& write) { return write(patch, patch_nbytes); },
        options);
}

write_status locked_file::replace_patched(std::int64_t patch_offset, std::size_t patch_nbytes,
                                          const patch_source& patch, const write_options& options) {
    output_target out;
    {
        write_status refuse = write_status::ok;
        out.target = s_->target;
        out.kept = attributes_to_keep(out.target, refuse);
        if (refuse != write_status::ok) return refuse;
    }
    const std::int64_t nbytes = s_->file.nbytes();
    if (patch_offset < 0 || static_cast<std::uint64_t>(patch_offset) + patch_nbytes >
                                static_cast<std::uint64_t>(nbytes))
        return write_status::cannot_write;
    const std::int64_t patch_end = patch_offset + static_cast<std::int64_t>(patch_nbytes);

    const temporary_guard guard;
    native_path temp;
    std::FILE* f = create_temporary_for(out, temp);
    if (f == nullptr) return create_failure(errno);
    if (out.kept) s_->owner_kept = apply_attributes(f, *out.kept);
    const int to = fileno(f);
    const int from = s_->file.descriptor();
    errno = 0;
    bool written = clone_file(from, to);
    if (!written) {
        errno = 0;
        // The patch's bytes are written once, not copied first.
        byte_buffer buffer = allocate_bytes(copy_chunk_nbytes);
        written = buffer && set_length(to, nbytes) &&
                  copy_data(from, to, 0, patch_offset, buffer.get()) &&
                  copy_data(from, to, patch_end, nbytes, buffer.get());
    }
    std::int64_t at = patch_offset;
    const byte_sink write = [&at, patch_end, to](const std::uint8_t* bytes, std::size_t n) {
        if (static_cast<std::uint64_t>(patch_end - at) < n) return false;
        if (n > 0 && !write_at(to, at, bytes, n)) return false;
        at += static_cast<std::int64_t>(n);
        return true;
    };
    if (written) {
        errno = 0;
        written = patch(write) && at == patch_end;
    }
    const int write_error = written ? 0 : (errno != 0 ? errno : ENOSPC);
    const int error = flush_and_close(f, write_error, options.durable);
    // Another program may have written the file, or put another file under
    // its name, while this copy was made: its change would be lost. A file
    // cut short meanwhile also makes the copy fail, which is not the disk's
    // fault.
    file_identity now, named;
    if (!identity_of_descriptor(from, now) || !now.same_version(s_->opened) ||
        !identity_of_name(s_->target, named) || !named.same_file(s_->opened)) {
        remove_file(temp);
        return write_status::changed_meanwhile;
    }
    if (error != 0) {
        remove_file(temp);
        return write_failure(error);
    }
    if (!renames_over_open_files()) {
        // The byte lock goes with the file; the turn, held until this
        // locked_file goes, keeps other inserts out until the rename is done.
        s_->file = input_file();
        pause_before_rename_for_tests();
    }
    return rename_into_place(temp, out.target, options.durable, options.hold_from_rename);
}

// ---- standard input and output ---------------------------------------------------

read_status read_standard_input(file_region& region, std::int64_t max_nbytes) {
    use_binary_standard_input();
    // One byte more than allowed tells that there is more.
    const std::uint64_t limit =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(max_nbytes, 0)),
                                std::numeric_limits<std::size_t>::max() - 1) +
        1;
    // Grows by doubling, up to the limit: the length of a pipe is not known in
    // advance. realloc moves large blocks without a copy where it can.
    std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(limit, 1u << 16));
    std::size_t nbytes = 0;
    byte_buffer bytes(static_cast<std::uint8_t*>(std::malloc(capacity)));
    if (!bytes) return read_status::not_enough_memory;
    for (;;) {
        nbytes += std::fread(bytes.get() + nbytes, 1, capacity - nbytes, stdin);
        if (nbytes < capacity) break;
        if (nbytes >= limit) return read_status::too_large;
        const auto bigger_nbytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::uint64_t{capacity} * 2));
        void* bigger = std::realloc(bytes.get(), bigger_nbytes);
        if (bigger == nullptr) return read_status::not_enough_memory;
        [[maybe_unused]] std::uint8_t* moved = bytes.release();
        bytes.reset(static_cast<std::uint8_t*>(bigger));
        capacity = bigger_nbytes;
    }
    if (std::ferror(stdin)) return read_status::cannot_read;
    region.bytes = std::move(bytes);
    region.nbytes = static_cast<std::int64_t>(nbytes);
    region.start_offset = 0;
    region.file_nbytes = region.nbytes;
    return read_status::ok;
}

write_status write_standard_output(const std::uint8_t* bytes, std::size_t nbytes) {
    use_binary_standard_output();
    const bool written = std::fwrite(bytes, 1, nbytes, stdout) == nbytes;
    return std::fflush(stdout) == 0 && written ? write_status::ok : write_status::cannot_write;
}

} // namespace zvkpack::io
