// A deliberately slow, plain search for a dump's packed blocks, written
// straight from the rules in zvkpack/find.h: every game offset, every block
// of every cut of the dump, no index and no filter. The codec's search, its
// windowed use and the fuzzers are checked against it.
#ifndef ZVKPACK_TESTS_REFERENCE_FIND_H
#define ZVKPACK_TESTS_REFERENCE_FIND_H

#include "zvkpack/find.h"

#include <cstdint>
#include <vector>

namespace zvkpack::reference {

// The matches find_packed_blocks() reports for these arguments, all of them,
// in the order it reports them (min_blocks below 1 counts as 1).
std::vector<find_match> find(const std::uint8_t* game, std::int32_t game_nbytes,
                             const std::uint8_t* dump, std::int32_t dump_nbytes,
                             std::int32_t min_blocks, std::uint32_t flags);

} // namespace zvkpack::reference

#endif
