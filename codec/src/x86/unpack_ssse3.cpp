// SSSE3 unpacker: the lane plan shared by all variants, then one shuffle per
// pair of groups spreads their data bytes to the places their flags name.
#include "unpack_kernels.h"
#include "unpack_lanes.h"
#include "x86/sse_coders.h"

namespace zvkpack::detail {

std::int32_t unpack_measure_ssse3(const std::uint8_t* in, std::int32_t in_nbytes,
                                  unpack_plan* plan) {
    return measure_on_lanes(in, in_nbytes, *plan, data_nbytes_by_popcount);
}

void unpack_decode_ssse3(const std::uint8_t* in, std::int32_t in_nbytes, const unpack_plan* plan,
                         std::uint8_t* out) {
    decode_on_lanes(in, in_nbytes, *plan, out, any_block_decoder<sse_ops>,
                    dense_block_decoder<sse_ops>);
}

std::int32_t unpack_measure_decode_ssse3(const std::uint8_t* in, std::int32_t in_nbytes,
                                         unpack_plan* plan, std::uint8_t* out) {
    return measure_decode_on_lanes(in, in_nbytes, *plan, out, data_nbytes_by_popcount,
                                   any_block_decoder<sse_ops>, dense_block_decoder<sse_ops>);
}

} // namespace zvkpack::detail
