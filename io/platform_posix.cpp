// The io library's system calls on POSIX systems (see platform.h): file
// descriptors, mappings, and the signal handlers that remove a pending
// temporary file.
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace zvkpack::io::platform {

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

bool renames_over_open_files() {
    return true;
}

// The lock on the open file is the insert's turn.
bool insert_turn::wait_for(const file_identity&) {
    return true;
}

void insert_turn::release() {
    held_ = nullptr;
}

void pause_before_rename_for_tests() {}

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
struct temporary_guard::state {
    int signals[max_cleanup_signals]{};
    int count = 0;
    struct sigaction previous[max_cleanup_signals] {};
    bool installed[max_cleanup_signals]{};
    struct sigaction previous_file_size {};
    bool file_size_ignored = false;
};

temporary_guard::temporary_guard() : s_(std::make_unique<state>()) {
    state& s = *s_;
    s.count = cleanup_signals(s.signals);
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_reraise;
    action.sa_mask = cleanup_signal_set();
    action.sa_flags = SA_RESETHAND;
    for (int i = 0; i < s.count; ++i) {
        s.installed[i] = sigaction(s.signals[i], nullptr, &s.previous[i]) == 0 &&
                         s.previous[i].sa_handler == SIG_DFL &&
                         (s.previous[i].sa_flags & SA_SIGINFO) == 0 &&
                         sigaction(s.signals[i], &action, nullptr) == 0;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    s.file_size_ignored = sigaction(SIGXFSZ, nullptr, &s.previous_file_size) == 0 &&
                          s.previous_file_size.sa_handler == SIG_DFL &&
                          (s.previous_file_size.sa_flags & SA_SIGINFO) == 0 &&
                          sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

temporary_guard::~temporary_guard() {
    const signals_blocked blocked;
    temporary_pending = 0;
    const state& s = *s_;
    for (int i = 0; i < s.count; ++i)
        if (s.installed[i]) sigaction(s.signals[i], &s.previous[i], nullptr);
    if (s.file_size_ignored) sigaction(SIGXFSZ, &s.previous_file_size, nullptr);
}

bool output_name_acceptable(const native_path&) {
    return true;
}

void remove_file(const native_path& path) {
    const signals_blocked blocked;
    unlink(path.c_str());
    temporary_pending = 0;
}

// A file being replaced is created private and given the old file's bits
// once it is ours; a new file gets what the umask allows.
std::FILE* create_temporary_beside(const native_path& target, native_path& temp, bool replacing) {
    const mode_t mode = replacing ? 0600 : 0666;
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
    kept_attributes kept;
    kept.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
    kept.owner = static_cast<std::int64_t>(st.st_uid);
    kept.group = static_cast<std::int64_t>(st.st_gid);
    return kept;
}

// False when the owner or group could not be kept (a user other than root
// can give a file only to a group of their own). The content matters more.
bool apply_attributes(std::FILE* f, const kept_attributes& kept) {
    const auto uid = static_cast<uid_t>(kept.owner);
    const auto gid = static_cast<gid_t>(kept.group);
    bool owner_kept = true;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && (st.st_uid != uid || st.st_gid != gid)) {
        if (fchown(fileno(f), uid, gid) != 0 &&
            (st.st_uid != uid || fchown(fileno(f), static_cast<uid_t>(-1), gid) != 0))
            owner_kept = false;
    }
    [[maybe_unused]] const int moded = fchmod(fileno(f), static_cast<mode_t>(kept.mode));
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

// Copies [at, end) of from into to, which is that long already: the
// stretches of data only, so that holes stay holes.
bool copy_data(int from, int to, std::int64_t at, std::int64_t end, std::uint8_t* buffer) {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
    while (at < end) {
        const off_t data = lseek(from, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) return true;              // only a hole is left
            return copy_range(from, to, at, end, buffer); // no holes to be told here
        }
        if (data >= end) return true;
        off_t hole = lseek(from, data, SEEK_HOLE);
        if (hole < 0 || hole > end) hole = static_cast<off_t>(end);
        if (!copy_range(from, to, data, hole, buffer)) return false;
        at = hole;
    }
    return true;
#else
    return copy_range(from, to, at, end, buffer);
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

void close_descriptor(int fd) {
    close(fd);
}

const std::uint8_t* map_region(int fd, std::int64_t offset, std::size_t nbytes, void*& base,
                               std::size_t& base_nbytes) {
    struct stat st;
    if (nbytes == 0 || offset < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const auto page = static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
    const std::int64_t start = offset / page * page;
    const auto lead = static_cast<std::size_t>(offset - start);
    void* p = mmap(nullptr, nbytes + lead, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
    if (p == MAP_FAILED) return nullptr;
    base = p;
    base_nbytes = nbytes + lead;
    return static_cast<const std::uint8_t*>(p) + lead;
}

void unmap_region(void* base, std::size_t base_nbytes) {
    munmap(base, base_nbytes);
}

void use_binary_standard_input() {}

} // namespace zvkpack::io::platform

namespace zvkpack::io {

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
    const sigset_t set = platform::cleanup_signal_set();
    sigprocmask(SIG_BLOCK, &set, &s_->previous);
}

void use_binary_standard_output() {}

} // namespace zvkpack::io
