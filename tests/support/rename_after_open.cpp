// Preloaded into a tool (LD_PRELOAD) to play another program that puts a new
// file under a name while the tool works on it: right after the tool first
// opens the name $ZVKPACK_RENAME_NAME (exactly as the tool gives it), the file
// $ZVKPACK_RENAME_FROM is renamed over it. A tool that keeps the file it
// opened reads the old content to the end; one that opens the name again
// reads the new one.
#include "preload_open.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool renamed = false;
} // namespace

void zvkpack::testing::preload::opened(const char* path, int, int fd) {
    const char* name = std::getenv("ZVKPACK_RENAME_NAME");
    const char* from = std::getenv("ZVKPACK_RENAME_FROM");
    if (fd < 0 || renamed || name == nullptr || from == nullptr || std::strcmp(path, name) != 0)
        return;
    renamed = true;
    std::rename(from, name);
}
