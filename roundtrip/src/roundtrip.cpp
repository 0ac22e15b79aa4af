#include "zvkpack/roundtrip.h"

#include "zvkpack/find.h"
#include "zvkpack/format.h"
#include "zvkpack/pack.h"
#include "zvkpack/unpack.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

namespace zvkpack::roundtrip {
namespace {

constexpr std::int64_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

std::string num(std::int64_t n) {
    return std::to_string(n);
}

// "1 block", "2 blocks"
std::string count_of(std::int64_t n, const char* noun) {
    return num(n) + " " + noun + (n == 1 ? "" : "s");
}

failure job(std::string message) {
    return {failure_kind::job, std::move(message)};
}

failure too_large(std::string message) {
    return {failure_kind::too_large, std::move(message)};
}

std::string byte_hex(std::uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<failure> check_offset(const region_view& r) {
    return roundtrip::check_offset(r.offset, r.file_nbytes);
}

// Blocks needed for an amount, after its checks; nothing for `everything`.
outcome<std::int64_t> blocks_for(const amount& a) {
    if (a.count < 0) return job("the count must not be negative");
    if (a.what == amount::unit::blocks) {
        if (a.count > unpack_max_blocks)
            return too_large(num(a.count) + " blocks are more than 2147483647 bytes; ask for at "
                                            "most 67108863 blocks");
        return a.count;
    }
    if (a.count > int32_max)
        return too_large(num(a.count) + " bytes are more than 2147483647; ask for at most "
                                        "2147483647 bytes");
    return (a.count + block_nbytes - 1) / block_nbytes;
}

std::int64_t packed_limit(std::int64_t blocks) {
    // Room for the blocks at their largest plus one byte that may have to follow the last. The cap
    // keeps the result within the 32-bit sizes the unpack calls take.
    return std::min<std::int64_t>(blocks * packed_block_max_nbytes + 1, int32_max);
}

std::int32_t usable_nbytes(const region_view& r, std::int64_t limit) {
    // The cast cannot cut anything off, since int32_max is one of the three bounds.
    return static_cast<std::int32_t>(std::min({r.nbytes, limit, int32_max}));
}

failure too_few_whole_blocks(const region_view& r, const amount& a, std::int64_t blocks,
                             std::int32_t whole) {
    const bool reaches_end = r.offset + r.nbytes >= r.file_nbytes;
    const std::string at = hex_offset(r.offset);
    if (!reaches_end && r.nbytes >= int32_max)
        return too_large("the packed data of " + num(blocks) + " blocks at " + at +
                         " may take more than 2147483647 bytes; ask for fewer blocks");
    if (whole == 0)
        return job("the packed data at " + at + " holds no whole block; check the offset");
    if (a.what == amount::unit::bytes) {
        const std::string have = num(std::int64_t{whole} * block_nbytes);
        return job("the packed data at " + at + " holds only " + count_of(whole, "whole block") +
                   " (" + have + " bytes), not " + num(a.count) + " bytes; ask for at most " +
                   have + " bytes");
    }
    return job("the packed data at " + at + " holds only " + count_of(whole, "whole block") +
               ", not " + num(a.count) + "; ask for at most " + count_of(whole, "block"));
}

outcome<std::vector<std::uint8_t>> unpack_everything(const region_view& r) {
    const std::string at = hex_offset(r.offset);
    const auto n = static_cast<std::int32_t>(r.nbytes);
    const std::int32_t out_nbytes = unpack_measure(r.bytes, n);
    if (out_nbytes < 0)
        return too_large("unpacking the data from " + at +
                         " to the end of the file would give more than 2147483647 bytes; unpack "
                         "a part of it with a block or byte count");
    std::vector<std::uint8_t> out(static_cast<std::size_t>(out_nbytes));
    unpack_decode(r.bytes, n, out.data());
    return out;
}

// The blocks the new data packs to, without the trailing byte.
outcome<std::vector<std::uint8_t>> packed_blocks(const std::uint8_t* data,
                                                 std::int64_t data_nbytes) {
    outcome<std::vector<std::uint8_t>> p = pack(data, data_nbytes);
    if (!p.ok()) return p;
    p.value().pop_back();
    return p;
}

// A block packed as the last bytes of a file unpacks whole only when its
// final position is stored: delta byte 31 non-zero.
bool last_block_whole_at_end(const std::uint8_t* data, std::int64_t data_nbytes) {
    const std::int64_t last = (data_nbytes - 1) / block_nbytes * block_nbytes;
    const auto at = [&](std::int64_t i) -> std::uint8_t {
        return last + i < data_nbytes ? data[last + i] : 0;
    };
    return at(block_nbytes - 1) != at(block_nbytes - 1 - word_nbytes);
}

} // namespace

std::optional<failure> check_offset(std::int64_t offset, std::int64_t file_nbytes) {
    if (offset < 0 || offset > file_nbytes)
        return job("offset " + hex_offset(offset) + " is beyond the end of the file (" +
                   num(file_nbytes) + " bytes)");
    return std::nullopt;
}

std::optional<failure> check_sizes(const amount& a, std::int64_t offset, std::int64_t file_nbytes) {
    if (auto f = check_offset(offset, file_nbytes)) return f;
    if (a.what != amount::unit::everything) {
        const outcome<std::int64_t> blocks = blocks_for(a);
        if (!blocks.ok()) return blocks.error();
        return std::nullopt;
    }
    const std::int64_t left = file_nbytes - offset;
    if (left > int32_max)
        return too_large("the data from " + hex_offset(offset) + " to the end of the file is " +
                         num(left) +
                         " bytes, more than 2147483647; unpack a part of it with a block or "
                         "byte count");
    return std::nullopt;
}

std::string hex_offset(std::int64_t offset) {
    // Formatted into a fixed buffer: building the text by string concatenation
    // trips a false -Wrestrict warning of GCC 12 at -O3.
    const bool negative = offset < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(offset);
    char text[24];
    std::snprintf(text, sizeof text, "%s0x%" PRIX64, negative ? "-" : "", magnitude);
    return text;
}

outcome<std::int64_t> parse_offset(const std::string& text) {
    std::size_t i = 0;
    if (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0) {
        i = 2;
    } else if (text.compare(0, 1, "$") == 0) {
        i = 1;
    }
    const std::string how = "; write it like 5935E, 0x5935E or $5935E";
    if (i == text.size()) return job("offset '" + text + "' has no hex digits" + how);
    std::uint64_t v = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0)
            return job("offset '" + text + "' is not a hex number ('" + text.substr(i, 1) +
                       "' is not a hex digit)" + how);
        if (v > (static_cast<std::uint64_t>(int64_max) >> 4)) overflow = true;
        v = (v << 4) | static_cast<std::uint64_t>(d);
        if (v > static_cast<std::uint64_t>(int64_max)) overflow = true;
    }
    if (overflow) return job("offset '" + text + "' is too large");
    return static_cast<std::int64_t>(v);
}

outcome<std::int64_t> parse_count(const std::string& what, const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return job(what + " '" + text + "' is not a decimal count; write it like 64");
    std::uint64_t v = 0;
    for (const char c : text) {
        if (v > static_cast<std::uint64_t>(int64_max) / 10)
            return job(what + " '" + text + "' is too large");
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > static_cast<std::uint64_t>(int64_max))
            return job(what + " '" + text + "' is too large");
    }
    return static_cast<std::int64_t>(v);
}

outcome<std::uint8_t> parse_byte(const std::string& what, const std::string& text) {
    const failure bad =
        job(what + " '" + text + "' is not a byte value; write it like 0, 255 or 0xFF");
    std::size_t i = 0;
    int base = 10;
    if (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0) {
        i = 2;
        base = 16;
    } else if (text.compare(0, 1, "$") == 0) {
        i = 1;
        base = 16;
    }
    if (i == text.size()) return bad;
    unsigned v = 0;
    for (; i < text.size(); ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0 || d >= base) return bad;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (v > 255) return bad;
    }
    return static_cast<std::uint8_t>(v);
}

std::int64_t unpack_region_nbytes(const amount& a, std::int64_t offset, std::int64_t file_nbytes) {
    const std::int64_t left = std::max<std::int64_t>(file_nbytes - offset, 0);
    if (a.what == amount::unit::everything || a.count < 0) return left;
    const outcome<std::int64_t> blocks = blocks_for(a);
    // This function cannot report a failure, so a count over the limit asks for no bytes;
    // unpack_into checks the amount again and gives the reason.
    if (!blocks.ok()) return 0;
    return std::min(left, packed_limit(blocks.value()));
}

namespace {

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
    // The caller's region may be longer than the blocks can need, so the walk is bounded by what n
    // blocks can take at most.
    const std::int32_t nbytes = usable_nbytes(region, packed_limit(n));
    const std::int32_t whole = unpack_whole_blocks(region.bytes, nbytes, n);
    if (whole < n) return too_few_whole_blocks(region, a, n, whole);
    return whole_blocks{n, nbytes};
}

} // namespace

outcome<std::vector<std::uint8_t>> unpack(const region_view& region, const amount& a) {
    if (const auto f = check_sizes(a, region.offset, region.file_nbytes)) return *f;
    if (a.what == amount::unit::everything) return unpack_everything(region);
    // Counted before the output is allocated: a count far past what the data
    // holds must fail on its own message, not on 32 bytes for each block asked.
    const outcome<whole_blocks> asked = whole_blocks_asked(region, a);
    if (!asked.ok()) return asked.error();
    const auto [n, nbytes] = asked.value();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * block_nbytes);
    const std::int32_t got = unpack_decode_blocks(region.bytes, nbytes, n, out.data());
    if (got < n) return too_few_whole_blocks(region, a, n, got);
    if (a.what == amount::unit::bytes) out.resize(static_cast<std::size_t>(a.count));
    return out;
}

outcome<std::vector<std::uint8_t>> pack(const std::uint8_t* data, std::int64_t data_nbytes) {
    if (data_nbytes > int32_max)
        return too_large("the data to pack is " + num(data_nbytes) +
                         " bytes, more than 2147483647");
    const auto n = static_cast<std::int32_t>(data_nbytes);
    const std::int32_t out_nbytes = pack_measure(data, n);
    if (out_nbytes < 0)
        return too_large("packing " + num(data_nbytes) +
                         " bytes would give more than 2147483647 bytes");
    std::vector<std::uint8_t> out(static_cast<std::size_t>(out_nbytes), fill_value);
    pack_encode(data, n, out.data());
    return out;
}

outcome<extent_result> extent(const region_view& region, const amount& a) {
    if (const auto f = check_offset(region)) return *f;
    if (a.what == amount::unit::everything) return job("give a block or byte count to measure");
    const outcome<whole_blocks> asked = whole_blocks_asked(region, a);
    if (!asked.ok()) return asked.error();
    const auto [n, nbytes] = asked.value();
    extent_result r;
    r.blocks = n;
    r.packed_nbytes = unpack_extent(region.bytes, nbytes, n);
    r.end_offset = region.offset + r.packed_nbytes;
    return r;
}

std::string extent_line(const extent_result& r) {
    return num(r.packed_nbytes) + " " + hex_offset(r.end_offset);
}

std::int64_t insert_region_nbytes(std::int64_t data_nbytes, const insert_options& options,
                                  std::int64_t offset, std::int64_t file_nbytes) {
    const std::int64_t left = std::max<std::int64_t>(file_nbytes - offset, 0);
    const std::int64_t blocks = std::max<std::int64_t>(data_nbytes, 0) / block_nbytes + 1;
    const std::int64_t old_blocks =
        std::clamp<std::int64_t>(options.old_blocks.value_or(0), 0, unpack_max_blocks);
    return std::min(left, packed_limit(std::max(blocks, old_blocks)));
}

outcome<insert_plan> plan_insert(const region_view& game, const std::uint8_t* data,
                                 std::int64_t data_nbytes, const insert_options& options) {
    if (const auto f = check_offset(game)) return *f;
    if (data_nbytes <= 0) return job("the new data is empty; there is nothing to insert");
    if (options.old_blocks && *options.old_blocks < 1)
        return job("the old block count must be at least 1");
    if (options.old_blocks && *options.old_blocks > unpack_max_blocks)
        return too_large(num(*options.old_blocks) +
                         " old blocks are more than 2147483647 bytes; give at most 67108863");
    if (data_nbytes > int32_max)
        return too_large("the new data is " + num(data_nbytes) + " bytes, more than 2147483647");
    outcome<std::vector<std::uint8_t>> packed = packed_blocks(data, data_nbytes);
    if (!packed.ok()) return packed.error();

    insert_plan plan;
    plan.offset = game.offset;
    plan.blocks = static_cast<std::int32_t>((data_nbytes + block_nbytes - 1) / block_nbytes);
    plan.old_blocks = static_cast<std::int32_t>(options.old_blocks.value_or(plan.blocks));
    plan.new_nbytes = static_cast<std::int32_t>(packed.value().size());
    const std::string at = hex_offset(game.offset);

    const std::int32_t region_nbytes = usable_nbytes(game, packed_limit(plan.old_blocks));
    const std::int32_t whole = unpack_whole_blocks(game.bytes, region_nbytes, plan.old_blocks);
    if (whole < plan.old_blocks && !options.force)
        return job("the old packed data at " + at + " holds only " +
                   count_of(whole, "whole block") + ", not " + num(plan.old_blocks) +
                   "; check the offset, give the old block count with --old-blocks, or use "
                   "--force to write anyway");
    plan.old_nbytes = unpack_extent(game.bytes, region_nbytes, plan.old_blocks);

    if (plan.new_nbytes > plan.old_nbytes && !options.force)
        return job("the new packed data is " + num(plan.new_nbytes) + " bytes, " +
                   num(plan.new_nbytes - plan.old_nbytes) + " more than the " +
                   num(plan.old_nbytes) + " bytes of the old data at " + at +
                   "; make the new data pack smaller, or use --force to write it anyway");
    const std::int64_t room = game.file_nbytes - game.offset;
    if (plan.new_nbytes > room)
        return job("the new packed data (" + num(plan.new_nbytes) + " bytes at " + at +
                   ") would run " + num(plan.new_nbytes - room) +
                   " bytes past the end of the file (" + num(game.file_nbytes) +
                   " bytes); choose another offset");
    if (plan.new_nbytes == room && !last_block_whole_at_end(data, data_nbytes))
        return job("the new packed data would end at the end of the file, where its last block "
                   "cannot be unpacked whole; it needs one more byte after it");

    plan.left_over = std::max(plan.old_nbytes - plan.new_nbytes, 0);
    plan.fill = options.fill;
    plan.patch = std::move(packed.value());
    if (options.fill)
        plan.patch.resize(plan.patch.size() + static_cast<std::size_t>(plan.left_over),
                          *options.fill);

    // The bytes as they will stand in the file from the offset on: the patch,
    // then the old bytes after it (one is enough to complete the last group).
    std::vector<std::uint8_t> after(plan.patch);
    if (static_cast<std::int64_t>(after.size()) < game.nbytes)
        after.push_back(game.bytes[after.size()]);
    std::vector<std::uint8_t> again(static_cast<std::size_t>(plan.blocks) * block_nbytes);
    std::vector<std::uint8_t> expected(again.size(), 0);
    std::memcpy(expected.data(), data, static_cast<std::size_t>(data_nbytes));
    const std::int32_t got = unpack_decode_blocks(
        after.data(), static_cast<std::int32_t>(after.size()), plan.blocks, again.data());
    if (got != plan.blocks || again != expected)
        return failure{failure_kind::internal,
                       "internal error: the packed data does not unpack to the new data again; "
                       "nothing was written"};
    return plan;
}

void apply_insert(std::uint8_t* file, std::int64_t file_nbytes, const insert_plan& plan) {
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(plan.patch.size()),
                                          file_nbytes - plan.offset);
    if (n > 0) std::memcpy(file + plan.offset, plan.patch.data(), static_cast<std::size_t>(n));
}

std::string insert_report(const insert_plan& plan, bool dry_run) {
    std::string s = std::string(dry_run ? "would insert" : "inserted") + " at " +
                    hex_offset(plan.offset) + ": new " + num(plan.new_nbytes) + " bytes, old " +
                    num(plan.old_nbytes) + " bytes, " + num(plan.left_over) + " bytes left over";
    if (plan.fill && plan.left_over > 0) s += ", filled with " + byte_hex(*plan.fill);
    return s;
}

namespace {

bool collect_match(void* context, const find_match& m) {
    static_cast<std::vector<find_match>*>(context)->push_back(m);
    return true;
}

} // namespace

outcome<std::vector<match>> find(const window_reader& read, std::int64_t game_nbytes,
                                 const std::uint8_t* dump, std::int64_t dump_nbytes,
                                 const find_options& options) {
    if (options.min_blocks < 1)
        return job("the least number of blocks in a match must be at least 1");
    if (dump_nbytes < block_nbytes)
        return job("the dump holds no whole 32-byte block; there is nothing to look for");
    const std::uint32_t flags = options.any_alignment ? find_any_alignment : 0u;
    const std::int32_t ws =
        dump_nbytes > int32_max
            ? -1
            : find_workspace_nbytes(static_cast<std::int32_t>(dump_nbytes), flags);
    // No match is longer than all of the dump's blocks packed, plus the byte
    // that may have to follow the last of them; nor does one reach back
    // further than that from where it was found.
    const std::int64_t overlap = dump_nbytes / block_nbytes * packed_block_max_nbytes + 1;
    const std::int64_t window = std::clamp<std::int64_t>(options.window_nbytes, 1, int32_max / 2);
    if (ws < 0 || 2 * overlap > int32_max - window)
        return too_large("the dump is " + num(dump_nbytes) + " bytes, too large to search for");
    std::vector<std::uint8_t> workspace(static_cast<std::size_t>(ws));
    const auto min_blocks =
        static_cast<std::int32_t>(std::min<std::int64_t>(options.min_blocks, int32_max));

    // Each window takes the matches found at its own offsets, from the end of
    // the last match (or the end of the window before) on, as one search over
    // the whole file would go on from there. It starts early enough for them
    // to reach back as they would in one search, but not into the last match;
    // matches found past its own offsets wait for the next window, which
    // holds all of their bytes.
    std::vector<match> out;
    std::int64_t from = 0;
    std::int64_t free_from = 0; // the end of the last match
    while (from < game_nbytes) {
        const std::int64_t lo = std::max(free_from, from - overlap);
        const std::optional<region_view> r =
            read(lo, std::min(from - lo + window + overlap, game_nbytes - lo));
        if (!r) return job("");
        const bool last_window = lo + r->nbytes >= game_nbytes;
        const std::int64_t found_before = last_window ? game_nbytes : from + window;
        std::vector<find_match> found;
        find_packed_blocks(r->bytes, static_cast<std::int32_t>(r->nbytes), dump,
                           static_cast<std::int32_t>(dump_nbytes), min_blocks, flags,
                           workspace.data(), ws, collect_match, &found);
        std::int64_t next = found_before;
        for (const find_match& f : found) {
            const std::int64_t found_at = lo + f.found_offset;
            // Offsets before `from` were searched by the window before.
            if (found_at < from) continue;
            if (found_at >= found_before) break;
            match m;
            m.game_offset = lo + f.game_offset;
            m.dump_offset = f.dump_offset;
            m.first_block = f.dump_offset / block_nbytes;
            m.blocks = f.blocks;
            m.packed_nbytes =
                unpack_extent(r->bytes + f.game_offset,
                              static_cast<std::int32_t>(r->nbytes) - f.game_offset, f.blocks);
            out.push_back(m);
            free_from = m.game_offset + m.packed_nbytes;
            next = std::max(next, free_from);
        }
        if (last_window) break;
        from = next;
    }
    return out;
}

outcome<std::vector<match>> find(const std::uint8_t* game, std::int64_t game_nbytes,
                                 const std::uint8_t* dump, std::int64_t dump_nbytes,
                                 const find_options& options) {
    const window_reader in_memory = [&](std::int64_t offset, std::int64_t nbytes) {
        region_view v;
        v.bytes = game + offset;
        v.nbytes = nbytes;
        v.offset = offset;
        v.file_nbytes = game_nbytes;
        return std::optional<region_view>(v);
    };
    return find(in_memory, game_nbytes, dump, dump_nbytes, options);
}

std::string find_line(const match& m, bool any_alignment) {
    std::string s = hex_offset(m.game_offset) + " " + num(m.first_block) + " " + num(m.blocks);
    if (any_alignment) {
        s += ' ';
        s += hex_offset(m.dump_offset);
    }
    return s;
}

} // namespace zvkpack::roundtrip
