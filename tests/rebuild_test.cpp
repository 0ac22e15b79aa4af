// The build library: manifests read and refused, builds in memory (sets that
// fit, shrink, grow and move, cannot be placed; pointers of every format),
// and patches, each applied by appliers written here from the formats'
// public descriptions.
#include "support/bytes.h"
#include "support/independent_patch.h"
#include "support/reference_codec.h"

#include "zvkpack/rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

namespace zvkpack::testing {
namespace {

namespace rt = zvkpack::roundtrip;
namespace rb = zvkpack::rebuild;

rt::front_end_names zvk_like_names() {
    rt::front_end_names n;
    n.force = "--force";
    n.old_blocks = "--old-blocks";
    n.standard_stream = "-";
    return n;
}
const rt::front_end_names zvk_names = zvk_like_names();

bytes as_bytes_of(const std::string& s) {
    return bytes(s.begin(), s.end());
}

std::string words(const rt::failure& f) {
    return rt::message(f, zvk_names);
}

// ---- the manifest --------------------------------------------------------------

const char* const game_table = "[game]\nbase = \"game.bin\"\noutput = \"out.bin\"\n";

TEST(Manifest, ReadsEveryKey) {
    const std::string text = std::string(game_table) +
                             "sha1 = \"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709\"\n"
                             "fill = 0\n"
                             "[free]\n"
                             "ranges = [[0x1F0000, 0x200000], [16, 32]]\n"
                             "byte = 0xFF\n"
                             "min = 0x1000\n"
                             "[[set]]\n"
                             "name = \"font\"\n"
                             "offset = 0x17C68E\n"
                             "blocks = 456\n"
                             "file = \"gfx/font.bin\"\n"
                             "pointers = [{ at = 0x10000, format = \"be32\", base = 0x8000000 },\n"
                             "            { at = 0x20, format = \"le16\" }]\n"
                             "[[set]]\n"
                             "name = \"title\"\n"
                             "offset = 256\n"
                             "file = \"title.bin\"\n";
    const auto m = rb::parse_manifest(text, "m.toml");
    ASSERT_TRUE(m.ok()) << words(m.error());
    const rb::manifest& v = m.value();
    EXPECT_EQ(v.base, "game.bin");
    EXPECT_EQ(v.output, "out.bin");
    EXPECT_EQ(v.sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(v.fill, 0);
    ASSERT_EQ(v.free_ranges.size(), 2u);
    EXPECT_EQ(v.free_ranges[0].start, 0x1F0000);
    EXPECT_EQ(v.free_ranges[0].end, 0x200000);
    EXPECT_EQ(v.free_ranges[1].start, 16);
    EXPECT_EQ(v.free_byte, 0xFF);
    EXPECT_EQ(v.free_min, 0x1000);
    ASSERT_EQ(v.sets.size(), 2u);
    EXPECT_EQ(v.sets[0].name, "font");
    EXPECT_EQ(v.sets[0].offset, 0x17C68E);
    EXPECT_EQ(v.sets[0].blocks, 456);
    EXPECT_EQ(v.sets[0].file, "gfx/font.bin");
    EXPECT_EQ(v.sets[0].line, 10);
    ASSERT_EQ(v.sets[0].pointers.size(), 2u);
    EXPECT_EQ(v.sets[0].pointers[0].at, 0x10000);
    EXPECT_EQ(v.sets[0].pointers[0].format, rb::pointer_format::be32);
    EXPECT_EQ(v.sets[0].pointers[0].base, 0x8000000);
    EXPECT_EQ(v.sets[0].pointers[1].format, rb::pointer_format::le16);
    EXPECT_EQ(v.sets[0].pointers[1].base, 0);
    EXPECT_EQ(v.sets[1].blocks, std::nullopt);
    EXPECT_TRUE(v.sets[1].pointers.empty());
}

TEST(Manifest, DefaultsWithoutTheOptionalKeys) {
    const auto m = rb::parse_manifest(game_table, "m.toml");
    ASSERT_TRUE(m.ok()) << words(m.error());
    EXPECT_EQ(m.value().fill, 0xFF);
    EXPECT_EQ(m.value().sha1, std::nullopt);
    EXPECT_EQ(m.value().free_byte, std::nullopt);
    EXPECT_TRUE(m.value().free_ranges.empty());
    EXPECT_TRUE(m.value().sets.empty());
}

TEST(Manifest, RefusalsNameTheLineAndTheKey) {
    const std::string set = "[[set]]\nname = \"a\"\noffset = 0x100\nfile = \"a.bin\"\n";
    struct row {
        std::string text;
        std::string message;
    };
    const row rows[] = {
        {"[game\n", "'m.toml' line 1: "},
        {"", "'m.toml' line 1: [game] is missing"},
        {"[game]\nbase = \"g\"\n", "'m.toml' line 1: game.output is missing"},
        {"[game]\noutput = \"g\"\n", "'m.toml' line 1: game.base is missing"},
        {std::string(game_table) + "fil = 0\n", "'m.toml' line 4: unknown key game.fil"},
        {std::string(game_table) + "fill = 256\n",
         "'m.toml' line 4: game.fill must be from 0 to 255"},
        {std::string(game_table) + "fill = \"0xFF\"\n",
         "'m.toml' line 4: game.fill must be a TOML integer"},
        {"[game]\nbase = 7\noutput = \"o\"\n", "'m.toml' line 2: game.base must be a TOML string"},
        {std::string(game_table) + "sha1 = \"abc\"\n",
         "'m.toml' line 4: game.sha1 must be 40 hex digits"},
        {std::string(game_table) + "[free]\nranges = [[0x20, 0x10]]\n",
         "'m.toml' line 5: free.ranges must hold pairs [start, end] with start before end"},
        {std::string(game_table) + "[free]\nranges = [[0x20]]\n",
         "'m.toml' line 5: free.ranges must hold pairs [start, end] with start before end"},
        {std::string(game_table) + "[free]\nranges = [[-1, 0x20]]\n",
         "'m.toml' line 5: free.ranges must be from 0 to "},
        {std::string(game_table) + "[free]\nbytes = 0xFF\n",
         "'m.toml' line 5: unknown key free.bytes"},
        {std::string(game_table) + "[free]\nmin = 0\n",
         "'m.toml' line 5: free.min must be from 1 to "},
        {std::string(game_table) + "[[set]]\nname = \"a\"\nfile = \"a.bin\"\n",
         "'m.toml' line 4: set.offset is missing"},
        {std::string(game_table) + set + "blocks = 0\n",
         "'m.toml' line 8: set.blocks must be from 1 to 67108863"},
        {std::string(game_table) + set + "pointers = [{ at = 0x10, format = \"be64\" }]\n",
         "'m.toml' line 8: set.pointers.format must be le16, le24, le32, be16, be24 or be32"},
        {std::string(game_table) + set + "pointers = [{ format = \"be32\" }]\n",
         "'m.toml' line 8: set.pointers.at is missing"},
        {std::string(game_table) + set + "pointers = [{ at = 1, format = \"le32\", size = 4 }]\n",
         "'m.toml' line 8: unknown key set.pointers.size"},
        {std::string(game_table) + set + "pointer = []\n",
         "'m.toml' line 8: unknown key set.pointer"},
        {std::string(game_table) + set + "nibbles = \"middle\"\n",
         "'m.toml' line 8: set.nibbles must be high or low"},
        {std::string(game_table) + set + "palette = \"p.gpl\"\npalette_at = 0x10\n",
         "'m.toml' line 8: give set.palette or set.palette_at, not both"},
        {std::string(game_table) + set + "columns = 0\n",
         "'m.toml' line 8: set.columns must be from 1 to 65536"},
        {std::string(game_table) + set + set,
         "'m.toml' line 9: a set named 'a' is at line 4 already"},
        {std::string(game_table) + "[set]\nname = \"a\"\n",
         "'m.toml' line 4: set must be a TOML array"},
        {std::string(game_table) + "[extra]\n", "'m.toml' line 4: unknown key extra"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const auto m = rb::parse_manifest(r.text, "m.toml");
        ASSERT_FALSE(m.ok());
        EXPECT_EQ(m.error().kind, rt::failure_kind::job);
        const std::string said = words(m.error());
        EXPECT_EQ(said.substr(0, r.message.size()), r.message) << said;
        EXPECT_GT(said.size(), std::string("'m.toml' line 1: ").size()) << said;
    }
}

TEST(Manifest, PathsAreRelativeToTheManifest) {
    EXPECT_EQ(rb::path_beside("proj/m.toml", "gfx/font.bin"), "proj/gfx/font.bin");
    EXPECT_EQ(rb::path_beside("m.toml", "gfx/font.bin"), "gfx/font.bin");
    EXPECT_EQ(rb::path_beside("proj/m.toml", "/abs/game.bin"), "/abs/game.bin");
}

// ---- builds in memory -----------------------------------------------------------

// A game of random bytes (no runs of 0xFF in it by chance) with sets packed
// at their offsets and a free area of 0xFF.
struct game_builder {
    bytes game;
    explicit game_builder(std::size_t nbytes) : game(make_data(data_kind::random, nbytes, 7)) {
        for (auto& b : game)
            if (b == 0xFF) b = 0xFE;
    }
    void put(std::int64_t at, const bytes& b) { std::copy(b.begin(), b.end(), game.begin() + at); }
};

rb::set_entry set_at(const std::string& name, std::int64_t offset) {
    rb::set_entry s;
    s.name = name;
    s.offset = offset;
    s.file = name + ".bin";
    return s;
}

// Unpacks `nbytes` at offset from the game (the reference decoder).
bytes unpacked_at(const bytes& game, std::int64_t offset, std::size_t nbytes) {
    bytes rest(game.begin() + offset, game.end());
    bytes all = reference::unpack(rest);
    all.resize(nbytes);
    return all;
}

// Bytes that differ between two games of one size, as [start, end) ranges.
std::vector<rb::byte_range> changed_ranges(const bytes& a, const bytes& b) {
    std::vector<rb::byte_range> out;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (!out.empty() && out.back().end == static_cast<std::int64_t>(i))
            ++out.back().end;
        else
            out.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(i) + 1});
    }
    return out;
}

bool inside(const rb::byte_range& r, const std::vector<rb::byte_range>& allowed) {
    for (const rb::byte_range& a : allowed)
        if (r.start >= a.start && r.end <= a.end) return true;
    return false;
}

TEST(Build, SetsThatFitStayAndTheirLeftOverIsFilled) {
    const bytes old_a = make_data(data_kind::tile_like, 2048, 1);
    const bytes old_b = make_data(data_kind::tile_like, 1024, 2);
    game_builder g(0x4000);
    const bytes pa = reference::pack_blocks(old_a);
    const bytes pb = reference::pack_blocks(old_b);
    g.put(0x100, pa);
    g.put(0x2000, pb);
    rb::manifest m;
    m.sets = {set_at("a", 0x100), set_at("b", 0x2000)};
    // a shrinks (more zeros), b is the same.
    bytes new_a = old_a;
    std::fill(new_a.begin(), new_a.begin() + 512, 0);
    const auto r = rb::plan_build(m, g.game, {new_a, old_b});
    ASSERT_TRUE(r.ok()) << words(r.error());
    const bytes& out = r.value().game;
    EXPECT_EQ(unpacked_at(out, 0x100, new_a.size()), new_a);
    EXPECT_EQ(unpacked_at(out, 0x2000, old_b.size()), old_b);
    const bytes new_pa = reference::pack_blocks(new_a);
    ASSERT_LT(new_pa.size(), pa.size());
    for (std::size_t i = 0x100 + new_pa.size(); i < 0x100 + pa.size(); ++i)
        ASSERT_EQ(out[i], 0xFF) << i;
    // Nothing but a's old place changed.
    for (const rb::byte_range& c : changed_ranges(g.game, out))
        EXPECT_TRUE(inside(c, {{0x100, 0x100 + static_cast<std::int64_t>(pa.size())}})) << c.start;
    ASSERT_EQ(r.value().sets.size(), 2u);
    EXPECT_FALSE(r.value().sets[0].moved);
    EXPECT_EQ(r.value().sets[0].new_nbytes, static_cast<std::int32_t>(new_pa.size()));
    EXPECT_EQ(r.value().sets[0].old_nbytes, static_cast<std::int32_t>(pa.size()));
    EXPECT_EQ(r.value().sets[1].changed_blocks, 0);
    ASSERT_EQ(r.value().emptied.size(), 1u);
    EXPECT_EQ(r.value().emptied[0].start, 0x100 + static_cast<std::int64_t>(new_pa.size()));
    EXPECT_EQ(rb::set_line(r.value().sets[1]), "set 'b' at 0x2000: new " +
                                                   std::to_string(pb.size()) + " bytes, old " +
                                                   std::to_string(pb.size()) +
                                                   " bytes, 0 bytes left over, 0 of 0 pointers "
                                                   "rewritten");
}

// A set that grows moves to the first free place that takes it, in the
// manifest's order; its pointers (one of each format) follow it; its old
// place is filled; nothing else changes.
TEST(Build, ASetThatGrowsMovesWithItsPointers) {
    const bytes old_a = make_data(data_kind::sparse, 1024, 3);
    game_builder g(0x20000);
    const bytes pa = reference::pack_blocks(old_a);
    g.put(0x400, pa);
    std::fill(g.game.begin() + 0x8000, g.game.begin() + 0x8100, 0xFF); // too small
    std::fill(g.game.begin() + 0x10000, g.game.begin() + 0x11800, 0xFF);
    std::fill(g.game.begin() + 0x12000, g.game.begin() + 0x13000, 0xFF); // unused
    rb::manifest m;
    m.free_ranges = {{0x8000, 0x8100}, {0x10000, 0x11800}, {0x12000, 0x13000}};
    rb::set_entry a = set_at("a", 0x400);
    struct pointer_case {
        rb::pointer_format format;
        std::int64_t base;
        bytes expected; // at the new offset 0x10000
    };
    const pointer_case pointers[] = {
        {rb::pointer_format::le16, -0xEDCC, hex("34 12")},
        {rb::pointer_format::be16, -0xFF00, hex("01 00")},
        {rb::pointer_format::le24, 0x800000, hex("00 00 81")},
        {rb::pointer_format::be24, 0, hex("01 00 00")},
        {rb::pointer_format::le32, 0x8000000, hex("00 00 01 08")},
        {rb::pointer_format::be32, 0x80000000, hex("80 01 00 00")},
    };
    std::vector<rb::byte_range> pointer_bytes;
    std::int64_t at = 0x40;
    for (const pointer_case& p : pointers) {
        a.pointers.push_back({at, p.format, p.base});
        pointer_bytes.push_back({at, at + static_cast<std::int64_t>(p.expected.size())});
        at += 8;
    }
    m.sets = {a};
    const bytes new_a = make_data(data_kind::random, 1024, 4);
    const bytes new_pa = reference::pack_blocks(new_a);
    ASSERT_GT(new_pa.size(), 0x100u);
    const auto r = rb::plan_build(m, g.game, {new_a});
    ASSERT_TRUE(r.ok()) << words(r.error());
    const bytes& out = r.value().game;
    EXPECT_EQ(unpacked_at(out, 0x10000, new_a.size()), new_a);
    for (std::size_t i = 0; i < std::size(pointers); ++i) {
        SCOPED_TRACE(i);
        const auto from = out.begin() + pointer_bytes[i].start;
        EXPECT_EQ(bytes(from, from + static_cast<std::ptrdiff_t>(pointers[i].expected.size())),
                  pointers[i].expected);
    }
    for (std::size_t i = 0x400; i < 0x400 + pa.size(); ++i) ASSERT_EQ(out[i], 0xFF) << i;
    std::vector<rb::byte_range> allowed = pointer_bytes;
    allowed.push_back({0x400, 0x400 + static_cast<std::int64_t>(pa.size())});
    allowed.push_back({0x10000, 0x10000 + static_cast<std::int64_t>(new_pa.size())});
    for (const rb::byte_range& c : changed_ranges(g.game, out))
        EXPECT_TRUE(inside(c, allowed)) << std::hex << c.start;
    const rb::set_report& s = r.value().sets.at(0);
    EXPECT_TRUE(s.moved);
    EXPECT_EQ(s.new_offset, 0x10000);
    EXPECT_EQ(s.pointers_changed, 6);
    EXPECT_EQ(rb::set_line(s),
              "set 'a': new " + std::to_string(new_pa.size()) + " bytes, old " +
                  std::to_string(pa.size()) +
                  " bytes, moved from 0x400 to 0x10000, 6 of 6 pointers rewritten");
    ASSERT_EQ(r.value().emptied.size(), 1u);
    EXPECT_EQ(rb::emptied_line(r.value().emptied[0], 0xFF),
              "emptied 0x400 to " + rt::hex_offset(0x400 + pa.size() - 1) + " (" +
                  std::to_string(pa.size()) + " bytes), filled with 0xFF");
}

// Two sets that grow share one free range, one after the other; runs of the
// free byte found in the base serve when no range is named, and the sets'
// old places are never taken as free even when they hold runs of it.
TEST(Build, MovedSetsShareFreeSpaceAndRunsAreFound) {
    const bytes old_a = make_data(data_kind::zeros, 512, 0);
    const bytes old_b = make_data(data_kind::sparse, 512, 5);
    game_builder g(0x8000);
    g.put(0x100, reference::pack_blocks(old_a));
    g.put(0x200, reference::pack_blocks(old_b));
    std::fill(g.game.begin() + 0x4000, g.game.begin() + 0x5000, 0xFF);
    rb::manifest m;
    m.free_byte = 0xFF;
    m.free_min = 0x100;
    m.sets = {set_at("a", 0x100), set_at("b", 0x200)};
    const bytes new_a = make_data(data_kind::random, 512, 6);
    const bytes new_b = make_data(data_kind::random, 512, 7);
    const auto r = rb::plan_build(m, g.game, {new_a, new_b});
    ASSERT_TRUE(r.ok()) << words(r.error());
    const auto& sets = r.value().sets;
    EXPECT_EQ(sets[0].new_offset, 0x4000);
    EXPECT_EQ(sets[1].new_offset, 0x4000 + sets[0].new_nbytes);
    EXPECT_EQ(unpacked_at(r.value().game, sets[0].new_offset, 512), new_a);
    EXPECT_EQ(unpacked_at(r.value().game, sets[1].new_offset, 512), new_b);
}

TEST(Build, Refusals) {
    const bytes old_a = make_data(data_kind::sparse, 1024, 3);
    game_builder g(0x10000);
    g.put(0x400, reference::pack_blocks(old_a));
    std::fill(g.game.begin() + 0x8000, g.game.begin() + 0x8200, 0xFF);
    const bytes big = make_data(data_kind::random, 1024, 4);
    const std::string big_packed = std::to_string(reference::pack_blocks(big).size());
    const std::string old_packed = std::to_string(reference::pack_blocks(old_a).size());
    struct row {
        const char* what;
        std::function<void(rb::manifest&)> change;
        bytes data;
        std::string message;
    };
    const row rows[] = {
        {"no free space takes it",
         [](rb::manifest& m) {
             m.free_ranges = {{0x8000, 0x8200}};
         },
         big,
         "set 'a': its new packed data (" + big_packed + " bytes) is longer than the old (" +
             old_packed +
             " bytes at 0x400) and no free space left takes it (the largest free place has 512 "
             "bytes); name more free space"},
        {"free space that does not hold the fill",
         [](rb::manifest& m) {
             m.free_ranges = {{0x7FF0, 0x8200}};
         },
         big, "the free space at 0x7FF0 holds "},
        {"free space past the end",
         [](rb::manifest& m) {
             m.free_ranges = {{0x8000, 0x10001}};
         },
         big,
         "the free space from 0x8000 to 0x10000 reaches past the end of the base (65536 bytes)"},
        {"free space in a set's old data",
         [](rb::manifest& m) {
             m.free_ranges = {{0x410, 0x420}};
         },
         big, "set 'a': its old packed data at 0x400 overlaps the free space from 0x410"},
        {"a pointer too narrow",
         [](rb::manifest& m) {
             m.free_ranges = {{0x8000, 0x8200}};
             m.sets[0].pointers = {{0x10, rb::pointer_format::le16, 0xFF00}};
         },
         old_a, "set 'a': its pointer at 0x10 (le16) cannot hold 0x10300"},
        {"a pointer past the end",
         [](rb::manifest& m) {
             m.sets[0].pointers = {{0xFFFE, rb::pointer_format::be24, 0}};
         },
         old_a, "set 'a': its pointer at 0xFFFE reaches past the end of the game (65536 bytes)"},
        {"another base",
         [](rb::manifest& m) { m.sha1 = "0000000000000000000000000000000000000000"; }, old_a,
         "'game.bin' has SHA-1 "},
        {"an old block count the data does not hold",
         [](rb::manifest& m) { m.sets[0].blocks = 100000; }, old_a,
         "set 'a': the old packed data at 0x400 holds only"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        rb::manifest m;
        m.base = "game.bin";
        m.sets = {set_at("a", 0x400)};
        r.change(m);
        const auto built = rb::plan_build(m, g.game, {r.data});
        ASSERT_FALSE(built.ok());
        const std::string said = words(built.error());
        EXPECT_EQ(said.substr(0, r.message.size()), r.message) << said;
    }
}

TEST(Build, TheRightSha1IsTaken) {
    const bytes old_a = make_data(data_kind::sparse, 256, 3);
    game_builder g(0x1000);
    g.put(0x100, reference::pack_blocks(old_a));
    rb::manifest m;
    m.sets = {set_at("a", 0x100)};
    // SHA-1 of the game, computed by zlib's neighbour in the system: the
    // library's own digest must match what another program says.
    m.sha1 = rb::sha1_hex(rb::sha1_of(g.game.data(), static_cast<std::int64_t>(g.game.size())));
    EXPECT_TRUE(rb::plan_build(m, g.game, {old_a}).ok());
}

TEST(Hashes, KnownValues) {
    const std::string abc = "abc";
    const auto* p = reinterpret_cast<const std::uint8_t*>(abc.data());
    EXPECT_EQ(rb::sha1_hex(rb::sha1_of(p, 3)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(rb::sha1_hex(rb::sha1_of(nullptr, 0)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    const std::string digits = "123456789";
    EXPECT_EQ(rb::crc32_of(reinterpret_cast<const std::uint8_t*>(digits.data()), 9), 0xCBF43926u);
}

TEST(FreeSpace, RunsLargestFirst) {
    bytes g = make_data(data_kind::random, 4096, 9);
    for (auto& b : g)
        if (b == 0xFF) b = 0;
    std::fill(g.begin() + 100, g.begin() + 400, 0xFF);
    std::fill(g.begin() + 1000, g.begin() + 2000, 0xFF);
    std::fill(g.begin() + 3000, g.begin() + 3300, 0xFF);
    std::fill(g.begin() + 4000, g.end(), 0xFF);
    const auto runs = rb::find_runs(g.data(), static_cast<std::int64_t>(g.size()), 0xFF, 100);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(rb::run_line(runs[0]), "0x3E8 0x7D0 1000");
    EXPECT_EQ(runs[1].start, 100);
    EXPECT_EQ(runs[2].start, 3000);
    EXPECT_EQ(rb::find_runs(g.data(), 4096, 0xFF, 96).back().start, 4000);
}

// ---- patches, and appliers written from the formats' descriptions ------------

bytes patch_of(const bytes& a, const bytes& b, rb::patch_format f) {
    const auto p = rb::make_patch(a.data(), static_cast<std::int64_t>(a.size()), b.data(),
                                  static_cast<std::int64_t>(b.size()), f);
    EXPECT_TRUE(p.ok()) << words(p.error());
    return p.ok() ? p.value() : bytes();
}

rt::outcome<bytes> applied(const bytes& game, const bytes& patch) {
    return rb::apply_patch(game.data(), static_cast<std::int64_t>(game.size()), patch.data(),
                           static_cast<std::int64_t>(patch.size()));
}

// Pairs of files as builds make them: runs of zeros and 0xFF, moved data,
// grown and shrunk files, an edit at 0x454F46 where IPS reads its end.
std::vector<std::pair<bytes, bytes>> file_pairs() {
    std::vector<std::pair<bytes, bytes>> pairs;
    const bytes base = concat({make_data(data_kind::random, 3000, 1), repeat(2000, 0),
                               repeat(3000, 0xFF), make_data(data_kind::tile_like, 4000, 2)});
    bytes edited = base;
    std::fill(edited.begin() + 100, edited.begin() + 900, 0xFF);        // emptied
    std::copy(base.begin(), base.begin() + 700, edited.begin() + 5000); // moved
    for (std::size_t i = 9000; i < 9100; i += 3) edited[i] ^= 0x5A;     // scattered
    pairs.push_back({base, edited});
    pairs.push_back({base, base});
    bytes grown = edited;
    grown.insert(grown.end(), 70000, 0x11); // longer than one IPS record
    pairs.push_back({base, grown});
    pairs.push_back({edited, bytes(edited.begin(), edited.begin() + 5000)}); // BPS only
    bytes far(0x454F46 + 100, 0);
    bytes far_edited = far;
    far_edited[0x454F46] = 1;
    far_edited[0x454F47] = 2;
    pairs.push_back({far, far_edited});
    bytes far_run = far;
    std::fill(far_run.begin() + 0x454F46, far_run.begin() + 0x454F46 + 50, 7);
    pairs.push_back({far, far_run});
    return pairs;
}

TEST(Patch, IndependentAppliersGiveTheNewFile) {
    for (const auto& [a, b] : file_pairs()) {
        SCOPED_TRACE(std::to_string(a.size()) + " -> " + std::to_string(b.size()));
        const bytes bps = patch_of(a, b, rb::patch_format::bps);
        EXPECT_EQ(apply_bps_independently(a, bps), b);
        const auto ours = applied(a, bps);
        ASSERT_TRUE(ours.ok()) << words(ours.error());
        EXPECT_EQ(ours.value(), b);
        if (b.size() < a.size()) continue;
        const bytes ips = patch_of(a, b, rb::patch_format::ips);
        EXPECT_EQ(apply_ips_independently(a, ips), b);
        const auto ours_ips = applied(a, ips);
        ASSERT_TRUE(ours_ips.ok()) << words(ours_ips.error());
        EXPECT_EQ(ours_ips.value(), b);
    }
}

TEST(Patch, AnUnchangedFileGivesAnEmptyIps) {
    const bytes a = make_data(data_kind::random, 100, 3);
    EXPECT_EQ(patch_of(a, a, rb::patch_format::ips), as_bytes_of("PATCHEOF"));
}

TEST(Patch, IpsLimitsAreRefused) {
    const bytes small(100, 1);
    const auto shrink = rb::make_patch(small.data(), 100, small.data(), 50, rb::patch_format::ips);
    ASSERT_FALSE(shrink.ok());
    EXPECT_EQ(words(shrink.error()),
              "an IPS patch cannot make a file shorter (100 to 50 bytes); make a BPS patch");
    bytes big((16u << 20) + 10, 0);
    bytes big_edited = big;
    big_edited[(16u << 20) + 2] = 1;
    const auto far =
        rb::make_patch(big.data(), static_cast<std::int64_t>(big.size()), big_edited.data(),
                       static_cast<std::int64_t>(big.size()), rb::patch_format::ips);
    ASSERT_FALSE(far.ok());
    EXPECT_EQ(words(far.error()),
              "an IPS patch cannot reach 0x1000002: its offsets end at 0xFFFFFF; make a BPS patch");
}

TEST(Patch, BpsRefusesTheWrongBaseACutPatchAndADamagedOne) {
    const auto [a, b] = file_pairs().front();
    const bytes bps = patch_of(a, b, rb::patch_format::bps);
    const auto refusal = [](const bytes& game, const bytes& patch) {
        const auto r = applied(game, patch);
        EXPECT_FALSE(r.ok());
        if (r.ok()) return std::string();
        rt::failure f = r.error();
        f.file = "p.bps";
        f.other_file = "game.bin";
        return words(f);
    };
    bytes other = a;
    other[10] ^= 1;
    EXPECT_EQ(refusal(other, bps).substr(0, 35), "'p.bps' is for a file with CRC32 0x");
    EXPECT_NE(refusal(other, bps).find("it is not the file the patch was made for"),
              std::string::npos);
    EXPECT_EQ(refusal(bytes(a.begin(), a.end() - 1), bps),
              "'p.bps' is for a file of " + std::to_string(a.size()) + " bytes; 'game.bin' has " +
                  std::to_string(a.size() - 1));
    for (const std::size_t cut : {bps.size() - 1, bps.size() / 2, std::size_t{10}, std::size_t{2}})
        EXPECT_EQ(refusal(a, bytes(bps.begin(), bps.begin() + static_cast<std::ptrdiff_t>(cut))),
                  "'p.bps' is cut short; it is not a whole patch")
            << cut;
    // A byte of the moved data, which the patch holds as it is.
    bytes damaged = bps;
    const auto moved = std::search(damaged.begin(), damaged.end(), a.begin(), a.begin() + 16);
    ASSERT_NE(moved, damaged.end());
    moved[8] ^= 0x10;
    EXPECT_NE(refusal(a, damaged).find("'p.bps' is damaged: it has CRC32 0x"), std::string::npos)
        << refusal(a, damaged);
    bytes bad_sum = bps;
    bad_sum.back() ^= 1;
    EXPECT_NE(refusal(a, bad_sum).find("is damaged"), std::string::npos);
    EXPECT_EQ(refusal(a, as_bytes_of("nonsense")), "'p.bps' is neither a BPS nor an IPS patch");
}

TEST(Patch, IpsRefusesACutPatch) {
    const auto [a, b] = file_pairs().front();
    const bytes ips = patch_of(a, b, rb::patch_format::ips);
    for (const std::size_t cut : {ips.size() - 1, ips.size() / 2, std::size_t{6}, std::size_t{3}}) {
        const auto r =
            applied(a, bytes(ips.begin(), ips.begin() + static_cast<std::ptrdiff_t>(cut)));
        ASSERT_FALSE(r.ok()) << cut;
        EXPECT_EQ(r.error().what, rt::problem::patch_cut) << cut;
    }
}

// After "EOF" a patch may give the size to cut the result to, in 3 bytes
// (some appliers also grow the file to it); any other bytes there are no
// patch: appliers would disagree on it.
TEST(Patch, IpsTakesTheSizeAfterItsEndAndRefusesOtherBytesThere) {
    const bytes game = make_data(data_kind::random, 64, 5);
    bytes edited = game;
    std::fill(edited.begin() + 10, edited.begin() + 20, 0xFF);
    const bytes ips = patch_of(game, edited, rb::patch_format::ips);
    struct trailer_case {
        const char* name;
        bytes after_end;
        std::size_t result_nbytes; // 0: refused
    };
    const std::vector<trailer_case> cases = {
        {"nothing", {}, 64},
        {"a size that cuts", hex("00 00 0C"), 12},
        {"a size that grows", hex("00 00 50"), 80},
        {"one byte", hex("00"), 0},
        {"two bytes", hex("00 0C"), 0},
        {"four bytes", hex("00 00 00 0C"), 0},
        {"a record after the end", hex("00 00 01 00 01 AA"), 0},
    };
    for (const trailer_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes patch = concat({ips, c.after_end});
        const auto ours = applied(game, patch);
        if (c.result_nbytes == 0) {
            EXPECT_THROW(apply_ips_independently(game, patch), std::runtime_error);
            ASSERT_FALSE(ours.ok());
            rt::failure f = ours.error();
            f.file = "p.ips";
            EXPECT_EQ(words(f), "'p.ips' is damaged: it goes on for " +
                                    std::to_string(c.after_end.size()) + " byte" +
                                    (c.after_end.size() == 1 ? "" : "s") +
                                    " after its end (EOF), where an IPS patch stops or gives "
                                    "the 3-byte size to cut the result to");
            continue;
        }
        const bytes expected = apply_ips_independently(game, patch);
        EXPECT_EQ(expected.size(), c.result_nbytes);
        ASSERT_TRUE(ours.ok()) << words(ours.error());
        EXPECT_EQ(ours.value(), expected);
    }
}

} // namespace
} // namespace zvkpack::testing
