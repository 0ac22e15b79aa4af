// Any bytes pack safely: the encoder writes every output position but the
// last and nothing beyond, the last keeps the caller's fill, the portable
// variant agrees with the plain model and every other variant with the
// portable one, and unpacking gives back the input, zero padding up to a
// whole block, and the block that the trailing byte starts.
#include "fuzz_check.h"
#include "support/reference_codec.h"
#include "variants.h"
#include "zvkpack/pack.h"
#include "zvkpack/unpack.h"

#include <cstdint>
#include <cstring>
#include <memory>

using namespace zvkpack;

namespace {

using encode_fn = void (*)(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out);

std::unique_ptr<std::uint8_t[]> encode_prefilled(encode_fn encode, const std::uint8_t* in,
                                                 std::int32_t n, std::int32_t out_nbytes,
                                                 std::uint8_t fill) {
    auto out = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(out_nbytes));
    std::memset(out.get(), fill, static_cast<std::size_t>(out_nbytes));
    encode(in, n, out.get());
    return out;
}

// The word chain applied to a copy of an already unpacked block.
void chain_again(const std::uint8_t* block, std::uint8_t* out) {
    std::memcpy(out, block, 32);
    for (int i = 4; i < 32; ++i) out[i] ^= out[i - 4];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const auto n = static_cast<std::int32_t>(size);
    auto in = std::make_unique<std::uint8_t[]>(size);
    if (size != 0) std::memcpy(in.get(), data, size);

    const detail::pack_variant& portable = detail::pack_variant_table().back();
    const std::int32_t m = portable.measure(in.get(), n);
    const std::int32_t blocks = (n + 31) / 32;
    FUZZ_CHECK(m >= 1 + 4 * blocks && m <= 1 + 36 * blocks);
    FUZZ_CHECK(pack_measure(in.get(), n) == m);
    const auto a = encode_prefilled(portable.encode, in.get(), n, m, 0x7D);
    const auto b = encode_prefilled(portable.encode, in.get(), n, m, 0x00);
    FUZZ_CHECK(a[static_cast<std::size_t>(m - 1)] == 0x7D);
    FUZZ_CHECK(b[static_cast<std::size_t>(m - 1)] == 0x00);
    FUZZ_CHECK(std::memcmp(a.get(), b.get(), static_cast<std::size_t>(m - 1)) == 0);
    FUZZ_CHECK(size == 0 || std::memcmp(in.get(), data, size) == 0);
    FUZZ_CHECK(reference::pack_measure(in.get(), n) == m);
    const auto r = encode_prefilled(reference::pack_encode, in.get(), n, m, 0x7D);
    FUZZ_CHECK(std::memcmp(a.get(), r.get(), static_cast<std::size_t>(m)) == 0);

    for (const detail::pack_variant& v : detail::pack_variant_table()) {
        if (&v == &portable || !v.supported()) continue;
        FUZZ_CHECK(v.measure(in.get(), n) == m);
        const auto c = encode_prefilled(v.encode, in.get(), n, m, 0x7D);
        FUZZ_CHECK(std::memcmp(a.get(), c.get(), static_cast<std::size_t>(m)) == 0);
        FUZZ_CHECK(size == 0 || std::memcmp(in.get(), data, size) == 0);
    }

    // The packed blocks end right before the trailing byte.
    FUZZ_CHECK(unpack_extent(a.get(), m, blocks) == m - 1);
    const std::int32_t u = unpack_measure(a.get(), m);
    FUZZ_CHECK(u == 32 * blocks + 32);
    auto unpacked = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(u));
    unpack_decode(a.get(), m, unpacked.get());
    FUZZ_CHECK(size == 0 || std::memcmp(unpacked.get(), data, size) == 0);
    for (std::int32_t i = n; i < 32 * blocks; ++i)
        FUZZ_CHECK(unpacked[static_cast<std::size_t>(i)] == 0);
    std::uint8_t extra[32];
    std::uint8_t zero_block[32] = {};
    chain_again(blocks == 0 ? zero_block : unpacked.get() + 32 * (blocks - 1), extra);
    FUZZ_CHECK(std::memcmp(unpacked.get() + 32 * blocks, extra, 32) == 0);
    return 0;
}
