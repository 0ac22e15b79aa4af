// Preloaded into a tool (LD_PRELOAD) to write down, in the order they happen,
// the calls that decide what a power cut can leave of a replaced file: every
// fsync and fdatasync, with the file or directory it was called on, and every
// rename, with both names. Each call is appended to the file named by
// $ZVKPACK_SYNC_LOG as one line, "fsync PATH" or "rename FROM TO", with
// relative names made absolute; then the real call is made.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string path_of_descriptor(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
}

// An absolute name for path as the kernel reads it relative to dir_fd.
std::string absolute(int dir_fd, const char* path) {
    if (path[0] == '/') return path;
    if (dir_fd != AT_FDCWD) return path_of_descriptor(dir_fd) + "/" + path;
    char cwd[4096];
    return std::string(getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") + "/" + path;
}

void record(const std::string& line) {
    const int saved_errno = errno;
    const char* log = std::getenv("ZVKPACK_SYNC_LOG");
    if (log != nullptr) {
        const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string text = line + "\n";
            [[maybe_unused]] const ssize_t n = write(fd, text.data(), text.size());
            close(fd);
        }
    }
    errno = saved_errno;
}

template <typename Fn> Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd) {
    record("fsync " + path_of_descriptor(fd));
    static const auto next = real<int (*)(int)>("fsync");
    return next(fd);
}

extern "C" int fdatasync(int fd) {
    record("fsync " + path_of_descriptor(fd));
    static const auto next = real<int (*)(int)>("fdatasync");
    return next(fd);
}

extern "C" int rename(const char* from, const char* to) {
    record("rename " + absolute(AT_FDCWD, from) + " " + absolute(AT_FDCWD, to));
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    record("rename " + absolute(from_dir, from) + " " + absolute(to_dir, to));
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    return next(from_dir, from, to_dir, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) {
    record("rename " + absolute(from_dir, from) + " " + absolute(to_dir, to));
    static const auto next =
        real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return next(from_dir, from, to_dir, to, flags);
}
