// Unpack an exact amount at an offset, pack, and measure packed data.
#include "failures.h"

#include "zvkpack/format.h"
#include "zvkpack/pack.h"
#include "zvkpack/unpack.h"

#include <algorithm>

namespace zvkpack::roundtrip {

using namespace detail;

namespace {

// Blocks needed for a counted amount, after its checks.
outcome<std::int64_t> blocks_for(const amount& a) {
    if (auto f = check_amount(a)) return *f;
    if (a.what == amount::unit::blocks) return a.count;
    return (a.count + block_nbytes - 1) / block_nbytes;
}

std::int64_t packed_limit(std::int64_t blocks) {
    return std::min<std::int64_t>(blocks * packed_block_max_nbytes + 1, int32_max);
}

std::int32_t usable_nbytes(const region_view& r, std::int64_t limit) {
    return static_cast<std::int32_t>(std::min({r.nbytes, limit, int32_max}));
}

failure too_few_whole_blocks(const region_view& r, const amount& a, std::int64_t blocks,
                             std::int32_t whole) {
    const bool reaches_end = r.offset + r.nbytes >= r.file_nbytes;
    if (!reaches_end && r.nbytes >= int32_max) {
        failure f = too_large(problem::may_take_too_much);
        f.offset = r.offset;
        f.count = blocks;
        return f;
    }
    failure f = job(whole == 0 ? problem::no_whole_block : problem::too_few_whole_blocks);
    f.offset = r.offset;
    f.unit = a.what;
    f.count = a.count;
    f.whole_blocks = whole;
    return f;
}

failure out_of_memory(std::int64_t nbytes) {
    failure f = job(problem::no_memory);
    f.nbytes = nbytes;
    return f;
}

// The blocks a count asks for, and the bytes of the region their walk may
// take, once the region is known to hold that many whole blocks.
struct whole_blocks {
    std::int32_t blocks;
    std::int32_t region_nbytes;
};

outcome<whole_blocks> whole_blocks_asked(const region_view& region, const amount& a) {
    const outcome<std::int64_t> blocks = blocks_for(a);
    if (!blocks.ok()) return blocks.error();
    const auto n = static_cast<std::int32_t>(blocks.value());
    const std::int32_t nbytes = usable_nbytes(region, packed_limit(n));
    const std::int32_t whole = unpack_whole_blocks(region.bytes, nbytes, n);
    if (whole < n) return too_few_whole_blocks(region, a, n, whole);
    return whole_blocks{n, nbytes};
}

outcome<unpack_result> unpack_everything(const region_view& r, const byte_allocator& allocate) {
    const auto n = static_cast<std::int32_t>(r.nbytes);
    // The plan keeps what the measuring walk found, so decoding needs no walk
    // of its own.
    unpack_plan plan;
    const std::int32_t out_nbytes = unpack_measure_planned(r.bytes, n, &plan);
    if (out_nbytes < 0) {
        failure f = too_large(problem::unpacked_too_large);
        f.offset = r.offset;
        return f;
    }
    std::uint8_t* out = allocate(static_cast<std::size_t>(out_nbytes));
    if (out == nullptr && out_nbytes > 0) return out_of_memory(out_nbytes);
    unpack_decode_planned(r.bytes, n, &plan, out);
    return unpack_result{out_nbytes, r.nbytes};
}

// A vector as the storage of a result.
byte_allocator into(std::vector<std::uint8_t>& v) {
    return [&v](std::size_t nbytes) {
        v.resize(nbytes);
        return v.data();
    };
}

} // namespace

std::optional<failure> check_offset(std::int64_t offset, std::int64_t file_nbytes) {
    if (offset >= 0 && offset <= file_nbytes) return std::nullopt;
    failure f = job(problem::offset_beyond_end);
    f.offset = offset;
    f.file_nbytes = file_nbytes;
    return f;
}

std::optional<failure> check_amount(const amount& a) {
    if (a.what == amount::unit::everything) return std::nullopt;
    if (a.count < 0) return job(problem::negative_count);
    const bool blocks = a.what == amount::unit::blocks;
    if (a.count <= (blocks ? max_blocks : max_bytes)) return std::nullopt;
    failure f = too_large(blocks ? problem::too_many_blocks : problem::too_many_bytes);
    f.unit = a.what;
    f.count = a.count;
    return f;
}

std::optional<failure> check_min_blocks(const std::string& argument, const std::string& text,
                                        std::int64_t min_blocks) {
    if (min_blocks <= max_blocks) return std::nullopt;
    failure f = job(problem::count_past_limit);
    f.argument = argument;
    f.text = text;
    f.count = max_blocks;
    return f;
}

std::optional<failure> check_old_blocks(std::int64_t old_blocks) {
    if (old_blocks <= max_blocks) return std::nullopt;
    failure f = too_large(problem::too_many_old_blocks);
    f.count = old_blocks;
    return f;
}

std::optional<failure> check_sizes(const amount& a, std::int64_t offset, std::int64_t file_nbytes) {
    if (auto f = check_offset(offset, file_nbytes)) return f;
    if (a.what != amount::unit::everything) return check_amount(a);
    const std::int64_t left = file_nbytes - offset;
    if (left <= int32_max) return std::nullopt;
    failure f = too_large(problem::rest_too_large);
    f.offset = offset;
    f.nbytes = left;
    return f;
}

std::int64_t unpack_region_nbytes(const amount& a, std::int64_t offset, std::int64_t file_nbytes) {
    const std::int64_t left = std::max<std::int64_t>(file_nbytes - offset, 0);
    if (a.what == amount::unit::everything || a.count < 0) return left;
    const outcome<std::int64_t> blocks = blocks_for(a);
    if (!blocks.ok()) return 0;
    return std::min(left, packed_limit(blocks.value()));
}

outcome<unpack_result> unpack_into(const region_view& region, const amount& a,
                                   const byte_allocator& allocate) {
    if (const auto f = check_sizes(a, region.offset, region.file_nbytes)) return *f;
    if (a.what == amount::unit::everything) return unpack_everything(region, allocate);
    // Counted before the output is allocated: a count far past what the data
    // holds must fail on its own message, not on 32 bytes for each block asked.
    const outcome<whole_blocks> asked = whole_blocks_asked(region, a);
    if (!asked.ok()) return asked.error();
    const auto [n, nbytes] = asked.value();
    const std::int64_t out_nbytes =
        a.what == amount::unit::bytes ? a.count : std::int64_t{n} * block_nbytes;
    std::uint8_t* out = allocate(static_cast<std::size_t>(out_nbytes));
    if (out == nullptr && out_nbytes > 0) return out_of_memory(out_nbytes);
    // The last block of a byte count may be cut: it is decoded whole on the
    // side and copied as far as asked.
    const std::int32_t direct = out_nbytes == std::int64_t{n} * block_nbytes ? n : n - 1;
    std::int32_t got = unpack_decode_blocks(region.bytes, nbytes, direct, out);
    const std::int32_t packed = unpack_extent(region.bytes, nbytes, n);
    if (direct < n && got == direct) {
        std::uint8_t last[block_nbytes];
        const std::int32_t at = unpack_extent(region.bytes, nbytes, direct);
        if (unpack_decode_blocks(region.bytes + at, nbytes - at, 1, last) == 1) {
            std::copy(last, last + (out_nbytes - std::int64_t{direct} * block_nbytes),
                      out + std::int64_t{direct} * block_nbytes);
            got = n;
        }
    }
    if (got < n) return too_few_whole_blocks(region, a, n, got);
    return unpack_result{out_nbytes, packed};
}

outcome<std::vector<std::uint8_t>> unpack(const region_view& region, const amount& a) {
    std::vector<std::uint8_t> out;
    const outcome<unpack_result> r = unpack_into(region, a, into(out));
    if (!r.ok()) return r.error();
    return out;
}

outcome<std::int64_t> pack_into(const std::uint8_t* data, std::int64_t data_nbytes,
                                const byte_allocator& allocate) {
    if (data_nbytes > int32_max) {
        failure f = too_large(problem::data_too_large);
        f.nbytes = data_nbytes;
        return f;
    }
    const auto n = static_cast<std::int32_t>(data_nbytes);
    const std::int32_t out_nbytes = pack_measure(data, n);
    if (out_nbytes < 0) {
        failure f = too_large(problem::packed_too_large);
        f.nbytes = data_nbytes;
        return f;
    }
    std::uint8_t* out = allocate(static_cast<std::size_t>(out_nbytes));
    if (out == nullptr && out_nbytes > 0) return out_of_memory(out_nbytes);
    std::fill(out, out + out_nbytes, fill_value);
    pack_encode(data, n, out);
    return std::int64_t{out_nbytes};
}

outcome<std::vector<std::uint8_t>> pack(const std::uint8_t* data, std::int64_t data_nbytes) {
    std::vector<std::uint8_t> out;
    const outcome<std::int64_t> r = pack_into(data, data_nbytes, into(out));
    if (!r.ok()) return r.error();
    return out;
}

outcome<extent_result> extent(const region_view& region, const amount& a) {
    if (const auto f = check_offset(region.offset, region.file_nbytes)) return *f;
    if (a.what == amount::unit::everything) return job(problem::nothing_to_measure);
    const outcome<whole_blocks> asked = whole_blocks_asked(region, a);
    if (!asked.ok()) return asked.error();
    const auto [n, nbytes] = asked.value();
    extent_result r;
    r.blocks = n;
    r.packed_nbytes = unpack_extent(region.bytes, nbytes, n);
    r.end_offset = region.offset + r.packed_nbytes;
    return r;
}

} // namespace zvkpack::roundtrip
