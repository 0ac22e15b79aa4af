// The x86-64 unpackers: the lane plan, then SSE shuffles per block. Each
// path's file includes this after naming itself, so the same code is built
// once per instruction set.
#ifndef ZVKPACK_UNPACK_X86_FUNCTION
#error "define ZVKPACK_UNPACK_X86_FUNCTION before including this file"
#endif

#include "unpack_lanes.h"
#include "x86_sse.h"

namespace zvkpack::detail {

void ZVKPACK_UNPACK_X86_FUNCTION(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    if (in_nbytes <= 0) return;
    unpack_decode_planned(in, in_nbytes, out, decode_block_sse);
}

} // namespace zvkpack::detail
