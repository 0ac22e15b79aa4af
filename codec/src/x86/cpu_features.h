// What each x86-64 variant needs of the CPU. Used by the dispatch units only,
// which are built without extra instruction-set flags.
#ifndef ZVKPACK_X86_CPU_FEATURES_H
#define ZVKPACK_X86_CPU_FEATURES_H

namespace zvkpack::detail {
namespace {

// __builtin_cpu_init() first: the choice may run from another program's
// static constructor, before the compiler's own feature detection has run.
[[maybe_unused]] bool cpu_runs_ssse3_variant() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}

[[maybe_unused]] bool cpu_runs_avx2_variant() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

// The AVX-512 packer uses the bit deposit instruction (BMI2), which is very
// slow on AMD processors before Zen 3; none of those has AVX-512, so the
// feature bits alone decide.
[[maybe_unused]] bool cpu_runs_avx512_variant() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
}

} // namespace
} // namespace zvkpack::detail

#endif
