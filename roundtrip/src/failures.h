// Making failures, for the round-trip library's own files.
#ifndef ZVKPACK_ROUNDTRIP_FAILURES_H
#define ZVKPACK_ROUNDTRIP_FAILURES_H

#include "zvkpack/roundtrip.h"

#include <limits>

namespace zvkpack::roundtrip::detail {

// Both limits are held in 64 bits, so a size can be compared with them before it is narrowed.
inline constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// Sets the problem alone; kind keeps its default, and callers add the details.
inline failure job(problem p) {
    failure f;
    f.what = p;
    return f;
}

inline failure too_large(problem p) {
    failure f;
    f.kind = failure_kind::too_large;
    f.what = p;
    return f;
}

int hex_digit(char c);

} // namespace zvkpack::roundtrip::detail

#endif
