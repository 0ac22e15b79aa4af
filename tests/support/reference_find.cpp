#include "reference_find.h"

#include "reference_codec.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

namespace zvkpack::reference {
namespace {

// One dump block: where it begins in the dump and its packed form.
struct dump_block {
    std::int32_t dump_offset;
    std::vector<std::uint8_t> packed;
    const std::uint8_t* data;
};

// The blocks of the dump cut from `start`, in dump order.
std::vector<dump_block> cut(const std::uint8_t* dump, std::int32_t dump_nbytes,
                            std::int32_t start) {
    std::vector<dump_block> blocks;
    for (std::int32_t at = start; at + 32 <= dump_nbytes; at += 32) {
        std::vector<std::uint8_t> packed(static_cast<std::size_t>(pack_measure(dump + at, 32)));
        pack_encode(dump + at, 32, packed.data());
        packed.pop_back(); // the packer's trailing byte belongs to no block
        blocks.push_back({at, packed, dump + at});
    }
    return blocks;
}

bool may_start(const dump_block& b) {
    return static_cast<std::int32_t>(b.packed.size()) >= find_start_min_nbytes;
}

// Whether the block stands at game[at]: its packed form is there, byte for
// byte, and unpacks from the game whole. At the very end of the game that
// needs the form to end in the data byte of the block's last position, that
// is a non-zero last byte of its word delta (byte 31 XOR byte 27).
bool stands_at(const std::uint8_t* game, std::int32_t game_nbytes, std::int32_t at,
               const dump_block& b) {
    const auto len = static_cast<std::int32_t>(b.packed.size());
    if (at < 0 || at > game_nbytes - len) return false;
    // The first byte alone turns most places away without a call, which
    // the sanitized builds make costly.
    if (game[at] != b.packed[0]) return false;
    if (std::memcmp(game + at, b.packed.data(), b.packed.size()) != 0) return false;
    return at + len < game_nbytes || b.data[31] != b.data[27];
}

// A run of the cut's blocks first .. first+count-1 standing one right after
// the other from game offset `begin`: the packed blocks' offsets, and past the
// last one its end.
struct run {
    std::size_t cut;
    std::size_t first;
    std::vector<std::int32_t> offsets;
    std::int32_t found = -1; // the offset of its first block that may start a match
    std::size_t found_block = 0;
    std::int32_t starters = 0;
    std::size_t count() const { return offsets.size() - 1; }
};

// Every run that cannot be made longer at either end.
std::vector<run> maximal_runs(const std::uint8_t* game, std::int32_t game_nbytes,
                              const std::vector<std::vector<dump_block>>& cuts) {
    std::vector<run> runs;
    for (std::size_t c = 0; c < cuts.size(); ++c) {
        const auto& blocks = cuts[c];
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            for (std::int32_t at = 0; at < game_nbytes; ++at) {
                if (!stands_at(game, game_nbytes, at, blocks[k])) continue;
                if (k > 0 && stands_at(game, game_nbytes,
                                       at - static_cast<std::int32_t>(blocks[k - 1].packed.size()),
                                       blocks[k - 1]))
                    continue;
                run r{c, k, {at}};
                for (std::size_t i = k;
                     i < blocks.size() && stands_at(game, game_nbytes, r.offsets.back(), blocks[i]);
                     ++i) {
                    if (may_start(blocks[i])) {
                        if (r.found < 0) {
                            r.found = r.offsets.back();
                            r.found_block = i;
                        }
                        ++r.starters;
                    }
                    r.offsets.push_back(r.offsets.back() +
                                        static_cast<std::int32_t>(blocks[i].packed.size()));
                }
                runs.push_back(r);
            }
        }
    }
    return runs;
}

std::int32_t dump_offset_of(const std::vector<std::vector<dump_block>>& cuts, const run& r) {
    return cuts[r.cut][r.first].dump_offset;
}

// Whether every packed block of r is one of `by` at the same offset, given
// that r's first offset is one of by's packed blocks' (then by goes on at
// least as far: a packed block's length follows from its bytes), and by is
// longer, or as long and earlier in the dump.
bool covered(const std::vector<std::vector<dump_block>>& cuts, const run& r, const run& by) {
    if (&r == &by || by.offsets.back() < r.offsets.back()) return false;
    return by.count() > r.count() || dump_offset_of(cuts, by) < dump_offset_of(cuts, r);
}

} // namespace

std::vector<find_match> find(const std::uint8_t* game, std::int32_t game_nbytes,
                             const std::uint8_t* dump, std::int32_t dump_nbytes,
                             std::int32_t min_blocks, std::uint32_t flags) {
    min_blocks = std::max(min_blocks, 1);
    std::vector<std::vector<dump_block>> cuts;
    for (std::int32_t start = 0; start < ((flags & find_any_alignment) != 0 ? 32 : 1); ++start)
        cuts.push_back(cut(dump, dump_nbytes, start));

    const std::vector<run> runs = maximal_runs(game, game_nbytes, cuts);
    std::map<std::int32_t, std::vector<const run*>> by_block_offset;
    for (const run& r : runs)
        for (std::size_t i = 0; i < r.count(); ++i) by_block_offset[r.offsets[i]].push_back(&r);
    std::vector<const run*> reported;
    for (const run& r : runs) {
        if (r.found < 0 || static_cast<std::int32_t>(r.count()) < min_blocks) continue;
        const auto from_found = static_cast<std::int32_t>(r.first + r.count() - r.found_block);
        if (r.starters == 1 && from_found < min_blocks) continue;
        const auto& through = by_block_offset[r.offsets.front()];
        if (std::any_of(through.begin(), through.end(),
                        [&](const run* by) { return covered(cuts, r, *by); }))
            continue;
        reported.push_back(&r);
    }
    // In the order the search reports them: by found offset, then by cut and
    // by the block found there.
    std::sort(reported.begin(), reported.end(), [](const run* a, const run* b) {
        return std::tie(a->found, a->cut, a->found_block) <
               std::tie(b->found, b->cut, b->found_block);
    });
    std::vector<find_match> found;
    for (const run* r : reported)
        found.push_back({r->offsets.front(), dump_offset_of(cuts, *r),
                         static_cast<std::int32_t>(r->count()), r->found});
    return found;
}

} // namespace zvkpack::reference
