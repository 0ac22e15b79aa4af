// Any bytes unpack safely: the measured size is a multiple of 32 within the
// format's bounds, the decoder writes every byte of it and nothing else, the
// input is left alone, the portable path agrees with the plain model and
// every other path with the portable one, and
// unpack_extent follows the same walk.
#include "codec_paths.h"
#include "fuzz_check.h"
#include "support/reference_codec.h"
#include "zvkpack/unpack.h"

#include <cstdint>
#include <cstring>
#include <memory>

using namespace zvkpack;

namespace {

std::unique_ptr<std::uint8_t[]> decode_prefilled(detail::unpack_kernels k, const std::uint8_t* in,
                                                 std::int32_t n, std::int32_t out_nbytes,
                                                 std::uint8_t fill) {
    // Exact-size heap blocks, so the address sanitizer sees any overrun.
    auto out = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(out_nbytes));
    std::memset(out.get(), fill, static_cast<std::size_t>(out_nbytes));
    k.decode(in, n, out.get());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const auto n = static_cast<std::int32_t>(size);
    auto in = std::make_unique<std::uint8_t[]>(size);
    if (size != 0) std::memcpy(in.get(), data, size);

    const auto portable = detail::unpack_kernels_for(detail::codec_path::portable);
    const std::int32_t m = portable.measure(in.get(), n);
    FUZZ_CHECK(m % 32 == 0);
    FUZZ_CHECK(m >= 32 * ((n + 35) / 36));
    FUZZ_CHECK(m <= 32 * ((n + 3) / 4));
    FUZZ_CHECK(unpack_measure(in.get(), n) == m);
    FUZZ_CHECK(reference::unpack_measure(in.get(), n) == m);

    const auto a = decode_prefilled(portable, in.get(), n, m, 0x00);
    const auto b = decode_prefilled(portable, in.get(), n, m, 0xFF);
    FUZZ_CHECK(std::memcmp(a.get(), b.get(), static_cast<std::size_t>(m)) == 0);
    FUZZ_CHECK(size == 0 || std::memcmp(in.get(), data, size) == 0);
    // The portable path against the plain byte-at-a-time model.
    const auto r = decode_prefilled({reference::unpack_measure, reference::unpack_decode}, in.get(),
                                    n, m, 0x00);
    FUZZ_CHECK(std::memcmp(a.get(), r.get(), static_cast<std::size_t>(m)) == 0);

    for (int p = 1; p < detail::codec_path_count; ++p) {
        const auto path = static_cast<detail::codec_path>(p);
        if (!detail::codec_path_supported(path)) continue;
        const auto k = detail::unpack_kernels_for(path);
        FUZZ_CHECK(k.measure(in.get(), n) == m);
        const auto c = decode_prefilled(k, in.get(), n, m, 0x5A);
        FUZZ_CHECK(std::memcmp(a.get(), c.get(), static_cast<std::size_t>(m)) == 0);
        FUZZ_CHECK(size == 0 || std::memcmp(in.get(), data, size) == 0);
    }

    const std::int32_t blocks = m / 32;
    FUZZ_CHECK(unpack_extent(in.get(), n, blocks) == n);
    std::int32_t prev = 0;
    for (std::int32_t k = 1; k <= blocks && k <= 64; ++k) {
        const std::int32_t e = unpack_extent(in.get(), n, k);
        FUZZ_CHECK(e > prev && e - prev <= 36);
        prev = e;
    }
    return 0;
}
