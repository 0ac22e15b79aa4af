#include "zvkpack/pack.h"

#include "codec_paths.h"
#include "pack_kernels.h"

namespace zvkpack {
namespace detail {

pack_kernels pack_kernels_for(codec_path path) {
    switch (path) {
#if defined(ZVKPACK_X86_PATHS)
    case codec_path::ssse3:
        return {pack_measure_ssse3, pack_encode_ssse3};
    case codec_path::avx2:
        return {pack_measure_avx2, pack_encode_avx2};
    case codec_path::avx512:
        return {pack_measure_avx512, pack_encode_avx512};
#endif
    default:
        return {pack_measure_portable, pack_encode_portable};
    }
}

namespace {
const pack_kernels& selected_pack_kernels() {
    static const pack_kernels kernels = pack_kernels_for(codec_path_selected());
    return kernels;
}
} // namespace

} // namespace detail

std::int32_t pack_measure(const std::uint8_t* in, std::int32_t in_nbytes) {
    if (in_nbytes <= 0) return 1;
    return detail::selected_pack_kernels().measure(in, in_nbytes);
}

void pack_encode(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    if (in_nbytes <= 0) return;
    detail::selected_pack_kernels().encode(in, in_nbytes, out);
}

} // namespace zvkpack
