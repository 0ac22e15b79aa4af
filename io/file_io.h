// File access shared by the command-line tools: input files held open for a
// whole job (read at any offset, or mapped), regions of them read into memory,
// outputs written so that they appear whole or not at all, and an existing
// file replaced by a patched copy of itself under an exclusive lock.
//
// Paths are UTF-8 on every system. On Windows they are converted to UTF-16 and
// every file is opened, created, renamed and removed through the
// wide-character calls, so names in any script work. File positions are 64-bit
// everywhere, 32-bit systems included.
//
// The functions hold no state between calls and print nothing. Only one
// output (atomic_writer, write_file_atomically, locked_file::replace_patched)
// may be in progress at a time in a process: its signal clean-up knows one
// temporary file.
#ifndef ZVKPACK_IO_FILE_IO_H
#define ZVKPACK_IO_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace zvkpack::io {

struct free_deleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using byte_buffer = std::unique_ptr<std::uint8_t[], free_deleter>;

// Allocates nbytes, at least one byte so that an empty buffer is still a
// buffer. Returns an empty pointer when the memory is not there.
byte_buffer allocate_bytes(std::size_t nbytes);

enum class read_status {
    ok,
    cannot_open,       // missing, not permitted, a directory, or the name cannot be converted
    too_many_files,    // no descriptor left for it (EMFILE, ENFILE: ulimit -n)
    cannot_read,       // a read failed
    not_measurable,    // a pipe, FIFO or socket: it would block, and has no length
    not_its_length,    // reading the file gives another length than seeking to its end:
                       // /proc and /sys files, devices such as /dev/zero, a file that grew
                       // or shrank while being read
    too_large,         // the file is longer than max_file_nbytes
    offset_beyond_end, // start_offset < 0 or start_offset > file length
    not_enough_memory, // the buffer for the region cannot be allocated
};

// Bytes of a file mapped into memory, read-only; unmapped when it goes.
class mapped_bytes {
  public:
    mapped_bytes() = default;
    mapped_bytes(mapped_bytes&& other) noexcept { *this = std::move(other); }
    mapped_bytes& operator=(mapped_bytes&& other) noexcept;
    mapped_bytes(const mapped_bytes&) = delete;
    mapped_bytes& operator=(const mapped_bytes&) = delete;
    ~mapped_bytes();

    const std::uint8_t* data() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

  private:
    friend class input_file;
    const std::uint8_t* data_ = nullptr;
    void* base_ = nullptr;
    std::size_t base_nbytes_ = 0;
};

// A file opened for reading and held open for a whole job, so that every read
// of it is of the same file, whatever happens to its name meanwhile.
class input_file {
  public:
    input_file() = default;
    input_file(input_file&& other) noexcept { *this = std::move(other); }
    input_file& operator=(input_file&& other) noexcept;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file();

    // Opens the file at path and takes its length by seeking to its end. A
    // directory is cannot_open; a pipe, FIFO or socket is not_measurable at
    // once (nothing waits for a writer); a file that gives bytes past the
    // length it reports (/proc files, /dev/zero), or whose length cannot be
    // taken by seeking, is not_its_length.
    read_status open(const char* path);

    bool is_open() const { return fd_ >= 0; }
    std::int64_t nbytes() const { return nbytes_; }

    // Reads exactly nbytes bytes from offset on into `into`: ok, not_its_length
    // when the file ends first, cannot_read when a read fails.
    read_status read_at(std::int64_t offset, std::uint8_t* into, std::size_t nbytes) const;

    // True while the file still ends at nbytes(): a read there gives nothing.
    // A file that grew since it was opened has more to give.
    bool still_ends_where_it_did() const;

    // True while the file has the length and modification time it had when
    // it was opened (or locked) and still ends there: no other program has
    // written it, cut it short or made it grow. Bytes mapped from a file cut
    // short within their last page read as zeros instead of ending the
    // process, so a job over a mapping asks this once it is done.
    bool unchanged_since_measured() const;

    // Maps nbytes bytes from offset on, read-only; an empty mapping where the
    // system cannot (not a regular file, Windows): read_at them then. A file
    // cut short while mapped ends the process with SIGBUS.
    mapped_bytes map(std::int64_t offset, std::size_t nbytes) const;

    int descriptor() const { return fd_; }

  private:
    friend class locked_file;
    // Takes the length by seeking and the size and time the system reports.
    read_status measure();
    struct version {
        std::int64_t stat_nbytes = 0;
        std::int64_t modified_seconds = 0;
        std::int64_t modified_nanoseconds = 0;
    };
    int fd_ = -1;
    std::int64_t nbytes_ = 0;
    version measured_;
};

struct read_request {
    std::int64_t start_offset = 0;
    // A longer file is refused (too_large) before anything is allocated.
    std::int64_t max_file_nbytes = std::numeric_limits<std::int64_t>::max();
    // Nothing: read from start_offset to the end of the file, and check that
    // the file really ends there (one more read returns nothing), so a file
    // that grew, or that reports a size it does not have, is refused.
    // A count: read at most that many bytes from start_offset (fewer where the
    // file ends sooner).
    std::optional<std::int64_t> at_most_nbytes;
};

struct file_region {
    byte_buffer bytes;             // nbytes bytes (an allocation of at least one byte)
    std::int64_t nbytes = 0;       // bytes read
    std::int64_t start_offset = 0; // where they start in the file
    std::int64_t file_nbytes = 0;  // the file length found by seeking to its end
};

// Reads a region of an open file. On ok, region holds the bytes; on any other
// status region is left as it was. The checks come in the order of the
// statuses above: too_large, offset_beyond_end, allocation, read.
read_status read_region(const input_file& file, const read_request& request, file_region& region);

// Opens the file at path (input_file::open), reads the region and closes it.
read_status read_file_region(const char* path, const read_request& request, file_region& region);

enum class write_status {
    ok,
    cannot_open,        // the file cannot be created or cannot take that name: the directory
                        // is not writable or missing, the name is a directory, an existing
                        // file the user may not write, a loop of symbolic links, or the final
                        // rename failed
    not_a_regular_file, // the name is a device, FIFO or socket (/dev/null): refused, untouched
    cannot_write,       // a write, flush, sync or close failed (disk full, file-size limit)
    disk_error,         // a write, flush, sync or close failed with the device's error (EIO)
    too_many_files,     // no descriptor left for the temporary file (EMFILE, ENFILE)
    mount_point,        // the final rename failed because the name is a mount point (EBUSY:
                        // a file bind-mounted over it); nothing was changed
    changed_meanwhile,  // replace_patched: another program changed or replaced the file
                        // after it was opened
    not_flushed,        // durable: the new content is in place under the name, but the
                        // directory could not be flushed, so a power cut may still undo it
};

class signal_hold;

struct write_options {
    // Sync the temporary file before the rename and the directory after it, so
    // that after a crash the file holds either the old or the new content.
    bool durable = false;
    // Held (see signal_hold) just before the final rename, and left held: the
    // caller lets the signals in once it has said what happened.
    signal_hold* hold_from_rename = nullptr;
};

// Keeps the signals that end the process (those the temporary file's
// clean-up catches) blocked from hold() until it goes; one that comes
// meanwhile is delivered then, with its usual effect. A tool holds them from
// before an output is renamed into place until its report is written, so
// that a signal cannot end it between the two with nothing said. Nothing on
// Windows.
class signal_hold {
  public:
    signal_hold();
    signal_hold(const signal_hold&) = delete;
    signal_hold& operator=(const signal_hold&) = delete;
    ~signal_hold();
    // Blocks them; again is nothing.
    void hold();

  private:
    struct state;
    std::unique_ptr<state> s_;
};

// Writes a whole file through a temporary file ("<target>.tmp-PID-N") created
// beside the final target and renamed over it once complete, so the file at
// path is either replaced whole or left as it was:
// - a symbolic link is followed to its final target, which is replaced; the
//   link stays a link (a dangling link gets its target created);
// - an existing file the user may not write is refused (cannot_open) and left
//   alone, as are directories and anything that is not a regular file;
// - a replaced file keeps its permission bits rwxrwxrwx (setuid and setgid
//   are dropped, as a write by an ordinary user drops them) and its owner and
//   group where the system lets it (owner_kept() says whether); a new one
//   gets 0666 less the umask;
// - on every failure the temporary file is removed, and on every signal
//   whose default action ends the process and that the process leaves at that
//   default (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, ...; on
//   Windows Ctrl-C, Ctrl-Break and closing the console) too: the handler
//   removes it and then lets the signal end the process with its default
//   action. The previous handlers are back in place when the writer goes.
//   SIGXFSZ is ignored while writing, so a file-size limit fails the write
//   instead of ending the process. SIGKILL, a power cut or a directory that
//   lets files be created but not removed (append-only) can still leave it
//   behind.
// On Windows symbolic links are not followed and a read-only file is refused.
class atomic_writer {
  public:
    atomic_writer();
    atomic_writer(const atomic_writer&) = delete;
    atomic_writer& operator=(const atomic_writer&) = delete;
    // Removes the temporary file unless commit() has renamed it.
    ~atomic_writer();

    // Checks the name and creates the temporary file.
    write_status open(const char* path, const write_options& options = {});
    // Appends bytes; false once a write has failed (commit() then fails).
    bool write(const std::uint8_t* bytes, std::size_t nbytes);
    // Flushes, syncs (durable), closes and renames; the temporary file is
    // gone afterwards either way.
    write_status commit();
    // False when the replaced file had another owner or group than the new
    // one could be given.
    bool owner_kept() const;

  private:
    struct state;
    std::unique_ptr<state> s_;
};

// The whole content in one call, as atomic_writer does.
write_status write_file_atomically(const char* path, const std::uint8_t* bytes, std::size_t nbytes,
                                   const write_options& options = {});

// An existing file opened to be replaced by a patched copy of itself, under an
// exclusive lock held from open until it goes. Another locked_file on the
// same file (another zvk insert) waits for the lock; then it makes sure that
// the name still leads to the file it locked, and opens the new one if not.
// Programs that take no lock are caught by replace_patched's check instead.
class locked_file {
  public:
    locked_file();
    locked_file(const locked_file&) = delete;
    locked_file& operator=(const locked_file&) = delete;
    ~locked_file();

    // Follows symbolic links to the final target, opens it, waits for the
    // lock. Statuses as input_file::open.
    read_status open(const char* path);
    const input_file& input() const;
    // Other names of the same file (hard links), which a replacement leaves
    // with the old content.
    std::int64_t other_links() const;

    // Writes a copy of the file with patch[0 .. patch_nbytes-1] at
    // patch_offset (within the file) through a temporary file beside it, and
    // renames it over the file, which is replaced whole or not at all. The
    // copy is the file system's clone where it has one, else a copy in the
    // kernel, else chunks that skip holes, so a sparse file stays sparse and
    // memory does not grow with the file. Just before the rename, the file
    // must still be the one opened, with the size and modification time it
    // had then (else changed_meanwhile, nothing changed). Keeps the
    // attributes as atomic_writer does.
    write_status replace_patched(std::int64_t patch_offset, const std::uint8_t* patch,
                                 std::size_t patch_nbytes, const write_options& options);
    // The same with a patch made while it is written: patch(write) hands
    // write(bytes, nbytes) the patch_nbytes bytes of the patch in order, a
    // piece at a time, and returns true once it has handed all of them. When
    // it returns false, or hands more or fewer, the file is left as it was
    // (the status of the write that failed, else cannot_write). Only the
    // copy's bytes outside the patch are copied from the file.
    using byte_sink = std::function<bool(const std::uint8_t* bytes, std::size_t nbytes)>;
    using patch_source = std::function<bool(const byte_sink& write)>;
    write_status replace_patched(std::int64_t patch_offset, std::size_t patch_nbytes,
                                 const patch_source& patch, const write_options& options);
    bool owner_kept() const;

  private:
    struct state;
    std::unique_ptr<state> s_;
};

// Standard input and output as files, for tools that take '-' as a name.

// Reads standard input to its end, in binary mode, into region (start_offset
// 0, file_nbytes = nbytes = the bytes read), but no more than max_nbytes:
// too_large as soon as it holds more. Other statuses: cannot_read for a read
// error, not_enough_memory; region is left as it was on failure.
read_status read_standard_input(file_region& region,
                                std::int64_t max_nbytes = std::numeric_limits<std::int64_t>::max());

// Sets standard output to binary mode (on Windows; text printed later goes
// out in binary mode too, so print reports to standard error after it).
void use_binary_standard_output();

// Writes bytes[0 .. nbytes-1] to standard output in binary mode and flushes
// it; cannot_write when that fails.
write_status write_standard_output(const std::uint8_t* bytes, std::size_t nbytes);

} // namespace zvkpack::io

#endif
