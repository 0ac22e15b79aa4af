/*
 * Loads the part of an input file from an offset to its end into one buffer, and writes output so
 * that the target name only ever receives a complete file. Reading checks the file's length and
 * the offset before it allocates. Writing goes to a new temporary file beside the target, which is
 * renamed over it once every byte has been written and the file closed; after a failure the
 * temporary file is removed. Failures come back as io_status values.
 */
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zvkpack::cli {
namespace {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// Offsets are 64-bit on both branches; plain fseek takes a long, which has 32 bits on Windows.
bool seek_to(std::FILE* f, std::int64_t offset, int whence) {
#if defined(_WIN32)
    return _fseeki64(f, offset, whence) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), whence) == 0;
#endif
}

std::int64_t tell(std::FILE* f) {
#if defined(_WIN32)
    return _ftelli64(f);
#else
    return ftello(f);
#endif
}

// On Linux, fopen in "rb" mode succeeds on a directory and only reading fails, so the open handle
// is asked what it is.
bool is_directory(std::FILE* f) {
#if defined(_WIN32)
    struct _stat64 st;
    return _fstat64(_fileno(f), &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
#else
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

int current_process_id() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// Creates a new file that did not exist before, for writing in binary mode.
std::FILE* create_new_file(const std::string& name) {
#if defined(_WIN32)
    const int fd =
        _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* f = _fdopen(fd, "wb");
    // Without a stream nothing owns the descriptor, so it is closed here.
    if (f == nullptr) _close(fd);
#else
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) close(fd);
#endif
    return f;
}

// Tries a few names beside `name`; another run may be using one of them.
std::FILE* create_temporary_beside(const char* name, std::string& temp_name) {
    // For the name out.bin and process 4321 the first try is out.bin.tmp-4321-0, then
    // out.bin.tmp-4321-1. Staying beside the target keeps both in one directory, as a plain rename
    // needs them on one file system.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_name = std::string(name) + ".tmp-" + std::to_string(current_process_id()) + "-" +
                    std::to_string(attempt);
        if (std::FILE* f = create_new_file(temp_name)) return f;
        // Only a name already taken is worth another number; a missing directory, for instance,
        // would fail the same way each time.
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// The Windows branch needs the flag to overwrite an existing target; POSIX rename replaces it by
// itself.
bool replace_file(const std::string& from, const char* to) {
#if defined(_WIN32)
    return MoveFileExA(from.c_str(), to, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to) == 0;
#endif
}

} // namespace

byte_buffer allocate_bytes(std::int32_t nbytes) {
    // A request for 0 bytes still allocates one, so a null result always means that memory ran
    // out.
    const std::size_t n = nbytes > 0 ? static_cast<std::size_t>(nbytes) : 1;
#if defined(__linux__)
    // Large buffers in huge pages: faulting in 4 KiB pages one by one costs
    // more than the codec itself on big files.
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    // From 4 MiB up the block is aligned to 2 MiB. For 5 MiB, the advice covers the first 4 MiB
    // and the last 1 MiB stays on ordinary pages. free releases this memory as it does malloc's.
    if (n >= 2 * huge_page) {
        void* p = nullptr;
        if (posix_memalign(&p, huge_page, n) != 0) return byte_buffer();
        // Only the whole huge pages: a partly used last one would cost up to
        // 2 MiB of memory for nothing.
        madvise(p, n / huge_page * huge_page, MADV_HUGEPAGE);
        return byte_buffer(static_cast<std::uint8_t*>(p));
    }
#endif
    return byte_buffer(static_cast<std::uint8_t*>(std::malloc(n)));
}

io_status load_input_region(const char* path, std::optional<std::int64_t> start_offset,
                            input_region& region) {
    file_handle f(std::fopen(path, "rb"));
    if (!f || is_directory(f.get())) return io_status::cannot_open_input;
    if (!seek_to(f.get(), 0, SEEK_END)) return io_status::cannot_read_input;
    const std::int64_t length = tell(f.get());
    if (length < 0) return io_status::cannot_read_input;
    // The limit applies to the whole file, even if the offset would leave a smaller region.
    if (length > std::numeric_limits<std::int32_t>::max()) return io_status::input_too_large;
    const std::int64_t offset = start_offset.value_or(0);
    // An offset equal to the length is accepted and gives an empty region.
    if (offset < 0 || offset > length) return io_status::offset_beyond_end;
    if (!seek_to(f.get(), offset, SEEK_SET)) return io_status::cannot_read_input;

    const auto nbytes = static_cast<std::int32_t>(length - offset);
    byte_buffer bytes = allocate_bytes(nbytes);
    if (!bytes) return io_status::not_enough_memory;
    const auto wanted = static_cast<std::size_t>(nbytes);
    if (std::fread(bytes.get(), 1, wanted, f.get()) != wanted) return io_status::cannot_read_input;

    // region is changed only from here on, so a failed load leaves it as it was. The cast below
    // loses nothing, since offset lies between 0 and INT32_MAX.
    region.bytes = std::move(bytes);
    region.nbytes = nbytes;
    region.start_offset = static_cast<std::uint32_t>(offset);
    return io_status::ok;
}

io_status write_output_file(const char* name, const std::uint8_t* bytes, std::int32_t nbytes) {
    std::string temp_name;
    std::FILE* f = create_temporary_beside(name, temp_name);
    if (f == nullptr) return io_status::cannot_open_output;

    const auto n = static_cast<std::size_t>(nbytes);
    bool written = std::fwrite(bytes, 1, n, f) == n;
    // The call stands left of && so that it runs even after a short write; the same order below
    // makes sure the stream is closed.
    written = std::fflush(f) == 0 && written;
    written = std::fclose(f) == 0 && written;
    if (!written) {
        std::remove(temp_name.c_str());
        return io_status::cannot_write_output;
    }
    // The file is already closed here, which Windows needs before it can be moved. Until this
    // succeeds, an existing file of that name keeps its old contents.
    if (!replace_file(temp_name, name)) {
        std::remove(temp_name.c_str());
        return io_status::cannot_open_output;
    }
    return io_status::ok;
}

} // namespace zvkpack::cli
