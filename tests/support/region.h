// A file held in memory as the round-trip library's jobs see it.
#ifndef ZVKPACK_TESTS_REGION_H
#define ZVKPACK_TESTS_REGION_H

#include "support/bytes.h"
#include "zvkpack/roundtrip.h"

#include <algorithm>

namespace zvkpack::testing {

// The whole file from `offset` on (nothing of it past its end).
inline roundtrip::region_view at(const bytes& file, std::int64_t offset) {
    roundtrip::region_view r;
    r.bytes = file.data() + std::min<std::int64_t>(offset, static_cast<std::int64_t>(file.size()));
    r.nbytes = std::max<std::int64_t>(static_cast<std::int64_t>(file.size()) - offset, 0);
    r.offset = offset;
    r.file_nbytes = static_cast<std::int64_t>(file.size());
    return r;
}

} // namespace zvkpack::testing

#endif
