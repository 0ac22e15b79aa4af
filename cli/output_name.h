// The name both tools give an output file by default, in one place.
#ifndef ZVKPACK_CLI_OUTPUT_NAME_H
#define ZVKPACK_CLI_OUTPUT_NAME_H

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zvkpack::cli {

// "data_%06X_dec.bin" for data unpacked at offset, "data_%06X_enc.bin" for
// data packed: the offset in at least six upper-case hexadecimal digits, and
// past 32 bits (zvk only) in as many as it takes.
inline std::string default_output_name(std::int64_t offset, bool packed) {
    char name[48];
    std::snprintf(name, sizeof name, "data_%06" PRIX64 "_%s.bin",
                  static_cast<std::uint64_t>(std::max<std::int64_t>(offset, 0)),
                  packed ? "enc" : "dec");
    return name;
}

} // namespace zvkpack::cli

#endif
