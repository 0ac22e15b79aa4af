// Finding a dump's packed blocks: pack every block of the dump once, index
// the packed forms that may start a match by their first 8 bytes, then walk
// the game buffer and follow each hit as far as the dump's packed forms keep
// matching, forwards and back.
//
// The walk does not test every offset. Every match that can be reported holds
// at least stride + 7 bytes from the offset where it is found (see
// stride_for()), so the 8 bytes at the first multiple of the stride at or
// after that offset lie inside it, at most stride - 1 bytes in. A probe filter
// holds, for every block that may start a match, the 8-byte keys at 0 ..
// stride-1 bytes into the packed run from it; the walk probes one offset in
// every stride, and only where a probe passes does it try each offset of the
// stride before it, exactly as a walk over every offset would.
#include "zvkpack/find.h"

#include "zvkpack/format.h"
#include "zvkpack/pack.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace zvkpack {
namespace {

constexpr std::int32_t key_nbytes = 8;
static_assert(find_start_min_nbytes >= key_nbytes, "a starting block must hold a whole key");

// How many offsets one probe covers. A reported match holds, from the offset
// where it is found on, either min_blocks blocks (the first of at least
// find_start_min_nbytes bytes, the others at least packed_block_min_nbytes),
// or, when it reaches back, two blocks that may start a match: at least
// stride + key_nbytes - 1 bytes either way.
constexpr std::int32_t max_stride = 9;
constexpr std::int32_t stride_for(std::int32_t min_blocks) {
    const std::int64_t ahead_nbytes =
        find_start_min_nbytes + std::int64_t{packed_block_min_nbytes} * (min_blocks - 1);
    const std::int64_t fit = std::min<std::int64_t>(ahead_nbytes, 2 * find_start_min_nbytes);
    return static_cast<std::int32_t>(std::min<std::int64_t>(max_stride, fit - key_nbytes + 1));
}
static_assert(2 * find_start_min_nbytes - key_nbytes + 1 >= max_stride);
// The walk has a loop for each stride there is (see next_probe()).
static_assert(stride_for(1) == 1 && stride_for(2) == 5 && stride_for(3) == max_stride);

// The probe filter's size, as a power of two of 64-bit words: 16 to 32 bits
// for each key it holds, but no more than 1 MiB, so that it stays in a core's
// own cache (every alignment of a 64 KiB dump gets the 1 MiB, 16 bits a key).
// Fewer bits a key let through many more probes: 8 took twice the time, and
// so did 14 to fit a 64 KiB dump's keys in 32 KiB, where the probes would
// stay in the nearest cache.
constexpr std::int32_t probe_word_bits_max = 17;
std::int32_t probe_word_bits_for(std::int64_t keys) {
    std::int32_t bits = 1; // a shift by 64 - bits stays below 64
    while (bits < probe_word_bits_max && (std::int64_t{64} << bits) < 16 * keys) ++bits;
    return bits;
}
std::int64_t probe_words_for(std::int64_t keys) {
    return std::int64_t{1} << probe_word_bits_for(keys);
}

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
    // Room for the probe filter of any number of starting blocks up to all.
    std::int64_t probe_words() const { return probe_words_for(max_stride * blocks); }
    // The probe filter's 64-bit words (first, so that each word lies in one
    // cache line), the start filter's, five int32 arrays (dump offset, packed
    // start, chain, next block of the chain not a twin, first block of the
    // same packed form, next run of that form, buckets), then the packed
    // lengths, the twin marks, the equal runs, then the packed forms; 64 bytes to align the
    // start.
    std::int64_t nbytes() const {
        return 64 + 8 * (probe_words() + filter_words()) + 4 * (6 * blocks + buckets()) +
               3 * blocks + area_nbytes;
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
    // Most game offsets hold no starting block: a filter of 32 to 64 bits for
    // each block turns almost all of them away. A larger one is found in
    // cache less often, which costs more than the few probes it would save.
    while ((std::int64_t{1} << l.filter_bits) < 32 * l.blocks && l.filter_bits < 40)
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

std::uint32_t bucket_of(std::uint64_t hash, std::int32_t bits) {
    return static_cast<std::uint32_t>((hash << 8) >> (64 - bits));
}

// How many of the 8 bytes of x are not zero.
std::int32_t nonzero_bytes(std::uint64_t x) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t high = ((x & low7) + low7) | x; // each byte's top bit: not zero
    return static_cast<std::int32_t>(
        (((high >> 7) & 0x0101010101010101ull) * 0x0101010101010101ull) >> 56);
}

// 4 flag bytes and one byte for every non-zero byte of the word delta, 8
// delta bytes at a time (each block on its own, so that blocks overlap in
// the processor).
std::int32_t packed_block_nbytes(const std::uint8_t* block) {
    const std::uint8_t first[8] = {0, 0, 0, 0, block[0], block[1], block[2], block[3]};
    std::int32_t n = groups_per_block + nonzero_bytes(load_key(block) ^ load_key(first));
    for (std::int32_t g = 1; g < groups_per_block; ++g)
        n += nonzero_bytes(load_key(block + group_nbytes * g) ^
                           load_key(block + group_nbytes * g - word_nbytes));
    return n;
}

// A block packed as the last bytes of its input unpacks whole only when its
// final position is stored (delta byte 31 non-zero, flag bit 0 of group 3).
bool whole_without_next_byte(const std::uint8_t* block) {
    return block[block_nbytes - 1] != block[block_nbytes - 1 - word_nbytes];
}

// The probe filter is a blocked one: each key sets and tests the 4 bits of
// one of 2^pattern_bits patterns in one 64-bit word, so a probe costs a
// multiplication, a look-up in a small constant table of the patterns, and
// one load. The word comes from the hash's top bits, the pattern from the
// bits below the widest word index, each with a shift the compiler knows but
// one. The table holds each pattern's complement: the word ORed with it is
// all ones exactly when the key may be held, and one more than that is zero,
// so that a round of probes ANDs one value each and tests once.
constexpr std::int32_t pattern_bits = 10;
static_assert(probe_word_bits_max + pattern_bits <= 64);

constexpr std::array<std::uint64_t, 1u << pattern_bits> make_complements() {
    std::array<std::uint64_t, 1u << pattern_bits> patterns{};
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    for (auto& p : patterns) {
        while (std::popcount(p) < 4) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            p |= std::uint64_t{1} << (state >> 58);
        }
    }
    for (auto& p : patterns) p = ~p;
    return patterns;
}
constexpr std::array<std::uint64_t, 1u << pattern_bits> probe_complements = make_complements();

struct probe_filter {
    std::uint64_t* words;
    std::int32_t shift; // 64 - (bits of the word's index)

    static std::uint64_t complement_of(std::uint64_t hash) {
        constexpr std::int32_t from = 64 - probe_word_bits_max - pattern_bits;
        return probe_complements[(hash >> from) & ((1u << pattern_bits) - 1)];
    }
    void add(std::uint64_t key) {
        const std::uint64_t h = hash_of(key);
        words[h >> shift] |= ~complement_of(h);
    }
    // 0 when the key may be one of the filter's. Otherwise the word lacks one
    // of the pattern's bits, and the sum keeps every bit of the complement
    // above the lowest one it lacks: an AND of a few such values stays far
    // from zero, and when it does not, the walk just probes those keys one by
    // one.
    std::uint64_t miss_mark(std::uint64_t key) const {
        const std::uint64_t h = hash_of(key);
        return (words[h >> shift] | complement_of(h)) + 1;
    }
    void prefetch(std::uint64_t key) const {
#if defined(__GNUC__)
        __builtin_prefetch(words + (hash_of(key) >> shift), 0, 3);
#else
        (void)key;
#endif
    }
};

// The filter of the keys that start a starting block: blocked like the probe
// filter (one word and 4 bits a key: at 32 bits a block, it lets through far
// fewer offsets than one bit a key would), but with a hash of its own, so that
// it does not pass the same keys the probe filter does.
struct start_filter {
    std::uint64_t* words;
    std::int32_t shift; // 64 - (bits of the word's index)

    static std::uint64_t hash_of(std::uint64_t key) { return key * 0xC2B2AE3D27D4EB4Full; }
    std::uint64_t word_of(std::uint64_t hash) const { return (hash << pattern_bits) >> shift; }
    static std::uint64_t complement_of(std::uint64_t hash) {
        return probe_complements[hash >> (64 - pattern_bits)];
    }
    void add(std::uint64_t key) {
        const std::uint64_t h = hash_of(key);
        words[word_of(h)] |= ~complement_of(h);
    }
    bool may_hold(std::uint64_t key) const {
        const std::uint64_t h = hash_of(key);
        return (words[word_of(h)] | complement_of(h)) == ~std::uint64_t{0};
    }
};

constexpr std::int32_t equal_run_max = 255;

struct index {
    start_filter starts;
    probe_filter probes;
    std::int32_t stride;
    std::int32_t* dump_offset;
    std::int32_t* packed_start;
    std::int32_t* chain;
    // The first block after this one in its chain that is not a twin (see
    // below), or -1: where a block was found at the block before it, the
    // twins that follow it in the chain are too, and are passed over at once
    // (a dump's white blocks stand in one chain by the hundred).
    std::int32_t* next_untwinned;
    // The first block of the same packed form (so of the same 32 bytes): the
    // blocks of one form share it.
    std::int32_t* first_of_form;
    // For the first block of each run of blocks of one packed form (see
    // equal_run), the first block of the next such run, or -1. A chain also
    // holds every block whose packed form only begins with the same 8 bytes
    // (the tiles whose top row is white, beside the white ones), and of a
    // run only a few blocks can cover a match (see covered_by()).
    std::int32_t* next_run_of_form;
    std::int32_t* buckets;
    std::uint8_t* packed_nbytes;
    // 1 for a block whose packed form, and that of the block before it (one
    // that may start a match), are those of the block before it in its chain
    // and of that one's block before: at any offset the two are found alike.
    std::uint8_t* twin;
    // How many blocks from each one on, in its cut, have its packed form (up
    // to equal_run_max): equal dump blocks are compared a run at a time.
    std::uint8_t* equal_run;
    std::uint8_t* area;
    std::int32_t blocks;
    std::int32_t bucket_bits;
};

index carve(std::uint8_t* workspace, const layout& l) {
    auto* p = workspace + ((64 - reinterpret_cast<std::uintptr_t>(workspace) % 64) % 64);
    index ix{};
    ix.blocks = static_cast<std::int32_t>(l.blocks);
    ix.bucket_bits = l.bucket_bits;
    ix.probes.words = reinterpret_cast<std::uint64_t*>(p);
    ix.starts.words = ix.probes.words + l.probe_words();
    ix.starts.shift = 64 - (l.filter_bits - 6);
    ix.dump_offset = reinterpret_cast<std::int32_t*>(ix.starts.words + l.filter_words());
    ix.packed_start = ix.dump_offset + l.blocks;
    ix.chain = ix.packed_start + l.blocks;
    ix.next_untwinned = ix.chain + l.blocks;
    ix.first_of_form = ix.next_untwinned + l.blocks;
    ix.next_run_of_form = ix.first_of_form + l.blocks;
    ix.buckets = ix.next_run_of_form + l.blocks;
    ix.packed_nbytes = reinterpret_cast<std::uint8_t*>(ix.buckets + l.buckets());
    ix.twin = ix.packed_nbytes + l.blocks;
    ix.equal_run = ix.twin + l.blocks;
    ix.area = ix.equal_run + l.blocks;
    return ix;
}

bool may_start(const index& ix, std::int32_t b) {
    return ix.packed_nbytes[b] >= find_start_min_nbytes;
}

// Packs each cut of the dump into the area and notes where each block's
// packed form begins.
void pack_cuts(const std::uint8_t* dump, std::int32_t dump_nbytes, std::uint32_t flags, index& ix) {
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
}

// The probe filter's keys: `stride` for each block that may start a match.
// Derived from the packed forms' lengths, so that a prepared workspace needs
// no record of them.
std::int64_t size_probe_filter(index& ix, std::int32_t min_blocks) {
    ix.stride = stride_for(min_blocks);
    std::int64_t starters = 0;
    for (std::int32_t b = 0; b < ix.blocks; ++b) starters += may_start(ix, b) ? 1 : 0;
    const std::int64_t keys = std::int64_t{ix.stride} * starters;
    ix.probes.shift = 64 - probe_word_bits_for(keys);
    return keys;
}

// The end of the packed forms of the cut that block b belongs to.
std::int32_t cut_end(const index& ix, std::int32_t dump_nbytes, std::int32_t b) {
    const std::int32_t last = b + (dump_nbytes - ix.dump_offset[b]) / block_nbytes - 1;
    return ix.packed_start[last] + ix.packed_nbytes[last];
}

// Whether the packed forms at a and b are equal over len >= 4 bytes. Most
// comparisons are of 8 bytes or fail in the first 8: a call of memcmp for
// each took most of the search's time where a dump's many equal blocks of
// one colour met the game's rows of them.
bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::int32_t len) {
    if (len >= key_nbytes) {
        if (load_key(a) != load_key(b)) return false;
        return len == key_nbytes || std::memcmp(a + key_nbytes, b + key_nbytes,
                                                static_cast<std::size_t>(len - key_nbytes)) == 0;
    }
    for (std::int32_t i = 0; i < len; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool same_packed_form(const index& ix, std::int32_t a, std::int32_t b) {
    return ix.packed_nbytes[a] == ix.packed_nbytes[b] &&
           same_bytes(ix.area + ix.packed_start[a], ix.area + ix.packed_start[b],
                      ix.packed_nbytes[a]);
}

std::uint64_t hash_of_form(const std::uint8_t* packed, std::int32_t len) {
    std::uint64_t h = static_cast<std::uint64_t>(len);
    std::int32_t i = 0;
    for (; i + key_nbytes <= len; i += key_nbytes) h = hash_of(h ^ load_key(packed + i));
    for (; i < len; ++i) h = hash_of(h ^ packed[i]);
    return h;
}

// Names for every block the first block of its packed form, from an
// open-addressed table of the forms (in the buckets' room, at most half full,
// before they are filled).
void name_first_of_forms(index& ix, std::int64_t table_entries) {
    std::int32_t* firsts = ix.buckets;
    for (std::int64_t e = 0; e < table_entries; ++e) firsts[e] = -1;
    const auto mask = static_cast<std::uint64_t>(table_entries - 1);
    for (std::int32_t b = 0; b < ix.blocks; ++b) {
        std::uint64_t e = hash_of_form(ix.area + ix.packed_start[b], ix.packed_nbytes[b]) >>
                          (64 - ix.bucket_bits);
        while (firsts[e] >= 0 && !same_packed_form(ix, firsts[e], b)) e = (e + 1) & mask;
        if (firsts[e] < 0) firsts[e] = b;
        ix.first_of_form[b] = firsts[e];
    }
}

bool last_of_cut(const index& ix, std::int32_t dump_nbytes, std::int32_t b) {
    return ix.dump_offset[b] + 2 * block_nbytes > dump_nbytes;
}

void measure_equal_runs(index& ix, std::int32_t dump_nbytes) {
    for (std::int32_t b = ix.blocks - 1; b >= 0; --b) {
        const bool same_next =
            !last_of_cut(ix, dump_nbytes, b) && ix.first_of_form[b + 1] == ix.first_of_form[b];
        ix.equal_run[b] =
            same_next ? static_cast<std::uint8_t>(std::min(equal_run_max, ix.equal_run[b + 1] + 1))
                      : 1;
    }
}

bool starts_equal_run(const index& ix, std::int32_t dump_nbytes, std::int32_t b) {
    return b == 0 || last_of_cut(ix, dump_nbytes, b - 1) ||
           ix.first_of_form[b - 1] != ix.first_of_form[b];
}

// Links the first block of each run of one form to that of the next, with
// the last run of each form seen so far kept by form in the buckets' room,
// before they are filled.
void link_runs_of_forms(index& ix, std::int32_t dump_nbytes) {
    std::int32_t* last_run_of_form = ix.buckets;
    for (std::int32_t b = 0; b < ix.blocks; ++b) last_run_of_form[b] = -1;
    for (std::int32_t b = ix.blocks - 1; b >= 0; --b) {
        if (!starts_equal_run(ix, dump_nbytes, b)) continue;
        const std::int32_t form = ix.first_of_form[b];
        ix.next_run_of_form[b] = last_run_of_form[form];
        last_run_of_form[form] = b;
    }
}

// How many blocks the run of one form from its first block `start` holds.
// equal_run stops counting at equal_run_max, but a block that many blocks
// into a run still lies in it.
std::int32_t equal_run_blocks(const index& ix, std::int32_t start) {
    std::int32_t b = start;
    while (ix.equal_run[b] == equal_run_max) b += equal_run_max - 1;
    return b - start + ix.equal_run[b];
}

// How many of the n blocks from a and from b on (n or more in each one's cut)
// have the same packed forms as each other, one by one, before the first that
// differ.
std::int32_t same_forms_from(const index& ix, std::int32_t a, std::int32_t b, std::int32_t n) {
    std::int32_t i = 0;
    while (i < n && ix.first_of_form[a + i] == ix.first_of_form[b + i])
        i += std::min(ix.equal_run[a + i], ix.equal_run[b + i]);
    return std::min(i, n);
}

void build_index(const std::uint8_t* dump, std::int32_t dump_nbytes, std::uint32_t flags,
                 const layout& l, std::int32_t min_blocks, index& ix) {
    for (std::int64_t w = 0; w < l.filter_words(); ++w) ix.starts.words[w] = 0;
    pack_cuts(dump, dump_nbytes, flags, ix);
    name_first_of_forms(ix, l.buckets());
    measure_equal_runs(ix, dump_nbytes);
    link_runs_of_forms(ix, dump_nbytes);
    for (std::int64_t b = 0; b < l.buckets(); ++b) ix.buckets[b] = -1;
    const std::int64_t keys = size_probe_filter(ix, min_blocks);
    for (std::int64_t w = 0; w < probe_words_for(keys); ++w) ix.probes.words[w] = 0;
    // Chains run in ascending block order: insert from the last block back.
    for (std::int32_t b = ix.blocks - 1; b >= 0; --b) {
        if (!may_start(ix, b)) continue;
        const std::uint8_t* packed = ix.area + ix.packed_start[b];
        ix.starts.add(load_key(packed));
        const std::uint32_t bucket = bucket_of(hash_of(load_key(packed)), ix.bucket_bits);
        ix.chain[b] = ix.buckets[bucket];
        ix.buckets[bucket] = b;
        // Keys that run past the cut's last block belong to no match.
        const std::int32_t keys =
            std::min(ix.stride, cut_end(ix, dump_nbytes, b) - ix.packed_start[b] - key_nbytes + 1);
        for (std::int32_t j = 0; j < keys; ++j) ix.probes.add(load_key(packed + j));
    }
}

bool may_start_at(const index& ix, const std::uint8_t* p) {
    return ix.starts.may_hold(load_key(p));
}

// The walk reads the game once, at a few bytes per probe, faster than the
// hardware's own prefetch follows on a busy machine: it asks for the game
// 2 KiB ahead, into every level of cache. A round of probes covers at most
// 72 bytes: two lines a round.
constexpr std::int64_t prefetch_distance = 2048;
static_assert(8 * max_stride <= 128);

void prefetch_for_reading(const std::uint8_t* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p, 0, 3);
#else
    (void)p;
#endif
}

// A filter of the largest size (every alignment of a dump of about 30 KiB or
// more) does not stay in a core's own cache beside the game streaming through
// it, and most probes wait for it: there the walk asks for the filter words of
// the round after next. A filter of half that size stays in cache well
// enough that asking ahead for it only costs.
constexpr std::int32_t filter_rounds_ahead = 2;

// The first probe offset from `probe` on (a multiple of the stride) whose key
// passes the probe filter, or one past last_key: nearly every probe fails it.
template <std::int32_t Stride, bool FilterAhead>
std::int64_t next_probe_with(const probe_filter& f, const std::uint8_t* game, std::int64_t probe,
                             std::int64_t last_key) {
    constexpr std::int32_t ahead = 8 * filter_rounds_ahead * Stride;
    // Eight probes a round, with one branch: they are independent loads.
    for (; probe + 7 * Stride <= last_key; probe += 8 * Stride) {
        const std::uint8_t* p = game + probe;
        prefetch_for_reading(p + prefetch_distance);
        prefetch_for_reading(p + prefetch_distance + 64);
        if constexpr (FilterAhead) {
            if (probe + ahead + 7 * Stride <= last_key) {
#pragma GCC unroll 8
                for (std::int32_t i = 0; i < 8; ++i) f.prefetch(load_key(p + ahead + i * Stride));
            }
        }
        std::uint64_t marks = ~std::uint64_t{0};
#pragma GCC unroll 8
        for (std::int32_t i = 0; i < 8; ++i) marks &= f.miss_mark(load_key(p + i * Stride));
        if (marks == 0) {
            // Which probes of the round pass, without a branch for each.
            std::uint32_t passed = 0;
            for (std::int32_t i = 0; i < 8; ++i)
                passed |= static_cast<std::uint32_t>(f.miss_mark(load_key(p + i * Stride)) == 0)
                          << i;
            if (passed != 0) return probe + std::int64_t{Stride} * std::countr_zero(passed);
        }
    }
    for (; probe <= last_key; probe += Stride)
        if (f.miss_mark(load_key(game + probe)) == 0) return probe;
    return probe;
}

// The strides stride_for() gives, each with its own constant.
std::int64_t next_probe(const index& ix, const std::uint8_t* game, std::int64_t probe,
                        std::int64_t last_key) {
    switch (ix.stride) {
    case stride_for(1):
        return next_probe_with<stride_for(1), false>(ix.probes, game, probe, last_key);
    case stride_for(2):
        return next_probe_with<stride_for(2), false>(ix.probes, game, probe, last_key);
    default:
        break;
    }
    if (ix.probes.shift == 64 - probe_word_bits_max)
        return next_probe_with<max_stride, true>(ix.probes, game, probe, last_key);
    return next_probe_with<max_stride, false>(ix.probes, game, probe, last_key);
}

struct run {
    std::int32_t blocks;
    std::int32_t end;      // game offset after the last matching packed block
    std::int32_t starters; // how many of its blocks may start a match
};

// Follows the dump's blocks from `first` on through the game from `offset`,
// for at most `most` blocks.
run follow(const index& ix, const std::uint8_t* game, std::int32_t game_nbytes,
           const std::uint8_t* dump, std::int32_t dump_nbytes, std::int32_t first,
           std::int32_t offset, std::int32_t most = INT32_MAX) {
    run r{0, offset, 0};
    for (std::int32_t b = first; r.blocks < most; ++b) {
        const std::int32_t len = ix.packed_nbytes[b];
        if (game_nbytes - r.end < len) break;
        if (!same_bytes(game + r.end, ix.area + ix.packed_start[b], len)) break;
        if (r.end + len == game_nbytes && !whole_without_next_byte(dump + ix.dump_offset[b])) break;
        ++r.blocks;
        r.end += len;
        r.starters += may_start(ix, b) ? 1 : 0;
        if (last_of_cut(ix, dump_nbytes, b)) break;
    }
    return r;
}

// How far the dump's blocks before `first` (in its cut) extend a run back
// from `offset`, at most `most` of them: their packed forms must stand right
// before it, one after the other. Here `end` is where the extended run
// begins, and `starters` counts the blocks reached back over that may start
// a match; with stop_at_starter the walk ends at the first of them.
run extend_back(const index& ix, const std::uint8_t* game, std::int32_t first, std::int32_t offset,
                std::int32_t most, bool stop_at_starter) {
    run r{0, offset, 0};
    for (std::int32_t b = first; r.blocks < most && ix.dump_offset[b] >= block_nbytes; --b) {
        const std::int32_t len = ix.packed_nbytes[b - 1];
        if (r.end < len) break;
        if (!same_bytes(game + r.end - len, ix.area + ix.packed_start[b - 1], len)) break;
        ++r.blocks;
        r.end -= len;
        if (may_start(ix, b - 1)) {
            ++r.starters;
            if (stop_at_starter) break;
        }
    }
    return r;
}

void mark_twins(index& ix) {
    for (std::int32_t b = 0; b < ix.blocks; ++b) ix.twin[b] = 0;
    for (std::int32_t b = 0; b < ix.blocks; ++b) {
        if (!may_start(ix, b) || ix.dump_offset[b] < block_nbytes) continue;
        const std::int32_t c = ix.chain[b];
        if (c < 0 || ix.dump_offset[c] < block_nbytes) continue;
        ix.twin[c] = static_cast<std::uint8_t>(may_start(ix, b - 1) && same_packed_form(ix, c, b) &&
                                               same_packed_form(ix, c - 1, b - 1));
    }
    // Each chain from its end back: the bucket heads are the chains' first
    // blocks.
    for (std::int32_t b = ix.blocks - 1; b >= 0; --b) {
        if (!may_start(ix, b)) continue;
        const std::int32_t c = ix.chain[b];
        ix.next_untwinned[b] = c < 0 || ix.twin[c] == 0 ? c : ix.next_untwinned[c];
    }
}

// The blocks of one cut before block b and from it on, in its cut.
std::int32_t blocks_before(const index& ix, std::int32_t b) {
    return ix.dump_offset[b] / block_nbytes;
}
std::int32_t blocks_from_on(const index& ix, std::int32_t dump_nbytes, std::int32_t b) {
    return (dump_nbytes - ix.dump_offset[b]) / block_nbytes;
}

// Whether the run through another block `other` of the same packed form at
// the same offset holds every packed block of the run at its place (the same
// dump blocks before it, packed, and as many standing from it on), and is
// longer, or as long and earlier in the dump: then the run is the same data
// as part of that one, and is not reported.
bool covered_by(const index& ix, const std::uint8_t* game, std::int32_t game_nbytes,
                const std::uint8_t* dump, std::int32_t dump_nbytes, std::int32_t found,
                std::int32_t other, const run& behind, const run& ahead) {
    // The run of equal blocks from `found` on must begin at `other` too: as
    // long where the match holds its end, as long or longer where not.
    const std::int32_t equal = ix.equal_run[found];
    if (equal < ahead.blocks && equal < equal_run_max
            ? ix.equal_run[other] != equal
            : ix.equal_run[other] < std::min(equal, ahead.blocks))
        return false;
    if (blocks_before(ix, other) < behind.blocks ||
        blocks_from_on(ix, dump_nbytes, other) < ahead.blocks)
        return false;
    if (same_forms_from(ix, other - behind.blocks, found - behind.blocks, behind.blocks) <
        behind.blocks)
        return false;
    // The blocks from `other` on read the game's bytes as the run does exactly
    // where they are the same blocks (a packed form's length follows from its
    // flag bytes), so only the block after the run is read in the game.
    if (same_forms_from(ix, other, found, ahead.blocks) < ahead.blocks) return false;
    if (blocks_from_on(ix, dump_nbytes, other) > ahead.blocks &&
        follow(ix, game, game_nbytes, dump, dump_nbytes, other + ahead.blocks, ahead.end, 1)
                .blocks == 1)
        return true;
    if (blocks_before(ix, other) > behind.blocks &&
        extend_back(ix, game, other - behind.blocks, behind.end, 1, false).blocks == 1)
        return true;
    return ix.dump_offset[other] < ix.dump_offset[found];
}

// The blocks of the run of b's form from `start` on that pass covered_by()'s
// first test, the test of their runs of equal blocks (none where from > to):
// counted from a block on, a run holds as many blocks as are left of it.
struct block_span {
    std::int32_t from;
    std::int32_t to;
};
block_span may_cover(const index& ix, std::int32_t found, std::int32_t start, const run& ahead) {
    const std::int32_t run_blocks = equal_run_blocks(ix, start);
    const std::int32_t equal = ix.equal_run[found];
    if (equal < ahead.blocks && equal < equal_run_max) {
        if (run_blocks < equal) return {start, start - 1};
        return {start + run_blocks - equal, start + run_blocks - equal};
    }
    return {start, start + run_blocks - std::min(equal, ahead.blocks)};
}

// Reports every match found at `offset`: each run through a block that may
// start a match and stands there, made as long as it goes both ways, when
// that block is the first of its run that may start one (a run is reported
// once, where it is first found), it is long enough, and no other run
// through the same offset covers it as the same data. Returns false when the
// callback asked to stop.
bool report_at(const index& ix, const std::uint8_t* game, std::int32_t game_nbytes,
               const std::uint8_t* dump, std::int32_t dump_nbytes, std::int32_t min_blocks,
               std::int32_t offset, find_callback on_match, void* context, std::int32_t& reported) {
    const std::uint64_t key = load_key(game + offset);
    const std::int32_t chain_head = ix.buckets[bucket_of(hash_of(key), ix.bucket_bits)];
    // Whether the block just tried was found at the block before it: then so
    // are the twins after it in the chain.
    bool found_before = false;
    // Whether a block stands at the offset depends on its packed form alone:
    // the last form that did and the last that did not.
    std::int32_t form_standing = -1;
    std::int32_t form_not_standing = -1;
    for (std::int32_t b = chain_head; b >= 0;
         b = found_before ? ix.next_untwinned[b] : ix.chain[b]) {
        found_before = false;
        const std::int32_t form = ix.first_of_form[b];
        if (form == form_not_standing) continue;
        if (form != form_standing) {
            if (load_key(ix.area + ix.packed_start[b]) != key ||
                follow(ix, game, game_nbytes, dump, dump_nbytes, b, offset, 1).blocks == 0) {
                form_not_standing = form;
                continue;
            }
            form_standing = form;
        }
        const run behind = extend_back(ix, game, b, offset, INT32_MAX, true);
        found_before = behind.starters != 0;
        if (found_before) continue; // found at a block before this one
        const run ahead = follow(ix, game, game_nbytes, dump, dump_nbytes, b, offset);
        const std::int32_t blocks = behind.blocks + ahead.blocks;
        if (blocks < min_blocks) continue;
        // Zero padding before one lone block never makes a match.
        if (ahead.starters == 1 && ahead.blocks < min_blocks) continue;
        bool covered = false;
        for (std::int32_t start = ix.first_of_form[b]; start >= 0 && !covered;
             start = ix.next_run_of_form[start]) {
            const auto [from, to] = may_cover(ix, b, start, ahead);
            for (std::int32_t o = from; o <= to && !covered; ++o)
                covered = o != b &&
                          covered_by(ix, game, game_nbytes, dump, dump_nbytes, b, o, behind, ahead);
        }
        if (covered) continue;
        const find_match m{behind.end, ix.dump_offset[b] - behind.blocks * block_nbytes, blocks,
                           offset};
        ++reported;
        if (!on_match(context, m)) return false;
    }
    return true;
}

} // namespace

std::int32_t find_workspace_nbytes(std::int32_t dump_nbytes, std::uint32_t flags) {
    if (dump_nbytes < 0) dump_nbytes = 0;
    const std::int64_t n = layout_for(dump_nbytes, flags).nbytes();
    return n > INT32_MAX ? -1 : static_cast<std::int32_t>(n);
}

namespace {

// The tables of find_prepare() in a workspace, as the walk reads them.
index prepared_index(const std::uint8_t* workspace, const layout& l, std::int32_t min_blocks) {
    // The walk only reads the tables.
    index ix = carve(const_cast<std::uint8_t*>(workspace), l);
    size_probe_filter(ix, min_blocks);
    return ix;
}

std::int32_t walk(const index& ix, const std::uint8_t* game, std::int32_t game_nbytes,
                  const std::uint8_t* dump, std::int32_t dump_nbytes, std::int32_t min_blocks,
                  find_callback on_match, void* context) {
    std::int32_t reported = 0;
    const std::int64_t last_key = std::int64_t{game_nbytes} - key_nbytes;
    for (std::int64_t probe = 0;; probe += ix.stride) {
        probe = next_probe(ix, game, probe, last_key);
        if (probe > last_key) break;
        // The offsets this probe covers: a match found at one of them holds
        // the probed key. Their start keys are tested all at once, since few
        // pass.
        const auto low =
            static_cast<std::int32_t>(std::max<std::int64_t>(0, probe - ix.stride + 1));
        std::uint32_t starts = 0;
        for (std::int32_t i = 0; low + i <= probe; ++i)
            starts |= static_cast<std::uint32_t>(may_start_at(ix, game + low + i)) << i;
        for (; starts != 0; starts &= starts - 1) {
            const std::int32_t at = low + std::countr_zero(starts);
            if (!report_at(ix, game, game_nbytes, dump, dump_nbytes, min_blocks, at, on_match,
                           context, reported))
                return reported;
        }
    }
    return reported;
}

bool workspace_fits(std::int32_t dump_nbytes, std::uint32_t flags, const std::uint8_t* workspace,
                    std::int32_t workspace_nbytes) {
    const std::int32_t needed = find_workspace_nbytes(dump_nbytes, flags);
    return needed >= 0 && workspace_nbytes >= needed && workspace != nullptr;
}

} // namespace

std::int32_t find_prepare(const std::uint8_t* dump, std::int32_t dump_nbytes,
                          std::int32_t min_blocks, std::uint32_t flags, std::uint8_t* workspace,
                          std::int32_t workspace_nbytes) {
    if (dump_nbytes < 0 || !workspace_fits(dump_nbytes, flags, workspace, workspace_nbytes))
        return -1;
    if (min_blocks < 1) min_blocks = 1;
    const layout l = layout_for(dump_nbytes, flags);
    index ix = carve(workspace, l);
    build_index(dump, dump_nbytes, flags, l, min_blocks, ix);
    mark_twins(ix);
    return 0;
}

std::int32_t find_packed_blocks_prepared(const std::uint8_t* game, std::int32_t game_nbytes,
                                         const std::uint8_t* dump, std::int32_t dump_nbytes,
                                         std::int32_t min_blocks, std::uint32_t flags,
                                         const std::uint8_t* workspace,
                                         std::int32_t workspace_nbytes, find_callback on_match,
                                         void* context) {
    if (game_nbytes < 0 || dump_nbytes < 0 || on_match == nullptr) return -1;
    if (!workspace_fits(dump_nbytes, flags, workspace, workspace_nbytes)) return -1;
    if (min_blocks < 1) min_blocks = 1;
    const layout l = layout_for(dump_nbytes, flags);
    const index ix = prepared_index(workspace, l, min_blocks);
    if (ix.blocks < min_blocks) return 0;
    return walk(ix, game, game_nbytes, dump, dump_nbytes, min_blocks, on_match, context);
}

std::int32_t find_packed_blocks(const std::uint8_t* game, std::int32_t game_nbytes,
                                const std::uint8_t* dump, std::int32_t dump_nbytes,
                                std::int32_t min_blocks, std::uint32_t flags,
                                std::uint8_t* workspace, std::int32_t workspace_nbytes,
                                find_callback on_match, void* context) {
    if (game_nbytes < 0 || dump_nbytes < 0 || on_match == nullptr) return -1;
    if (find_prepare(dump, dump_nbytes, min_blocks, flags, workspace, workspace_nbytes) < 0)
        return -1;
    return find_packed_blocks_prepared(game, game_nbytes, dump, dump_nbytes, min_blocks, flags,
                                       workspace, workspace_nbytes, on_match, context);
}

} // namespace zvkpack
