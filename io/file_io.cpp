#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#if !defined(_WIN32)
static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");
#endif

namespace zvkpack::io {
namespace {

// Tries a few names; another run may hold one of them.
constexpr int temporary_name_attempts = 100;

// The buffer of a copy that the kernel cannot make by itself.
constexpr std::size_t copy_chunk_nbytes = std::size_t{1} << 20;

// What tells one version of a file from another: which file it is, its size
// and when its content last changed.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t nbytes = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    std::int64_t links = 1;

    bool same_file(const file_identity& o) const { return device == o.device && inode == o.inode; }
    bool same_version(const file_identity& o) const {
        return same_file(o) && nbytes == o.nbytes && modified_seconds == o.modified_seconds &&
               modified_nanoseconds == o.modified_nanoseconds;
    }
};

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

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Every share mode, so that the file can be renamed over while it is open.
int open_input_descriptor(const native_path& path, read_status& failure) {
    failure = read_status::cannot_open;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_PIPE) {
        failure = read_status::not_measurable;
        CloseHandle(h);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

std::int64_t descriptor_length(int fd) {
    return _lseeki64(fd, 0, SEEK_END);
}

// Reads up to nbytes at offset; the bytes read, or -1.
std::int64_t read_some_at(int fd, std::int64_t offset, std::uint8_t* into, std::size_t nbytes) {
    if (_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
    const unsigned int n = static_cast<unsigned int>(std::min<std::size_t>(nbytes, 1u << 30));
    return _read(fd, into, n);
}

bool identity_of_handle(HANDLE h, file_identity& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    id.nbytes =
        static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    id.modified_seconds =
        static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime);
    id.modified_nanoseconds = 0;
    id.links = info.nNumberOfLinks;
    return true;
}

bool identity_of_descriptor(int fd, file_identity& id) {
    return identity_of_handle(handle_of(fd), id);
}

bool identity_of_name(const native_path& path, file_identity& id) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool got = identity_of_handle(h, id);
    CloseHandle(h);
    return got;
}

enum class lock_result { locked, busy, failed };

// A lock on one byte far past any end of file: Windows locks are mandatory,
// and one on the content would make other programs' reads of it fail. It
// does not wait: Windows renames nothing over a file that another process
// holds open, so a waiting run closes the file and tries again later.
lock_result lock_exclusively(int fd) {
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFFEu;
    where.OffsetHigh = 0x7FFFFFFFu;
    if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &where) != 0)
        return lock_result::locked;
    return GetLastError() == ERROR_LOCK_VIOLATION ? lock_result::busy : lock_result::failed;
}

void wait_a_little() {
    Sleep(20);
}

// The byte lock is let go when an insert closes GAME, which it must do
// before it can rename its copy over it; another insert could read GAME in
// between and lose one of the two edits. A mutex named after the file
// (volume and file index, in this session's namespace) is held from before
// the read until after the rename instead. A run that ended while holding it
// (WAIT_ABANDONED) has let it go all the same: its temporary copy was never
// renamed, or was renamed whole.
class insert_turn {
  public:
    insert_turn() = default;
    insert_turn(const insert_turn&) = delete;
    insert_turn& operator=(const insert_turn&) = delete;
    insert_turn(insert_turn&& o) noexcept : mutex_(o.mutex_) { o.mutex_ = nullptr; }
    insert_turn& operator=(insert_turn&& o) noexcept {
        if (this != &o) {
            release();
            mutex_ = o.mutex_;
            o.mutex_ = nullptr;
        }
        return *this;
    }
    ~insert_turn() { release(); }

    // Waits, without a handle to the file open (the holder must rename over
    // it), until no other insert of that file is between its read and its
    // rename.
    bool wait_for(const file_identity& file) {
        release();
        const std::wstring name = L"Local\\zvkpack-insert-" + std::to_wstring(file.device) + L"-" +
                                  std::to_wstring(file.inode);
        HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
        if (m == nullptr) return false;
        const DWORD waited = WaitForSingleObject(m, INFINITE);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            CloseHandle(m);
            return false;
        }
        mutex_ = m;
        return true;
    }

  private:
    void release() {
        if (mutex_ == nullptr) return;
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
        mutex_ = nullptr;
    }
    HANDLE mutex_ = nullptr;
};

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
            h = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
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
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            remove_file(temp);
            return nullptr;
        }
        std::FILE* f = _fdopen(fd, "w+b");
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

int replace_file(const native_path& from, const native_path& to, bool durable) {
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    // Another run that waits for the lock on the target holds it open for a
    // moment at a time; the rename is tried again for a while.
    constexpr int attempts = 200;
    for (int attempt = 0;; ++attempt) {
        DWORD error = 0;
        {
            const pending_locked locked;
            if (MoveFileExW(from.c_str(), to.c_str(), flags) != 0) {
                temporary_pending = false;
                return 0;
            }
            error = GetLastError();
        }
        if (attempt + 1 >= attempts ||
            (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            return EACCES;
        Sleep(10);
    }
}

std::optional<native_path> final_target(const native_path& path) {
    return path;
}

// A build for the tests can widen the moment between closing GAME and
// renaming the copy over it, where two inserts at once meet.
void pause_before_rename_for_tests() {
#if defined(ZVKPACK_TEST_HOOKS)
    if (const char* ms = std::getenv("ZVKPACK_TEST_PAUSE_BEFORE_RENAME_MS"))
        Sleep(static_cast<DWORD>(std::strtoul(ms, nullptr, 10)));
#endif
}

bool sync_directory_of(const native_path&) {
    return true; // MOVEFILE_WRITE_THROUGH has flushed the rename
}

struct kept_attributes {};

std::optional<kept_attributes> attributes_to_keep(const native_path&, write_status& refuse) {
    refuse = write_status::ok;
    return std::nullopt;
}

bool apply_attributes(std::FILE*, const kept_attributes&) {
    return true;
}

bool write_at(int fd, std::int64_t offset, const std::uint8_t* bytes, std::size_t nbytes) {
    if (_lseeki64(fd, offset, SEEK_SET) != offset) return false;
    while (nbytes > 0) {
        const unsigned int n = static_cast<unsigned int>(std::min<std::size_t>(nbytes, 1u << 30));
        const int written = _write(fd, bytes, n);
        if (written <= 0) return false;
        bytes += written;
        nbytes -= static_cast<std::size_t>(written);
    }
    return true;
}

bool set_length(int fd, std::int64_t nbytes) {
    return _chsize_s(fd, nbytes) == 0;
}

bool clone_file(int, int) {
    return false;
}

// Windows has no holes to keep here: the plain chunked copy.
bool copy_data(int from, int to, std::int64_t nbytes, std::uint8_t* buffer) {
    for (std::int64_t at = 0; at < nbytes;) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(nbytes - at, static_cast<std::int64_t>(copy_chunk_nbytes)));
        if (read_some_at(from, at, buffer, n) != static_cast<std::int64_t>(n) ||
            !write_at(to, at, buffer, n))
            return false;
        at += static_cast<std::int64_t>(n);
    }
    return true;
}

#else // POSIX

using native_path = std::string;

std::optional<std::string> to_native_path(const char* utf8) {
    return std::string(utf8);
}

// Opened without blocking, so that a FIFO without a writer does not hang the
// run; it is refused before anything is read.
int open_input_descriptor(const native_path& path, read_status& failure) {
    failure = read_status::cannot_open;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE) failure = read_status::too_many_files;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        failure = read_status::not_measurable;
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::int64_t descriptor_length(int fd) {
    return lseek(fd, 0, SEEK_END);
}

std::int64_t read_some_at(int fd, std::int64_t offset, std::uint8_t* into, std::size_t nbytes) {
    for (;;) {
        const ssize_t n = pread(fd, into, std::min<std::size_t>(nbytes, std::size_t{1} << 30),
                                static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

void identity_of_stat(const struct stat& st, file_identity& id) {
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.nbytes = st.st_size;
#if defined(__APPLE__)
    id.modified_seconds = st.st_mtimespec.tv_sec;
    id.modified_nanoseconds = st.st_mtimespec.tv_nsec;
#else
    id.modified_seconds = st.st_mtim.tv_sec;
    id.modified_nanoseconds = st.st_mtim.tv_nsec;
#endif
    id.links = static_cast<std::int64_t>(st.st_nlink);
}

bool identity_of_descriptor(int fd, file_identity& id) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    identity_of_stat(st, id);
    return true;
}

bool identity_of_name(const native_path& path, file_identity& id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    identity_of_stat(st, id);
    return true;
}

enum class lock_result { locked, busy, failed };

// Waits for the lock. A file system without locks (some network ones) is
// worked on without: the check before the rename still catches a change.
lock_result lock_exclusively(int fd) {
    for (;;) {
        if (flock(fd, LOCK_EX) == 0) return lock_result::locked;
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return lock_result::locked;
        if (errno != EINTR) return lock_result::failed;
    }
}

void wait_a_little() {}

// The temporary file that a signal must remove. It is set and cleared only
// while the signals are blocked, so the handler never sees half a name.
char pending_temporary[4096];
volatile std::sig_atomic_t temporary_pending = 0;

// Every signal that can be caught and whose default action ends the process.
// SIGXFSZ is ignored instead while writing (see temporary_guard).
constexpr int fixed_cleanup_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#elif defined(SIGIO) && !defined(__APPLE__) && !defined(__FreeBSD__)
    SIGIO,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
};
constexpr int fixed_cleanup_count = sizeof fixed_cleanup_signals / sizeof fixed_cleanup_signals[0];
constexpr int max_cleanup_signals = fixed_cleanup_count + 64;

// The fixed ones and the real-time signals, whose default action ends the
// process too.
int cleanup_signals(int (&into)[max_cleanup_signals]) {
    int count = 0;
    for (const int s : fixed_cleanup_signals) into[count++] = s;
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int s = SIGRTMIN; s <= SIGRTMAX && count < max_cleanup_signals; ++s) into[count++] = s;
#endif
    return count;
}

extern "C" void remove_temporary_and_reraise(int signal_number) {
    if (temporary_pending != 0) unlink(pending_temporary);
    // The handler was reset to the default action on entry; the raised signal
    // is delivered when this handler returns and ends the process with it (a
    // fault such as SIGSEGV comes back at once by itself).
    raise(signal_number);
}

sigset_t cleanup_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    int signals[max_cleanup_signals];
    const int count = cleanup_signals(signals);
    for (int i = 0; i < count; ++i) sigaddset(&set, signals[i]);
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

// Installs the clean-up handler for the signals that are at their default
// action (a signal the process ignores stays ignored, one it handles itself
// stays its own), ignores SIGXFSZ if it is at its default, so that a write
// past a file-size limit fails instead of ending the process, and puts
// everything back as it was.
class temporary_guard {
  public:
    temporary_guard() {
        count_ = cleanup_signals(signals_);
        struct sigaction action {};
        action.sa_handler = remove_temporary_and_reraise;
        action.sa_mask = cleanup_signal_set();
        action.sa_flags = SA_RESETHAND;
        for (int i = 0; i < count_; ++i) {
            installed_[i] = sigaction(signals_[i], nullptr, &previous_[i]) == 0 &&
                            previous_[i].sa_handler == SIG_DFL &&
                            (previous_[i].sa_flags & SA_SIGINFO) == 0 &&
                            sigaction(signals_[i], &action, nullptr) == 0;
        }
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        file_size_ignored_ = sigaction(SIGXFSZ, nullptr, &previous_file_size_) == 0 &&
                             previous_file_size_.sa_handler == SIG_DFL &&
                             (previous_file_size_.sa_flags & SA_SIGINFO) == 0 &&
                             sigaction(SIGXFSZ, &ignore, nullptr) == 0;
    }
    ~temporary_guard() {
        const signals_blocked blocked;
        temporary_pending = 0;
        for (int i = 0; i < count_; ++i)
            if (installed_[i]) sigaction(signals_[i], &previous_[i], nullptr);
        if (file_size_ignored_) sigaction(SIGXFSZ, &previous_file_size_, nullptr);
    }
    temporary_guard(const temporary_guard&) = delete;
    temporary_guard& operator=(const temporary_guard&) = delete;

  private:
    int signals_[max_cleanup_signals]{};
    int count_ = 0;
    struct sigaction previous_[max_cleanup_signals] {};
    bool installed_[max_cleanup_signals]{};
    struct sigaction previous_file_size_ {};
    bool file_size_ignored_ = false;
};

void remove_file(const native_path& path) {
    const signals_blocked blocked;
    unlink(path.c_str());
    temporary_pending = 0;
}

std::FILE* create_temporary_beside(const native_path& target, native_path& temp, mode_t mode) {
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        temp = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (temp.size() >= sizeof pending_temporary) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        int fd = -1;
        int open_error = 0;
        {
            const signals_blocked blocked;
            fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            open_error = errno;
            if (fd >= 0) {
                std::memcpy(pending_temporary, temp.c_str(), temp.size() + 1);
                temporary_pending = 1;
            }
        }
        if (fd < 0) {
            if (open_error == EEXIST) continue;
            errno = open_error;
            return nullptr;
        }
        std::FILE* f = fdopen(fd, "wb");
        if (f == nullptr) {
            const int fdopen_error = errno;
            close(fd);
            remove_file(temp);
            errno = fdopen_error;
        }
        return f;
    }
    return nullptr;
}

bool sync_file(std::FILE* f) {
    return fsync(fileno(f)) == 0;
}

int replace_file(const native_path& from, const native_path& to, bool) {
    const signals_blocked blocked;
    const bool moved = std::rename(from.c_str(), to.c_str()) == 0;
    const int error = moved ? 0 : errno;
    if (moved) temporary_pending = 0;
    return error;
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

// What a replaced file keeps; refuse is set (to a failure) for a name that a
// plain write could not or should not go through.
std::optional<kept_attributes> attributes_to_keep(const native_path& target, write_status& refuse) {
    refuse = write_status::ok;
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) refuse = write_status::cannot_open;
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode))
        refuse = S_ISDIR(st.st_mode) ? write_status::cannot_open : write_status::not_a_regular_file;
    else if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        refuse = write_status::cannot_open;
    // The permission bits alone: setuid and setgid on a file whose content
    // changed would hand privileges to content nobody checked, and a write by
    // an ordinary user drops them too.
    return kept_attributes{static_cast<mode_t>(st.st_mode & 0777), st.st_uid, st.st_gid};
}

// False when the owner or group could not be kept (a user other than root
// can give a file only to a group of their own). The content matters more.
bool apply_attributes(std::FILE* f, const kept_attributes& kept) {
    bool owner_kept = true;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && (st.st_uid != kept.uid || st.st_gid != kept.gid)) {
        if (fchown(fileno(f), kept.uid, kept.gid) != 0 &&
            (st.st_uid != kept.uid || fchown(fileno(f), static_cast<uid_t>(-1), kept.gid) != 0))
            owner_kept = false;
    }
    [[maybe_unused]] const int moded = fchmod(fileno(f), kept.mode);
    return owner_kept;
}

bool write_at(int fd, std::int64_t offset, const std::uint8_t* bytes, std::size_t nbytes) {
    while (nbytes > 0) {
        const ssize_t n = pwrite(fd, bytes, std::min<std::size_t>(nbytes, std::size_t{1} << 30),
                                 static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        nbytes -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

bool set_length(int fd, std::int64_t nbytes) {
    return ftruncate(fd, static_cast<off_t>(nbytes)) == 0;
}

// Copies [at, end) in the kernel where it can, else through the buffer.
bool copy_range(int from, int to, std::int64_t at, std::int64_t end, std::uint8_t* buffer) {
#if defined(__linux__)
    while (at < end) {
        off_t in = static_cast<off_t>(at), out = static_cast<off_t>(at);
        const ssize_t n = copy_file_range(
            from, &in, to, &out,
            static_cast<std::size_t>(std::min<std::int64_t>(end - at, std::int64_t{1} << 30)), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // not on this file system: copy the rest through the buffer
        at += n;
    }
#endif
    while (at < end) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(end - at, static_cast<std::int64_t>(copy_chunk_nbytes)));
        if (read_some_at(from, at, buffer, n) != static_cast<std::int64_t>(n) ||
            !write_at(to, at, buffer, n))
            return false;
        at += static_cast<std::int64_t>(n);
    }
    return true;
}

// Copies nbytes of from into to, which has that length already: the
// stretches of data only, so that holes stay holes.
bool copy_data(int from, int to, std::int64_t nbytes, std::uint8_t* buffer) {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
    std::int64_t at = 0;
    while (at < nbytes) {
        const off_t data = lseek(from, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) return true;                 // only a hole is left
            return copy_range(from, to, at, nbytes, buffer); // no holes to be told here
        }
        if (data >= nbytes) return true;
        off_t hole = lseek(from, data, SEEK_HOLE);
        if (hole < 0 || hole > nbytes) hole = static_cast<off_t>(nbytes);
        if (!copy_range(from, to, data, hole, buffer)) return false;
        at = hole;
    }
    return true;
#else
    return copy_range(from, to, 0, nbytes, buffer);
#endif
}

// The file system's own copy of a whole file: the copy shares the blocks
// until one of them changes.
bool clone_file(int from, int to) {
#if defined(__linux__) && defined(FICLONE)
    return ioctl(to, FICLONE, from) == 0;
#else
    (void)from;
    (void)to;
    return false;
#endif
}

#endif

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

void close_descriptor(int fd) {
#if defined(_WIN32)
    _close(fd);
#else
    close(fd);
#endif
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
#if defined(_WIN32)
    if (!is_writable_regular_file_or_absent(*target)) return write_status::cannot_open;
#endif
    write_status refuse = write_status::ok;
    out.kept = attributes_to_keep(*target, refuse);
    if (refuse != write_status::ok) return refuse;
    out.target = *target;
    return write_status::ok;
}

std::FILE* create_temporary_for(const output_target& out, native_path& temp) {
    errno = 0;
#if defined(_WIN32)
    return create_temporary_beside(out.target, temp);
#else
    // A file being replaced is created private and given the old file's bits
    // once it is ours; a new file gets what the umask allows.
    return create_temporary_beside(out.target, temp, out.kept ? 0600 : 0666);
#endif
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
    // No huge pages: the tools' buffers are a few MiB, made once and reused,
    // and paired runs showed no gain from them any more.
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
#if !defined(_WIN32)
    if (base_ != nullptr) munmap(base_, base_nbytes_);
#endif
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
#if !defined(_WIN32)
    struct stat st;
    if (nbytes == 0 || offset < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return m;
    const auto page = static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
    const std::int64_t start = offset / page * page;
    const auto lead = static_cast<std::size_t>(offset - start);
    void* p = mmap(nullptr, nbytes + lead, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(start));
    if (p == MAP_FAILED) return m;
    m.base_ = p;
    m.base_nbytes_ = nbytes + lead;
    m.data_ = static_cast<const std::uint8_t*>(p) + lead;
#else
    (void)offset;
    (void)nbytes;
#endif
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
#if defined(_WIN32)
    insert_turn turn; // first here, so that it goes last, after the file is closed
#endif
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
#if defined(_WIN32)
        file_identity waited_for;
        if (!identity_of_descriptor(f.fd_, waited_for)) return read_status::cannot_read;
        f = input_file();
        insert_turn turn;
        if (!turn.wait_for(waited_for)) return read_status::cannot_read;
        f.fd_ = open_input_descriptor(*target, failure);
        if (f.fd_ < 0) return failure;
#endif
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
#if defined(_WIN32)
        // The turn waited for belongs to a file that another insert has since
        // renamed its copy over.
        if (!locked.same_file(waited_for)) continue;
#endif
        // The length under the lock is the one that counts.
        if (const read_status s = f.measure(); s != read_status::ok) return s;
        s_->target = *target;
        s_->opened = locked;
        s_->file = std::move(f);
#if defined(_WIN32)
        s_->turn = std::move(turn);
#endif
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
        byte_buffer buffer = allocate_bytes(copy_chunk_nbytes);
        written = buffer && set_length(to, nbytes) && copy_data(from, to, nbytes, buffer.get());
    }
    written = written && write_at(to, patch_offset, patch, patch_nbytes);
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
#if defined(_WIN32)
    // Windows renames nothing over a file that is open. The byte lock goes with
    // it; the turn, held until this locked_file goes, keeps other inserts out
    // until the rename is done.
    s_->file = input_file();
    pause_before_rename_for_tests();
#endif
    return rename_into_place(temp, out.target, options.durable, options.hold_from_rename);
}

// ---- signal_hold -------------------------------------------------------------------

#if defined(_WIN32)
struct signal_hold::state {};
signal_hold::signal_hold() = default;
signal_hold::~signal_hold() = default;
void signal_hold::hold() {}
#else
struct signal_hold::state {
    sigset_t previous;
};

signal_hold::signal_hold() = default;

signal_hold::~signal_hold() {
    if (s_) sigprocmask(SIG_SETMASK, &s_->previous, nullptr);
}

void signal_hold::hold() {
    if (s_) return;
    s_ = std::make_unique<state>();
    const sigset_t set = cleanup_signal_set();
    sigprocmask(SIG_BLOCK, &set, &s_->previous);
}
#endif

// ---- standard input and output ---------------------------------------------------

read_status read_standard_input(file_region& region, std::int64_t max_nbytes) {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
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

void use_binary_standard_output() {
#if defined(_WIN32)
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

write_status write_standard_output(const std::uint8_t* bytes, std::size_t nbytes) {
    use_binary_standard_output();
    const bool written = std::fwrite(bytes, 1, nbytes, stdout) == nbytes;
    return std::fflush(stdout) == 0 && written ? write_status::ok : write_status::cannot_write;
}

} // namespace zvkpack::io
