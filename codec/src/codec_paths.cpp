#include "codec_paths.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace zvkpack::detail {

codec_path codec_path_automatic() {
    for (const codec_path path : {codec_path::avx512, codec_path::avx2, codec_path::ssse3})
        if (codec_path_supported(path)) return path;
    return codec_path::portable;
}

namespace {

// A developer's switch to rerun everything on one path; never needed by users.
codec_path choose_path() {
    const char* forced = std::getenv("ZVKPACK_CODEC_PATH");
    if (forced != nullptr) {
        for (int i = 0; i < codec_path_count; ++i) {
            const auto path = static_cast<codec_path>(i);
            if (std::strcmp(forced, codec_path_name(path)) == 0 && codec_path_supported(path))
                return path;
        }
    }
    return codec_path_automatic();
}

} // namespace

const char* codec_path_name(codec_path path) {
    switch (path) {
    case codec_path::portable:
        return "portable";
    case codec_path::ssse3:
        return "ssse3";
    case codec_path::avx2:
        return "avx2";
    case codec_path::avx512:
        return "avx512";
    }
    return "unknown";
}

bool codec_path_supported(codec_path path) {
    switch (path) {
    case codec_path::portable:
        return true;
#if defined(ZVKPACK_X86_PATHS)
    // Only the AVX-512 path uses the bit deposit instruction, which is very
    // slow on AMD processors before Zen 3; none of those has AVX-512, so the
    // feature bits alone decide.
    case codec_path::ssse3:
        return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    case codec_path::avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case codec_path::avx512:
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
               __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#endif
    default:
        return false;
    }
}

codec_path codec_path_selected() {
    static const codec_path selected = choose_path();
    return selected;
}

} // namespace zvkpack::detail
