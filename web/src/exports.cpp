// The round trip for JavaScript: a C interface over the round-trip library,
// compiled to WebAssembly (wasm32-wasi, no main). web/js/zvk.mjs is its only
// caller and hides it; nothing else should depend on these names.
//
// Every job returns a result object that the caller reads through the
// zvk_result_* accessors and releases with zvk_result_free(). A result holds
// either a failure (its kind and the round-trip library's message) or the
// job's output: bytes (unpacked or packed data, an insert's patch), records
// of named 64-bit numbers, and text (the line zvk prints). Memory the caller
// fills (game regions, dumps, new data) comes from zvk_alloc().
//
// Texts are worded for one of two front ends, chosen by each call's
// `front_end`: 0 zvk, with zvk's option names, 1 the page, with the names of
// its controls.
//
// Offsets and file lengths are 64-bit, as in zvk; buffers in memory are
// 32-bit. The caller copies only the part of the game a job needs (the
// *_region_nbytes functions say how much), so a job on a large game moves a
// few kilobytes; find reads the game a window at a time through the imported
// zvk_read_game().
#include <zvkpack/format.h>
#include <zvkpack/pack.h>
#include <zvkpack/picture.h>
#include <zvkpack/room.h>
#include <zvkpack/roundtrip.h>
#include <zvkpack/unpack.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#define ZVK_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace {

namespace rt = zvkpack::roundtrip;

struct result {
    bool ok = true;
    rt::failure_kind kind = rt::failure_kind::job;
    std::string text;
    // What zvk says on standard error beside its report, one line each.
    std::string notes;
    // The bytes: unpacked and packed data straight from the library (no
    // vector set to zero first), other bytes in a vector.
    std::unique_ptr<std::uint8_t, decltype(&std::free)> data{nullptr, &std::free};
    std::size_t data_nbytes = 0;
    std::vector<std::uint8_t> bytes;
    // Records of numbers, one after the other, each with the fields named
    // in `fields` (separated by spaces), so that the caller reads them by
    // name. Every record of a result has the same fields.
    std::string fields;
    std::vector<std::int64_t> numbers;

    void add_record(std::initializer_list<std::pair<const char*, std::int64_t>> record) {
        if (fields.empty()) {
            for (const auto& field : record) {
                if (!fields.empty()) fields += ' ';
                fields += field.first;
            }
        }
        for (const auto& field : record) numbers.push_back(field.second);
    }

    // Storage for the library's *_into functions, owned by this result.
    rt::byte_allocator into_data() {
        return [this](std::size_t nbytes) {
            data.reset(static_cast<std::uint8_t*>(std::malloc(nbytes > 0 ? nbytes : 1)));
            data_nbytes = nbytes;
            return data.get();
        };
    }
};

// The names a front end's messages use: the library's, and those of the
// counts, the fill byte and the columns as typed.
struct words_of {
    rt::front_end_names names;
    std::string fill;
    std::string columns;
    std::string arrange;
};

// zvk's words, with its option names, byte for byte as zvk prints them.
words_of zvk_words() {
    words_of w;
    w.names = rt::zvk_names();
    w.fill = "--fill";
    w.columns = "--columns";
    w.arrange = "--arrange";
    return w;
}

// The page's words: its controls by their labels. It has no count of bytes
// and no standard streams.
words_of page_words() {
    words_of w;
    w.names.force = "the Force box";
    w.names.old_blocks = "Old blocks";
    w.names.min_blocks = "Least blocks in a match";
    w.names.any_alignment = "Any alignment in the dump";
    w.names.blocks = "Blocks";
    w.names.move = "zvk build and a manifest";
    w.names.palette = "the page's palette";
    w.names.by_index = "tick \"Read the picture's indices as they are\"";
    w.fill = "Fill left-over bytes with";
    w.columns = "Tiles a row";
    w.arrange = "Arrangement";
    return w;
}

const words_of& words_for(std::int32_t front_end) {
    static const words_of zvk = zvk_words();
    static const words_of page = page_words();
    return front_end == 1 ? page : zvk;
}

result* failed(const rt::failure& f, std::int32_t front_end) {
    auto* r = new result;
    r->ok = false;
    r->kind = f.kind;
    r->text = rt::message(f, words_for(front_end).names);
    return r;
}

// The counts a caller may type, each named as its front end names it.
enum class count_option : std::int32_t { blocks, bytes, min_blocks, old_blocks };

const std::string& count_name(count_option option, std::int32_t front_end) {
    const rt::front_end_names& n = words_for(front_end).names;
    switch (option) {
    case count_option::blocks:
        return n.blocks;
    case count_option::bytes:
        return n.bytes;
    case count_option::min_blocks:
        return n.min_blocks;
    case count_option::old_blocks:
        break;
    }
    return n.old_blocks;
}

// How much to unpack or measure, as the binding passes it: 0 everything,
// 1 blocks, 2 bytes (the order of rt::amount::unit).
rt::amount amount_of(std::int32_t unit, std::int64_t count) {
    rt::amount a;
    a.what = unit == 1   ? rt::amount::unit::blocks
             : unit == 2 ? rt::amount::unit::bytes
                         : rt::amount::unit::everything;
    a.count = count;
    return a;
}

rt::region_view region_at(const std::uint8_t* bytes, std::int32_t nbytes, std::int64_t offset,
                          std::int64_t file_nbytes) {
    rt::region_view v;
    v.bytes = bytes;
    v.nbytes = nbytes;
    v.offset = offset;
    v.file_nbytes = file_nbytes;
    return v;
}

void add_extent(result& r, const rt::extent_result& e) {
    r.add_record(
        {{"blocks", e.blocks}, {"packed_nbytes", e.packed_nbytes}, {"end_offset", e.end_offset}});
    r.text = rt::extent_line(e);
}

// old_blocks < 0 and fill < 0 stand for not given.
rt::insert_options insert_options_of(std::int64_t old_blocks, std::int32_t fill,
                                     std::int32_t force) {
    rt::insert_options o;
    if (old_blocks >= 0) o.old_blocks = old_blocks;
    if (fill >= 0) o.fill = static_cast<std::uint8_t>(fill);
    o.force = force != 0;
    return o;
}

} // namespace

// Copies `nbytes` bytes of the game from `offset` on into `into`; returns 0
// when it cannot. Offsets are passed as doubles (exact below 2^53, far past
// any file a browser can hold) so that JavaScript needs no BigInt here.
extern "C" __attribute__((import_module("zvk"), import_name("read_game"))) std::int32_t
zvk_read_game(double offset, double nbytes, std::uint8_t* into);

// ---- memory and results ----------------------------------------------------

ZVK_EXPORT(zvk_alloc) std::uint8_t* zvk_alloc(std::int32_t nbytes) {
    return static_cast<std::uint8_t*>(
        std::malloc(nbytes > 0 ? static_cast<std::size_t>(nbytes) : 1));
}

ZVK_EXPORT(zvk_free) void zvk_free(std::uint8_t* p) {
    std::free(p);
}

ZVK_EXPORT(zvk_result_free) void zvk_result_free(result* r) {
    delete r;
}

ZVK_EXPORT(zvk_result_ok) std::int32_t zvk_result_ok(const result* r) {
    return r->ok ? 1 : 0;
}

// 0 job, 1 too_large, 2 internal.
ZVK_EXPORT(zvk_result_kind) std::int32_t zvk_result_kind(const result* r) {
    return static_cast<std::int32_t>(r->kind);
}

ZVK_EXPORT(zvk_result_text) const char* zvk_result_text(const result* r) {
    return r->text.data();
}

ZVK_EXPORT(zvk_result_text_nbytes) std::int32_t zvk_result_text_nbytes(const result* r) {
    return static_cast<std::int32_t>(r->text.size());
}

ZVK_EXPORT(zvk_result_notes) const char* zvk_result_notes(const result* r) {
    return r->notes.data();
}

ZVK_EXPORT(zvk_result_notes_nbytes) std::int32_t zvk_result_notes_nbytes(const result* r) {
    return static_cast<std::int32_t>(r->notes.size());
}

ZVK_EXPORT(zvk_result_bytes) const std::uint8_t* zvk_result_bytes(const result* r) {
    return r->data ? r->data.get() : r->bytes.data();
}

ZVK_EXPORT(zvk_result_bytes_nbytes) std::int32_t zvk_result_bytes_nbytes(const result* r) {
    return static_cast<std::int32_t>(r->data ? r->data_nbytes : r->bytes.size());
}

// The names of the fields of each record, separated by spaces.
ZVK_EXPORT(zvk_result_fields) const char* zvk_result_fields(const result* r) {
    return r->fields.data();
}

ZVK_EXPORT(zvk_result_fields_nbytes) std::int32_t zvk_result_fields_nbytes(const result* r) {
    return static_cast<std::int32_t>(r->fields.size());
}

ZVK_EXPORT(zvk_result_numbers) const std::int64_t* zvk_result_numbers(const result* r) {
    return r->numbers.data();
}

ZVK_EXPORT(zvk_result_numbers_count) std::int32_t zvk_result_numbers_count(const result* r) {
    return static_cast<std::int32_t>(r->numbers.size());
}

// ---- offsets ---------------------------------------------------------------

// A record of one field, value: the offset.
ZVK_EXPORT(zvk_parse_offset)
result* zvk_parse_offset(const char* text, std::int32_t nbytes, std::int32_t front_end) {
    const auto o = rt::parse_offset(std::string(text, static_cast<std::size_t>(nbytes)));
    if (!o.ok()) return failed(o.error(), front_end);
    auto* r = new result;
    r->add_record({{"value", o.value()}});
    return r;
}

// A record of one field, value: the count, named in messages as the front
// end names the option (count_option: 0 blocks, 1 bytes, 2 min_blocks, 3
// old_blocks).
//
// The count is checked as every front end checks these options: a count of
// blocks or bytes to unpack or measure; find's least match and insert's old
// block count: at least 1, then the round-trip library's checks.
ZVK_EXPORT(zvk_parse_count)
result* zvk_parse_count(std::int32_t option, const char* text, std::int32_t nbytes,
                        std::int32_t front_end) {
    const auto which = static_cast<count_option>(option);
    const std::string& name = count_name(which, front_end);
    const std::string typed(text, static_cast<std::size_t>(nbytes));
    const bool at_least_one =
        which == count_option::min_blocks || which == count_option::old_blocks;
    const auto n = rt::parse_count(name, typed, at_least_one ? 1 : 0);
    if (!n.ok()) return failed(n.error(), front_end);
    if (which == count_option::blocks || which == count_option::bytes) {
        if (const auto f = rt::check_amount(amount_of(option + 1, n.value())))
            return failed(*f, front_end);
    } else if (const auto f = which == count_option::min_blocks
                                  ? rt::check_min_blocks(name, typed, n.value())
                                  : rt::check_old_blocks(n.value())) {
        return failed(*f, front_end);
    }
    auto* r = new result;
    r->add_record({{"value", n.value()}});
    return r;
}

// A record of one field, value: the fill byte.
ZVK_EXPORT(zvk_parse_fill)
result* zvk_parse_fill(const char* text, std::int32_t nbytes, std::int32_t front_end) {
    const auto b = rt::parse_byte(words_for(front_end).fill,
                                  std::string(text, static_cast<std::size_t>(nbytes)));
    if (!b.ok()) return failed(b.error(), front_end);
    auto* r = new result;
    r->add_record({{"value", b.value()}});
    return r;
}

// ---- unpack and extent -----------------------------------------------------

// The failures that follow from the offset, the amount and the file length
// alone, checked before the caller copies anything: null when there is none.
ZVK_EXPORT(zvk_check_sizes)
result* zvk_check_sizes(std::int32_t unit, std::int64_t count, std::int64_t offset,
                        std::int64_t file_nbytes, std::int32_t front_end) {
    if (const auto f = rt::check_sizes(amount_of(unit, count), offset, file_nbytes))
        return failed(*f, front_end);
    return nullptr;
}

// Bytes of the game from the offset that unpack and extent need; call it
// only after zvk_check_sizes() found nothing wrong.
ZVK_EXPORT(zvk_unpack_region_nbytes)
std::int64_t zvk_unpack_region_nbytes(std::int32_t unit, std::int64_t count, std::int64_t offset,
                                      std::int64_t file_nbytes) {
    return rt::unpack_region_nbytes(amount_of(unit, count), offset, file_nbytes);
}

// bytes: the unpacked data; a record (for a count): blocks, packed_nbytes
// and end_offset, as extent gives them; text: extent's line; notes: the
// report of the unpack, as the page shows it.
ZVK_EXPORT(zvk_unpack)
result* zvk_unpack(const std::uint8_t* region, std::int32_t region_nbytes, std::int64_t offset,
                   std::int64_t file_nbytes, std::int32_t unit, std::int64_t count,
                   std::int32_t front_end) {
    const rt::region_view v = region_at(region, region_nbytes, offset, file_nbytes);
    const rt::amount a = amount_of(unit, count);
    auto* r = new result;
    const auto done = rt::unpack_into(v, a, r->into_data());
    if (!done.ok()) {
        delete r;
        return failed(done.error(), front_end);
    }
    r->notes = rt::unpacked_line(done.value().nbytes, offset, a);
    if (a.what != rt::amount::unit::everything) {
        rt::extent_result e;
        e.blocks = (done.value().nbytes + 31) / 32;
        e.packed_nbytes = done.value().packed_nbytes;
        e.end_offset = offset + e.packed_nbytes;
        add_extent(*r, e);
    }
    return r;
}

// A record of blocks, packed_nbytes and end_offset; text: zvk extent's line.
ZVK_EXPORT(zvk_extent)
result* zvk_extent(const std::uint8_t* region, std::int32_t region_nbytes, std::int64_t offset,
                   std::int64_t file_nbytes, std::int32_t unit, std::int64_t count,
                   std::int32_t front_end) {
    const auto e =
        rt::extent(region_at(region, region_nbytes, offset, file_nbytes), amount_of(unit, count));
    if (!e.ok()) return failed(e.error(), front_end);
    auto* r = new result;
    add_extent(*r, e.value());
    return r;
}

// bytes: the game offset where each of the first `blocks` packed blocks at
// the offset begins, for the blocks the region holds (at most `blocks`), as
// doubles (exact for any offset a browser can hold), which JavaScript reads
// as they are even for millions of tiles. For showing where a tile lies; the
// region is the one unpack read.
// A block with a whole block's bytes after its start is reached at every
// position, so its flags alone give its length: only the last blocks need
// unpack_extent()'s end-of-input rules, and the page asks for up to half a
// million offsets with every unpack.
ZVK_EXPORT(zvk_block_offsets)
result* zvk_block_offsets(const std::uint8_t* region, std::int32_t region_nbytes,
                          std::int64_t offset, std::int32_t blocks) {
    std::vector<double> offsets;
    offsets.reserve(static_cast<std::size_t>(
        std::max(0, std::min(blocks, region_nbytes / zvkpack::packed_block_min_nbytes + 1))));
    std::int32_t at = 0;
    for (std::int32_t i = 0; i < blocks && at < region_nbytes; ++i) {
        offsets.push_back(static_cast<double>(offset + at));
        if (region_nbytes - at >= zvkpack::packed_block_max_nbytes) {
            for (int g = 0; g < zvkpack::groups_per_block; ++g)
                at += 1 + std::popcount(static_cast<unsigned>(region[at]));
        } else {
            at += zvkpack::unpack_extent(region + at, region_nbytes - at, 1);
        }
    }
    auto* r = new result;
    const auto* first = reinterpret_cast<const std::uint8_t*>(offsets.data());
    r->bytes.assign(first, first + offsets.size() * sizeof(double));
    return r;
}

// ---- pack --------------------------------------------------------------------

// bytes: the packed data, trailing byte included. data_nbytes may exceed
// what `data` holds only to get the failure for data too large to pack.
ZVK_EXPORT(zvk_pack)
result* zvk_pack(const std::uint8_t* data, std::int64_t data_nbytes, std::int32_t front_end) {
    auto* r = new result;
    const auto done = rt::pack_into(data, data_nbytes, r->into_data());
    if (!done.ok()) {
        delete r;
        return failed(done.error(), front_end);
    }
    return r;
}

// ---- insert ------------------------------------------------------------------

// The failure of an offset outside the game, before anything is copied:
// null when the offset is inside it.
ZVK_EXPORT(zvk_check_offset)
result* zvk_check_offset(std::int64_t offset, std::int64_t file_nbytes, std::int32_t front_end) {
    if (const auto f = rt::check_offset(offset, file_nbytes)) return failed(*f, front_end);
    return nullptr;
}

ZVK_EXPORT(zvk_insert_region_nbytes)
std::int64_t zvk_insert_region_nbytes(std::int64_t data_nbytes, std::int64_t old_blocks,
                                      std::int64_t offset, std::int64_t file_nbytes) {
    return rt::insert_region_nbytes(data_nbytes, insert_options_of(old_blocks, -1, 0), offset,
                                    file_nbytes);
}

// bytes: the patch to write at the offset (the new packed blocks and the
// fill bytes), checked by unpacking; a record of offset, blocks, old_blocks,
// new_nbytes, old_nbytes, left_over and changed_blocks; text: zvk insert's
// report; notes: what zvk says beside it (the blocks that change, a warning
// when none stays, and for a dry run that the game named `game` was not
// changed).
ZVK_EXPORT(zvk_insert)
result* zvk_insert(const std::uint8_t* region, std::int32_t region_nbytes, std::int64_t offset,
                   std::int64_t file_nbytes, const std::uint8_t* data, std::int64_t data_nbytes,
                   std::int64_t old_blocks, std::int32_t fill, std::int32_t force,
                   std::int32_t dry_run, const char* game, std::int32_t game_nbytes,
                   std::int32_t front_end) {
    auto plan = rt::plan_insert(region_at(region, region_nbytes, offset, file_nbytes), data,
                                data_nbytes, insert_options_of(old_blocks, fill, force));
    if (!plan.ok()) return failed(plan.error(), front_end);
    rt::insert_plan& p = plan.value();
    auto* r = new result;
    r->text = rt::insert_report(p, dry_run != 0);
    r->notes = rt::insert_changes_line(p);
    if (const auto warning = rt::insert_warning(p, words_for(front_end).names))
        r->notes += '\n' + *warning;
    if (dry_run != 0)
        r->notes +=
            '\n' + rt::dry_run_line(std::string(game, static_cast<std::size_t>(game_nbytes)),
                                    words_for(front_end).names);
    r->add_record({{"offset", p.offset},
                   {"blocks", p.blocks},
                   {"old_blocks", p.old_blocks},
                   {"new_nbytes", p.new_nbytes},
                   {"old_nbytes", p.old_nbytes},
                   {"left_over", p.left_over},
                   {"changed_blocks", p.changed_blocks}});
    r->bytes = std::move(p.patch);
    return r;
}

// ---- find ----------------------------------------------------------------------

// A record per match (game_offset, first_block, dump_offset, blocks,
// packed_nbytes, then short_game_offset, short_first_block,
// short_dump_offset and short_blocks of its shorter reading); text: zvk
// find's lines, one per match, by offset or, with best, as zvk find --best
// lists them. Finding nothing is a failure, as in zvk, with the dump and the
// game named as given.
ZVK_EXPORT(zvk_find)
result* zvk_find(std::int64_t game_nbytes, const std::uint8_t* dump, std::int64_t dump_nbytes,
                 std::int64_t min_blocks, std::int32_t any_alignment, std::int32_t best,
                 std::int64_t window_nbytes, const char* dump_name, std::int32_t dump_name_nbytes,
                 const char* game_name, std::int32_t game_name_nbytes, std::int32_t front_end) {
    rt::find_options o;
    o.min_blocks = min_blocks;
    o.any_alignment = any_alignment != 0;
    o.window_nbytes = window_nbytes;
    // One window at a time, in a buffer kept from window to window.
    std::vector<std::uint8_t> window;
    const rt::window_reader read = [&](std::int64_t at,
                                       std::int64_t nbytes) -> std::optional<rt::region_view> {
        window.resize(static_cast<std::size_t>(nbytes));
        if (!zvk_read_game(static_cast<double>(at), static_cast<double>(nbytes), window.data()))
            return std::nullopt;
        return region_at(window.data(), static_cast<std::int32_t>(nbytes), at, game_nbytes);
    };
    const auto found = rt::find(read, game_nbytes, dump, dump_nbytes, o);
    if (!found.ok()) return failed(found.error(), front_end);
    if (found.value().empty())
        return failed(
            rt::no_match(std::string(dump_name, static_cast<std::size_t>(dump_name_nbytes)),
                         std::string(game_name, static_cast<std::size_t>(game_name_nbytes)), o),
            front_end);
    auto* r = new result;
    for (const rt::match& m : best != 0 ? rt::best_first(found.value()) : found.value()) {
        const rt::match s = rt::shorter_reading(m);
        r->add_record({{"game_offset", m.game_offset},
                       {"first_block", m.first_block},
                       {"dump_offset", m.dump_offset},
                       {"blocks", m.blocks},
                       {"packed_nbytes", m.packed_nbytes},
                       {"short_game_offset", s.game_offset},
                       {"short_first_block", s.first_block},
                       {"short_dump_offset", s.dump_offset},
                       {"short_blocks", s.blocks}});
        if (!r->text.empty()) r->text += '\n';
        r->text += rt::find_line(m, o.any_alignment);
    }
    return r;
}

// ---- the codec -----------------------------------------------------------------

// text: the names of the codec variants in use, packing then unpacking
// ("simd128 simd128" in a module built with SIMD).
ZVK_EXPORT(zvk_codec_variants) result* zvk_codec_variants() {
    auto* r = new result;
    r->text = std::string(zvkpack::pack_variant_name()) + " " + zvkpack::unpack_variant_name();
    return r;
}

// ---- pictures ------------------------------------------------------------------

namespace {

rt::palette palette_of(const std::uint8_t* rgb_bytes, std::int32_t count) {
    rt::palette p(static_cast<std::size_t>(count > 0 ? count : 0));
    for (std::size_t k = 0; k < p.size(); ++k)
        p[k] = {rgb_bytes[3 * k], rgb_bytes[3 * k + 1], rgb_bytes[3 * k + 2]};
    return p;
}

rt::nibble_order nibbles_of(std::int32_t nibbles) {
    return nibbles == 1 ? rt::nibble_order::low : rt::nibble_order::high;
}

// A sprite of width x height pixels in its order (0 row, 1 column).
rt::arrangement arrangement_of(std::int32_t width, std::int32_t height, std::int32_t order) {
    return {width, height, order == 1 ? rt::sprite_order::column : rt::sprite_order::row};
}

} // namespace

// The tiles of a decoded picture by the picture layer's rules, read against
// `colours` (16 colours, 3 bytes each). An indexed picture (indexed != 0)
// comes as one index a pixel and its palette (entry_count colours, 3 bytes
// each); another as four 16-bit samples a pixel (rgba). layout_nbytes < 0:
// the picture has no zvkpack chunk. The columns are the chunk's, else
// `columns`; the nibble order is `nibbles` (0 high, 1 low), and the tiles
// `tiles`, those unpacked at `offset`. The arrangement is sprite_width x
// sprite_height in `order` (0 row, 1 column) where sprite_width > 0 and
// order >= 0 give them, else the chunk's, else 8 x 8 tiles in rows.
// bytes: the tiles; a record of tile_count, columns, reading (0 by index,
// 1 by colour, 2 an indexed picture's palette matched by colour) and the
// arrangement read with (sprite_width, sprite_height, order); notes: the
// reading's note, then what the chunk says against the nibble order and the
// offset, one line each.
ZVK_EXPORT(zvk_picture_tiles)
result* zvk_picture_tiles(std::int32_t width, std::int32_t height, std::int32_t indexed,
                          const std::uint8_t* indices, const std::uint8_t* entries,
                          std::int32_t entry_count, const std::uint16_t* rgba, const char* layout,
                          std::int32_t layout_nbytes, const std::uint8_t* colours,
                          std::int32_t by_index, std::int32_t columns, std::int32_t nibbles,
                          std::int64_t tiles, std::int64_t offset, std::int32_t sprite_width,
                          std::int32_t sprite_height, std::int32_t order, std::int32_t front_end) {
    rt::picture pic;
    pic.width = width;
    pic.height = height;
    pic.indexed = indexed != 0;
    const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (pic.indexed) {
        pic.indices.assign(indices, indices + pixels);
        pic.entries = palette_of(entries, entry_count);
    } else {
        pic.rgba.assign(rgba, rgba + 4 * pixels);
    }
    if (layout_nbytes >= 0)
        pic.layout_text = std::string(layout, static_cast<std::size_t>(layout_nbytes));
    rt::picture_read_options o;
    o.colours = palette_of(colours, rt::palette_colours);
    o.by_index = by_index != 0;
    o.nibbles = nibbles_of(nibbles);
    o.tiles = tiles;
    o.default_columns = columns;
    o.columns_argument = words_for(front_end).columns;
    if (sprite_width > 0) o.sprite = arrangement_of(sprite_width, sprite_height, 0);
    if (order >= 0) o.order = arrangement_of(8, 8, order).order;
    auto read = rt::picture_to_tiles(pic, o);
    if (!read.ok()) return failed(read.error(), front_end);
    rt::picture_tiles& t = read.value();
    const rt::front_end_names& names = words_for(front_end).names;
    auto* r = new result;
    if (const auto note = rt::reading_note(t, names)) r->notes = *note;
    if (t.layout)
        for (const std::string& w :
             rt::layout_warnings(*t.layout, offset, *o.nibbles, names, t.arrange))
            r->notes += (r->notes.empty() ? "" : "\n") + w;
    r->add_record({{"tile_count", t.tile_count},
                   {"columns", t.columns},
                   {"reading", static_cast<std::int64_t>(t.reading)},
                   {"sprite_width", t.arrange.width},
                   {"sprite_height", t.arrange.height},
                   {"order", t.arrange.order == rt::sprite_order::column ? 1 : 0}});
    r->bytes = std::move(t.tiles);
    return r;
}

// text: the zvkpack chunk's text of a sheet saved from `blocks` tiles
// unpacked at `offset`, `columns` a row, nibble order `nibbles` (0 high, 1
// low), in sprites of sprite_width x sprite_height in `order` (0 row, 1
// column).
ZVK_EXPORT(zvk_layout_text)
result* zvk_layout_text(std::int64_t offset, std::int64_t blocks, std::int32_t columns,
                        std::int32_t nibbles, std::int32_t sprite_width, std::int32_t sprite_height,
                        std::int32_t order) {
    rt::sheet_layout l;
    l.offset = offset;
    l.blocks = blocks;
    l.columns = columns;
    l.nibbles = nibbles_of(nibbles);
    l.arrange = arrangement_of(sprite_width, sprite_height, order);
    auto* r = new result;
    r->text = rt::format_layout_text(l);
    return r;
}

// The sheet of `tiles` tiles, `columns` a row, in sprites of sprite_width x
// sprite_height in `order` (0 row, 1 column): bytes, the tile each cell
// shows (Int32, little-endian, row by row from the top left; -1 for
// padding); a record of width and height in cells. The page draws and reads
// its canvas by this map. Fails where the columns do not hold whole sprites
// (in the front end's words) or the sheet is too large.
ZVK_EXPORT(zvk_cell_map)
result* zvk_cell_map(std::int64_t tiles, std::int32_t columns, std::int32_t sprite_width,
                     std::int32_t sprite_height, std::int32_t order, std::int32_t front_end) {
    const rt::arrangement a = arrangement_of(sprite_width, sprite_height, order);
    if (const auto bad = rt::check_arrangement(columns, a, words_for(front_end).columns))
        return failed(*bad, front_end);
    const rt::sheet_size size = rt::sheet_size_of(tiles, columns, a);
    if (size.height > 0 && size.width > rt::max_picture_pixels / size.height) {
        rt::failure f;
        f.kind = rt::failure_kind::too_large;
        f.what = rt::problem::picture_too_large;
        f.width = size.width;
        f.height = size.height;
        return failed(f, front_end);
    }
    const std::int64_t across = size.width / rt::tile_side, down = size.height / rt::tile_side;
    auto* r = new result;
    r->bytes.resize(static_cast<std::size_t>(4 * across * down));
    std::uint8_t* out = r->bytes.data();
    for (std::int64_t cy = 0; cy < down; cy++)
        for (std::int64_t cx = 0; cx < across; cx++) {
            const auto t = static_cast<std::uint32_t>(rt::tile_at_cell(tiles, columns, a, cx, cy));
            for (int k = 0; k < 4; k++) *out++ = static_cast<std::uint8_t>(t >> (8 * k));
        }
    r->add_record({{"width", across}, {"height", down}});
    return r;
}

// A record of width and height: a sprite's size as typed ("16x16"), named
// in messages as the front end names its arrangement.
ZVK_EXPORT(zvk_parse_arrangement)
result* zvk_parse_arrangement(const char* text, std::int32_t nbytes, std::int32_t front_end) {
    const auto a = rt::parse_sprite_size(words_for(front_end).arrange,
                                         std::string(text, static_cast<std::size_t>(nbytes)));
    if (!a.ok()) return failed(a.error(), front_end);
    auto* r = new result;
    r->add_record({{"width", a.value().width}, {"height", a.value().height}});
    return r;
}

// The failure of a picture too large to decode (more than max_picture_pixels
// pixels), for a reader to check its header with first: null when it is not.
ZVK_EXPORT(zvk_check_picture_size)
result* zvk_check_picture_size(std::int64_t width, std::int64_t height, std::int32_t front_end) {
    if (width == 0 || height <= rt::max_picture_pixels / width) return nullptr;
    rt::failure f;
    f.kind = rt::failure_kind::too_large;
    f.what = rt::problem::picture_too_large;
    f.width = width;
    f.height = height;
    return failed(f, front_end);
}

// ---- the room an insert has -----------------------------------------------------

// bytes: the packed size of each block of the data (the last zero-padded).
ZVK_EXPORT(zvk_block_packed_nbytes)
result* zvk_block_packed_nbytes(const std::uint8_t* data, std::int32_t data_nbytes) {
    auto* r = new result;
    r->bytes.resize((static_cast<std::size_t>(data_nbytes) + 31) / 32);
    rt::block_packed_nbytes(data, data_nbytes, r->bytes.data());
    return r;
}

// Insert's fit check for new data of data_nbytes bytes whose blocks pack to
// new_nbytes, last_block holding its last block: a record of blocks,
// old_blocks, new_nbytes, old_nbytes and refused (0 when insert would take
// the data, 1 when it would refuse them as longer than the old data, 2 for
// another reason); text: the room in words; notes: insert's message when it
// would refuse.
ZVK_EXPORT(zvk_insert_fit)
result* zvk_insert_fit(const std::uint8_t* region, std::int32_t region_nbytes, std::int64_t offset,
                       std::int64_t file_nbytes, std::int64_t data_nbytes, std::int64_t new_nbytes,
                       const std::uint8_t* last_block, std::int64_t old_blocks, std::int32_t force,
                       std::int32_t front_end) {
    const auto fit =
        rt::fit_insert(region_at(region, region_nbytes, offset, file_nbytes), data_nbytes,
                       new_nbytes, last_block, insert_options_of(old_blocks, -1, force));
    if (!fit.ok()) return failed(fit.error(), front_end);
    const rt::insert_fit& f = fit.value();
    auto* r = new result;
    r->text = rt::room_line(f);
    if (f.refusal) r->notes = rt::message(*f.refusal, words_for(front_end).names);
    r->add_record({{"blocks", f.blocks},
                   {"old_blocks", f.old_blocks},
                   {"new_nbytes", f.new_nbytes},
                   {"old_nbytes", f.old_nbytes},
                   {"refused", !f.refusal                                        ? 0
                               : f.refusal->what == rt::problem::new_data_longer ? 1
                                                                                 : 2}});
    return r;
}

// The `count` tiles of the data that pack largest, a record each of tile,
// packed_nbytes, colours, simpler_colours and simpler_nbytes (0 for no
// suggestion), for a sheet over_nbytes bytes over its room, colours merged
// by the 16 colours `colours` (r, g, b each); text: a line for each; bytes:
// the suggested tile's 32 bytes for each (zero bytes for none). block_nbytes:
// the packed size of each block as kept by the caller, or null to pack them.
ZVK_EXPORT(zvk_costliest_tiles)
result* zvk_costliest_tiles(const std::uint8_t* data, std::int32_t data_nbytes, std::int32_t count,
                            std::int64_t over_nbytes, const std::uint8_t* colours,
                            const std::uint8_t* block_nbytes) {
    auto* r = new result;
    const rt::palette p = palette_of(colours, rt::palette_colours);
    const std::vector<rt::costly_tile> tiles =
        block_nbytes
            ? rt::costliest_tiles_of_sizes(data, data_nbytes, block_nbytes, count, over_nbytes, p)
            : rt::costliest_tiles(data, data_nbytes, count, over_nbytes, p);
    for (const rt::costly_tile& t : tiles) {
        r->add_record({{"tile", t.tile},
                       {"packed_nbytes", t.packed_nbytes},
                       {"colours", t.colours},
                       {"simpler_colours", t.simpler ? t.simpler->colours : 0},
                       {"simpler_nbytes", t.simpler ? t.simpler->packed_nbytes : 0}});
        r->text += (r->text.empty() ? "" : "\n") + rt::costly_tile_line(t);
        const std::vector<std::uint8_t> none(32, 0);
        const std::vector<std::uint8_t>& simpler = t.simpler ? t.simpler->tile : none;
        r->bytes.insert(r->bytes.end(), simpler.begin(), simpler.end());
    }
    return r;
}
