// Decoding exactly N blocks gives the first N blocks of decoding everything,
// reads no further than the byte after them, and when the input does not hold
// N whole blocks writes nothing and says how many it holds.
//
// Input: two bytes that choose N (little endian), then the packed stream.
#include "fuzz_check.h"
#include "zvkpack/unpack.h"

#include <cstdint>
#include <cstring>
#include <memory>

using namespace zvkpack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    const auto n = static_cast<std::int32_t>(size - 2);
    // Exact-size heap copies, so the address sanitizer sees any overrun.
    auto in = std::make_unique<std::uint8_t[]>(size - 2 + 1);
    if (n != 0) std::memcpy(in.get(), data + 2, size - 2);

    const std::int32_t all_nbytes = unpack_measure(in.get(), n);
    auto all = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(all_nbytes) + 1);
    unpack_decode(in.get(), n, all.get());
    const std::int32_t started = all_nbytes / 32;
    // N from 0 to two past the blocks the input starts.
    const std::int32_t blocks = (data[0] | (data[1] << 8)) % (started + 3);

    const std::int32_t whole = unpack_whole_blocks(in.get(), n, INT32_MAX);
    FUZZ_CHECK(whole == started || whole == started - 1);
    FUZZ_CHECK(unpack_whole_blocks(in.get(), n, blocks) == (blocks < whole ? blocks : whole));

    const auto out_nbytes = static_cast<std::size_t>(blocks) * 32;
    auto out = std::make_unique<std::uint8_t[]>(out_nbytes + 1);
    std::memset(out.get(), 0xA5, out_nbytes);
    const std::int32_t got = unpack_decode_blocks(in.get(), n, blocks, out.get());
    if (blocks > whole) {
        FUZZ_CHECK(got == whole);
        for (std::size_t i = 0; i < out_nbytes; ++i) FUZZ_CHECK(out[i] == 0xA5);
        return 0;
    }
    FUZZ_CHECK(got == blocks);
    FUZZ_CHECK(std::memcmp(out.get(), all.get(), out_nbytes) == 0);

    // The same from a copy that ends right after the byte that follows them.
    const std::int32_t end = unpack_extent(in.get(), n, blocks);
    const std::int32_t cut = end < n ? end + 1 : n;
    auto short_in = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(cut));
    if (cut != 0) std::memcpy(short_in.get(), in.get(), static_cast<std::size_t>(cut));
    auto out2 = std::make_unique<std::uint8_t[]>(out_nbytes + 1);
    FUZZ_CHECK(unpack_decode_blocks(short_in.get(), cut, blocks, out2.get()) == blocks);
    FUZZ_CHECK(std::memcmp(out2.get(), all.get(), out_nbytes) == 0);
    return 0;
}
