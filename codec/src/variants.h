// The codec's variants: implementations of one direction that give byte for
// byte the same results as its portable variant, the reference. Each
// direction has one table of them, in order of preference; the public
// functions use the first one this CPU supports, chosen once, at first use.
// The test build's copy of the library can force one, so that the whole test
// suite reruns on each variant the machine supports.
#ifndef ZVKPACK_VARIANTS_H
#define ZVKPACK_VARIANTS_H

#include "zvkpack/unpack.h"

#include <cstdint>
#include <span>

namespace zvkpack::detail {

struct pack_variant {
    const char* name;
    bool (*supported)(); // whether this CPU can run it
    std::int32_t (*measure)(const std::uint8_t* in, std::int32_t in_nbytes);
    void (*encode)(const std::uint8_t* in, std::int32_t in_nbytes, std::uint8_t* out);
};

// The unpacker's passes share a plan (see unpack_measure_planned()); they
// take only in_nbytes > 0.
struct unpack_variant {
    const char* name;
    bool (*supported)();
    std::int32_t (*measure)(const std::uint8_t* in, std::int32_t in_nbytes, unpack_plan* plan);
    void (*decode)(const std::uint8_t* in, std::int32_t in_nbytes, const unpack_plan* plan,
                   std::uint8_t* out);
    // unpack_measure_decode().
    std::int32_t (*measure_decode)(const std::uint8_t* in, std::int32_t in_nbytes,
                                   unpack_plan* plan, std::uint8_t* out);
};

// Every variant built in, the most preferred first; the last is the portable
// one, which every CPU supports. Call a variant's functions only when its
// supported() says so.
std::span<const pack_variant> pack_variant_table();
std::span<const unpack_variant> unpack_variant_table();

// The first entry of the table that this CPU supports.
const pack_variant& pack_variant_automatic();
const unpack_variant& unpack_variant_automatic();

// The variant the public functions use in this process: the automatic one,
// or in the test build the one forced by ZVKPACK_CODEC_PATH.
const pack_variant& pack_variant_in_use();
const unpack_variant& unpack_variant_in_use();

// The name of the variant to use instead of the automatic choice, or null.
// Always null in the library that is installed; the test build's copy reads
// ZVKPACK_CODEC_PATH (portable, ssse3, ...) from the environment.
const char* forced_variant_name();

} // namespace zvkpack::detail

#endif
