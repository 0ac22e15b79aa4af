// Finding a dump's packed blocks in a game file, a window at a time.
#include "failures.h"

#include "zvkpack/find.h"
#include "zvkpack/format.h"
#include "zvkpack/unpack.h"

#include <algorithm>
#include <cstring>
#include <exception>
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
// TLB as well as the caches when the workspace lies on 4 KiB pages. On 2 MiB
// pages, the search of a 64 KiB dump at every alignment ran 5-9% faster in
// process (find_bench, paired runs) and 1-8% faster as a whole `zvk find` of a
// 256 MiB game. Smaller workspaces stay on ordinary pages.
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
// one those up to the end of the game. Its search starts early enough for
// them to reach back as they would in one search over the whole game, but
// not into the last match before (it begins at that match's end, and its
// offsets too); it reads far enough for the matches found at its offsets to
// end inside it.
struct window_grid {
    std::int64_t game_nbytes;
    std::int64_t window;
    std::int64_t overlap; // longer than any match

    std::int64_t count() const {
        return std::max<std::int64_t>(1, (game_nbytes - overlap + window - 1) / window);
    }
    bool last(std::int64_t k) const { return k + 1 >= count(); }
    // The end of the last match before window k, as its search ahead takes
    // it: far enough back to make no difference to that search.
    std::int64_t free_from_ahead(std::int64_t k) const {
        return std::max<std::int64_t>(0, k * window - overlap);
    }
};

struct window_search {
    std::int64_t lo;           // where its bytes begin
    std::int64_t end;          // where they end
    std::int64_t from;         // its first starting offset
    std::int64_t found_before; // one past its last
};

// Window k's search when the last match before it ends at free_from.
window_search search_of(const window_grid& g, std::int64_t k, std::int64_t free_from) {
    window_search w;
    w.from = std::max(k * g.window, free_from);
    w.lo = std::max(free_from, w.from - g.overlap);
    w.found_before = g.last(k) ? g.game_nbytes : (k + 1) * g.window;
    w.end = g.last(k) ? g.game_nbytes : (k + 1) * g.window + g.overlap;
    return w;
}

// The matches found at the window's own offsets; nothing when its bytes
// cannot be read.
std::optional<std::vector<match>> search_window(const thread_window_reader& read,
                                                std::int32_t thread, const window_search& w,
                                                const prepared_dump& d) {
    std::vector<match> out;
    if (w.from >= w.found_before) return out; // the match before covers it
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
        match m;
        m.game_offset = w.lo + f.game_offset;
        m.dump_offset = f.dump_offset;
        m.first_block = f.dump_offset / block_nbytes;
        m.blocks = f.blocks;
        m.packed_nbytes =
            unpack_extent(r->bytes + f.game_offset,
                          static_cast<std::int32_t>(r->nbytes) - f.game_offset, f.blocks);
        out.push_back(m);
    }
    return out;
}

// What the windows searched ahead gave, as if no match reached into them.
struct ahead {
    std::vector<std::optional<std::vector<match>>> found;
    bool unreadable = false;
};

#if defined(ZVKPACK_FIND_THREADS)
// Every window searched at once in up to `threads` threads, this one among
// them, each taking the next window not yet taken.
ahead search_ahead(const thread_window_reader& read, const window_grid& g, std::int32_t threads,
                   const prepared_dump& d) {
    ahead a;
    const std::int64_t windows = g.count();
    a.found.resize(static_cast<std::size_t>(windows));
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stop{false};
    std::vector<std::exception_ptr> thrown(static_cast<std::size_t>(threads));
    auto work = [&](std::int32_t thread) {
        try {
            for (std::int64_t k = next++; k < windows && !stop; k = next++) {
                auto found = search_window(read, thread, search_of(g, k, g.free_from_ahead(k)), d);
                if (!found) stop = true;
                a.found[static_cast<std::size_t>(k)] = std::move(found);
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
    a.unreadable = stop;
    return a;
}
#endif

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
    ahead a;
#if defined(ZVKPACK_FIND_THREADS)
    const auto threads =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(options.threads, 1, g.count()));
    if (threads > 1) a = search_ahead(read, g, threads, d);
    if (a.unreadable) return job(problem::window_unreadable);
#endif
    // The windows in order. One searched ahead gave what it gives here unless
    // a match before it ended past where its search began.
    std::int64_t free_from = 0; // the end of the last match
    for (std::int64_t k = 0; k < g.count(); ++k) {
        const auto ku = static_cast<std::size_t>(k);
        std::optional<std::vector<match>> found;
        if (ku < a.found.size() && free_from <= g.free_from_ahead(k))
            found = std::move(a.found[ku]);
        else
            found = search_window(read, 0, search_of(g, k, free_from), d);
        if (!found) return job(problem::window_unreadable);
        for (const match& m : *found) out.push_back(m);
        if (!found->empty()) free_from = found->back().game_offset + found->back().packed_nbytes;
    }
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

} // namespace zvkpack::roundtrip
