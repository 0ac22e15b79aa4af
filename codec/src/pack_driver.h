// The walk shared by the packer's fast variants: whole blocks through a fast
// block encoder that may store a few bytes past its packed block, then the
// last blocks through the exact encoder. A stray store lands only on
// positions that later blocks write for real, since each of the TailBlocks
// blocks left for the exact encoder writes at least 4 bytes; the trailing
// byte is never touched.
#ifndef ZVKPACK_PACK_DRIVER_H
#define ZVKPACK_PACK_DRIVER_H

#include "pack_kernels.h"
#include "zvkpack/format.h"

#include <cstdint>

namespace zvkpack::detail {
namespace {

// encode_step(in, out) packs BlocksPerStep whole blocks and returns the new
// output position; it may write up to 4 * TailBlocks - 1 bytes past them.
template <int BlocksPerStep, int TailBlocks, class StepEncoder>
void pack_encode_driven(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out,
                        StepEncoder encode_step) {
    static_assert(TailBlocks >= 1);
    const std::int64_t blocks = pack_block_count(in_nbytes);
    std::int64_t k = 0;
    for (; k + BlocksPerStep + TailBlocks <= blocks; k += BlocksPerStep)
        out = encode_step(in + k * block_nbytes, out);
    pack_encode_exact_from(in, in_nbytes, k, out);
}

// count_step(in) gives the non-zero delta bytes of BlocksPerStep whole blocks.
template <int BlocksPerStep, class StepCounter>
std::int32_t pack_measure_driven(const std::uint8_t* in, std::int32_t in_nbytes,
                                 StepCounter count_step) {
    const std::int64_t blocks = pack_block_count(in_nbytes);
    std::int64_t k = 0;
    std::int64_t nonzero = 0;
    // The final block may be partial: it is left to the exact count.
    for (; k + BlocksPerStep < blocks; k += BlocksPerStep)
        nonzero += count_step(in + k * block_nbytes);
    nonzero += pack_count_nonzero_from(in, in_nbytes, k);
    return pack_size_from_counts(blocks, nonzero);
}

} // namespace
} // namespace zvkpack::detail

#endif
