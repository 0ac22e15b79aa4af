// The x86-64 unpackers: the lane plan, then shuffles per block (SSSE3, or
// AVX2 where the unit is built for it). Each
// path's file includes this after naming itself, so the same code is built
// once per instruction set.
#if !defined(ZVKPACK_UNPACK_X86_MEASURE) || !defined(ZVKPACK_UNPACK_X86_DECODE)
#error "name the path's functions before including this file"
#endif

#include "unpack_lanes.h"
#include "x86_sse.h"

namespace zvkpack::detail {

namespace {
// A lambda, not a function, so that the walk inlines it.
constexpr auto group_size_by_popcount = [](unsigned flag) -> unsigned {
    return 1u + static_cast<unsigned>(__builtin_popcount(flag));
};
} // namespace

std::int32_t ZVKPACK_UNPACK_X86_MEASURE(const std::uint8_t* in, std::int32_t in_nbytes) {
    if (in_nbytes <= 0) return 0;
    return unpack_measure_planned(in, in_nbytes, group_size_by_popcount);
}

void ZVKPACK_UNPACK_X86_DECODE(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    if (in_nbytes <= 0) return;
    unpack_decode_planned(in, in_nbytes, out, group_size_by_popcount,
                          [](const std::uint8_t* packed, std::uint8_t* o) {
#if defined(__AVX2__)
                              return decode_block_avx2(packed, o);
#else
                              return decode_block_sse(packed, o);
#endif
                          });
}

} // namespace zvkpack::detail
