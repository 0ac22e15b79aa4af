// Preloaded into a tool (LD_PRELOAD) to play another program that puts a new
// file under a name while the tool works on it: right after the tool first
// opens the name $ZVKPACK_RENAME_NAME (exactly as the tool gives it), the file
// $ZVKPACK_RENAME_FROM is renamed over it. A tool that keeps the file it
// opened reads the old content to the end; one that opens the name again
// reads the new one.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>

namespace {

bool renamed = false;

void rename_once(const char* path) {
    const char* name = std::getenv("ZVKPACK_RENAME_NAME");
    const char* from = std::getenv("ZVKPACK_RENAME_FROM");
    if (renamed || name == nullptr || from == nullptr || std::strcmp(path, name) != 0) return;
    renamed = true;
    std::rename(from, name);
}

template <typename Fn> Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

mode_t mode_argument(int flags, va_list args) {
    return (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    static const auto next = real<int (*)(const char*, int, ...)>("open");
    const int fd = next(path, flags, mode);
    if (fd >= 0) rename_once(path);
    return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    static const auto next = real<int (*)(const char*, int, ...)>("open64");
    const int fd = next(path, flags, mode);
    if (fd >= 0) rename_once(path);
    return fd;
}
