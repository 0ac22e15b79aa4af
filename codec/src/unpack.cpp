#include "zvkpack/unpack.h"

#include "codec_paths.h"
#include "unpack_kernels.h"

namespace zvkpack {
namespace detail {

unpack_kernels unpack_kernels_for(codec_path path) {
    switch (path) {
#if defined(ZVKPACK_X86_PATHS)
    case codec_path::ssse3:
        return {unpack_measure_ssse3, unpack_decode_ssse3};
    case codec_path::avx2:
        return {unpack_measure_avx2, unpack_decode_avx2};
    case codec_path::avx512:
        return {unpack_measure_avx512, unpack_decode_avx512};
#endif
    default:
        return {unpack_measure_portable, unpack_decode_portable};
    }
}

namespace {
const unpack_kernels& selected_unpack_kernels() {
    static const unpack_kernels kernels = unpack_kernels_for(codec_path_selected());
    return kernels;
}
} // namespace

} // namespace detail

std::int32_t unpack_measure(const std::uint8_t* in, std::int32_t in_nbytes) {
    if (in_nbytes <= 0) return 0;
    return detail::selected_unpack_kernels().measure(in, in_nbytes);
}

void unpack_decode(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    if (in_nbytes <= 0) return;
    detail::selected_unpack_kernels().decode(in, in_nbytes, out);
}

std::int32_t unpack_extent(const std::uint8_t* in, std::int32_t in_nbytes, std::int32_t blocks) {
    if (in_nbytes <= 0 || blocks <= 0) return 0;
    return detail::unpack_walk(in, in_nbytes, 0, blocks).in_pos;
}

} // namespace zvkpack
