#include "zvkpack/pack.h"

#include "pack_kernels.h"
#include "variant_choice.h"
#include "variants.h"

#if defined(ZVKPACK_X86_VARIANTS)
#include "x86/cpu_features.h"
#endif

namespace zvkpack {
namespace detail {
namespace {

// Kept only where a variant is measurably faster than the next simpler one
// (see the benchmark in bench/).
constexpr pack_variant pack_variants[] = {
#if defined(ZVKPACK_X86_VARIANTS)
    {"avx512", cpu_runs_avx512_variant, pack_measure_avx512, pack_encode_avx512},
    {"ssse3", cpu_runs_ssse3_variant, pack_measure_ssse3, pack_encode_ssse3},
#endif
#if defined(ZVKPACK_WASM_SIMD_VARIANTS)
    // A module built with SIMD runs only where the engine has it.
    {"simd128", any_cpu, pack_measure_simd128, pack_encode_simd128},
#endif
    {"portable", any_cpu, pack_measure_portable, pack_encode_portable},
};

} // namespace

std::span<const pack_variant> pack_variant_table() {
    return pack_variants;
}

const pack_variant& pack_variant_automatic() {
    return first_supported(pack_variant_table());
}

const pack_variant& pack_variant_in_use() {
    static const pack_variant& in_use = chosen_variant(pack_variant_table());
    return in_use;
}

} // namespace detail

std::int32_t pack_measure(const std::uint8_t* in, std::int32_t in_nbytes) {
    if (in_nbytes <= 0) return 1;
    return detail::pack_variant_in_use().measure(in, in_nbytes);
}

void pack_encode(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    if (in_nbytes <= 0) return;
    detail::pack_variant_in_use().encode(in, in_nbytes, out);
}

const char* pack_variant_name() {
    return detail::pack_variant_in_use().name;
}

} // namespace zvkpack
