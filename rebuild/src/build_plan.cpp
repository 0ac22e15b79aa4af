// The build in memory: every set planned as an insert at its place, those
// that no longer fit moved to free space, their pointers rewritten, and the
// result checked by unpacking every set again from it.
#include "zvkpack/rebuild.h"

#include <algorithm>
#include <cstring>

namespace zvkpack::rebuild {

namespace {

rt::failure of_set(rt::failure f, const set_entry& set) {
    f.set_name = set.name;
    return f;
}

rt::failure problem_at(rt::problem p, std::int64_t offset) {
    rt::failure f;
    f.what = p;
    f.offset = offset;
    return f;
}

rt::region_view region_of(const std::vector<std::uint8_t>& game, std::int64_t offset) {
    rt::region_view v;
    const auto size = static_cast<std::int64_t>(game.size());
    const std::int64_t from = std::clamp<std::int64_t>(offset, 0, size);
    v.bytes = game.data() + from;
    v.nbytes = size - from;
    v.offset = offset;
    v.file_nbytes = size;
    return v;
}

// A set as it stands in the base: its plan in place, or (when its new
// packed data is longer) the sizes that make it move.
struct set_in_base {
    std::optional<rt::insert_plan> in_place;
    std::int32_t new_nbytes = 0;
    std::int32_t old_nbytes = 0;
};

rt::outcome<set_in_base> plan_in_place(const set_entry& set, const std::vector<std::uint8_t>& base,
                                       const std::vector<std::uint8_t>& data, std::uint8_t fill) {
    rt::insert_options o;
    o.old_blocks = set.blocks;
    o.fill = fill;
    auto plan = rt::plan_insert(region_of(base, set.offset), data.data(),
                                static_cast<std::int64_t>(data.size()), o);
    set_in_base s;
    if (plan.ok()) {
        s.new_nbytes = plan.value().new_nbytes;
        s.old_nbytes = plan.value().old_nbytes;
        s.in_place = std::move(plan.value());
        return s;
    }
    if (plan.error().what != rt::problem::new_data_longer) return of_set(plan.error(), set);
    s.new_nbytes = static_cast<std::int32_t>(plan.error().new_nbytes);
    s.old_nbytes = static_cast<std::int32_t>(plan.error().old_nbytes);
    return s;
}

bool overlap(const byte_range& a, const byte_range& b) {
    return a.start < b.end && b.start < a.end;
}

// [start, end) less every range in `taken`, in pieces of at least min_nbytes.
void add_less(std::vector<byte_range>& into, byte_range r, std::vector<byte_range> taken,
              std::int64_t min_nbytes) {
    std::sort(taken.begin(), taken.end(),
              [](const byte_range& a, const byte_range& b) { return a.start < b.start; });
    for (const byte_range& t : taken) {
        if (!overlap(r, t)) continue;
        if (t.start - r.start >= min_nbytes) into.push_back({r.start, t.start});
        r.start = std::max(r.start, t.end);
        if (r.start >= r.end) return;
    }
    if (r.end - r.start >= min_nbytes) into.push_back(r);
}

// The free places in the order they are taken: the manifest's ranges, then
// the runs of the free byte by offset, outside the sets' old places and the
// ranges. Each must hold the fill in the base.
rt::outcome<std::vector<byte_range>> free_places(const manifest& m,
                                                 const std::vector<std::uint8_t>& base,
                                                 const std::vector<byte_range>& old_places) {
    const auto size = static_cast<std::int64_t>(base.size());
    std::vector<byte_range> places;
    for (const byte_range& r : m.free_ranges) {
        if (r.end > size) {
            rt::failure f = problem_at(rt::problem::free_past_end, r.start);
            f.nbytes = r.end;
            f.file_nbytes = size;
            return f;
        }
        for (std::size_t s = 0; s < old_places.size(); ++s)
            if (overlap(r, old_places[s])) {
                rt::failure f = problem_at(rt::problem::free_overlaps_set, old_places[s].start);
                f.nbytes = r.start;
                return of_set(f, m.sets[s]);
            }
        for (std::int64_t i = r.start; i < r.end; ++i)
            if (base[static_cast<std::size_t>(i)] != m.fill) {
                rt::failure f = problem_at(rt::problem::free_not_fill, i);
                f.count = base[static_cast<std::size_t>(i)];
                f.nbytes = m.fill;
                return f;
            }
        places.push_back(r);
    }
    if (!m.free_byte) return places;
    std::vector<byte_range> runs = find_runs(base.data(), size, *m.free_byte, m.free_min);
    if (!runs.empty() && *m.free_byte != m.fill) {
        rt::failure f = problem_at(rt::problem::free_not_fill, runs.front().start);
        f.count = *m.free_byte;
        f.nbytes = m.fill;
        return f;
    }
    std::sort(runs.begin(), runs.end(),
              [](const byte_range& a, const byte_range& b) { return a.start < b.start; });
    std::vector<byte_range> taken = old_places;
    taken.insert(taken.end(), m.free_ranges.begin(), m.free_ranges.end());
    for (const set_entry& set : m.sets)
        for (const pointer& p : set.pointers) taken.push_back({p.at, p.at + 4});
    for (const byte_range& r : runs) add_less(places, r, taken, m.free_min);
    return places;
}

int width_of(pointer_format f) {
    switch (f) {
    case pointer_format::le16:
    case pointer_format::be16:
        return 2;
    case pointer_format::le24:
    case pointer_format::be24:
        return 3;
    case pointer_format::le32:
    case pointer_format::be32:
        return 4;
    }
    return 4;
}

bool big_endian(pointer_format f) {
    return f == pointer_format::be16 || f == pointer_format::be24 || f == pointer_format::be32;
}

const char* name_of(pointer_format f) {
    switch (f) {
    case pointer_format::le16:
        return "le16";
    case pointer_format::le24:
        return "le24";
    case pointer_format::le32:
        return "le32";
    case pointer_format::be16:
        return "be16";
    case pointer_format::be24:
        return "be24";
    case pointer_format::be32:
        return "be32";
    }
    return "";
}

// Sets the set's pointers to base + offset; gives how many of them changed.
rt::outcome<std::int32_t> write_pointers(const set_entry& set, std::int64_t offset,
                                         std::vector<std::uint8_t>& game) {
    std::int32_t changed = 0;
    for (const pointer& p : set.pointers) {
        const int width = width_of(p.format);
        if (p.at + width > static_cast<std::int64_t>(game.size())) {
            rt::failure f = problem_at(rt::problem::pointer_past_end, p.at);
            f.file_nbytes = static_cast<std::int64_t>(game.size());
            return of_set(f, set);
        }
        const std::int64_t value = p.base + offset;
        if (value < 0 || value >= (std::int64_t{1} << (8 * width))) {
            rt::failure f = problem_at(rt::problem::pointer_too_narrow, p.at);
            f.text = name_of(p.format);
            f.count = value;
            return of_set(f, set);
        }
        bool differs = false;
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (big_endian(p.format) ? width - 1 - i : i);
            const auto b = static_cast<std::uint8_t>(value >> shift);
            std::uint8_t& at = game[static_cast<std::size_t>(p.at + i)];
            differs = differs || at != b;
            at = b;
        }
        changed += differs;
    }
    return changed;
}

// Moves a set that no longer fits to the first free place that takes it;
// gives its new offset.
rt::outcome<rt::insert_plan> place(const set_entry& set, const set_in_base& s,
                                   const std::vector<std::uint8_t>& data,
                                   std::vector<byte_range>& places,
                                   const std::vector<std::uint8_t>& game) {
    std::int64_t largest = 0;
    for (byte_range& r : places) {
        largest = std::max(largest, r.end - r.start);
        if (r.end - r.start < s.new_nbytes) continue;
        rt::insert_options o;
        o.force = true; // what is at the free place is no old data to measure
        o.old_blocks = 1;
        auto plan = rt::plan_insert(region_of(game, r.start), data.data(),
                                    static_cast<std::int64_t>(data.size()), o);
        if (!plan.ok()) continue; // at the very end of the game, say
        r.start += s.new_nbytes;
        return plan;
    }
    rt::failure f = problem_at(rt::problem::cannot_place, set.offset);
    f.new_nbytes = s.new_nbytes;
    f.old_nbytes = s.old_nbytes;
    f.nbytes = largest;
    return of_set(f, set);
}

// Every set unpacks again from where it now stands to its new data.
std::optional<rt::failure> check_sets(const manifest& m, const std::vector<set_report>& reports,
                                      const std::vector<std::vector<std::uint8_t>>& data,
                                      const std::vector<std::uint8_t>& game) {
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const rt::amount a{rt::amount::unit::bytes, static_cast<std::int64_t>(data[i].size())};
        const auto again = rt::unpack(region_of(game, reports[i].new_offset), a);
        if (again.ok() && again.value() == data[i]) continue;
        rt::failure f;
        f.kind = rt::failure_kind::internal;
        f.what = rt::problem::check_failed;
        return of_set(f, m.sets[i]);
    }
    return std::nullopt;
}

} // namespace

rt::outcome<build_result> plan_build(const manifest& m, const std::vector<std::uint8_t>& base,
                                     const std::vector<std::vector<std::uint8_t>>& data) {
    if (m.sha1) {
        const std::string actual =
            sha1_hex(sha1_of(base.data(), static_cast<std::int64_t>(base.size())));
        if (actual != *m.sha1) {
            rt::failure f;
            f.what = rt::problem::base_sha1_differs;
            f.file = m.base;
            f.text = *m.sha1;
            f.culprit = actual;
            return f;
        }
    }
    std::vector<set_in_base> in_base;
    std::vector<byte_range> old_places;
    for (std::size_t i = 0; i < m.sets.size(); ++i) {
        auto s = plan_in_place(m.sets[i], base, data[i], m.fill);
        if (!s.ok()) return s.error();
        old_places.push_back({m.sets[i].offset, m.sets[i].offset + s.value().old_nbytes});
        in_base.push_back(std::move(s.value()));
    }
    auto places = free_places(m, base, old_places);
    if (!places.ok()) return places.error();

    build_result r;
    r.fill = m.fill;
    r.game = base;
    for (std::size_t i = 0; i < m.sets.size(); ++i) {
        const set_entry& set = m.sets[i];
        const set_in_base& s = in_base[i];
        set_report report;
        report.name = set.name;
        report.old_offset = report.new_offset = set.offset;
        report.new_nbytes = s.new_nbytes;
        report.old_nbytes = s.old_nbytes;
        report.pointers = static_cast<std::int32_t>(set.pointers.size());
        if (s.in_place) {
            rt::apply_insert(r.game.data(), static_cast<std::int64_t>(r.game.size()), *s.in_place);
            report.blocks = s.in_place->blocks;
            report.changed_blocks = s.in_place->changed_blocks;
            if (s.in_place->left_over > 0)
                r.emptied.push_back({set.offset + s.new_nbytes, set.offset + s.old_nbytes});
        } else {
            std::fill_n(r.game.begin() + set.offset, s.old_nbytes, m.fill);
            auto moved = place(set, s, data[i], places.value(), r.game);
            if (!moved.ok()) return moved.error();
            rt::apply_insert(r.game.data(), static_cast<std::int64_t>(r.game.size()),
                             moved.value());
            report.new_offset = moved.value().offset;
            report.moved = true;
            report.blocks = moved.value().blocks;
            report.changed_blocks = moved.value().blocks;
            r.emptied.push_back(old_places[i]);
        }
        const auto changed = write_pointers(set, report.new_offset, r.game);
        if (!changed.ok()) return changed.error();
        report.pointers_changed = changed.value();
        r.sets.push_back(report);
    }
    if (auto f = check_sets(m, r.sets, data, r.game)) return *f;
    return r;
}

std::vector<byte_range> find_runs(const std::uint8_t* bytes, std::int64_t nbytes,
                                  std::uint8_t value, std::int64_t min_nbytes) {
    std::vector<byte_range> runs;
    std::int64_t i = 0;
    while (i < nbytes) {
        const auto* hit = static_cast<const std::uint8_t*>(
            std::memchr(bytes + i, value, static_cast<std::size_t>(nbytes - i)));
        if (hit == nullptr) break;
        const std::int64_t start = hit - bytes;
        std::int64_t end = start;
        while (end < nbytes && bytes[end] == value) ++end;
        if (end - start >= std::max<std::int64_t>(min_nbytes, 1)) runs.push_back({start, end});
        i = end;
    }
    std::stable_sort(runs.begin(), runs.end(), [](const byte_range& a, const byte_range& b) {
        return a.end - a.start > b.end - b.start;
    });
    return runs;
}

} // namespace zvkpack::rebuild
