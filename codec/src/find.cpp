// Finding a dump's packed blocks: pack every block of the dump once, index
// the packed forms that may start a match by their first 8 bytes, then slide
// over the game buffer one byte at a time and follow each hit as far as the
// dump's packed forms keep matching, forwards and back.
#include "zvkpack/find.h"

#include "zvkpack/format.h"
#include "zvkpack/pack.h"

#include <algorithm>
#include <cstring>

namespace zvkpack {
namespace {

constexpr std::int32_t key_nbytes = 8;
static_assert(find_start_min_nbytes >= key_nbytes, "a starting block must hold a whole key");

std::int32_t alignments(std::uint32_t flags) {
    return (flags & find_any_alignment) != 0 ? block_nbytes : 1;
}

std::int32_t blocks_from(std::int32_t dump_nbytes, std::int32_t alignment) {
    return dump_nbytes >= alignment + block_nbytes ? (dump_nbytes - alignment) / block_nbytes : 0;
}

// Everything find_packed_blocks() keeps in the caller's workspace, with one
// entry per dump block (all alignments one after the other).
struct layout {
    std::int64_t blocks = 0;
    std::int32_t bucket_bits = 4;
    std::int32_t filter_bits = 10;
    std::int64_t area_nbytes = 0;

    std::int64_t buckets() const { return std::int64_t{1} << bucket_bits; }
    std::int64_t filter_words() const { return (std::int64_t{1} << filter_bits) / 64; }
    // The filter's 64-bit words, four int32 arrays (dump offset, packed
    // start, chain, buckets), then the packed lengths, then the packed forms;
    // 8 bytes to align the start.
    std::int64_t nbytes() const {
        return 8 + 8 * filter_words() + 4 * (3 * blocks + buckets()) + blocks + area_nbytes;
    }
};

layout layout_for(std::int32_t dump_nbytes, std::uint32_t flags) {
    layout l;
    for (std::int32_t a = 0; a < alignments(flags); ++a) {
        const std::int64_t n = blocks_from(dump_nbytes, a);
        l.blocks += n;
        // Room for the packer's trailing byte after each alignment's blocks.
        l.area_nbytes += std::int64_t{packed_block_max_nbytes} * n + 1;
    }
    while (l.buckets() < 2 * l.blocks && l.bucket_bits < 40) ++l.bucket_bits;
    // Most game offsets hold no starting block: a bit filter about 64 times
    // as large as the number of blocks turns almost all of them away with
    // one load from a table that stays in cache.
    while ((std::int64_t{1} << l.filter_bits) < 64 * l.blocks && l.filter_bits < 40)
        ++l.filter_bits;
    return l;
}

std::uint64_t load_key(const std::uint8_t* p) {
    std::uint64_t k;
    std::memcpy(&k, p, sizeof k);
    return k;
}

std::uint64_t hash_of(std::uint64_t key) {
    return key * 0x9E3779B97F4A7C15ull;
}

// The top bits pick the filter bit, other bits the bucket, so that the two
// tests are independent.
std::uint64_t filter_bit_of(std::uint64_t hash, std::int32_t bits) {
    return hash >> (64 - bits);
}

std::uint32_t bucket_of(std::uint64_t hash, std::int32_t bits) {
    return static_cast<std::uint32_t>((hash << 8) >> (64 - bits));
}

// 4 flag bytes and one byte for every non-zero byte of the word delta.
std::int32_t packed_block_nbytes(const std::uint8_t* block) {
    std::int32_t n = groups_per_block;
    for (std::int32_t i = 0; i < block_nbytes; ++i) {
        const std::uint8_t delta = i < word_nbytes ? block[i] : block[i] ^ block[i - word_nbytes];
        n += delta != 0 ? 1 : 0;
    }
    return n;
}

// A block packed as the last bytes of its input unpacks whole only when its
// final position is stored (delta byte 31 non-zero, flag bit 0 of group 3).
bool whole_without_next_byte(const std::uint8_t* block) {
    return block[block_nbytes - 1] != block[block_nbytes - 1 - word_nbytes];
}

struct index {
    std::uint64_t* filter;
    std::int32_t filter_bits;
    std::int32_t* dump_offset;
    std::int32_t* packed_start;
    std::int32_t* chain;
    std::int32_t* buckets;
    std::uint8_t* packed_nbytes;
    std::uint8_t* area;
    std::int32_t blocks;
    std::int32_t bucket_bits;
};

index carve(std::uint8_t* workspace, const layout& l) {
    auto* p = workspace + ((8 - reinterpret_cast<std::uintptr_t>(workspace) % 8) % 8);
    index ix{};
    ix.blocks = static_cast<std::int32_t>(l.blocks);
    ix.bucket_bits = l.bucket_bits;
    ix.filter_bits = l.filter_bits;
    ix.filter = reinterpret_cast<std::uint64_t*>(p);
    ix.dump_offset = reinterpret_cast<std::int32_t*>(ix.filter + l.filter_words());
    ix.packed_start = ix.dump_offset + l.blocks;
    ix.chain = ix.packed_start + l.blocks;
    ix.buckets = ix.chain + l.blocks;
    ix.packed_nbytes = reinterpret_cast<std::uint8_t*>(ix.buckets + l.buckets());
    ix.area = ix.packed_nbytes + l.blocks;
    return ix;
}

void build_index(const std::uint8_t* dump, std::int32_t dump_nbytes, std::uint32_t flags,
                 const layout& l, index& ix) {
    for (std::int64_t b = 0; b < l.buckets(); ++b) ix.buckets[b] = -1;
    for (std::int64_t w = 0; w < l.filter_words(); ++w) ix.filter[w] = 0;
    std::int32_t id = 0;
    std::int32_t area_pos = 0;
    for (std::int32_t a = 0; a < alignments(flags); ++a) {
        const std::int32_t n = blocks_from(dump_nbytes, a);
        if (n == 0) continue;
        pack_encode(dump + a, n * block_nbytes, ix.area + area_pos);
        for (std::int32_t k = 0; k < n; ++k, ++id) {
            const std::int32_t offset = a + k * block_nbytes;
            ix.dump_offset[id] = offset;
            ix.packed_start[id] = area_pos;
            const std::int32_t len = packed_block_nbytes(dump + offset);
            ix.packed_nbytes[id] = static_cast<std::uint8_t>(len);
            area_pos += len;
        }
        area_pos += 1; // the trailing byte
    }
    // Chains run in ascending block order: insert from the last block back.
    for (std::int32_t b = ix.blocks - 1; b >= 0; --b) {
        if (ix.packed_nbytes[b] < find_start_min_nbytes) continue;
        const std::uint64_t h = hash_of(load_key(ix.area + ix.packed_start[b]));
        const std::uint64_t f = filter_bit_of(h, ix.filter_bits);
        ix.filter[f / 64] |= std::uint64_t{1} << (f % 64);
        const std::uint32_t bucket = bucket_of(h, ix.bucket_bits);
        ix.chain[b] = ix.buckets[bucket];
        ix.buckets[bucket] = b;
    }
}

bool may_start_at(const index& ix, const std::uint8_t* p) {
    const std::uint64_t f = filter_bit_of(hash_of(load_key(p)), ix.filter_bits);
    return (ix.filter[f / 64] >> (f % 64)) & 1u;
}

// The first offset from `offset` on whose key passes the filter, or past
// last_key: nearly every offset fails it.
std::int32_t next_candidate(const index& ix, const std::uint8_t* game, std::int32_t offset,
                            std::int32_t last_key) {
    while (offset <= last_key && !may_start_at(ix, game + offset)) ++offset;
    return offset;
}

struct run {
    std::int32_t blocks;
    std::int32_t end; // game offset after the last matching packed block
};

// Follows the dump's blocks from `first` on through the game from `offset`.
run follow(const index& ix, const std::uint8_t* game, std::int32_t game_nbytes,
           const std::uint8_t* dump, std::int32_t dump_nbytes, std::int32_t first,
           std::int32_t offset) {
    run r{0, offset};
    for (std::int32_t b = first;; ++b) {
        const std::int32_t len = ix.packed_nbytes[b];
        if (game_nbytes - r.end < len) break;
        if (std::memcmp(game + r.end, ix.area + ix.packed_start[b], static_cast<std::size_t>(len)))
            break;
        if (r.end + len == game_nbytes && !whole_without_next_byte(dump + ix.dump_offset[b])) break;
        ++r.blocks;
        r.end += len;
        if (ix.dump_offset[b] + 2 * block_nbytes > dump_nbytes) break; // last block of its cut
    }
    return r;
}

// How far the dump's blocks before `first` (in its cut) extend a run back
// from `offset`: their packed forms must stand right before it, one after the
// other, none before `limit`.
run extend_back(const index& ix, const std::uint8_t* game, std::int32_t first, std::int32_t offset,
                std::int32_t limit) {
    run r{0, offset}; // here `end` is where the extended run begins
    for (std::int32_t b = first; ix.dump_offset[b] >= block_nbytes; --b) {
        const std::int32_t len = ix.packed_nbytes[b - 1];
        if (r.end - limit < len) break;
        if (std::memcmp(game + r.end - len, ix.area + ix.packed_start[b - 1],
                        static_cast<std::size_t>(len)))
            break;
        ++r.blocks;
        r.end -= len;
    }
    return r;
}

} // namespace

std::int32_t find_workspace_nbytes(std::int32_t dump_nbytes, std::uint32_t flags) {
    if (dump_nbytes < 0) dump_nbytes = 0;
    const std::int64_t n = layout_for(dump_nbytes, flags).nbytes();
    return n > INT32_MAX ? -1 : static_cast<std::int32_t>(n);
}

std::int32_t find_packed_blocks(const std::uint8_t* game, std::int32_t game_nbytes,
                                const std::uint8_t* dump, std::int32_t dump_nbytes,
                                std::int32_t min_blocks, std::uint32_t flags,
                                std::uint8_t* workspace, std::int32_t workspace_nbytes,
                                find_callback on_match, void* context) {
    if (game_nbytes < 0 || dump_nbytes < 0 || on_match == nullptr) return -1;
    const std::int32_t needed = find_workspace_nbytes(dump_nbytes, flags);
    if (needed < 0 || workspace_nbytes < needed || workspace == nullptr) return -1;
    if (min_blocks < 1) min_blocks = 1;

    const layout l = layout_for(dump_nbytes, flags);
    index ix = carve(workspace, l);
    build_index(dump, dump_nbytes, flags, l, ix);
    if (ix.blocks < min_blocks) return 0;

    std::int32_t reported = 0;
    std::int32_t offset = 0;
    std::int32_t free_from = 0; // the end of the last match reported
    const std::int32_t last_key = game_nbytes - key_nbytes;
    while (offset <= last_key) {
        offset = next_candidate(ix, game, offset, last_key);
        if (offset > last_key) break;
        const std::uint64_t key = load_key(game + offset);
        const std::uint64_t h = hash_of(key);
        std::int32_t b = ix.buckets[bucket_of(h, ix.bucket_bits)];
        find_match best{offset, 0, 0, offset};
        std::int32_t best_end = offset;
        // Every packed block takes at least 4 bytes: a bound on how far back
        // any run from here can reach.
        const std::int32_t back_room = (offset - free_from) / packed_block_min_nbytes;
        for (; b >= 0; b = ix.chain[b]) {
            const std::int32_t dump_offset = ix.dump_offset[b];
            // A run cannot go past either end of its cut of the dump: skip
            // what cannot win.
            const std::int32_t back_most = std::min(dump_offset / block_nbytes, back_room);
            const std::int32_t longest = back_most + (dump_nbytes - dump_offset) / block_nbytes;
            const std::int32_t earliest = dump_offset - back_most * block_nbytes;
            if (longest < best.blocks || (longest == best.blocks && earliest > best.dump_offset))
                continue;
            if (load_key(ix.area + ix.packed_start[b]) != key) continue;
            const run ahead = follow(ix, game, game_nbytes, dump, dump_nbytes, b, offset);
            // The blocks reached back over only widen a match: a run that
            // only reaches min_blocks with them would be a short block
            // (zero padding, say) standing in for evidence.
            if (ahead.blocks < min_blocks) continue;
            const run behind = extend_back(ix, game, b, offset, free_from);
            const std::int32_t blocks = behind.blocks + ahead.blocks;
            const std::int32_t first_offset = dump_offset - behind.blocks * block_nbytes;
            if (blocks > best.blocks ||
                (blocks == best.blocks && first_offset < best.dump_offset)) {
                best.game_offset = behind.end;
                best.dump_offset = first_offset;
                best.blocks = blocks;
                best_end = ahead.end;
            }
        }
        if (best.blocks < min_blocks) {
            ++offset;
            continue;
        }
        ++reported;
        if (!on_match(context, best)) break;
        offset = best_end;
        free_from = best_end;
    }
    return reported;
}

} // namespace zvkpack
