#include "file_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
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

#if !defined(_WIN32)
static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");
#endif

namespace zvkpack::io {
namespace {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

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

// Tries a few names; another run may hold one of them.
constexpr int temporary_name_attempts = 100;

#if defined(_WIN32)

using native_path = std::wstring;

std::optional<std::wstring> to_native_path(const char* utf8) {
    if (*utf8 == '\0') return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide.data(), n);
    wide.resize(static_cast<std::size_t>(n - 1));
    return wide;
}

std::FILE* open_for_reading(const native_path& path, read_status& failure) {
    failure = read_status::cannot_open;
    std::FILE* f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr) return nullptr;
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFDIR) != 0) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// The temporary file that Ctrl-C or Ctrl-Break must remove. The console
// handler runs on a thread of its own; the lock keeps it out while the file
// is created, renamed or removed, as blocked signals do elsewhere.
wchar_t pending_temporary[32768];
bool temporary_pending = false;
SRWLOCK pending_lock = SRWLOCK_INIT;

class pending_locked {
  public:
    pending_locked() { AcquireSRWLockExclusive(&pending_lock); }
    ~pending_locked() { ReleaseSRWLockExclusive(&pending_lock); }
    pending_locked(const pending_locked&) = delete;
    pending_locked& operator=(const pending_locked&) = delete;
};

BOOL WINAPI remove_temporary_on_break(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        const pending_locked locked;
        if (temporary_pending) DeleteFileW(pending_temporary);
        temporary_pending = false;
    }
    return FALSE; // the default handler then ends the process
}

class temporary_guard {
  public:
    temporary_guard() { SetConsoleCtrlHandler(remove_temporary_on_break, TRUE); }
    ~temporary_guard() {
        {
            const pending_locked locked;
            temporary_pending = false;
        }
        SetConsoleCtrlHandler(remove_temporary_on_break, FALSE);
    }
    temporary_guard(const temporary_guard&) = delete;
    temporary_guard& operator=(const temporary_guard&) = delete;
};

bool is_writable_regular_file_or_absent(const native_path& target) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

void remove_file(const native_path& path) {
    const pending_locked locked;
    DeleteFileW(path.c_str());
    temporary_pending = false;
}

// Shares delete access, so that the console handler can remove the file while
// it is still open; Windows removes it when the process ends.
std::FILE* create_temporary_beside(const native_path& target, native_path& temp) {
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        temp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(attempt);
        if (temp.size() >= sizeof pending_temporary / sizeof pending_temporary[0]) return nullptr;
        HANDLE h = INVALID_HANDLE_VALUE;
        DWORD create_error = 0;
        {
            const pending_locked locked;
            h = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            create_error = GetLastError();
            if (h != INVALID_HANDLE_VALUE) {
                std::wmemcpy(pending_temporary, temp.c_str(), temp.size() + 1);
                temporary_pending = true;
            }
        }
        if (h == INVALID_HANDLE_VALUE) {
            if (create_error == ERROR_FILE_EXISTS) continue;
            return nullptr;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            remove_file(temp);
            return nullptr;
        }
        std::FILE* f = _fdopen(fd, "wb");
        if (f == nullptr) {
            _close(fd);
            remove_file(temp);
        }
        return f;
    }
    return nullptr;
}

bool sync_file(std::FILE* f) {
    return _commit(_fileno(f)) == 0;
}

bool replace_file(const native_path& from, const native_path& to, bool durable) {
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    const pending_locked locked;
    const bool moved = MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
    if (moved) temporary_pending = false;
    return moved;
}

std::optional<native_path> final_target(const native_path& path) {
    return path;
}

bool sync_directory_of(const native_path&) {
    return true; // MOVEFILE_WRITE_THROUGH has flushed the rename
}

struct kept_attributes {};

std::optional<kept_attributes> attributes_to_keep(const native_path&, bool& refuse) {
    refuse = false;
    return std::nullopt;
}

void apply_attributes(std::FILE*, const kept_attributes&) {}

#else // POSIX

using native_path = std::string;

std::optional<std::string> to_native_path(const char* utf8) {
    return std::string(utf8);
}

// Opened without blocking, so that a FIFO without a writer does not hang the
// run; it is refused before anything is read.
std::FILE* open_for_reading(const native_path& path, read_status& failure) {
    failure = read_status::cannot_open;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        failure = read_status::cannot_read;
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    std::FILE* f =
        flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : fdopen(fd, "rb");
    if (f == nullptr) close(fd);
    return f;
}

// The temporary file that a signal must remove. It is set and cleared only
// while the signals are blocked, so the handler never sees half a name.
char pending_temporary[4096];
volatile std::sig_atomic_t temporary_pending = 0;

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporary_and_reraise(int signal_number) {
    if (temporary_pending != 0) unlink(pending_temporary);
    // The handler was reset to the default action on entry; the raised signal
    // is delivered when this handler returns and ends the process with it.
    raise(signal_number);
}

sigset_t cleanup_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : cleanup_signals) sigaddset(&set, s);
    return set;
}

// Blocks the clean-up signals for as long as it lives.
class signals_blocked {
  public:
    signals_blocked() {
        const sigset_t set = cleanup_signal_set();
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~signals_blocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;

  private:
    sigset_t previous_;
};

// Installs the clean-up handler for the signals that the process does not
// ignore, and puts the previous handlers back.
class temporary_guard {
  public:
    temporary_guard() {
        struct sigaction action {};
        action.sa_handler = remove_temporary_and_reraise;
        action.sa_mask = cleanup_signal_set();
        action.sa_flags = SA_RESETHAND;
        for (int i = 0; i < count; ++i) {
            installed_[i] = sigaction(cleanup_signals[i], nullptr, &previous_[i]) == 0 &&
                            previous_[i].sa_handler != SIG_IGN &&
                            sigaction(cleanup_signals[i], &action, nullptr) == 0;
        }
    }
    ~temporary_guard() {
        const signals_blocked blocked;
        temporary_pending = 0;
        for (int i = 0; i < count; ++i)
            if (installed_[i]) sigaction(cleanup_signals[i], &previous_[i], nullptr);
    }
    temporary_guard(const temporary_guard&) = delete;
    temporary_guard& operator=(const temporary_guard&) = delete;

  private:
    static constexpr int count = sizeof cleanup_signals / sizeof cleanup_signals[0];
    struct sigaction previous_[count] {};
    bool installed_[count]{};
};

void remove_file(const native_path& path) {
    const signals_blocked blocked;
    unlink(path.c_str());
    temporary_pending = 0;
}

std::FILE* create_temporary_beside(const native_path& target, native_path& temp, mode_t mode) {
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        temp = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (temp.size() >= sizeof pending_temporary) return nullptr;
        int fd = -1;
        int open_error = 0;
        {
            const signals_blocked blocked;
            fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            open_error = errno;
            if (fd >= 0) {
                std::memcpy(pending_temporary, temp.c_str(), temp.size() + 1);
                temporary_pending = 1;
            }
        }
        if (fd < 0) {
            if (open_error == EEXIST) continue;
            return nullptr;
        }
        std::FILE* f = fdopen(fd, "wb");
        if (f == nullptr) {
            close(fd);
            remove_file(temp);
        }
        return f;
    }
    return nullptr;
}

bool sync_file(std::FILE* f) {
    return fsync(fileno(f)) == 0;
}

bool replace_file(const native_path& from, const native_path& to, bool) {
    const signals_blocked blocked;
    const bool moved = std::rename(from.c_str(), to.c_str()) == 0;
    if (moved) temporary_pending = 0;
    return moved;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links to the name that a write through them would reach:
// the final target, which may not exist yet. Nothing for a loop of links or a
// link that cannot be read.
std::optional<native_path> final_target(const native_path& path) {
    constexpr int max_links = 40; // as the kernel allows
    native_path target = path;
    for (int links = 0; links <= max_links; ++links) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return std::nullopt;
        link.resize(static_cast<std::size_t>(n));
        target = link[0] == '/' ? link : directory_of(target) + "/" + link;
    }
    return std::nullopt;
}

bool sync_directory_of(const native_path& path) {
    const int fd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
}

struct kept_attributes {
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

// What a replaced file keeps; refuse is set for a name that a plain write
// could not or should not go through.
std::optional<kept_attributes> attributes_to_keep(const native_path& target, bool& refuse) {
    refuse = false;
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) {
        refuse = errno != ENOENT;
        return std::nullopt;
    }
    refuse = !S_ISREG(st.st_mode) || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0;
    return kept_attributes{static_cast<mode_t>(st.st_mode & 0777), st.st_uid, st.st_gid};
}

void apply_attributes(std::FILE* f, const kept_attributes& kept) {
    // Where the owner cannot be given away (not root) or the file system has
    // no permission bits, the new content still matters more.
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && (st.st_uid != kept.uid || st.st_gid != kept.gid)) {
        [[maybe_unused]] const int owned = fchown(fileno(f), kept.uid, kept.gid);
    }
    [[maybe_unused]] const int moded = fchmod(fileno(f), kept.mode);
}

#endif

bool write_whole(std::FILE* f, const std::uint8_t* bytes, std::size_t nbytes, bool durable) {
    bool written = std::fwrite(bytes, 1, nbytes, f) == nbytes;
    written = std::fflush(f) == 0 && written;
    if (durable) written = written && sync_file(f);
    return std::fclose(f) == 0 && written;
}

} // namespace

byte_buffer allocate_bytes(std::size_t nbytes) {
    const std::size_t n = nbytes > 0 ? nbytes : 1;
#if defined(__linux__)
    // Large buffers in huge pages: faulting in 4 KiB pages one by one costs
    // more than the codec itself on big files.
    constexpr std::size_t huge_page = std::size_t{2} << 20;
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

read_status read_file_region(const char* path, const read_request& request, file_region& region) {
    const std::optional<native_path> native = to_native_path(path);
    if (!native) return read_status::cannot_open;
    read_status failure = read_status::cannot_open;
    file_handle f(open_for_reading(*native, failure));
    if (!f) return failure;
    if (!seek_to(f.get(), 0, SEEK_END)) return read_status::cannot_read;
    const std::int64_t length = tell(f.get());
    if (length < 0) return read_status::cannot_read;
    if (length > request.max_file_nbytes) return read_status::too_large;
    const std::int64_t offset = request.start_offset;
    if (offset < 0 || offset > length) return read_status::offset_beyond_end;
    if (!seek_to(f.get(), offset, SEEK_SET)) return read_status::cannot_read;

    std::int64_t nbytes = length - offset;
    if (request.at_most_nbytes && *request.at_most_nbytes < nbytes)
        nbytes = *request.at_most_nbytes < 0 ? 0 : *request.at_most_nbytes;
    if (static_cast<std::uint64_t>(nbytes) > std::numeric_limits<std::size_t>::max())
        return read_status::not_enough_memory;
    const auto wanted = static_cast<std::size_t>(nbytes);
    byte_buffer bytes = allocate_bytes(wanted);
    if (!bytes) return read_status::not_enough_memory;
    if (std::fread(bytes.get(), 1, wanted, f.get()) != wanted) return read_status::cannot_read;
    // The length came from seeking; a file that grew, or that reports a length
    // it does not have (/proc, /sys, devices), has more to give.
    if (!request.at_most_nbytes && std::fgetc(f.get()) != EOF) return read_status::cannot_read;

    region.bytes = std::move(bytes);
    region.nbytes = nbytes;
    region.start_offset = offset;
    region.file_nbytes = length;
    return read_status::ok;
}

write_status write_file_atomically(const char* path, const std::uint8_t* bytes, std::size_t nbytes,
                                   const write_options& options) {
    const std::optional<native_path> native = to_native_path(path);
    if (!native || native->empty()) return write_status::cannot_open;
    const std::optional<native_path> target = final_target(*native);
    if (!target) return write_status::cannot_open;
#if defined(_WIN32)
    if (!is_writable_regular_file_or_absent(*target)) return write_status::cannot_open;
#endif
    bool refuse = false;
    const std::optional<kept_attributes> kept = attributes_to_keep(*target, refuse);
    if (refuse) return write_status::cannot_open;

    const temporary_guard guard;
    native_path temp;
#if defined(_WIN32)
    std::FILE* f = create_temporary_beside(*target, temp);
#else
    // A file being replaced is created private and given the old file's bits
    // once it is ours; a new file gets what the umask allows.
    std::FILE* f = create_temporary_beside(*target, temp, kept ? 0600 : 0666);
#endif
    if (f == nullptr) return write_status::cannot_open;
    if (kept) apply_attributes(f, *kept);
    if (!write_whole(f, bytes, nbytes, options.durable)) {
        remove_file(temp);
        return write_status::cannot_write;
    }
    if (!replace_file(temp, *target, options.durable)) {
        remove_file(temp);
        return write_status::cannot_open;
    }
    if (options.durable && !sync_directory_of(*target)) return write_status::cannot_write;
    return write_status::ok;
}

read_status read_standard_input(file_region& region) {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    // Grows by doubling: the length of a pipe is not known in advance.
    std::size_t capacity = std::size_t{1} << 16;
    std::size_t nbytes = 0;
    byte_buffer bytes = allocate_bytes(capacity);
    if (!bytes) return read_status::not_enough_memory;
    for (;;) {
        nbytes += std::fread(bytes.get() + nbytes, 1, capacity - nbytes, stdin);
        if (nbytes < capacity) break;
        if (capacity > std::numeric_limits<std::size_t>::max() / 2)
            return read_status::not_enough_memory;
        byte_buffer bigger = allocate_bytes(capacity * 2);
        if (!bigger) return read_status::not_enough_memory;
        std::memcpy(bigger.get(), bytes.get(), nbytes);
        bytes = std::move(bigger);
        capacity *= 2;
    }
    if (std::ferror(stdin)) return read_status::cannot_read;
    region.bytes = std::move(bytes);
    region.nbytes = static_cast<std::int64_t>(nbytes);
    region.start_offset = 0;
    region.file_nbytes = region.nbytes;
    return read_status::ok;
}

write_status write_standard_output(const std::uint8_t* bytes, std::size_t nbytes) {
#if defined(_WIN32)
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const bool written = std::fwrite(bytes, 1, nbytes, stdout) == nbytes;
    return std::fflush(stdout) == 0 && written ? write_status::ok : write_status::cannot_write;
}

} // namespace zvkpack::io
