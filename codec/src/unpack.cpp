#include "zvkpack/unpack.h"

#include "unpack_kernels.h"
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
constexpr unpack_variant unpack_variants[] = {
#if defined(ZVKPACK_X86_VARIANTS)
    {"ssse3", cpu_runs_ssse3_variant, unpack_measure_ssse3, unpack_decode_ssse3},
#endif
#if defined(ZVKPACK_WASM_SIMD_VARIANTS)
    // A module built with SIMD runs only where the engine has it.
    {"simd128", any_cpu, unpack_measure_simd128, unpack_decode_simd128},
#endif
    {"portable", any_cpu, unpack_measure_portable, unpack_decode_portable},
};

} // namespace

std::span<const unpack_variant> unpack_variant_table() {
    return unpack_variants;
}

const unpack_variant& unpack_variant_automatic() {
    return first_supported(unpack_variant_table());
}

const unpack_variant& unpack_variant_in_use() {
    static const unpack_variant& in_use = chosen_variant(unpack_variant_table());
    return in_use;
}

} // namespace detail

std::int32_t unpack_measure_planned(const std::uint8_t* in, std::int32_t in_nbytes,
                                    unpack_plan* plan) {
    if (in_nbytes <= 0) {
        *plan = {};
        plan->lane_count = 1;
        return 0;
    }
    return detail::unpack_variant_in_use().measure(in, in_nbytes, plan);
}

void unpack_decode_planned(const std::uint8_t* in, std::int32_t in_nbytes, const unpack_plan* plan,
                           std::uint8_t* out) {
    if (in_nbytes <= 0) return;
    detail::unpack_variant_in_use().decode(in, in_nbytes, plan, out);
}

std::int32_t unpack_measure(const std::uint8_t* in, std::int32_t in_nbytes) {
    unpack_plan plan;
    return unpack_measure_planned(in, in_nbytes, &plan);
}

void unpack_decode(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out) {
    unpack_plan plan;
    if (unpack_measure_planned(in, in_nbytes, &plan) > 0)
        unpack_decode_planned(in, in_nbytes, &plan, out);
}

std::int32_t unpack_extent(const std::uint8_t* in, std::int32_t in_nbytes, std::int32_t blocks) {
    if (in_nbytes <= 0 || blocks <= 0) return 0;
    return detail::unpack_walk(in, in_nbytes, 0, blocks).in_pos;
}

} // namespace zvkpack
