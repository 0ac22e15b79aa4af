// Preloaded into the tool (LD_PRELOAD) to make every fdopen for writing fail,
// as it does when memory runs out, after the file itself was created.
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>

extern "C" std::FILE* fdopen(int fd, const char* mode) {
    if (mode[0] == 'w') {
        errno = ENOMEM;
        return nullptr;
    }
    using fdopen_fn = std::FILE* (*)(int, const char*);
    static const auto real = reinterpret_cast<fdopen_fn>(dlsym(RTLD_NEXT, "fdopen"));
    return real(fd, mode);
}
