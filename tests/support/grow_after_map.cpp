// Preloaded into a tool (LD_PRELOAD) to play another program that appends to
// a file while the tool reads it: when the tool first maps the file it opened
// for reading as $ZVKPACK_GROW_NAME (exactly as the tool gives it), one byte
// is appended to that file. The tool measured it before, so the bytes it
// mapped are no longer the whole file.
#include "preload_open.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace {

int watched_fd = -1;

void grow_once(int fd) {
    if (fd < 0 || fd != watched_fd) return;
    watched_fd = -2; // once only
    if (std::FILE* f = std::fopen(std::getenv("ZVKPACK_GROW_NAME"), "ab")) {
        std::fputc(0x7D, f);
        std::fclose(f);
    }
}

} // namespace

void zvkpack::testing::preload::opened(const char* path, int flags, int fd) {
    const char* name = std::getenv("ZVKPACK_GROW_NAME");
    if (fd >= 0 && watched_fd < 0 && name != nullptr && std::strcmp(path, name) == 0 &&
        (flags & O_ACCMODE) == O_RDONLY)
        watched_fd = fd;
}

extern "C" void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    using zvkpack::testing::preload::real;
    static const auto next = real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    grow_once(fd);
    return next(addr, length, prot, flags, fd, offset);
}

extern "C" void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) {
    using zvkpack::testing::preload::real;
    static const auto next = real<void* (*)(void*, size_t, int, int, int, off64_t)>("mmap64");
    grow_once(fd);
    return next(addr, length, prot, flags, fd, offset);
}
