#include "zvkpack/unpack.h"

#include "unpack_kernels.h"
#include "unpack_lanes.h"
#include "variant_choice.h"
#include "variants.h"

#if defined(ZVKPACK_X86_VARIANTS)
#include "x86/cpu_features.h"
#endif

#include <algorithm>

namespace zvkpack {
namespace detail {
namespace {

// Kept only where a variant is measurably faster than the next simpler one
// (see the benchmark in bench/).
constexpr unpack_variant unpack_variants[] = {
#if defined(ZVKPACK_X86_VARIANTS)
    {"avx2", cpu_runs_avx2_variant, unpack_measure_avx2, unpack_decode_avx2,
     unpack_measure_decode_avx2},
    {"ssse3", cpu_runs_ssse3_variant, unpack_measure_ssse3, unpack_decode_ssse3,
     unpack_measure_decode_ssse3},
#endif
#if defined(ZVKPACK_WASM_SIMD_VARIANTS)
    // A module built with SIMD runs only where the engine has it.
    {"simd128", any_cpu, unpack_measure_simd128, unpack_decode_simd128,
     unpack_measure_decode_simd128},
#endif
    {"portable", any_cpu, unpack_measure_portable, unpack_decode_portable,
     unpack_measure_decode_portable},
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

std::int32_t unpack_measure_decode(const std::uint8_t* in, std::int32_t in_nbytes,
                                   unpack_plan* plan, std::uint8_t* out) {
    if (in_nbytes <= 0) return unpack_measure_planned(in, in_nbytes, plan);
    return detail::unpack_variant_in_use().measure_decode(in, in_nbytes, plan, out);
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

const char* unpack_variant_name() {
    return detail::unpack_variant_in_use().name;
}

// A long walk goes window by window through the lanes of the measuring pass,
// then serially through the last few blocks. A window holds no more bytes
// than the blocks still to walk take at the fewest, so it ends at or before
// their end and nothing past the result is read; the plan's tail is a block
// start of the true walk, from which the next window starts.
std::int32_t unpack_extent(const std::uint8_t* in, std::int32_t in_nbytes, std::int32_t blocks) {
    if (in_nbytes <= 0 || blocks <= 0) return 0;
    const detail::unpack_variant& variant = detail::unpack_variant_in_use();
    std::int32_t pos = 0;
    std::int64_t blocks_left = blocks;
    for (;;) {
        const std::int64_t window =
            std::min<std::int64_t>(in_nbytes - pos, packed_block_min_nbytes * blocks_left);
        if (window < detail::lanes_min_input_nbytes) break;
        unpack_plan plan;
        variant.measure(in + pos, static_cast<std::int32_t>(window), &plan);
        if (plan.tail.block == 0) break;
        pos += plan.tail.in_pos;
        blocks_left -= plan.tail.block;
    }
    return detail::unpack_walk(in, in_nbytes, pos, blocks_left).in_pos;
}

} // namespace zvkpack
