// The dump search reports exactly the matches of the plain search over every
// offset and every dump block (support/reference_find.h): all of them, every
// field, in the same order. And every match it reports is real: the packed
// data at its game offset unpacks to the dump's blocks, it is long enough, it
// was found at one of its blocks whose packed form may start a match (the
// first of them), and matches come in order of where they were found.
//
// The same again for the search with tables prepared once, over the game from
// a cut on.
//
// Input: a flags byte (bit 0: any alignment, bits 1-3: min_blocks - 1, bits
// 4-7: the cut, in sixteenths of the game), two bytes of dump size, two bytes
// of where to place the packed dump, two bytes of which dump byte to pack
// from, then the dump, then the rest of the game. The game gets the packed
// form of the dump from that byte put in at that place, so that matches are
// found at all.
#include "fuzz_check.h"
#include "support/reference_find.h"
#include "zvkpack/find.h"
#include "zvkpack/format.h"
#include "zvkpack/pack.h"
#include "zvkpack/unpack.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace zvkpack;

namespace {

struct collected {
    std::vector<find_match> matches;
};

bool collect(void* ctx, const find_match& m) {
    static_cast<collected*>(ctx)->matches.push_back(m);
    return true;
}

std::uint32_t u16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7 || size > (1u << 16)) return 0;
    const std::uint32_t flags = data[0] & 1u;
    const std::int32_t min_blocks = 1 + ((data[0] >> 1) & 7);
    const std::size_t rest = size - 7;
    const std::size_t dump_nbytes = u16(data + 1) % (rest + 1);
    const std::uint8_t* dump_src = data + 7;
    const std::uint8_t* other = dump_src + dump_nbytes;
    const std::size_t other_nbytes = rest - dump_nbytes;
    const std::size_t place = other_nbytes == 0 ? 0 : u16(data + 3) % (other_nbytes + 1);
    const std::size_t from = dump_nbytes == 0 ? 0 : u16(data + 5) % dump_nbytes;

    const auto dn = static_cast<std::int32_t>(dump_nbytes);
    const std::int32_t packed_nbytes =
        pack_measure(dump_src + from, static_cast<std::int32_t>(dump_nbytes - from));
    std::vector<std::uint8_t> game(other, other + place);
    const std::size_t packed_at = game.size();
    game.resize(game.size() + static_cast<std::size_t>(packed_nbytes), fill_value);
    pack_encode(dump_src + from, static_cast<std::int32_t>(dump_nbytes - from),
                game.data() + packed_at);
    game.insert(game.end(), other + place, other + other_nbytes);

    // Exact-size heap copies, so the address sanitizer sees any overrun.
    const auto gn = static_cast<std::int32_t>(game.size());
    auto g = std::make_unique<std::uint8_t[]>(game.size());
    std::memcpy(g.get(), game.data(), game.size());
    auto d = std::make_unique<std::uint8_t[]>(dump_nbytes + 1);
    if (dump_nbytes != 0) std::memcpy(d.get(), dump_src, dump_nbytes);

    const std::int32_t ws = find_workspace_nbytes(dn, flags);
    FUZZ_CHECK(ws > 0);
    auto workspace = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(ws));
    collected c;
    const std::int32_t n = find_packed_blocks(g.get(), gn, d.get(), dn, min_blocks, flags,
                                              workspace.get(), ws, collect, &c);
    FUZZ_CHECK(n == static_cast<std::int32_t>(c.matches.size()));

    // The plain search takes time in proportion to game bytes times dump
    // blocks: past a bound, only the checks below.
    const std::int64_t cuts = (flags & find_any_alignment) != 0 ? 32 : 1;
    if (std::int64_t{gn} * (dn / 32) * cuts <= (std::int64_t{1} << 24)) {
        const std::vector<find_match> expected =
            reference::find(game.data(), gn, dump_src, dn, min_blocks, flags);
        FUZZ_CHECK(expected.size() == c.matches.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            FUZZ_CHECK(c.matches[i].game_offset == expected[i].game_offset);
            FUZZ_CHECK(c.matches[i].dump_offset == expected[i].dump_offset);
            FUZZ_CHECK(c.matches[i].blocks == expected[i].blocks);
            FUZZ_CHECK(c.matches[i].found_offset == expected[i].found_offset);
        }
    }

    std::int32_t found_before = 0;
    for (const find_match& m : c.matches) {
        FUZZ_CHECK(m.blocks >= min_blocks);
        FUZZ_CHECK(m.found_offset >= found_before);
        found_before = m.found_offset;
        FUZZ_CHECK(m.dump_offset >= 0 && m.dump_offset + 32 * m.blocks <= dn);
        FUZZ_CHECK((flags & find_any_alignment) != 0 || m.dump_offset % 32 == 0);
        const std::uint8_t* at = g.get() + m.game_offset;
        const std::int32_t left = gn - m.game_offset;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(m.blocks) * 32);
        FUZZ_CHECK(unpack_decode_blocks(at, left, m.blocks, out.data()) == m.blocks);
        FUZZ_CHECK(std::memcmp(out.data(), d.get() + m.dump_offset, out.size()) == 0);
        // Short blocks only extend a match: it holds a block that may start one,
        // where the search found it.
        FUZZ_CHECK(m.found_offset >= m.game_offset);
        const std::int32_t before = m.found_offset - m.game_offset;
        std::int32_t blocks_before = 0;
        while (blocks_before < m.blocks && unpack_extent(at, left, blocks_before) < before)
            ++blocks_before;
        FUZZ_CHECK(blocks_before < m.blocks && unpack_extent(at, left, blocks_before) == before);
        FUZZ_CHECK(unpack_extent(at + before, left - before, 1) >= find_start_min_nbytes);
        for (std::int32_t k = 0; k < blocks_before; ++k) {
            const std::int32_t e = unpack_extent(at, left, k);
            FUZZ_CHECK(unpack_extent(at + e, left - e, 1) < find_start_min_nbytes);
        }
    }
    FUZZ_CHECK(std::memcmp(g.get(), game.data(), game.size()) == 0);

    // The dump prepared once in a workspace of other garbage, then a part of
    // the game from a cut on searched with those tables: the plain search's
    // matches there, and the workspace unchanged by the search.
    const std::int32_t cut = static_cast<std::int32_t>(std::int64_t{gn} * (data[0] >> 4) / 16);
    const auto part_nbytes = static_cast<std::size_t>(gn - cut);
    auto part = std::make_unique<std::uint8_t[]>(part_nbytes);
    if (part_nbytes != 0) std::memcpy(part.get(), game.data() + cut, part_nbytes);
    std::memset(workspace.get(), 0x5A, static_cast<std::size_t>(ws));
    FUZZ_CHECK(find_prepare(d.get(), dn, min_blocks, flags, workspace.get(), ws) == 0);
    const std::vector<std::uint8_t> prepared(workspace.get(), workspace.get() + ws);
    collected p;
    const std::int32_t pn =
        find_packed_blocks_prepared(part.get(), static_cast<std::int32_t>(part_nbytes), d.get(), dn,
                                    min_blocks, flags, workspace.get(), ws, collect, &p);
    FUZZ_CHECK(pn == static_cast<std::int32_t>(p.matches.size()));
    FUZZ_CHECK(std::memcmp(prepared.data(), workspace.get(), prepared.size()) == 0);
    if (cut == 0) {
        FUZZ_CHECK(p.matches.size() == c.matches.size());
        for (std::size_t i = 0; i < p.matches.size(); ++i) {
            FUZZ_CHECK(p.matches[i].game_offset == c.matches[i].game_offset);
            FUZZ_CHECK(p.matches[i].dump_offset == c.matches[i].dump_offset);
            FUZZ_CHECK(p.matches[i].blocks == c.matches[i].blocks);
            FUZZ_CHECK(p.matches[i].found_offset == c.matches[i].found_offset);
        }
    } else if (std::int64_t{gn - cut} * (dn / 32) * cuts <= (std::int64_t{1} << 24)) {
        const std::vector<find_match> expected =
            reference::find(game.data() + cut, gn - cut, dump_src, dn, min_blocks, flags);
        FUZZ_CHECK(expected.size() == p.matches.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            FUZZ_CHECK(p.matches[i].game_offset == expected[i].game_offset);
            FUZZ_CHECK(p.matches[i].dump_offset == expected[i].dump_offset);
            FUZZ_CHECK(p.matches[i].blocks == expected[i].blocks);
            FUZZ_CHECK(p.matches[i].found_offset == expected[i].found_offset);
        }
    }
    return 0;
}
