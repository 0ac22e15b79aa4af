// Planning and checking an insert into a game file, and applying the plan.
#include "failures.h"

#include "zvkpack/room.h"

#include "zvkpack/format.h"
#include "zvkpack/unpack.h"

#include <algorithm>
#include <cstring>

namespace zvkpack::roundtrip {

using namespace detail;

namespace {

std::int64_t packed_limit(std::int64_t blocks) {
    return std::min<std::int64_t>(blocks * packed_block_max_nbytes + 1, int32_max);
}

// A block packed as the last bytes of a file unpacks whole only when its
// final position is stored: delta byte 31 non-zero. last_block holds the
// data's last block, zero-padded past last_nbytes.
bool last_block_whole_at_end(const std::uint8_t* last_block, std::int64_t last_nbytes) {
    const auto at = [&](std::int64_t i) -> std::uint8_t {
        return i < last_nbytes ? last_block[i] : 0;
    };
    return at(block_nbytes - 1) != at(block_nbytes - 1 - word_nbytes);
}

std::int64_t last_block_start(std::int64_t data_nbytes) {
    return (data_nbytes - 1) / block_nbytes * block_nbytes;
}

// The bytes of the game the old data is measured in.
std::int32_t old_region_nbytes(const region_view& game, std::int32_t blocks,
                               std::int32_t old_blocks) {
    return static_cast<std::int32_t>(
        std::min({game.nbytes, packed_limit(std::max(old_blocks, blocks)), int32_max}));
}

// The problems found before anything is packed.
std::optional<failure> check_insert_input(const region_view& game, std::int64_t data_nbytes,
                                          const insert_options& options) {
    if (const auto f = check_offset(game.offset, game.file_nbytes)) return *f;
    if (data_nbytes <= 0) return job(problem::nothing_to_insert);
    if (options.old_blocks && *options.old_blocks < 1) return job(problem::old_blocks_below_one);
    if (options.old_blocks) {
        if (auto f = check_old_blocks(*options.old_blocks)) return *f;
    }
    if (data_nbytes > int32_max) {
        failure f = too_large(problem::new_data_too_large);
        f.nbytes = data_nbytes;
        return f;
    }
    return std::nullopt;
}

// The fit check proper, on sizes already measured: what refuses the insert.
std::optional<failure> fit_refusal(const region_view& game, const insert_fit& fit,
                                   std::int32_t whole, bool last_block_whole,
                                   const insert_options& options) {
    if (whole < fit.old_blocks && !options.force) {
        failure f = job(problem::old_data_not_whole);
        f.offset = game.offset;
        f.count = fit.old_blocks;
        f.whole_blocks = whole;
        return f;
    }
    if (fit.new_nbytes > fit.old_nbytes && !options.force) {
        failure f = job(problem::new_data_longer);
        f.offset = game.offset;
        f.new_nbytes = fit.new_nbytes;
        f.old_nbytes = fit.old_nbytes;
        f.over_nbytes = fit.new_nbytes - fit.old_nbytes;
        return f;
    }
    const std::int64_t room = game.file_nbytes - game.offset;
    if (fit.new_nbytes > room) {
        failure f = job(problem::past_end_of_file);
        f.offset = game.offset;
        f.new_nbytes = fit.new_nbytes;
        f.old_nbytes = fit.old_nbytes;
        f.file_nbytes = game.file_nbytes;
        f.over_nbytes = fit.new_nbytes - room;
        return f;
    }
    if (fit.new_nbytes == room && !last_block_whole) {
        failure f = job(problem::last_block_cut_at_end);
        f.offset = game.offset;
        f.new_nbytes = fit.new_nbytes;
        f.old_nbytes = fit.old_nbytes;
        f.file_nbytes = game.file_nbytes;
        return f;
    }
    return std::nullopt;
}

// The new data as whole blocks, the last padded with zero bytes.
std::vector<std::uint8_t> padded(const std::uint8_t* data, std::int64_t data_nbytes,
                                 std::int32_t blocks) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(blocks) * block_nbytes, 0);
    std::memcpy(out.data(), data, static_cast<std::size_t>(data_nbytes));
    return out;
}

bool is_all_zero(const std::uint8_t* block) {
    return std::all_of(block, block + block_nbytes, [](std::uint8_t b) { return b == 0; });
}

struct block_comparison {
    std::int32_t changed = 0;
    // Blocks that stay the same and hold a byte that is not zero. An all-zero
    // block equals an all-zero block at any offset, one byte off included
    // (zero padding packs to four zero flags wherever it is read), so only
    // these show that the offset is where the old data begins.
    std::int32_t same_with_data = 0;
};

// How many blocks of the new data differ from the old data's block at their
// place; those the old data does not hold whole differ.
block_comparison compare_blocks(const region_view& game, std::int32_t region_nbytes,
                                const std::vector<std::uint8_t>& expected, std::int32_t blocks) {
    const std::int32_t whole = unpack_whole_blocks(game.bytes, region_nbytes, blocks);
    std::vector<std::uint8_t> old(static_cast<std::size_t>(whole) * block_nbytes);
    if (unpack_decode_blocks(game.bytes, region_nbytes, whole, old.data()) != whole)
        return {blocks, 0};
    block_comparison c;
    std::int32_t same = 0;
    for (std::int32_t b = 0; b < whole; ++b) {
        const std::size_t at = std::size_t{block_nbytes} * static_cast<std::size_t>(b);
        const std::uint8_t* now = expected.data() + at;
        if (std::memcmp(old.data() + at, now, block_nbytes) != 0) continue;
        ++same;
        c.same_with_data += !is_all_zero(now);
    }
    c.changed = blocks - same;
    return c;
}

} // namespace

std::int64_t insert_region_nbytes(std::int64_t data_nbytes, const insert_options& options,
                                  std::int64_t offset, std::int64_t file_nbytes) {
    const std::int64_t left = std::max<std::int64_t>(file_nbytes - offset, 0);
    const std::int64_t blocks = std::max<std::int64_t>(data_nbytes, 0) / block_nbytes + 1;
    const std::int64_t old_blocks =
        std::clamp<std::int64_t>(options.old_blocks.value_or(0), 0, unpack_max_blocks);
    return std::min(left, packed_limit(std::max(blocks, old_blocks)));
}

outcome<insert_fit> fit_insert(const region_view& game, std::int64_t data_nbytes,
                               std::int64_t new_nbytes, const std::uint8_t* last_block,
                               const insert_options& options) {
    if (const auto f = check_insert_input(game, data_nbytes, options)) return *f;
    // The packer's trailing byte counts against its 32-bit limit too.
    if (new_nbytes + 1 > int32_max) {
        failure f = too_large(problem::packed_too_large);
        f.nbytes = data_nbytes;
        return f;
    }
    insert_fit fit;
    fit.blocks = static_cast<std::int32_t>((data_nbytes + block_nbytes - 1) / block_nbytes);
    fit.old_blocks = static_cast<std::int32_t>(options.old_blocks.value_or(fit.blocks));
    fit.new_nbytes = new_nbytes;
    const std::int32_t region_nbytes = old_region_nbytes(game, fit.blocks, fit.old_blocks);
    const std::int32_t whole = unpack_whole_blocks(game.bytes, region_nbytes, fit.old_blocks);
    fit.old_nbytes = unpack_extent(game.bytes, region_nbytes, fit.old_blocks);
    fit.refusal = fit_refusal(
        game, fit, whole,
        last_block_whole_at_end(last_block, data_nbytes - last_block_start(data_nbytes)), options);
    return fit;
}

outcome<insert_plan> plan_insert(const region_view& game, const std::uint8_t* data,
                                 std::int64_t data_nbytes, const insert_options& options) {
    if (const auto f = check_insert_input(game, data_nbytes, options)) return *f;
    std::vector<std::uint8_t> packed;
    {
        outcome<std::vector<std::uint8_t>> p = pack(data, data_nbytes);
        if (!p.ok()) return p.error();
        packed = std::move(p.value());
        packed.pop_back(); // the trailing byte belongs to no block
    }
    const outcome<insert_fit> fit =
        fit_insert(game, data_nbytes, static_cast<std::int64_t>(packed.size()),
                   data + last_block_start(data_nbytes), options);
    if (!fit.ok()) return fit.error();
    if (fit.value().refusal) return *fit.value().refusal;

    insert_plan plan;
    plan.offset = game.offset;
    plan.blocks = fit.value().blocks;
    plan.old_blocks = fit.value().old_blocks;
    plan.new_nbytes = static_cast<std::int32_t>(fit.value().new_nbytes);
    plan.old_nbytes = fit.value().old_nbytes;
    const std::int32_t region_nbytes = old_region_nbytes(game, plan.blocks, plan.old_blocks);

    plan.left_over = std::max(plan.old_nbytes - plan.new_nbytes, 0);
    plan.fill = options.fill;
    plan.patch = std::move(packed);
    if (options.fill)
        plan.patch.resize(plan.patch.size() + static_cast<std::size_t>(plan.left_over),
                          *options.fill);

    const std::vector<std::uint8_t> expected = padded(data, data_nbytes, plan.blocks);
    const block_comparison compared = compare_blocks(game, region_nbytes, expected, plan.blocks);
    plan.changed_blocks = compared.changed;
    plan.offset_doubtful = compared.changed > 0 && compared.same_with_data == 0;

    // The bytes as they will stand in the file from the offset on: the patch,
    // then the old bytes after it (one is enough to complete the last group).
    std::vector<std::uint8_t> after(plan.patch);
    if (static_cast<std::int64_t>(after.size()) < game.nbytes)
        after.push_back(game.bytes[after.size()]);
    std::vector<std::uint8_t> again(expected.size());
    const std::int32_t got = unpack_decode_blocks(
        after.data(), static_cast<std::int32_t>(after.size()), plan.blocks, again.data());
    if (got != plan.blocks || again != expected) {
        failure f;
        f.kind = failure_kind::internal;
        f.what = problem::check_failed;
        return f;
    }
    return plan;
}

void apply_insert(std::uint8_t* bytes, std::int64_t nbytes, const insert_plan& plan,
                  std::int64_t at) {
    // The part of the patch, [plan.offset, plan.offset + patch size), that
    // falls in [at, at + nbytes).
    const std::int64_t patch_end = plan.offset + static_cast<std::int64_t>(plan.patch.size());
    const std::int64_t from = std::max(plan.offset, at);
    const std::int64_t to = std::min(patch_end, at + nbytes);
    if (to <= from) return;
    std::memcpy(bytes + (from - at), plan.patch.data() + (from - plan.offset),
                static_cast<std::size_t>(to - from));
}

} // namespace zvkpack::roundtrip
