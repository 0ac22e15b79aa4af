// Any bytes unpack safely: the measured size is a multiple of 32 within the
// format's bounds, the decoder writes every byte of it and nothing else, the
// input is left alone, the portable variant agrees with the plain model and
// every other variant with the portable one, and
// unpack_extent follows the same walk.
#include "fuzz_check.h"
#include "support/reference_codec.h"
#include "variants.h"
#include "zvkpack/unpack.h"

#include <cstdint>
#include <cstring>
#include <memory>

using namespace zvkpack;

namespace {

using decode_fn = void (*)(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out);

std::unique_ptr<std::uint8_t[]> decode_prefilled(decode_fn decode, const std::uint8_t* in,
                                                 std::int32_t n, std::int32_t out_nbytes,
                                                 std::uint8_t fill) {
    // Exact-size heap blocks, so the address sanitizer sees any overrun.
    auto out = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(out_nbytes));
    std::memset(out.get(), fill, static_cast<std::size_t>(out_nbytes));
    decode(in, n, out.get());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const auto n = static_cast<std::int32_t>(size);
    auto in = std::make_unique<std::uint8_t[]>(size);
    if (size != 0) std::memcpy(in.get(), data, size);

    const detail::unpack_variant& portable = detail::unpack_variant_table().back();
    const std::int32_t m = portable.measure(in.get(), n);
    FUZZ_CHECK(m % 32 == 0);
    FUZZ_CHECK(m >= 32 * ((n + 35) / 36));
    FUZZ_CHECK(m <= 32 * ((n + 3) / 4));
    FUZZ_CHECK(unpack_measure(in.get(), n) == m);
    FUZZ_CHECK(reference::unpack_measure(in.get(), n) == m);

    const auto a = decode_prefilled(portable.decode, in.get(), n, m, 0x00);
    const auto b = decode_prefilled(portable.decode, in.get(), n, m, 0xFF);
    FUZZ_CHECK(std::memcmp(a.get(), b.get(), static_cast<std::size_t>(m)) == 0);
    FUZZ_CHECK(size == 0 || std::memcmp(in.get(), data, size) == 0);
    // The portable variant against the plain byte-at-a-time model.
    const auto r = decode_prefilled(reference::unpack_decode, in.get(), n, m, 0x00);
    FUZZ_CHECK(std::memcmp(a.get(), r.get(), static_cast<std::size_t>(m)) == 0);

    for (const detail::unpack_variant& v : detail::unpack_variant_table()) {
        if (&v == &portable || !v.supported()) continue;
        FUZZ_CHECK(v.measure(in.get(), n) == m);
        const auto c = decode_prefilled(v.decode, in.get(), n, m, 0x5A);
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
