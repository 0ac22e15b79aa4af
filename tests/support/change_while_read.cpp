// Preloaded into a tool (LD_PRELOAD) to play another program that changes a
// file while the tool reads it. The file is $ZVKPACK_CHANGE_NAME, exactly as
// the tool gives it, opened for reading; the change is made once:
// - $ZVKPACK_CHANGE: "grow" appends one byte (the default); "cut" cuts the
//   last 100 bytes off, which within the last page of a mapping leaves
//   zeros there instead of ending the tool with SIGBUS.
// - $ZVKPACK_CHANGE_WHEN: "map" when the tool first maps that file (the
//   default), after it measured it; "write" at the tool's first write to
//   another file, when its work is under way; "copy" at its first
//   copy_file_range (zvk insert copying GAME in the kernel).
#include "preload_open.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int watched_fd = -1; // while the tool holds the file open
bool armed = false;  // from its opening until the change is made
bool seen = false;

bool env_is(const char* name, const char* value, bool when_unset) {
    const char* v = std::getenv(name);
    return v == nullptr ? when_unset : std::strcmp(v, value) == 0;
}

void change_once() {
    if (!armed) return;
    armed = false;
    const char* name = std::getenv("ZVKPACK_CHANGE_NAME");
    if (env_is("ZVKPACK_CHANGE", "cut", false)) {
        struct stat st;
        if (stat(name, &st) == 0 && st.st_size >= 100) {
            [[maybe_unused]] const int cut = truncate(name, st.st_size - 100);
        }
        return;
    }
    if (std::FILE* f = std::fopen(name, "ab")) {
        std::fputc(0x7D, f);
        std::fclose(f);
    }
}

// Another file than the watched one, and not a standard stream.
bool is_other_file(int fd) {
    return fd > 2 && fd != watched_fd;
}

} // namespace

void zvkpack::testing::preload::opened(const char* path, int flags, int fd) {
    const char* name = std::getenv("ZVKPACK_CHANGE_NAME");
    if (fd >= 0 && !seen && name != nullptr && std::strcmp(path, name) == 0 &&
        (flags & O_ACCMODE) == O_RDONLY) {
        watched_fd = fd;
        armed = seen = true;
    }
}

extern "C" int close(int fd) {
    using zvkpack::testing::preload::real;
    static const auto next = real<int (*)(int)>("close");
    if (fd == watched_fd) watched_fd = -1;
    return next(fd);
}

extern "C" void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    using zvkpack::testing::preload::real;
    static const auto next = real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    if (fd >= 0 && fd == watched_fd && env_is("ZVKPACK_CHANGE_WHEN", "map", true)) change_once();
    return next(addr, length, prot, flags, fd, offset);
}

extern "C" void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) {
    using zvkpack::testing::preload::real;
    static const auto next = real<void* (*)(void*, size_t, int, int, int, off64_t)>("mmap64");
    if (fd >= 0 && fd == watched_fd && env_is("ZVKPACK_CHANGE_WHEN", "map", true)) change_once();
    return next(addr, length, prot, flags, fd, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t nbytes, off64_t offset) {
    using zvkpack::testing::preload::real;
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    if (is_other_file(fd) && env_is("ZVKPACK_CHANGE_WHEN", "write", false)) change_once();
    return next(fd, bytes, nbytes, offset);
}

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t nbytes, off_t offset) {
    return pwrite64(fd, bytes, nbytes, offset);
}

extern "C" ssize_t copy_file_range(int from, off64_t* from_offset, int to, off64_t* to_offset,
                                   size_t nbytes, unsigned flags) {
    using zvkpack::testing::preload::real;
    static const auto next =
        real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
    if (env_is("ZVKPACK_CHANGE_WHEN", "copy", false)) change_once();
    return next(from, from_offset, to, to_offset, nbytes, flags);
}
