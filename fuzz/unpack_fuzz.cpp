// Any bytes unpack safely: the measured size is a multiple of 32 within the
// format's bounds, the decoder writes every byte of it and nothing else, the
// input is left alone, the portable variant agrees with the plain model and
// every other variant with the portable one, each variant's decoding pass on
// its measuring pass's plan and both passes in one call, the public pair with
// and without a plan too, and unpack_extent follows the same walk.
#include "fuzz_check.h"
#include "support/reference_codec.h"
#include "unpack_kernels.h"
#include "variants.h"
#include "zvkpack/unpack.h"

#include <cstdint>
#include <cstring>
#include <memory>

using namespace zvkpack;

namespace {

// `decode(out)` fills an exact-size heap block, so that the address
// sanitizer sees any overrun.
template <class Decode>
std::unique_ptr<std::uint8_t[]> decode_prefilled(Decode decode, std::int32_t out_nbytes,
                                                 std::uint8_t fill) {
    auto out = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(out_nbytes));
    std::memset(out.get(), fill, static_cast<std::size_t>(out_nbytes));
    decode(out.get());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const auto n = static_cast<std::int32_t>(size);
    auto in = std::make_unique<std::uint8_t[]>(size);
    if (size != 0) std::memcpy(in.get(), data, size);

    const std::int32_t m = reference::unpack_measure(in.get(), n);
    FUZZ_CHECK(m % 32 == 0);
    FUZZ_CHECK(m >= 32 * ((n + 35) / 36));
    FUZZ_CHECK(m <= 32 * ((n + 3) / 4));
    FUZZ_CHECK(unpack_measure(in.get(), n) == m);
    // The plain byte-at-a-time model, against which every variant is checked.
    const auto r = decode_prefilled(
        [&](std::uint8_t* out) { reference::unpack_decode(in.get(), n, out); }, m, 0x00);
    const auto same_as_model = [&](const std::unique_ptr<std::uint8_t[]>& out) {
        return std::memcmp(out.get(), r.get(), static_cast<std::size_t>(m)) == 0;
    };

    unpack_plan plan;
    FUZZ_CHECK(unpack_measure_planned(in.get(), n, &plan) == m);
    FUZZ_CHECK(same_as_model(decode_prefilled(
        [&](std::uint8_t* out) { unpack_decode_planned(in.get(), n, &plan, out); }, m, 0xFF)));
    FUZZ_CHECK(same_as_model(
        decode_prefilled([&](std::uint8_t* out) { unpack_decode(in.get(), n, out); }, m, 0x5A)));
    FUZZ_CHECK(size == 0 || std::memcmp(in.get(), data, size) == 0);

    for (const detail::unpack_variant& v : detail::unpack_variant_table()) {
        if (n == 0 || !v.supported()) continue;
        FUZZ_CHECK(v.measure(in.get(), n, &plan) == m);
        // Two presets: every byte must be written.
        for (const std::uint8_t fill : {0x00, 0xFF}) {
            FUZZ_CHECK(same_as_model(decode_prefilled(
                [&](std::uint8_t* out) { v.decode(in.get(), n, &plan, out); }, m, fill)));
        }
        // Both passes in one call, into room for the largest result: the
        // same bytes and nothing past them, and a plan with the same tail.
        const std::int32_t room = static_cast<std::int32_t>(unpack_max_out_nbytes(n));
        unpack_plan at_once;
        const auto out = decode_prefilled(
            [&](std::uint8_t* o) { FUZZ_CHECK(v.measure_decode(in.get(), n, &at_once, o) == m); },
            room, 0xC3);
        FUZZ_CHECK(same_as_model(out));
        for (std::int32_t i = m; i < room; ++i)
            FUZZ_CHECK(out[static_cast<std::size_t>(i)] == 0xC3);
        FUZZ_CHECK(at_once.tail.in_pos == plan.tail.in_pos &&
                   at_once.tail.block == plan.tail.block);
        FUZZ_CHECK(same_as_model(decode_prefilled(
            [&](std::uint8_t* o) { v.decode(in.get(), n, &at_once, o); }, m, 0x3C)));
        FUZZ_CHECK(size == 0 || std::memcmp(in.get(), data, size) == 0);
    }

    const std::int32_t blocks = m / 32;
    FUZZ_CHECK(unpack_extent(in.get(), n, blocks) == n);
    // Long extents walk in lanes, window by window: the plain walk's result.
    for (const std::int32_t k : {blocks / 2, blocks - 1}) {
        FUZZ_CHECK(unpack_extent(in.get(), n, k) == detail::unpack_walk(in.get(), n, 0, k).in_pos);
    }
    std::int32_t prev = 0;
    for (std::int32_t k = 1; k <= blocks && k <= 64; ++k) {
        const std::int32_t e = unpack_extent(in.get(), n, k);
        FUZZ_CHECK(e > prev && e - prev <= 36);
        prev = e;
    }
    return 0;
}
