// Preloaded into a tool (LD_PRELOAD) to play a disk that fails or is slow to
// sync, as $ZVKPACK_SYNC_FAULT says:
// - "eio": every fsync and fdatasync of a regular file fails with EIO, as
//   when the device reports a write error;
// - "slow-directory": an fsync of a directory (the flush after a rename)
//   first creates the file $ZVKPACK_SYNC_MARK, so that a test knows the
//   moment has come, then waits a second and a half;
// - "eio-after": writes at an offset (pwrite) to regular files fail with EIO
//   once they have written $ZVKPACK_WRITE_LIMIT bytes in all, as a disk that
//   fails half-way through a large file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

bool fault_is(const char* name) {
    const char* v = std::getenv("ZVKPACK_SYNC_FAULT");
    return v != nullptr && std::strcmp(v, name) == 0;
}

// Gives the result the sync is to have instead of the real one: -1 with
// errno set, or 0 to make the real call.
int fault_before_sync(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    if (fault_is("eio") && S_ISREG(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    if (fault_is("slow-directory") && S_ISDIR(st.st_mode)) {
        if (const char* mark = std::getenv("ZVKPACK_SYNC_MARK")) {
            if (std::FILE* f = std::fopen(mark, "w")) std::fclose(f);
        }
        timespec wait{1, 500'000'000};
        while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
        }
    }
    return 0;
}

template <typename Fn> Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd) {
    if (fault_before_sync(fd) != 0) return -1;
    static const auto next = real<int (*)(int)>("fsync");
    return next(fd);
}

extern "C" int fdatasync(int fd) {
    if (fault_before_sync(fd) != 0) return -1;
    static const auto next = real<int (*)(int)>("fdatasync");
    return next(fd);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
    static long long written = 0;
    struct stat st;
    if (fault_is("eio-after") && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const char* limit = std::getenv("ZVKPACK_WRITE_LIMIT");
        if (limit != nullptr && written + static_cast<long long>(count) > std::atoll(limit)) {
            errno = EIO;
            return -1;
        }
        written += static_cast<long long>(count);
    }
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return next(fd, buf, count, offset);
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    return pwrite64(fd, buf, count, offset);
}
