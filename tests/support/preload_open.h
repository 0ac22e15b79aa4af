// The open() and open64() of a library preloaded into a tool (LD_PRELOAD):
// each goes to the C library's own, and then tells the including library's
// opened(path, flags, fd) what it opened. Included by one file of each such
// library, which defines opened().
#ifndef ZVKPACK_TESTS_PRELOAD_OPEN_H
#define ZVKPACK_TESTS_PRELOAD_OPEN_H

#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>

namespace zvkpack::testing::preload {

// Called after every open() or open64() of the tool; fd is its result.
void opened(const char* path, int flags, int fd);

// The next definition of a function after this library's: the C library's.
template <typename Fn> Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

inline mode_t mode_argument(int flags, va_list args) {
    return (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

inline int open_and_tell(const char* real_name, const char* path, int flags, mode_t mode) {
    using open_fn = int (*)(const char*, int, ...);
    const int fd = real<open_fn>(real_name)(path, flags, mode);
    opened(path, flags, fd);
    return fd;
}

} // namespace zvkpack::testing::preload

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = zvkpack::testing::preload::mode_argument(flags, args);
    va_end(args);
    return zvkpack::testing::preload::open_and_tell("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = zvkpack::testing::preload::mode_argument(flags, args);
    va_end(args);
    return zvkpack::testing::preload::open_and_tell("open64", path, flags, mode);
}

#endif
