#include "reference_find.h"

#include "reference_codec.h"

#include <algorithm>
#include <cstring>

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
    if (std::memcmp(game + at, b.packed.data(), b.packed.size()) != 0) return false;
    return at + len < game_nbytes || b.data[31] != b.data[27];
}

struct candidate {
    find_match match;
    std::int32_t end; // game offset after its last block
};

// The run of the cut's blocks from block k on, found at game offset `at`.
candidate run_from(const std::uint8_t* game, std::int32_t game_nbytes,
                   const std::vector<dump_block>& blocks, std::size_t k, std::int32_t at,
                   std::int32_t free_from) {
    std::int32_t end = at;
    std::int32_t ahead = 0;
    std::int32_t starters = 0;
    for (std::size_t i = k; i < blocks.size() && stands_at(game, game_nbytes, end, blocks[i]);
         ++i) {
        end += static_cast<std::int32_t>(blocks[i].packed.size());
        ++ahead;
        starters += may_start(blocks[i]) ? 1 : 0;
    }
    std::int32_t begin = at;
    std::int32_t behind = 0;
    if (starters >= 2) {
        for (std::size_t i = k; i > 0; --i) {
            const dump_block& b = blocks[i - 1];
            const auto len = static_cast<std::int32_t>(b.packed.size());
            if (begin - len < free_from || !stands_at(game, game_nbytes, begin - len, b)) break;
            begin -= len;
            ++behind;
        }
    }
    const std::int32_t first = blocks[k].dump_offset - 32 * behind;
    return {{begin, first, behind + ahead, at}, end};
}

} // namespace

std::vector<find_match> find(const std::uint8_t* game, std::int32_t game_nbytes,
                             const std::uint8_t* dump, std::int32_t dump_nbytes,
                             std::int32_t min_blocks, std::uint32_t flags) {
    min_blocks = std::max(min_blocks, 1);
    std::vector<std::vector<dump_block>> cuts;
    for (std::int32_t start = 0; start < ((flags & find_any_alignment) != 0 ? 32 : 1); ++start)
        cuts.push_back(cut(dump, dump_nbytes, start));

    std::vector<find_match> found;
    std::int32_t free_from = 0;
    std::int32_t at = 0;
    while (at < game_nbytes) {
        bool any = false;
        candidate best{};
        for (const auto& blocks : cuts) {
            for (std::size_t k = 0; k < blocks.size(); ++k) {
                if (!may_start(blocks[k]) || !stands_at(game, game_nbytes, at, blocks[k])) continue;
                const candidate c = run_from(game, game_nbytes, blocks, k, at, free_from);
                if (c.match.blocks < min_blocks) continue;
                // The longest run wins; of equal ones, the earliest in the dump.
                if (!any || c.match.blocks > best.match.blocks ||
                    (c.match.blocks == best.match.blocks &&
                     c.match.dump_offset < best.match.dump_offset)) {
                    best = c;
                    any = true;
                }
            }
        }
        if (!any) {
            ++at;
            continue;
        }
        found.push_back(best.match);
        at = best.end;
        free_from = best.end;
    }
    return found;
}

} // namespace zvkpack::reference
