// Finding a dump's packed blocks in a game file, a window at a time.
#include "failures.h"

#include "zvkpack/find.h"
#include "zvkpack/format.h"
#include "zvkpack/unpack.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <system_error>

#if defined(ZVKPACK_FIND_THREADS)
#include <atomic>
#include <thread>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zvkpack::roundtrip {

using namespace detail;

namespace {

bool collect_match(void* context, const find_match& m) {
    static_cast<std::vector<find_match>*>(context)->push_back(m);
    return true;
}

// The search probes its filter all over at random. For the largest dumps (a
// filter of about 1 MiB in a workspace of about 5 MiB) each probe misses the
// TLB as well as the caches when the workspace lies on 4 KiB pages, so large
// workspaces go on 2 MiB pages. Smaller ones stay on ordinary pages.
constexpr std::size_t huge_page_nbytes = std::size_t{2} << 20;
constexpr std::size_t huge_workspace_from = std::size_t{512} << 10;

struct aligned_delete {
    void operator()(std::uint8_t* p) const {
        ::operator delete (p, std::align_val_t{huge_page_nbytes});
    }
};
using workspace_bytes = std::unique_ptr<std::uint8_t, aligned_delete>;

workspace_bytes allocate_workspace(std::size_t nbytes) {
    const std::size_t whole =
        std::max<std::size_t>(1, (nbytes + huge_page_nbytes - 1) / huge_page_nbytes) *
        huge_page_nbytes;
    auto* p =
        static_cast<std::uint8_t*>(::operator new (whole, std::align_val_t{huge_page_nbytes}));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(p, whole, MADV_HUGEPAGE);
#endif
    // The search needs no set-up of its workspace: the pages are touched here
    // so that the kernel backs them (with huge pages where it can) once,
    // before the search probes them at random.
    std::memset(p, 0, nbytes);
    return workspace_bytes(p);
}

// The dump, packed and indexed once for every window's search.
struct prepared_dump {
    const std::uint8_t* dump;
    std::int32_t dump_nbytes;
    std::int32_t min_blocks;
    std::uint32_t flags;
    const std::uint8_t* workspace;
    std::int32_t workspace_nbytes;
};

// The game is cut into windows of `window` starting offsets each: window k
// takes the matches found at offsets k*window .. (k+1)*window - 1, the last
// one those up to the end of the game. No match, nor any run that covers it,
// is as long as the overlap: the window's search reads that far before its
// first offset and past its last, so that it finds at its own offsets what
// one search over the whole game finds there, whatever lies in the other
// windows.
struct window_grid {
    std::int64_t game_nbytes;
    std::int64_t window;
    std::int64_t overlap; // longer than any match

    std::int64_t count() const {
        return std::max<std::int64_t>(1, (game_nbytes - overlap + window - 1) / window);
    }
    bool last(std::int64_t k) const { return k + 1 >= count(); }
};

struct window_search {
    std::int64_t lo;           // where its bytes begin
    std::int64_t end;          // where they end
    std::int64_t from;         // its first starting offset
    std::int64_t found_before; // one past its last
};

window_search search_of(const window_grid& g, std::int64_t k) {
    window_search w;
    w.from = k * g.window;
    w.lo = std::max<std::int64_t>(0, w.from - g.overlap);
    w.found_before = g.last(k) ? g.game_nbytes : (k + 1) * g.window;
    w.end = g.last(k) ? g.game_nbytes : (k + 1) * g.window + g.overlap;
    return w;
}

// The all-zero dump blocks at either end of a match: their packed form, four
// zero bytes, reads the same from any zero bytes of the game.
std::int64_t zero_blocks_from(const std::uint8_t* dump, std::int64_t dump_offset,
                              std::int64_t blocks, std::int64_t step) {
    std::int64_t n = 0;
    for (std::int64_t at = dump_offset; n < blocks; ++n, at += step * block_nbytes)
        if (std::any_of(dump + at, dump + at + block_nbytes, [](std::uint8_t v) { return v != 0; }))
            break;
    return n;
}

match match_of(const find_match& f, const region_view& r, std::int64_t lo, const prepared_dump& d) {
    match m;
    m.game_offset = lo + f.game_offset;
    m.dump_offset = f.dump_offset;
    m.first_block = f.dump_offset / block_nbytes;
    m.blocks = f.blocks;
    m.packed_nbytes = unpack_extent(r.bytes + f.game_offset,
                                    static_cast<std::int32_t>(r.nbytes) - f.game_offset, f.blocks);
    m.zero_blocks_before = zero_blocks_from(d.dump, m.dump_offset, m.blocks, 1);
    m.zero_blocks_after = zero_blocks_from(d.dump, m.dump_offset + (m.blocks - 1) * block_nbytes,
                                           m.blocks - m.zero_blocks_before, -1);
    return m;
}

// The matches found at the window's own offsets; nothing when its bytes
// cannot be read.
std::optional<std::vector<match>> search_window(const thread_window_reader& read,
                                                std::int32_t thread, const window_search& w,
                                                const prepared_dump& d) {
    std::vector<match> out;
    const std::optional<region_view> r = read(thread, w.lo, w.end - w.lo);
    if (!r) return std::nullopt;
    std::vector<find_match> found;
    find_packed_blocks_prepared(r->bytes, static_cast<std::int32_t>(r->nbytes), d.dump,
                                d.dump_nbytes, d.min_blocks, d.flags, d.workspace,
                                d.workspace_nbytes, collect_match, &found);
    for (const find_match& f : found) {
        const std::int64_t found_at = w.lo + f.found_offset;
        // Offsets before `from` belong to the window before.
        if (found_at < w.from) continue;
        if (found_at >= w.found_before) break;
        out.push_back(match_of(f, *r, w.lo, d));
    }
    return out;
}

using window_matches = std::vector<std::optional<std::vector<match>>>;

#if defined(ZVKPACK_FIND_THREADS)
// Every window searched at once in up to `threads` threads, this one among
// them, each taking the next window not yet taken; a window that cannot be
// read stops them all.
window_matches search_in_threads(const thread_window_reader& read, const window_grid& g,
                                 std::int32_t threads, const prepared_dump& d) {
    const std::int64_t windows = g.count();
    window_matches found(static_cast<std::size_t>(windows));
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stop{false};
    std::vector<std::exception_ptr> thrown(static_cast<std::size_t>(threads));
    auto work = [&](std::int32_t thread) {
        try {
            for (std::int64_t k = next++; k < windows && !stop; k = next++) {
                auto in_window = search_window(read, thread, search_of(g, k), d);
                if (!in_window) stop = true;
                found[static_cast<std::size_t>(k)] = std::move(in_window);
            }
        } catch (...) {
            thrown[static_cast<std::size_t>(thread)] = std::current_exception();
            stop = true;
        }
    };
    std::vector<std::thread> others;
    for (std::int32_t t = 1; t < threads; ++t) {
        try {
            others.emplace_back(work, t);
        } catch (const std::system_error&) {
            break; // the threads there are take its windows
        }
    }
    work(0);
    for (std::thread& t : others) t.join();
    for (const std::exception_ptr& e : thrown)
        if (e) std::rethrow_exception(e);
    return found;
}
#endif

window_matches search_in_turn(const thread_window_reader& read, const window_grid& g,
                              const prepared_dump& d) {
    window_matches found;
    for (std::int64_t k = 0; k < g.count(); ++k) {
        found.push_back(search_window(read, 0, search_of(g, k), d));
        if (!found.back()) break;
    }
    return found;
}

} // namespace

std::int64_t find_overlap_nbytes(std::int64_t dump_nbytes) {
    // No match is longer than all of the dump's blocks packed, plus the byte
    // that may have to follow the last of them; nor does one reach back
    // further than that from where it was found.
    return std::max<std::int64_t>(dump_nbytes, 0) / block_nbytes * packed_block_max_nbytes + 1;
}

outcome<std::vector<match>> find(const thread_window_reader& read, std::int64_t game_nbytes,
                                 const std::uint8_t* dump, std::int64_t dump_nbytes,
                                 const find_options& options) {
    if (options.min_blocks < 1) return job(problem::min_blocks_below_one);
    if (dump_nbytes < block_nbytes) return job(problem::dump_without_block);
    const std::uint32_t flags = options.any_alignment ? find_any_alignment : 0u;
    const std::int32_t ws =
        dump_nbytes > int32_max
            ? -1
            : find_workspace_nbytes(static_cast<std::int32_t>(dump_nbytes), flags);
    const std::int64_t overlap = find_overlap_nbytes(dump_nbytes);
    const std::int64_t window = std::clamp<std::int64_t>(options.window_nbytes, 1, int32_max / 2);
    // A window is searched with an overlap on both sides, all of it one
    // region of the codec's 32-bit sizes: a dump whose overlaps leave no room
    // for a window of at least one byte is too large.
    if (ws < 0 || 2 * overlap > int32_max - window) {
        failure f = too_large(problem::dump_too_large);
        f.nbytes = dump_nbytes;
        return f;
    }
    std::vector<match> out;
    if (game_nbytes <= 0) return out;
    std::vector<std::uint8_t> small_workspace;
    workspace_bytes large_workspace;
    std::uint8_t* workspace = nullptr;
    if (static_cast<std::size_t>(ws) >= huge_workspace_from) {
        large_workspace = allocate_workspace(static_cast<std::size_t>(ws));
        workspace = large_workspace.get();
    } else {
        small_workspace.resize(static_cast<std::size_t>(ws));
        workspace = small_workspace.data();
    }
    prepared_dump d;
    d.dump = dump;
    d.dump_nbytes = static_cast<std::int32_t>(dump_nbytes);
    d.min_blocks = static_cast<std::int32_t>(std::min<std::int64_t>(options.min_blocks, int32_max));
    d.flags = flags;
    d.workspace = workspace;
    d.workspace_nbytes = ws;
    find_prepare(dump, d.dump_nbytes, d.min_blocks, flags, workspace, ws);

    const window_grid g{game_nbytes, window, overlap};
    window_matches found;
#if defined(ZVKPACK_FIND_THREADS)
    const auto threads =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(options.threads, 1, g.count()));
    if (threads > 1) found = search_in_threads(read, g, threads, d);
#endif
    if (found.empty()) found = search_in_turn(read, g, d);
    for (const std::optional<std::vector<match>>& in_window : found) {
        if (!in_window) return job(problem::window_unreadable);
        out.insert(out.end(), in_window->begin(), in_window->end());
    }
    // Each window's matches come by where they were found; matches overlap,
    // and one found later may begin earlier.
    std::sort(out.begin(), out.end(), [](const match& a, const match& b) {
        return a.game_offset != b.game_offset ? a.game_offset < b.game_offset
                                              : a.dump_offset < b.dump_offset;
    });
    return out;
}

outcome<std::vector<match>> find(const window_reader& read, std::int64_t game_nbytes,
                                 const std::uint8_t* dump, std::int64_t dump_nbytes,
                                 const find_options& options) {
    find_options one = options;
    one.threads = 1;
    const thread_window_reader by_thread = [&read](std::int32_t, std::int64_t offset,
                                                   std::int64_t nbytes) {
        return read(offset, nbytes);
    };
    return find(by_thread, game_nbytes, dump, dump_nbytes, one);
}

outcome<std::vector<match>> find(const std::uint8_t* game, std::int64_t game_nbytes,
                                 const std::uint8_t* dump, std::int64_t dump_nbytes,
                                 const find_options& options) {
    const thread_window_reader in_memory = [&](std::int32_t, std::int64_t offset,
                                               std::int64_t nbytes) {
        region_view v;
        v.bytes = game + offset;
        v.nbytes = nbytes;
        v.offset = offset;
        v.file_nbytes = game_nbytes;
        return std::optional<region_view>(v);
    };
    return find(in_memory, game_nbytes, dump, dump_nbytes, options);
}

match shorter_reading(const match& m) {
    match s = m;
    s.game_offset += packed_block_min_nbytes * m.zero_blocks_before;
    s.first_block += m.zero_blocks_before;
    s.dump_offset += block_nbytes * m.zero_blocks_before;
    s.blocks -= m.zero_blocks_before + m.zero_blocks_after;
    s.packed_nbytes -= packed_block_min_nbytes * (m.zero_blocks_before + m.zero_blocks_after);
    s.zero_blocks_before = s.zero_blocks_after = 0;
    return s;
}

std::vector<match> best_first(const std::vector<match>& matches) {
    std::vector<match> by_length;
    for (const match& m : matches) by_length.push_back(shorter_reading(m));
    std::vector<std::size_t> order(matches.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return by_length[a].blocks > by_length[b].blocks;
    });
    // The spans listed so far, by where they begin.
    std::map<std::int64_t, std::int64_t> listed;
    const auto overlaps_listed = [&listed](std::int64_t begin, std::int64_t end) {
        auto after = listed.lower_bound(begin);
        if (after != listed.end() && after->first < end) return true;
        return after != listed.begin() && std::prev(after)->second > begin;
    };
    std::vector<match> best;
    for (const std::size_t i : order) {
        const match& s = by_length[i];
        if (overlaps_listed(s.game_offset, s.game_offset + s.packed_nbytes)) continue;
        listed[s.game_offset] = s.game_offset + s.packed_nbytes;
        best.push_back(matches[i]);
    }
    return best;
}

} // namespace zvkpack::roundtrip
