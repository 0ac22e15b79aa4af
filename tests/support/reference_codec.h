// A deliberately plain, byte-at-a-time model of the packed format, written
// straight from its description. The codec's fast paths are checked against
// it, and the benchmark uses it as the baseline.
#ifndef ZVKPACK_TESTS_REFERENCE_CODEC_H
#define ZVKPACK_TESTS_REFERENCE_CODEC_H

#include <cstdint>
#include <vector>

namespace zvkpack::reference {

std::int32_t pack_measure(const std::uint8_t* in, std::int32_t in_nbytes);
void pack_encode(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out);
std::int32_t unpack_measure(const std::uint8_t* in, std::int32_t in_nbytes);
void unpack_decode(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out);

// Whole results, with the trailing byte set to the fill value.
std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& in);
std::vector<std::uint8_t> unpack(const std::vector<std::uint8_t>& in);
// The packed blocks alone, without the trailing byte, as an insert writes them.
std::vector<std::uint8_t> pack_blocks(const std::vector<std::uint8_t>& in);

} // namespace zvkpack::reference

#endif
