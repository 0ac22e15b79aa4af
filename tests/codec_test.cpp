// The codec on every variant this machine can run, against fixed tables of the
// format's cases and against the plain reference model on generated data.
#include "pack_kernels.h"
#include "support/bytes.h"
#include "support/guarded_buffer.h"
#include "support/reference_codec.h"
#include "unpack_lanes.h"
#include "variants.h"
#include "zvkpack/format.h"
#include "zvkpack/pack.h"
#include "zvkpack/unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <sys/mman.h>

#if defined(ZVKPACK_X86_VARIANTS)
#include <cpuid.h>
#endif

namespace zvkpack::testing {
namespace {

using detail::pack_variant;
using detail::unpack_variant;

template <class Variant> std::vector<const Variant*> supported(std::span<const Variant> table) {
    std::vector<const Variant*> variants;
    for (const Variant& v : table)
        if (v.supported()) variants.push_back(&v);
    return variants;
}

std::vector<const pack_variant*> supported_pack_variants() {
    return supported(detail::pack_variant_table());
}

std::vector<const unpack_variant*> supported_unpack_variants() {
    return supported(detail::unpack_variant_table());
}

template <class Variant>
std::string variant_name(const ::testing::TestParamInfo<const Variant*>& info) {
    return info.param->name;
}

// Packs with a variant with the input in a buffer that ends at a guard page
// and the output in an exact-size buffer that ends at one, preset with `fill`.
bytes pack_guarded(const pack_variant& v, const bytes& input, std::uint8_t fill) {
    guarded_buffer in(input.data(), input.size());
    const auto n = static_cast<std::int32_t>(input.size());
    const std::int32_t out_nbytes = v.measure(in.data(), n);
    EXPECT_GE(out_nbytes, 1);
    if (out_nbytes < 1) return {};
    guarded_buffer out(static_cast<std::size_t>(out_nbytes));
    std::memset(out.data(), fill, out.size());
    v.encode(in.data(), n, out.data());
    EXPECT_TRUE(input.empty() || std::memcmp(in.data(), input.data(), input.size()) == 0)
        << "input changed";
    return bytes(out.data(), out.data() + out.size());
}

// Both passes in one call, into room for the largest result (ending at a
// guard page), must give what the two passes gave and write nothing past it;
// the plan it leaves has the measuring pass's tail and decodes the same.
void expect_measure_decode_agrees(const unpack_variant& v, const std::uint8_t* in, std::int32_t n,
                                  const unpack_plan& measured, const bytes& unpacked) {
    guarded_buffer out(static_cast<std::size_t>(unpack_max_out_nbytes(n)));
    std::memset(out.data(), 0x5C, out.size());
    unpack_plan plan;
    ASSERT_EQ(v.measure_decode(in, n, &plan, out.data()), measured.out_nbytes);
    EXPECT_TRUE(std::equal(unpacked.begin(), unpacked.end(), out.data())) << "one call";
    EXPECT_TRUE(std::all_of(out.data() + unpacked.size(), out.data() + out.size(),
                            [](std::uint8_t b) { return b == 0x5C; }))
        << "written past the result";
    EXPECT_EQ(plan.out_nbytes, measured.out_nbytes);
    EXPECT_EQ(plan.tail.in_pos, measured.tail.in_pos);
    EXPECT_EQ(plan.tail.block, measured.tail.block);
    bytes again(unpacked.size(), 0xA5);
    v.decode(in, n, &plan, again.data());
    EXPECT_EQ(again, unpacked) << "decoded on the plan of one call";
}

// Unpacks with a variant's measuring pass, then its decoding pass on that
// plan, once for each preset, the input and each output in buffers that end
// at a guard page. The variants take non-empty inputs only.
std::vector<bytes> unpack_guarded(const unpack_variant& v, const bytes& input,
                                  std::initializer_list<std::uint8_t> fills) {
    if (input.empty()) return std::vector<bytes>(fills.size());
    guarded_buffer in(input.data(), input.size());
    const auto n = static_cast<std::int32_t>(input.size());
    unpack_plan plan;
    const std::int32_t out_nbytes = v.measure(in.data(), n, &plan);
    EXPECT_GE(out_nbytes, 32);
    EXPECT_EQ(out_nbytes % 32, 0);
    EXPECT_EQ(plan.out_nbytes, out_nbytes);
    if (out_nbytes < 0) return {};
    std::vector<bytes> outputs;
    for (const std::uint8_t fill : fills) {
        guarded_buffer out(static_cast<std::size_t>(out_nbytes));
        std::memset(out.data(), fill, out.size());
        v.decode(in.data(), n, &plan, out.data());
        outputs.emplace_back(out.data(), out.data() + out.size());
    }
    expect_measure_decode_agrees(v, in.data(), n, plan, outputs.front());
    EXPECT_EQ(std::memcmp(in.data(), input.data(), input.size()), 0) << "input changed";
    return outputs;
}

// Packs with two different presets: every byte but the last must be written
// (both agree), and the last must keep the preset.
bytes pack_checked(const pack_variant& v, const bytes& input) {
    const bytes a = pack_guarded(v, input, fill_value);
    const bytes b = pack_guarded(v, input, 0x00);
    EXPECT_EQ(a.size(), b.size());
    if (a.empty() || a.size() != b.size()) return a;
    EXPECT_EQ(a.back(), fill_value);
    EXPECT_EQ(b.back(), 0x00);
    EXPECT_TRUE(std::equal(a.begin(), a.end() - 1, b.begin())) << "a byte was left unwritten";
    return a;
}

// Unpacks with two different presets, which must not show in the result.
bytes unpack_checked(const unpack_variant& v, const bytes& input) {
    const std::vector<bytes> out = unpack_guarded(v, input, {0x00, 0xA5});
    if (out.size() != 2) return {};
    EXPECT_EQ(out[0], out[1]) << "a byte was left unwritten";
    return out[0];
}

// What unpacking a packed input gives: the input, zero bytes up to a whole
// block, then the block that the trailing byte starts. Every unpacker this
// CPU runs reads what the packer wrote.
void expect_round_trip(const pack_variant& v, const bytes& input) {
    const bytes packed = pack_checked(v, input);
    for (const unpack_variant* u : supported_unpack_variants()) {
        SCOPED_TRACE(std::string("unpacked by ") + u->name);
        const bytes unpacked = unpack_checked(*u, packed);
        const std::size_t padded = (input.size() + 31) / 32 * 32;
        ASSERT_EQ(unpacked.size(), padded + 32);
        EXPECT_TRUE(std::equal(input.begin(), input.end(), unpacked.begin()));
        for (std::size_t i = input.size(); i < padded; ++i) ASSERT_EQ(unpacked[i], 0) << "at " << i;
    }
}

class PackVariant : public ::testing::TestWithParam<const pack_variant*> {};
class UnpackVariant : public ::testing::TestWithParam<const unpack_variant*> {};

struct codec_case {
    const char* what;
    bytes input;
    bytes output;
};

TEST_P(PackVariant, PacksEachBlockOfTheTable) {
    const codec_case cases[] = {
        {"zero block is four flag bytes", repeat(32, 0x00), hex("00 00 00 00")},
        {"repeated word keeps word 0", repeat(32, 0x41), hex("F0 41 41 41 41 00 00 00")},
        {"repeated word of four bytes",
         concat({hex("11 22 33 44"), hex("11 22 33 44"), hex("11 22 33 44"), hex("11 22 33 44"),
                 hex("11 22 33 44"), hex("11 22 33 44"), hex("11 22 33 44"), hex("11 22 33 44")}),
         hex("F0 11 22 33 44 00 00 00")},
        {"largest packed block",
         [] {
             bytes b;
             for (int i = 1; i <= 32; ++i) b.push_back(static_cast<std::uint8_t>(i));
             return b;
         }(),
         hex("FF 01 02 03 04 04 04 04 0C FF 0C 0C 0C 04 04 04 04 1C FF 1C 1C 1C 04 04 04 04 0C "
             "FF 0C 0C 0C 04 04 04 04 3C")},
        {"delta against unpacked words",
         [] {
             bytes b;
             for (int w = 1; w <= 8; ++w) b.insert(b.end(), 4, static_cast<std::uint8_t>(w));
             return b;
         }(),
         hex("FF 01 01 01 01 03 03 03 03 FF 01 01 01 01 07 07 07 07 FF 01 01 01 01 03 03 03 03 "
             "FF 01 01 01 01 0F 0F 0F 0F")},
        {"byte 0 only", concat({hex("12"), repeat(31, 0)}), hex("88 12 12 00 00 00")},
        {"byte 31 only", concat({repeat(31, 0), hex("5A")}), hex("00 00 00 01 5A")},
        {"alternating words",
         concat({hex("11 22 33 44 11 22 33 45 11 22 33 44 11 22 33 45"),
                 hex("11 22 33 44 11 22 33 45 11 22 33 44 11 22 33 45")}),
         hex("F1 11 22 33 44 01 11 01 01 11 01 01 11 01 01")},
        {"eighth group byte sets bit 0", concat({hex("01 00 00 00 00 00 00 80"), repeat(24, 0)}),
         hex("89 01 01 80 10 80 00 00")},
        {"byte 28 only", concat({repeat(28, 0), hex("9C 00 00 00")}), hex("00 00 00 08 9C")},
        {"all FF", repeat(32, 0xFF), hex("F0 FF FF FF FF 00 00 00")},
        {"format worked example",
         hex("00 00 00 01 00 00 00 01 00 00 00 02 00 00 00 02 12 34 56 78 12 34 56 78 00 00 00 "
             "00 FF 00 00 FF"),
         hex("10 01 10 03 F0 12 34 56 7A F9 12 34 56 78 FF FF")},
    };
    for (const codec_case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.input.size(), 32u);
        EXPECT_EQ(to_hex(pack_checked(*GetParam(), c.input)),
                  to_hex(concat({c.output, {fill_value}})));
    }
}

TEST_P(PackVariant, PacksWholeInputs) {
    const codec_case cases[] = {
        {"empty input is the trailing byte alone", {}, hex("7D")},
        {"blocks are packed independently", repeat(96, 0x11),
         hex("F0 11 11 11 11 00 00 00 F0 11 11 11 11 00 00 00 F0 11 11 11 11 00 00 00 7D")},
        {"zero blocks", repeat(64, 0), hex("00 00 00 00 00 00 00 00 7D")},
        {"final whole block is packed",
         [] {
             bytes b(64, 0);
             b[0] = 0x12, b[5] = 0x34, b[31] = 0x56, b[40] = 0x78;
             return b;
         }(),
         hex("8C 12 12 34 40 34 00 01 56 00 88 78 78 00 00 7D")},
        {"partial final block is padded with zeros", concat({repeat(32, 0x01), hex("02")}),
         hex("F0 01 01 01 01 00 00 00 88 02 02 00 00 00 7D")},
        {"single byte", hex("9C"), hex("88 9C 9C 00 00 00 7D")},
        {"partial block ending in a data byte", hex("00 00 00 00 00 00 00 AB"),
         hex("01 AB 10 AB 00 00 7D")},
    };
    for (const codec_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(to_hex(pack_checked(*GetParam(), c.input)), to_hex(c.output));
    }
}

TEST_P(UnpackVariant, UnpacksTheTable) {
    const bytes f0_41 = hex("F0 41 41 41 41 00 00 00");
    const bytes four_times_41_0 =
        concat({hex("41 41 41 41 00 00 00 00"), hex("41 41 41 41 00 00 00 00"),
                hex("41 41 41 41 00 00 00 00"), hex("41 41 41 41 00 00 00 00")});
    const codec_case cases[] = {
        {"empty", {}, {}},
        {"format worked example", hex("10 01 10 03 F0 12 34 56 7A F9 12 34 56 78 FF FF"),
         hex("00 00 00 01 00 00 00 01 00 00 00 02 00 00 00 02 12 34 56 78 12 34 56 78 00 00 00 "
             "00 FF 00 00 FF")},
        {"a 1 bit with data byte 00", hex("80 00 00 00 01 5A"), concat({repeat(31, 0), hex("5A")})},
        {"fifth byte starts a block", repeat(5, 0), repeat(64, 0)},
        {"largest ratio", repeat(8, 0), repeat(64, 0)},
        {"two whole blocks", hex("F0 41 41 41 41 00 00 00 F0 42 42 42 42 00 00 01 42"),
         concat({repeat(32, 0x41), repeat(31, 0x42), hex("00")})},
        {"lone byte after a block", concat({f0_41, hex("7D")}),
         concat({repeat(32, 0x41), four_times_41_0})},
        {"its value plays no part", concat({f0_41, hex("00")}),
         concat({repeat(32, 0x41), four_times_41_0})},
        {"input ends inside a group", concat({f0_41, hex("FF 11 22")}),
         concat({repeat(32, 0x41), hex("11 22 41 41 50 63 00 00 11 22 41 41 50 63 00 00"),
                 hex("11 22 41 41 50 63 00 00 11 22 41 41 50 63 00 00")})},
        {"0 bits before the last data byte", concat({f0_41, hex("01 BB")}),
         concat({repeat(32, 0x41), hex("00 00 00 00 00 00 00 BB"), hex("41 41 41 FA 00 00 00 BB"),
                 hex("41 41 41 FA 00 00 00 BB"), hex("41 41 41 FA 00 00 00 BB")})},
        {"last flag byte 00 reaches nothing", concat({f0_41, hex("F0 42 42 42 42 00 00 00")}),
         concat({repeat(32, 0x41), repeat(24, 0x42), hex("03 03 03 03 42 42 42 42")})},
        {"one more byte completes the group", concat({f0_41, hex("F0 42 42 42 42 00 00 00 7D")}),
         concat({repeat(32, 0x41), repeat(32, 0x42),
                 hex("42 42 42 42 00 00 00 00 42 42 42 42 00 00 00 00"),
                 hex("42 42 42 42 00 00 00 00 42 42 42 42 00 00 00 00")})},
        {"first block starts from zeros", repeat(4, 0), repeat(32, 0)},
        {"single byte starts from zeros", hex("E7"), repeat(32, 0)},
        {"packed group 80 00 reads as 00", hex("80 00 00 00 00 7D"), repeat(64, 0)},
    };
    for (const codec_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(to_hex(unpack_checked(*GetParam(), c.input)), to_hex(c.output));
    }
}

// FF bytes with a random one every 61: mostly 9-byte groups.
bytes mostly_ff(std::size_t n) {
    bytes out = repeat(n, 0xFF);
    const bytes noise = make_data(data_kind::random, n / 61 + 1, static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i * 61 < n; ++i) out[i * 61] = noise[i];
    return out;
}

const data_kind all_kinds[] = {data_kind::random, data_kind::sparse, data_kind::tile_like,
                               data_kind::zeros};

std::vector<std::size_t> sizes_to_try() {
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 200; ++n) sizes.push_back(n);
    for (std::size_t n : {255u, 256u, 257u, 1000u, 1024u, 4099u, 65536u, 100003u})
        sizes.push_back(n);
    return sizes;
}

TEST_P(PackVariant, PackAgreesWithReferenceAndRoundTrips) {
    for (const data_kind kind : all_kinds) {
        for (const std::size_t n : sizes_to_try()) {
            SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " size " +
                         std::to_string(n));
            const bytes input = make_data(kind, n, static_cast<std::uint32_t>(n * 7 + 1));
            ASSERT_EQ(pack_checked(*GetParam(), input), reference::pack(input));
            expect_round_trip(*GetParam(), input);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST_P(UnpackVariant, UnpackAgreesWithReferenceOnAnyBytes) {
    for (const data_kind kind : all_kinds) {
        for (const std::size_t n : sizes_to_try()) {
            SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " size " +
                         std::to_string(n));
            const bytes input = make_data(kind, n, static_cast<std::uint32_t>(n * 13 + 5));
            ASSERT_EQ(unpack_checked(*GetParam(), input), reference::unpack(input));
        }
    }
    // Flag bytes FF step 9 bytes a group, so the input often ends inside the
    // one block that follows the last bulk one, whose positions not reached
    // keep what that bulk block gave.
    for (const std::size_t n : sizes_to_try()) {
        SCOPED_TRACE("mostly FF, size " + std::to_string(n));
        ASSERT_EQ(unpack_checked(*GetParam(), repeat(n, 0xFF)), reference::unpack(repeat(n, 0xFF)));
        const bytes some_ff = mostly_ff(n);
        ASSERT_EQ(unpack_checked(*GetParam(), some_ff), reference::unpack(some_ff));
    }
}

// Sizes where the lanes begin: from the shortest stretch a lane walks (plus
// the bulk margin) to past the size where all lanes' stretches reach it. A
// lane's recorded first steps must stay inside its stretch and the input.
std::vector<std::size_t> sizes_around_the_lanes() {
    const std::size_t stretch = detail::min_stretch_nbytes;
    const std::size_t margin = detail::bulk_block_margin_nbytes;
    const std::size_t all_lanes = detail::lanes_min_input_nbytes;
    std::vector<std::size_t> sizes;
    for (std::size_t n = stretch + margin - 1; n <= all_lanes + 2 * stretch; n += 97)
        sizes.push_back(n);
    for (std::size_t n = all_lanes - 2; n <= all_lanes + 2; ++n) sizes.push_back(n);
    return sizes;
}

// Mostly FF flag bytes: 9-byte steps, so lanes rarely meet the true walk and
// each walks its whole stretch, the longest steps there are.
TEST_P(UnpackVariant, UnpacksInputsAroundTheSizeWhereLanesBegin) {
    for (const std::size_t n : sizes_around_the_lanes()) {
        SCOPED_TRACE("size " + std::to_string(n));
        const bytes some_ff = mostly_ff(n);
        ASSERT_EQ(unpack_checked(*GetParam(), repeat(n, 0xFF)), reference::unpack(repeat(n, 0xFF)));
        ASSERT_EQ(unpack_checked(*GetParam(), some_ff), reference::unpack(some_ff));
    }
}

INSTANTIATE_TEST_SUITE_P(AllSupported, PackVariant, ::testing::ValuesIn(supported_pack_variants()),
                         variant_name<pack_variant>);
INSTANTIATE_TEST_SUITE_P(AllSupported, UnpackVariant,
                         ::testing::ValuesIn(supported_unpack_variants()),
                         variant_name<unpack_variant>);

// Inputs of hundreds of kilobytes and more, slow under an emulator: run
// without them there with --gtest_filter=-*Large*.
class UnpackVariantLarge : public ::testing::TestWithParam<const unpack_variant*> {};

bytes runs_of_zeros_among_random_bytes() {
    return concat({make_data(data_kind::random, 40'000, 25), repeat(120'000, 0x00),
                   make_data(data_kind::random, 90'000, 26), repeat(20'000, 0x00),
                   make_data(data_kind::random, 60'000, 27), repeat(7'000, 0x00)});
}

// Large streams are walked in several lanes that must meet the true walk;
// these cover lanes that meet at once (zeros), late or never (every byte FF
// steps 9 bytes, so walks that start at different residues never meet), and
// streams whose tail needs the last bulk block's output.
TEST_P(UnpackVariantLarge, UnpacksStreamsLikeTheReference) {
    const bytes tiles = make_data(data_kind::tile_like, 600'000, 21);
    const std::pair<const char*, bytes> cases[] = {
        {"packed tiles", reference::pack(tiles)},
        {"packed tiles cut short",
         [&] {
             bytes b = reference::pack(tiles);
             b.resize(b.size() - 3);
             return b;
         }()},
        {"random", make_data(data_kind::random, 400'003, 22)},
        {"sparse", make_data(data_kind::sparse, 300'001, 23)},
        {"zeros", repeat(200'000, 0x00)},
        {"all FF", repeat(300'007, 0xFF)},
        {"FF then random",
         concat({repeat(150'000, 0xFF), make_data(data_kind::random, 150'000, 24)})},
        // Lane 0 crawls through the zeros while the others take 9-byte steps:
        // the lanes' common step count before any stop must be bounded by the
        // longest step, or the last lane runs past the end of the input.
        {"zeros, then FF", concat({repeat(300, 0x00), repeat(300'000, 0xFF)})},
        // Runs of zeros take a group a byte, random bytes one every 5 bytes:
        // the lanes reach their stops one after the other, and those that
        // have walk on beside the others.
        {"runs of zeros among random bytes", runs_of_zeros_among_random_bytes()},
        // Large enough for stretches of equal group counts, not lengths.
        {"runs of zeros among random bytes, 1.5 MB",
         concat({runs_of_zeros_among_random_bytes(), make_data(data_kind::random, 900'000, 28),
                 runs_of_zeros_among_random_bytes()})},
    };
    for (const auto& [what, input] : cases) {
        SCOPED_TRACE(what);
        ASSERT_EQ(unpack_checked(*GetParam(), input), reference::unpack(input));
    }
    const bytes unpacked = unpack_checked(*GetParam(), reference::pack(tiles));
    EXPECT_TRUE(std::equal(tiles.begin(), tiles.end(), unpacked.begin()));
}

// Regions of zero bytes are the unpacker's worst case: every byte a flag byte.
// Streams whose blocks nearly all take 36 bytes (data that does not pack),
// or 4 (zero bytes), are decoded by paths of their own for those blocks; the
// blocks among them that are not like the rest must still decode as any
// other. Large inputs walk in lanes, small ones serially.
TEST_P(UnpackVariantLarge, UnpacksDenseAndSparseStreamsLikeTheReference) {
    const auto zeros_with_a_byte_every = [](std::size_t n, std::size_t every) {
        bytes b(n, 0x00);
        for (std::size_t i = 0; i < n; i += every) b[i] = static_cast<std::uint8_t>(i % 255 + 1);
        return b;
    };
    struct dense_or_sparse {
        const char* what;
        bytes input;
        bool dense;
        bool sparse;
    };
    // In packed random data about one block in eight has a zero delta byte.
    const dense_or_sparse cases[] = {
        {"packed random", reference::pack(make_data(data_kind::random, 400'000, 25)), true, false},
        {"packed random, serial", reference::pack(make_data(data_kind::random, 9'000, 26)), true,
         false},
        {"packed zeros, a byte every 997", reference::pack(zeros_with_a_byte_every(2'000'000, 997)),
         false, true},
        {"packed zeros, a byte every 499, serial",
         reference::pack(zeros_with_a_byte_every(100'000, 499)), false, true},
        {"packed tiles", reference::pack(make_data(data_kind::tile_like, 400'000, 27)), false,
         false},
    };
    for (const dense_or_sparse& c : cases) {
        SCOPED_TRACE(c.what);
        zvkpack::unpack_plan plan;
        GetParam()->measure(c.input.data(), static_cast<std::int32_t>(c.input.size()), &plan);
        EXPECT_EQ(detail::plan_bulk_is_dense(plan), c.dense);
        EXPECT_EQ(detail::plan_bulk_is_sparse(plan), c.sparse);
        ASSERT_EQ(unpack_checked(*GetParam(), c.input), reference::unpack(c.input));
    }
}

// Small inputs that hardly pack are decoded as they are walked, in one call
// (unpack_checked() compares it with both passes); the walk stops at a part
// that packs, and both passes take the rest. The plan shows how far it went:
// one lane where it went to the tail, its stop as the second lane's start.
TEST_P(UnpackVariantLarge, DecodesDenseInputsAsTheyAreWalked) {
    const bytes random = reference::pack(make_data(data_kind::random, 150'000, 31));
    const bytes tiles = reference::pack(make_data(data_kind::tile_like, 150'000, 32));
    const auto limit = static_cast<std::size_t>(detail::one_walk_max_input_nbytes);
    // Packed random data cut to the largest size walked at once, and one
    // byte longer.
    bytes random_to_limit = reference::pack(make_data(data_kind::random, limit, 33));
    bytes random_past_limit = random_to_limit;
    random_to_limit.resize(limit);
    random_past_limit.resize(limit + 1);
    struct walked_case {
        const char* what;
        bytes input;
        std::int32_t walked_min; // where the walk stops, at the least and most
        std::int32_t walked_max; // (0: both passes from the start)
    };
    const std::int32_t round = detail::one_walk_round_blocks * 36;
    const auto n = [](const bytes& b) { return static_cast<std::int32_t>(b.size()); };
    const walked_case cases[] = {
        {"packed random", random, n(random) - 64, n(random)},
        {"packed random, as large as walked", random_to_limit, n(random_to_limit) - 64,
         n(random_to_limit)},
        {"packed random, one byte larger", random_past_limit, 0, 0},
        {"packed random, then packed tiles", concat({random, tiles}), n(random) - 64,
         n(random) + 2 * round},
        {"packed tiles, then packed random", concat({tiles, random}), 1, round},
        {"packed tiles", tiles, 1, round},
    };
    const bool walks = std::string(GetParam()->name) != "portable";
    for (const walked_case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(unpack_checked(*GetParam(), c.input), reference::unpack(c.input));
        bytes out(static_cast<std::size_t>(unpack_max_out_nbytes(n(c.input))));
        unpack_plan plan;
        GetParam()->measure_decode(c.input.data(), n(c.input), &plan, out.data());
        const std::int32_t walked = !walks || c.walked_max == 0 ? 0
                                    : plan.lane_count == 1      ? plan.tail.in_pos
                                                                : plan.lanes[1].in_pos;
        EXPECT_GE(walked, walks ? c.walked_min : 0);
        EXPECT_LE(walked, walks ? c.walked_max : 0);
        if (!walks || c.walked_max == 0) {
            EXPECT_GT(plan.lane_count, 1);
        }
    }
}

TEST_P(UnpackVariantLarge, UnpackMeasureRefusesSizesPastInt32) {
    const std::size_t largest_fitting = 268'435'452;
    const std::size_t map_nbytes = largest_fitting + 1;
    void* m = mmap(nullptr, map_nbytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    const auto* zeros = static_cast<const std::uint8_t*>(m);
    const unpack_variant& k = *GetParam();
    unpack_plan plan;
    EXPECT_EQ(k.measure(zeros, static_cast<std::int32_t>(largest_fitting), &plan), INT32_MAX - 31);
    EXPECT_EQ(k.measure(zeros, static_cast<std::int32_t>(largest_fitting + 1), &plan), -1);
    munmap(m, map_nbytes);
}

INSTANTIATE_TEST_SUITE_P(AllSupported, UnpackVariantLarge,
                         ::testing::ValuesIn(supported_unpack_variants()),
                         variant_name<unpack_variant>);

// The lane plan: how many of the lanes the true walk met it keeps, up to as
// many as it holds. Every lane start and the tail must be block starts of
// the true walk, which unpack_extent() finds serially.
TEST(LanePlanLarge, KeepsTheLanesThatMeetTheTrueWalk) {
    const struct {
        const char* what;
        bytes input;
        int lanes;
    } cases[] = {
        // Every lane meets; the plan keeps as many of them as it holds.
        {"packed tiles: every lane meets",
         reference::pack(make_data(data_kind::tile_like, 300'000, 31)), detail::max_lanes},
        // Every step is 9 bytes, and the lane stretches are 24,995 bytes, 2
        // more than a multiple of 9: of the lanes' starts, only lane 9's lies
        // on a multiple of 9, so only it meets.
        {"all FF: only lane 9 meets", repeat(300'007, 0xFF), 2},
        // An FE first puts the true walk on 8 more than multiples of 9, and
        // stretches of 24,999 bytes put every lane on multiples of 3.
        {"FE, then FF: no lane meets", concat({repeat(1, 0xFE), repeat(300'051, 0xFF)}), 1},
        {"packed tiles of 20 KiB", reference::pack(make_data(data_kind::tile_like, 40'000, 32)),
         detail::max_lanes},
        // Stretches of 348 bytes, 38 recorded steps each.
        {"packed tiles of 4 KiB: lanes from 4 KiB on",
         reference::pack(make_data(data_kind::tile_like, 8'000, 33)), detail::max_lanes},
        // Lanes 1 to 5 start in the FF bytes off the true walk (stretches of
        // 24,994 bytes, 1 more than a multiple of 9); lane 6 steps out of
        // them into the random bytes, where it and the later lanes meet.
        {"FF then random: the lanes past the FF bytes meet",
         concat({repeat(150'000, 0xFF), make_data(data_kind::random, 150'000, 24)}), 7},
        {"runs of zeros among random bytes: every lane meets", runs_of_zeros_among_random_bytes(),
         detail::max_lanes},
    };
    const auto data_nbytes = [](unsigned flag) -> unsigned {
        return static_cast<unsigned>(std::popcount(flag));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto n = static_cast<std::int32_t>(c.input.size());
        unpack_plan plan;
        detail::unpack_plan_lanes(c.input.data(), n, plan, data_nbytes);
        EXPECT_EQ(plan.lane_count, c.lanes);
        for (int j = 0; j < plan.lane_count; ++j) {
            const unpack_block_start& start = plan.lanes[j];
            EXPECT_EQ(unpack_extent(c.input.data(), n, start.block), start.in_pos) << "lane " << j;
            if (j > 0) {
                EXPECT_GT(start.block, plan.lanes[j - 1].block) << "lane " << j;
            }
        }
        EXPECT_EQ(unpack_extent(c.input.data(), n, plan.tail.block), plan.tail.in_pos);
        for (const unpack_variant* v : supported_unpack_variants()) {
            SCOPED_TRACE(v->name);
            ASSERT_EQ(unpack_checked(*v, c.input), reference::unpack(c.input));
        }
    }
}

// The lanes walk in lockstep until the last is done, and the decoding pass's
// streams start at their blocks: their stretches must hold about as many
// groups each, wherever the input holds groups densely. Zero bytes are a
// group each, random bytes one every 5 bytes on average.
TEST(LanePlanLarge, SplitsLargeInputsIntoStretchesOfAboutEqualGroupCounts) {
    const auto data_nbytes = [](unsigned flag) -> unsigned {
        return static_cast<unsigned>(std::popcount(flag));
    };
    const std::pair<const char*, bytes> cases[] = {
        {"zeros, then random bytes",
         concat({repeat(300'000, 0x00), make_data(data_kind::random, 1'200'000, 41)})},
        {"random bytes, then zeros",
         concat({make_data(data_kind::random, 1'200'000, 42), repeat(300'000, 0x00)})},
        {"packed tiles with runs of zeros",
         [] {
             bytes tiles = make_data(data_kind::tile_like, 6'000'000, 43);
             for (std::size_t i = 0; i < tiles.size(); ++i)
                 if (i % 1'500'000 < 500'000) tiles[i] = 0;
             return reference::pack(tiles);
         }()},
    };
    for (const auto& [what, input] : cases) {
        SCOPED_TRACE(what);
        const auto bulk_limit =
            static_cast<std::int32_t>(input.size()) - detail::bulk_block_margin_nbytes;
        detail::lane_walk lanes[detail::walked_lanes];
        detail::split_into_stretches(input.data(), bulk_limit, lanes, data_nbytes);
        std::int64_t fewest = INT64_MAX, most = 0;
        std::int32_t pos = 0; // the serial walk, through every stretch in turn
        for (int j = 0; j < detail::walked_lanes; ++j) {
            SCOPED_TRACE("stretch " + std::to_string(j));
            EXPECT_EQ(lanes[j].pos, j == 0 ? 0 : lanes[j - 1].stop);
            EXPECT_GE(lanes[j].stop - lanes[j].pos, detail::min_stretch_nbytes);
            std::int64_t groups = 0;
            for (; pos < lanes[j].stop; ++groups) pos += 1 + std::popcount(unsigned{input[pos]});
            fewest = std::min(fewest, groups);
            most = std::max(most, groups);
        }
        EXPECT_EQ(lanes[detail::walked_lanes - 1].stop, bulk_limit);
        EXPECT_LT(most, fewest * 5 / 4) << "groups in a stretch: " << fewest << " to " << most;
    }
}

// A run on a known CPU (an emulated CPU model, say) names the variants that
// CPU must get; the choice checked is the automatic one, whatever is forced.
TEST(VariantChoice, AutomaticChoiceIsTheExpectedOne) {
    const char* expected_pack = std::getenv("ZVKPACK_EXPECT_PACK_VARIANT");
    const char* expected_unpack = std::getenv("ZVKPACK_EXPECT_UNPACK_VARIANT");
    if (expected_pack == nullptr && expected_unpack == nullptr)
        GTEST_SKIP() << "ZVKPACK_EXPECT_PACK_VARIANT and ZVKPACK_EXPECT_UNPACK_VARIANT are unset";
    if (expected_pack != nullptr) {
        EXPECT_STREQ(detail::pack_variant_automatic().name, expected_pack) << "packer";
    }
    if (expected_unpack != nullptr) {
        EXPECT_STREQ(detail::unpack_variant_automatic().name, expected_unpack) << "unpacker";
    }
}

// The best variant of each direction this CPU can run, told from the CPU's
// own feature flags, and not from the variants' tests of them: a table in the
// wrong order, or a test that asks for the wrong features, picks another.
struct best_variants {
    const char* pack = "portable";
    const char* unpack = "portable";
};

best_variants best_variants_for_this_cpu() {
    best_variants best;
#if defined(ZVKPACK_WASM_SIMD_VARIANTS)
    // A module built with SIMD runs only where the engine has it.
    best = {"simd128", "simd128"};
#endif
#if defined(ZVKPACK_X86_VARIANTS)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return best;
    const bool ssse3 = (ecx >> 9) & 1;
    const bool popcnt = (ecx >> 23) & 1;
    const bool osxsave = (ecx >> 27) & 1;
    if (ssse3 && popcnt) best = {"ssse3", "ssse3"};
    // AVX2 needs the system to save the 256-bit registers, AVX-512 the mask
    // and 512-bit registers as well.
    unsigned xcr0 = 0;
    if (osxsave) {
        unsigned xcr0_high = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    }
    if ((xcr0 & 0x06) != 0x06 || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return best;
    const bool avx2 = (ebx >> 5) & 1;
    if (avx2 && popcnt) best.unpack = "avx2";
    if ((xcr0 & 0xE6) != 0xE6) return best;
    const bool bmi2 = (ebx >> 8) & 1;
    const bool avx512f = (ebx >> 16) & 1;
    const bool avx512bw = (ebx >> 30) & 1;
    const bool avx512vl = (ebx >> 31) & 1;
    const bool avx512vbmi = (ecx >> 1) & 1;
    const bool avx512vbmi2 = (ecx >> 6) & 1;
    if (avx512f && avx512bw && avx512vl && avx512vbmi && avx512vbmi2 && bmi2 && popcnt)
        best.pack = "avx512";
#endif
    return best;
}

TEST(VariantChoice, AutomaticChoiceIsTheBestThisCpuRuns) {
    const best_variants best = best_variants_for_this_cpu();
    EXPECT_STREQ(detail::pack_variant_automatic().name, best.pack) << "packer";
    EXPECT_STREQ(detail::unpack_variant_automatic().name, best.unpack) << "unpacker";
}

// The tables are in order of preference: the automatic choice is the first
// entry this CPU supports, and the portable variant, last, runs anywhere.
TEST(VariantChoice, AutomaticChoiceIsTheFirstSupportedEntry) {
    EXPECT_EQ(&detail::pack_variant_automatic(), supported_pack_variants().front());
    EXPECT_EQ(&detail::unpack_variant_automatic(), supported_unpack_variants().front());
    EXPECT_STREQ(detail::pack_variant_table().back().name, "portable");
    EXPECT_STREQ(detail::unpack_variant_table().back().name, "portable");
}

// The suite reruns with ZVKPACK_CODEC_PATH set to each variant: the public
// functions must then use that one where this CPU supports it.
template <class Variant>
const Variant& expected_in_use(std::span<const Variant> table, const Variant& automatic) {
    const char* forced = std::getenv("ZVKPACK_CODEC_PATH");
    for (const Variant& v : table)
        if (forced != nullptr && std::strcmp(v.name, forced) == 0 && v.supported()) return v;
    return automatic;
}

TEST(VariantChoice, PublicFunctionsUseTheForcedVariant) {
    EXPECT_STREQ(
        detail::pack_variant_in_use().name,
        expected_in_use(detail::pack_variant_table(), detail::pack_variant_automatic()).name);
    EXPECT_STREQ(
        detail::unpack_variant_in_use().name,
        expected_in_use(detail::unpack_variant_table(), detail::unpack_variant_automatic()).name);
    // The public names, which the page reports, are of the variants that run.
    EXPECT_STREQ(zvkpack::pack_variant_name(), detail::pack_variant_in_use().name);
    EXPECT_STREQ(zvkpack::unpack_variant_name(), detail::unpack_variant_in_use().name);
}

// Two entries sharing a function would run one variant's code for another's
// name, maybe on a CPU without the instructions it needs.
TEST(VariantChoice, EachVariantHasFunctionsOfItsOwn) {
    std::set<std::string> names;
    std::set<const void*> functions;
    for (const pack_variant& v : detail::pack_variant_table()) {
        names.insert(std::string("pack ") + v.name);
        functions.insert(reinterpret_cast<const void*>(v.measure));
        functions.insert(reinterpret_cast<const void*>(v.encode));
    }
    for (const unpack_variant& v : detail::unpack_variant_table()) {
        names.insert(std::string("unpack ") + v.name);
        functions.insert(reinterpret_cast<const void*>(v.measure));
        functions.insert(reinterpret_cast<const void*>(v.decode));
        functions.insert(reinterpret_cast<const void*>(v.measure_decode));
    }
    const std::size_t pack_entries = detail::pack_variant_table().size();
    const std::size_t unpack_entries = detail::unpack_variant_table().size();
    EXPECT_EQ(names.size(), pack_entries + unpack_entries);
    EXPECT_EQ(functions.size(), 2 * pack_entries + 3 * unpack_entries);
}

TEST(PackSize, RefusesSizesPastInt32) {
    // 1 trailing byte + 4 per block + non-zero bytes.
    EXPECT_EQ(detail::pack_size_from_counts(0, 0), 1);
    EXPECT_EQ(detail::pack_size_from_counts(1, 32), 37);
    EXPECT_EQ(detail::pack_size_from_counts(2, INT32_MAX - 9), INT32_MAX);
    EXPECT_EQ(detail::pack_size_from_counts(2, INT32_MAX - 8), -1);
    EXPECT_EQ(detail::pack_size_from_counts(67'108'864, 2'147'483'647), -1);
}

// The public functions go through the variant chosen for this process; the
// suite is rerun with each variant forced (see tests/CMakeLists.txt).
TEST(PublicCodec, MatchesReference) {
    for (const data_kind kind : all_kinds) {
        for (const std::size_t n : {0u, 1u, 31u, 32u, 33u, 200u, 4096u, 70001u}) {
            const bytes input = make_data(kind, n, static_cast<std::uint32_t>(n));
            const auto size = static_cast<std::int32_t>(n);
            bytes packed(static_cast<std::size_t>(pack_measure(input.data(), size)), fill_value);
            pack_encode(input.data(), size, packed.data());
            ASSERT_EQ(packed, reference::pack(input));
            bytes unpacked(static_cast<std::size_t>(unpack_measure(input.data(), size)), 0xEE);
            unpack_decode(input.data(), size, unpacked.data());
            ASSERT_EQ(unpacked, reference::unpack(input));
            // One walk: the plan the measuring pass leaves, for the decoding pass.
            unpack_plan plan;
            bytes planned(
                static_cast<std::size_t>(unpack_measure_planned(input.data(), size, &plan)), 0x11);
            unpack_decode_planned(input.data(), size, &plan, planned.data());
            ASSERT_EQ(planned, unpacked);
            // Both passes in one call, into room for the largest result.
            bytes at_once(static_cast<std::size_t>(unpack_max_out_nbytes(size)), 0x22);
            ASSERT_EQ(unpack_measure_decode(input.data(), size, &plan, at_once.data()),
                      static_cast<std::int32_t>(unpacked.size()));
            at_once.resize(unpacked.size());
            ASSERT_EQ(at_once, unpacked);
        }
    }
}

TEST(PublicCodec, NonPositiveSizesReadNothing) {
    std::uint8_t out[1] = {0x55};
    for (const std::int32_t size : {0, -1, INT32_MIN}) {
        EXPECT_EQ(pack_measure(nullptr, size), 1);
        pack_encode(nullptr, size, out);
        EXPECT_EQ(unpack_measure(nullptr, size), 0);
        unpack_decode(nullptr, size, out);
        unpack_plan plan;
        EXPECT_EQ(unpack_measure_planned(nullptr, size, &plan), 0);
        unpack_decode_planned(nullptr, size, &plan, out);
        EXPECT_EQ(unpack_measure_decode(nullptr, size, &plan, out), 0);
        EXPECT_EQ(unpack_max_out_nbytes(size), 0);
        EXPECT_EQ(unpack_extent(nullptr, size, 5), 0);
        EXPECT_EQ(out[0], 0x55);
    }
}

// Walks the stream one block at a time, the way the reference counts it.
std::int32_t reference_extent(const bytes& in, std::int32_t blocks) {
    std::int32_t pos = 0;
    for (std::int32_t k = 0; k < blocks && pos < static_cast<std::int32_t>(in.size()); ++k) {
        for (int g = 0; g < 4 && pos < static_cast<std::int32_t>(in.size()); ++g) {
            const std::uint8_t flag = in[static_cast<std::size_t>(pos++)];
            for (int i = 0; i < 8 && pos < static_cast<std::int32_t>(in.size()); ++i)
                pos += (flag >> (7 - i)) & 1;
        }
    }
    return pos;
}

TEST(UnpackExtent, FollowsTheUnpackersWalk) {
    for (const data_kind kind : all_kinds) {
        for (const std::size_t n : {1u, 5u, 35u, 36u, 37u, 300u, 5000u}) {
            const bytes input = make_data(kind, n, static_cast<std::uint32_t>(n + 99));
            guarded_buffer in(input.data(), input.size());
            const auto size = static_cast<std::int32_t>(n);
            const std::int32_t blocks = unpack_measure(in.data(), size) / 32;
            for (std::int32_t k = 0; k <= blocks + 1; ++k)
                ASSERT_EQ(unpack_extent(in.data(), size, k), reference_extent(input, k)) << k;
            EXPECT_EQ(unpack_extent(in.data(), size, blocks), size);
            EXPECT_EQ(unpack_extent(in.data(), size, INT32_MAX), size);
        }
    }
}

// 36 FF bytes are a whole block; with 35 left the last block is cut short,
// and its extent is the input's end, not a byte past it.
TEST(UnpackExtent, StopsAtTheEndOfABlockCutShort) {
    for (const std::size_t n : {35u, 179u}) {
        const bytes input = repeat(n, 0xFF);
        guarded_buffer in(input.data(), input.size());
        const auto size = static_cast<std::int32_t>(n);
        for (std::int32_t k = 1; k <= 6; ++k) {
            SCOPED_TRACE(std::to_string(n) + " bytes, " + std::to_string(k) + " blocks");
            EXPECT_EQ(unpack_extent(in.data(), size, k), reference_extent(input, k));
            EXPECT_LE(unpack_extent(in.data(), size, k), size);
        }
    }
}

// Where each block of the stream starts, and the input's end, walked plainly.
std::vector<std::int32_t> reference_block_ends(const bytes& in) {
    std::vector<std::int32_t> ends{0};
    while (ends.back() < static_cast<std::int32_t>(in.size())) {
        std::int32_t pos = ends.back();
        for (int g = 0; g < 4 && pos < static_cast<std::int32_t>(in.size()); ++g) {
            const std::uint8_t flag = in[static_cast<std::size_t>(pos++)];
            for (int i = 0; i < 8 && pos < static_cast<std::int32_t>(in.size()); ++i)
                pos += (flag >> (7 - i)) & 1;
        }
        ends.push_back(pos);
    }
    return ends;
}

// Long walks go through the lanes window by window: the extent of every
// count must still be the plain walk's, on data whose lanes meet at once,
// late or never, and reading nothing past it (the input is cut right there).
TEST(UnpackExtent, LargeInputsGiveThePlainWalksExtent) {
    const std::pair<const char*, bytes> cases[] = {
        {"packed tiles", reference::pack(make_data(data_kind::tile_like, 400'000, 41))},
        {"random", make_data(data_kind::random, 200'003, 42)},
        {"zeros", repeat(150'000, 0x00)},
        {"all FF", repeat(200'007, 0xFF)},
        {"zeros, then FF", concat({repeat(30'000, 0x00), repeat(100'000, 0xFF)})},
        {"FF, then zeros", concat({repeat(100'000, 0xFF), repeat(30'000, 0x00)})},
    };
    for (const auto& [what, input] : cases) {
        SCOPED_TRACE(what);
        const std::vector<std::int32_t> ends = reference_block_ends(input);
        const auto last = static_cast<std::int32_t>(ends.size() - 1);
        for (std::int32_t k = 1; k <= last + 1; k += k < 5000 ? 997 : 4999) {
            const std::int32_t expected = ends[static_cast<std::size_t>(std::min(k, last))];
            guarded_buffer in(input.data(), static_cast<std::size_t>(expected));
            ASSERT_EQ(unpack_extent(in.data(), expected, k), expected) << k << " blocks, cut";
            ASSERT_EQ(unpack_extent(input.data(), static_cast<std::int32_t>(input.size()), k),
                      expected)
                << k << " blocks";
        }
        EXPECT_EQ(unpack_extent(input.data(), static_cast<std::int32_t>(input.size()), last),
                  static_cast<std::int32_t>(input.size()));
    }
}

TEST(UnpackExtent, FindsTheEndOfPackedData) {
    const bytes tiles = make_data(data_kind::tile_like, 32 * 40, 7);
    const bytes packed = reference::pack(tiles);
    // Packed data followed by unrelated bytes, as inside a game file.
    const bytes file = concat({packed, make_data(data_kind::random, 500, 8)});
    const std::int32_t end = unpack_extent(file.data(), static_cast<std::int32_t>(file.size()), 40);
    EXPECT_EQ(end, static_cast<std::int32_t>(packed.size()) - 1)
        << "packed blocks without trailing byte";
}

} // namespace
} // namespace zvkpack::testing
