// Implementations of the codec ("paths") and the choice among them. Every path
// gives byte for byte the same results as the portable one, which is the
// reference. The public functions use the path chosen once, at first use,
// from the CPU's features; the environment variable ZVKPACK_CODEC_PATH
// (portable, ssse3, avx2, avx512) forces one, so the whole test suite can be
// rerun on each path the machine supports. A forced path the CPU cannot run
// falls back to the automatic choice.
#ifndef ZVKPACK_CODEC_PATHS_H
#define ZVKPACK_CODEC_PATHS_H

#include <cstdint>

namespace zvkpack::detail {

enum class codec_path : int { portable, ssse3, avx2, avx512 };
constexpr int codec_path_count = 4;

const char* codec_path_name(codec_path path);
bool codec_path_supported(codec_path path);
// The best path this CPU supports.
codec_path codec_path_automatic();
// The path the public functions use in this process.
codec_path codec_path_selected();

struct pack_kernels {
    std::int32_t (*measure)(const std::uint8_t* in, std::int32_t in_nbytes);
    void (*encode)(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out);
};

struct unpack_kernels {
    std::int32_t (*measure)(const std::uint8_t* in, std::int32_t in_nbytes);
    void (*decode)(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out);
};

// Kernels of a path; only call them when codec_path_supported(path).
pack_kernels pack_kernels_for(codec_path path);
unpack_kernels unpack_kernels_for(codec_path path);

} // namespace zvkpack::detail

#endif
