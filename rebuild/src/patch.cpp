// BPS and IPS patches, made and applied as the independent appliers read
// them: BPS with the sizes and CRC32s that keep it to the right file, IPS
// within its 24-bit offsets.
#include "zvkpack/rebuild.h"

#include <algorithm>
#include <cstring>

namespace zvkpack::rebuild {

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t bps_magic[4] = {'B', 'P', 'S', '1'};
constexpr std::uint8_t ips_magic[5] = {'P', 'A', 'T', 'C', 'H'};
constexpr std::int64_t bps_trailer_nbytes = 12; // three CRC32s
constexpr std::int64_t ips_reach = std::int64_t{1} << 24;
// A record starting here would read as the end ("EOF").
constexpr std::int64_t ips_eof_offset = 0x454F46;
constexpr std::int64_t ips_longest_record = 0xFFFF;
// A run of one byte shorter than this costs less as literal bytes than as
// a run record (3 offset, 2 zero, 2 count, 1 byte).
constexpr std::int64_t ips_shortest_run = 9;
// Equal bytes between changes that cost less written again than a new
// record's 5 header bytes.
constexpr std::int64_t ips_longest_gap = 5;

rt::failure patch_problem(rt::problem p) {
    rt::failure f;
    f.what = p;
    return f;
}

std::string crc_text(std::uint32_t crc) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) s += digits[(crc >> shift) & 15];
    return s;
}

rt::failure checksum_problem(rt::problem p, std::uint32_t named, std::uint32_t actual) {
    rt::failure f = patch_problem(p);
    f.text = crc_text(named);
    f.culprit = crc_text(actual);
    return f;
}

// ---- BPS -------------------------------------------------------------------

void put_number(bytes& out, std::uint64_t n) {
    for (;;) {
        const auto x = static_cast<std::uint8_t>(n & 0x7F);
        n >>= 7;
        if (n == 0) {
            out.push_back(static_cast<std::uint8_t>(0x80 | x));
            return;
        }
        out.push_back(x);
        --n;
    }
}

void put_crc(bytes& out, std::uint32_t crc) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

std::uint32_t get_crc(const std::uint8_t* at) {
    std::uint32_t crc = 0;
    for (int i = 0; i < 4; ++i) crc |= std::uint32_t{at[i]} << (8 * i);
    return crc;
}

enum class bps_action { source_read = 0, target_read = 1, source_copy = 2, target_copy = 3 };

void put_action(bytes& out, bps_action a, std::int64_t length) {
    put_number(out, (static_cast<std::uint64_t>(length - 1) << 2) | static_cast<std::uint64_t>(a));
}

// Equal bytes that end a run of changed ones: fewer are cheaper as part of
// the target read than as a source read of their own.
constexpr std::int64_t bps_shortest_source_read = 4;

std::int64_t equal_run(const std::uint8_t* a, std::int64_t a_nbytes, const std::uint8_t* b,
                       std::int64_t from, std::int64_t to) {
    std::int64_t i = from;
    while (i < to && i < a_nbytes && a[i] == b[i]) ++i;
    return i - from;
}

bytes make_bps(const std::uint8_t* old_bytes, std::int64_t old_nbytes,
               const std::uint8_t* new_bytes, std::int64_t new_nbytes) {
    bytes out(bps_magic, bps_magic + 4);
    put_number(out, static_cast<std::uint64_t>(old_nbytes));
    put_number(out, static_cast<std::uint64_t>(new_nbytes));
    put_number(out, 0); // no metadata
    std::int64_t pos = 0;
    while (pos < new_nbytes) {
        const std::int64_t same = equal_run(old_bytes, old_nbytes, new_bytes, pos, new_nbytes);
        if (same > 0) {
            put_action(out, bps_action::source_read, same);
            pos += same;
            continue;
        }
        std::int64_t end = pos + 1;
        while (end < new_nbytes && equal_run(old_bytes, old_nbytes, new_bytes, end,
                                             std::min(new_nbytes, end + bps_shortest_source_read)) <
                                       std::min(bps_shortest_source_read, new_nbytes - end))
            ++end;
        put_action(out, bps_action::target_read, end - pos);
        out.insert(out.end(), new_bytes + pos, new_bytes + end);
        pos = end;
    }
    put_crc(out, crc32_of(old_bytes, old_nbytes));
    put_crc(out, crc32_of(new_bytes, new_nbytes));
    put_crc(out, crc32_of(out.data(), static_cast<std::int64_t>(out.size())));
    return out;
}

// Reads the patch's numbers and actions from `pos` up to `end`.
struct bps_reader {
    const std::uint8_t* patch;
    std::int64_t pos;
    std::int64_t end;

    std::optional<std::uint64_t> number() {
        std::uint64_t data = 0;
        std::uint64_t shift = 1;
        for (int i = 0; i < 10; ++i) {
            if (pos >= end) return std::nullopt;
            const std::uint8_t x = patch[pos++];
            data += (x & 0x7F) * shift;
            if (x & 0x80) return data;
            shift <<= 7;
            data += shift;
        }
        return std::nullopt; // longer than any 64-bit number
    }
};

enum class walk_result { ok, cut, damaged };

// The actions, applied to target (or, with source null, only followed): a
// walk that runs past the actions' end or does not end with the target
// whole is cut; one that reads outside the source or target is damaged.
walk_result walk_bps(bps_reader r, const std::uint8_t* source, std::int64_t source_nbytes,
                     std::uint8_t* target, std::int64_t target_nbytes) {
    std::int64_t out = 0;
    std::int64_t source_pos = 0;
    std::int64_t target_pos = 0;
    while (r.pos < r.end) {
        const auto action = r.number();
        if (!action) return walk_result::cut;
        const std::uint64_t length64 = (*action >> 2) + 1;
        if (length64 > static_cast<std::uint64_t>(target_nbytes - out)) return walk_result::damaged;
        const auto length = static_cast<std::int64_t>(length64);
        switch (static_cast<bps_action>(*action & 3)) {
        case bps_action::source_read:
            if (out + length > source_nbytes) return walk_result::damaged;
            if (target != nullptr) std::memcpy(target + out, source + out, length);
            break;
        case bps_action::target_read:
            if (r.end - r.pos < length) return walk_result::cut;
            if (target != nullptr) std::memcpy(target + out, r.patch + r.pos, length);
            r.pos += length;
            break;
        case bps_action::source_copy:
        case bps_action::target_copy: {
            const auto move = r.number();
            if (!move) return walk_result::cut;
            const auto distance = static_cast<std::int64_t>(*move >> 1);
            const bool from_source = (*action & 3) == 2;
            std::int64_t& at = from_source ? source_pos : target_pos;
            at += (*move & 1) ? -distance : distance;
            const std::int64_t limit = from_source ? source_nbytes : out;
            if (at < 0 || at >= limit || (from_source && at + length > source_nbytes))
                return walk_result::damaged;
            if (target != nullptr) {
                // Byte by byte: a target copy may overlap what it writes.
                for (std::int64_t i = 0; i < length; ++i)
                    target[out + i] = from_source ? source[at + i] : target[at + i];
            }
            at += length;
            break;
        }
        }
        out += length;
    }
    return out == target_nbytes ? walk_result::ok : walk_result::cut;
}

rt::outcome<bytes> apply_bps(const std::uint8_t* game, std::int64_t game_nbytes,
                             const std::uint8_t* patch, std::int64_t patch_nbytes) {
    bps_reader r{patch, 4, patch_nbytes - bps_trailer_nbytes};
    const auto source_nbytes = r.number();
    const auto target_nbytes = r.number();
    const auto metadata_nbytes = r.number();
    if (!source_nbytes || !target_nbytes || !metadata_nbytes ||
        *metadata_nbytes > static_cast<std::uint64_t>(r.end - r.pos))
        return patch_problem(rt::problem::patch_cut);
    // Sizes past any file's are a lie of a damaged patch.
    if (*target_nbytes > static_cast<std::uint64_t>(INT64_MAX) ||
        *source_nbytes > static_cast<std::uint64_t>(INT64_MAX))
        return patch_problem(rt::problem::patch_damaged);
    r.pos += static_cast<std::int64_t>(*metadata_nbytes);
    const std::uint8_t* trailer = patch + r.end;
    const std::uint32_t own = crc32_of(patch, patch_nbytes - 4);
    const auto source_n = static_cast<std::int64_t>(*source_nbytes);
    const auto target_n = static_cast<std::int64_t>(*target_nbytes);
    if (own != get_crc(trailer + 8)) {
        if (walk_bps(r, nullptr, source_n, nullptr, target_n) != walk_result::ok)
            return patch_problem(rt::problem::patch_cut);
        return checksum_problem(rt::problem::patch_bad_checksum, get_crc(trailer + 8), own);
    }
    if (source_n != game_nbytes) {
        rt::failure f = patch_problem(rt::problem::patch_wrong_size);
        f.count = source_n;
        f.nbytes = game_nbytes;
        return f;
    }
    const std::uint32_t game_crc = crc32_of(game, game_nbytes);
    if (game_crc != get_crc(trailer))
        return checksum_problem(rt::problem::patch_wrong_base, get_crc(trailer), game_crc);
    // The actions are followed before the result is allocated: the header's
    // size is only a claim, which they must bear out byte for byte.
    switch (walk_bps(r, nullptr, source_n, nullptr, target_n)) {
    case walk_result::ok:
        break;
    case walk_result::cut:
        return patch_problem(rt::problem::patch_cut);
    case walk_result::damaged:
        return patch_problem(rt::problem::patch_damaged);
    }
    if (target_n > rt::max_bytes) {
        rt::failure f = patch_problem(rt::problem::patch_too_large);
        f.kind = rt::failure_kind::too_large;
        f.nbytes = target_n;
        return f;
    }
    bytes target(static_cast<std::size_t>(target_n));
    walk_bps(r, game, game_nbytes, target.data(), target_n); // as the walk above found
    const std::uint32_t result_crc = crc32_of(target.data(), target_n);
    if (result_crc != get_crc(trailer + 4))
        return checksum_problem(rt::problem::patch_wrong_result, get_crc(trailer + 4), result_crc);
    return target;
}

// ---- IPS -------------------------------------------------------------------

void put_big(bytes& out, std::int64_t n, int nbytes) {
    for (int i = nbytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

struct ips_writer {
    const std::uint8_t* target;
    bytes out;

    void literal(std::int64_t at, std::int64_t nbytes) {
        while (nbytes > 0) {
            // One byte earlier, written as it is anyway.
            const std::int64_t start = at == ips_eof_offset ? at - 1 : at;
            const std::int64_t n = std::min(nbytes + (at - start), ips_longest_record);
            put_big(out, start, 3);
            put_big(out, n, 2);
            out.insert(out.end(), target + start, target + start + n);
            const std::int64_t done = n - (at - start);
            at += done;
            nbytes -= done;
        }
    }

    void run(std::int64_t at, std::int64_t nbytes, std::uint8_t value) {
        while (nbytes > 0) {
            if (at == ips_eof_offset) {
                literal(at, 1);
                ++at;
                --nbytes;
                continue;
            }
            const std::int64_t n = std::min(nbytes, ips_longest_record);
            put_big(out, at, 3);
            put_big(out, 0, 2);
            put_big(out, n, 2);
            out.push_back(value);
            at += n;
            nbytes -= n;
        }
    }

    // A span of changed bytes: runs of one value as run records, the rest
    // as literal records.
    void span(std::int64_t from, std::int64_t to) {
        std::int64_t literal_from = from;
        std::int64_t i = from;
        while (i < to) {
            std::int64_t j = i + 1;
            while (j < to && target[j] == target[i]) ++j;
            if (j - i >= ips_shortest_run) {
                literal(literal_from, i - literal_from);
                run(i, j - i, target[i]);
                literal_from = j;
            }
            i = j;
        }
        literal(literal_from, to - literal_from);
    }
};

rt::outcome<bytes> make_ips(const std::uint8_t* old_bytes, std::int64_t old_nbytes,
                            const std::uint8_t* new_bytes, std::int64_t new_nbytes) {
    if (new_nbytes < old_nbytes) {
        rt::failure f = patch_problem(rt::problem::ips_cannot_shrink);
        f.count = old_nbytes;
        f.nbytes = new_nbytes;
        return f;
    }
    const auto differs = [&](std::int64_t i) {
        return i >= old_nbytes || old_bytes[i] != new_bytes[i];
    };
    ips_writer w{new_bytes, bytes(ips_magic, ips_magic + 5)};
    std::int64_t i = 0;
    while (i < new_nbytes) {
        if (!differs(i)) {
            ++i;
            continue;
        }
        if (i >= ips_reach) {
            rt::failure f = patch_problem(rt::problem::ips_too_far);
            f.offset = i;
            return f;
        }
        // The span runs on over gaps of a few equal bytes.
        std::int64_t end = i + 1;
        for (;;) {
            while (end < new_nbytes && differs(end)) ++end;
            std::int64_t next = end;
            while (next < new_nbytes && next - end <= ips_longest_gap && !differs(next)) ++next;
            if (next >= new_nbytes || next - end > ips_longest_gap || next >= ips_reach) break;
            end = next;
        }
        if (end > ips_reach) {
            rt::failure f = patch_problem(rt::problem::ips_too_far);
            f.offset = ips_reach;
            return f;
        }
        w.span(i, end);
        i = end;
    }
    w.out.insert(w.out.end(), {'E', 'O', 'F'});
    return std::move(w.out);
}

rt::outcome<bytes> apply_ips(const std::uint8_t* game, std::int64_t game_nbytes,
                             const std::uint8_t* patch, std::int64_t patch_nbytes) {
    bytes target(game, game + game_nbytes);
    std::int64_t pos = 5;
    const auto big = [&](int n) {
        std::int64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | patch[pos + i];
        pos += n;
        return v;
    };
    for (;;) {
        if (patch_nbytes - pos < 3) return patch_problem(rt::problem::patch_cut);
        if (std::memcmp(patch + pos, "EOF", 3) == 0) {
            pos += 3;
            break;
        }
        const std::int64_t at = big(3);
        if (patch_nbytes - pos < 2) return patch_problem(rt::problem::patch_cut);
        std::int64_t n = big(2);
        const bool is_run = n == 0;
        if (is_run) {
            if (patch_nbytes - pos < 3) return patch_problem(rt::problem::patch_cut);
            n = big(2);
        } else if (patch_nbytes - pos < n) {
            return patch_problem(rt::problem::patch_cut);
        }
        if (static_cast<std::int64_t>(target.size()) < at + n)
            target.resize(static_cast<std::size_t>(at + n), 0);
        if (is_run) {
            std::fill_n(target.begin() + at, n, patch[pos]);
            pos += 1;
        } else {
            std::memcpy(target.data() + at, patch + pos, static_cast<std::size_t>(n));
            pos += n;
        }
    }
    // Nothing more, or the size to cut the result to; anything else is not
    // a patch that appliers agree on.
    const std::int64_t after_end_nbytes = patch_nbytes - pos;
    if (after_end_nbytes == 3) {
        target.resize(static_cast<std::size_t>(big(3)), 0);
    } else if (after_end_nbytes != 0) {
        rt::failure f = patch_problem(rt::problem::ips_after_end);
        f.count = after_end_nbytes;
        return f;
    }
    return target;
}

bool starts_with(const std::uint8_t* p, std::int64_t nbytes, const std::uint8_t* magic,
                 std::int64_t magic_nbytes) {
    return nbytes >= magic_nbytes &&
           std::memcmp(p, magic, static_cast<std::size_t>(magic_nbytes)) == 0;
}

// A patch cut inside its first bytes still names its format.
bool is_start_of(const std::uint8_t* p, std::int64_t nbytes, const std::uint8_t* magic,
                 std::int64_t magic_nbytes) {
    return nbytes < magic_nbytes && std::memcmp(p, magic, static_cast<std::size_t>(nbytes)) == 0;
}

} // namespace

rt::outcome<std::vector<std::uint8_t>> make_patch(const std::uint8_t* old_bytes,
                                                  std::int64_t old_nbytes,
                                                  const std::uint8_t* new_bytes,
                                                  std::int64_t new_nbytes, patch_format format) {
    if (format == patch_format::ips) return make_ips(old_bytes, old_nbytes, new_bytes, new_nbytes);
    return make_bps(old_bytes, old_nbytes, new_bytes, new_nbytes);
}

rt::outcome<std::vector<std::uint8_t>> apply_patch(const std::uint8_t* game,
                                                   std::int64_t game_nbytes,
                                                   const std::uint8_t* patch,
                                                   std::int64_t patch_nbytes) {
    if (starts_with(patch, patch_nbytes, bps_magic, 4)) {
        if (patch_nbytes < 4 + 3 + bps_trailer_nbytes) return patch_problem(rt::problem::patch_cut);
        return apply_bps(game, game_nbytes, patch, patch_nbytes);
    }
    if (starts_with(patch, patch_nbytes, ips_magic, 5))
        return apply_ips(game, game_nbytes, patch, patch_nbytes);
    if (patch_nbytes > 0 && (is_start_of(patch, patch_nbytes, bps_magic, 4) ||
                             is_start_of(patch, patch_nbytes, ips_magic, 5)))
        return patch_problem(rt::problem::patch_cut);
    return patch_problem(rt::problem::patch_unknown);
}

} // namespace zvkpack::rebuild
