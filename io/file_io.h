// File access shared by the command-line tools: a region of a file read into
// memory in one piece, and a whole file written so that it appears whole or
// not at all.
//
// Paths are UTF-8 on every system. On Windows they are converted to UTF-16 and
// every file is opened, created, renamed and removed through the
// wide-character calls, so names in any script work. File positions are 64-bit
// everywhere, 32-bit systems included.
//
// The functions hold no state between calls and print nothing. Only one
// write_file_atomically may run at a time in a process (its signal clean-up
// knows one temporary file).
#ifndef ZVKPACK_IO_FILE_IO_H
#define ZVKPACK_IO_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>

namespace zvkpack::io {

struct free_deleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using byte_buffer = std::unique_ptr<std::uint8_t[], free_deleter>;

// Allocates nbytes, at least one byte so that an empty buffer is still a
// buffer. Returns an empty pointer when the memory is not there. Large buffers
// are backed by huge pages where the system has them.
byte_buffer allocate_bytes(std::size_t nbytes);

enum class read_status {
    ok,
    cannot_open,       // missing, not permitted, a directory, or the name cannot be converted
    cannot_read,       // no length by seeking, a short read, more bytes than the length said,
                       // or a pipe, FIFO or socket (which would block or cannot be measured)
    too_large,         // the file is longer than max_file_nbytes
    offset_beyond_end, // start_offset < 0 or start_offset > file length
    not_enough_memory, // the buffer for the region cannot be allocated
};

struct read_request {
    std::int64_t start_offset = 0;
    // A longer file is refused (too_large) before anything is allocated.
    std::int64_t max_file_nbytes = std::numeric_limits<std::int64_t>::max();
    // Nothing: read from start_offset to the end of the file, and check that
    // the file really ends there (one more read returns nothing), so a file
    // that grew, or that reports a size it does not have, is refused.
    // A count: read at most that many bytes from start_offset (fewer where the
    // file ends sooner); what follows them is not looked at.
    std::optional<std::int64_t> at_most_nbytes;
};

struct file_region {
    byte_buffer bytes;             // nbytes bytes (an allocation of at least one byte)
    std::int64_t nbytes = 0;       // bytes read
    std::int64_t start_offset = 0; // where they start in the file
    std::int64_t file_nbytes = 0;  // the file length found by seeking to its end
};

// Opens the file at path for reading, finds its length, checks the request
// against it, reads the region with one read and closes the file. On ok,
// region holds the bytes; on any other status region is left as it was. The
// checks come in the order of the statuses above: open, length, too_large,
// offset_beyond_end, allocation, read.
read_status read_file_region(const char* path, const read_request& request, file_region& region);

enum class write_status {
    ok,
    cannot_open,  // the file cannot be created or cannot take that name: the directory is
                  // not writable, the name is a directory or not a regular file, an existing
                  // file the user may not write, a loop of symbolic links, or the final
                  // rename failed
    cannot_write, // a write, flush, sync or close failed (disk full, file-size limit)
};

struct write_options {
    // Sync the temporary file before the rename and the directory after it, so
    // that after a crash the file holds either the old or the new content. A
    // failed sync of the directory gives cannot_write although the new content
    // is then already in place.
    bool durable = false;
};

// Writes bytes[0 .. nbytes-1] as the whole content of the file at path, in
// any directory, through a temporary file ("<target>.tmp-PID-N") created
// beside the final target and renamed over it once complete. So the file at
// path is either replaced whole or left as it was:
// - a symbolic link is followed to its final target, which is replaced; the
//   link stays a link (a dangling link gets its target created);
// - an existing file the user may not write is refused (cannot_open) and left
//   alone, as are directories and anything that is not a regular file;
// - a replaced file keeps its permission bits (and, where allowed, its
//   owner); a new one gets 0666 less the umask;
// - on every failure the temporary file is removed, and on SIGINT, SIGTERM
//   and SIGHUP (on Windows Ctrl-C and Ctrl-Break) too: the handler removes it
//   and then lets the signal end the process with its default action.
//   Signals the process ignores stay ignored; the previous handlers are back
//   in place on return. SIGKILL, a power cut or a directory that lets files
//   be created but not removed (append-only) can still leave it behind.
// On Windows symbolic links are not followed and a read-only file is refused.
write_status write_file_atomically(const char* path, const std::uint8_t* bytes, std::size_t nbytes,
                                   const write_options& options = {});

// Standard input and output as files, for tools that take '-' as a name.

// Reads standard input to its end, in binary mode, into region (start_offset
// 0, file_nbytes = nbytes = the bytes read). Statuses: cannot_read for a read
// error, not_enough_memory; region is left as it was on failure.
read_status read_standard_input(file_region& region);

// Writes bytes[0 .. nbytes-1] to standard output in binary mode and flushes
// it; cannot_write when that fails. Text printed later goes out in binary mode
// too on Windows, so print reports to standard error after it.
write_status write_standard_output(const std::uint8_t* bytes, std::size_t nbytes);

} // namespace zvkpack::io

#endif
