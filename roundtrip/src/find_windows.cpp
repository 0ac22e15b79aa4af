// Finding a dump's packed blocks in a game file, a window at a time.
#include "failures.h"

#include "zvkpack/find.h"
#include "zvkpack/format.h"
#include "zvkpack/unpack.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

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

} // namespace

outcome<std::vector<match>> find(const window_reader& read, std::int64_t game_nbytes,
                                 const std::uint8_t* dump, std::int64_t dump_nbytes,
                                 const find_options& options) {
    if (options.min_blocks < 1) return job(problem::min_blocks_below_one);
    if (dump_nbytes < block_nbytes) return job(problem::dump_without_block);
    const std::uint32_t flags = options.any_alignment ? find_any_alignment : 0u;
    const std::int32_t ws =
        dump_nbytes > int32_max
            ? -1
            : find_workspace_nbytes(static_cast<std::int32_t>(dump_nbytes), flags);
    // No match is longer than all of the dump's blocks packed, plus the byte
    // that may have to follow the last of them; nor does one reach back
    // further than that from where it was found.
    const std::int64_t overlap = dump_nbytes / block_nbytes * packed_block_max_nbytes + 1;
    const std::int64_t window = std::clamp<std::int64_t>(options.window_nbytes, 1, int32_max / 2);
    if (ws < 0 || 2 * overlap > int32_max - window) {
        failure f = too_large(problem::dump_too_large);
        f.nbytes = dump_nbytes;
        return f;
    }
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
    const auto min_blocks =
        static_cast<std::int32_t>(std::min<std::int64_t>(options.min_blocks, int32_max));

    // Each window takes the matches found at its own offsets, from the end of
    // the last match (or the end of the window before) on, as one search over
    // the whole file would go on from there. It starts early enough for them
    // to reach back as they would in one search, but not into the last match;
    // matches found past its own offsets wait for the next window, which
    // holds all of their bytes.
    std::vector<match> out;
    std::int64_t from = 0;
    std::int64_t free_from = 0; // the end of the last match
    while (from < game_nbytes) {
        const std::int64_t lo = std::max(free_from, from - overlap);
        const std::optional<region_view> r =
            read(lo, std::min(from - lo + window + overlap, game_nbytes - lo));
        if (!r) return job(problem::window_unreadable);
        const bool last_window = lo + r->nbytes >= game_nbytes;
        const std::int64_t found_before = last_window ? game_nbytes : from + window;
        std::vector<find_match> found;
        find_packed_blocks(r->bytes, static_cast<std::int32_t>(r->nbytes), dump,
                           static_cast<std::int32_t>(dump_nbytes), min_blocks, flags, workspace, ws,
                           collect_match, &found);
        std::int64_t next = found_before;
        for (const find_match& f : found) {
            const std::int64_t found_at = lo + f.found_offset;
            // Offsets before `from` were searched by the window before.
            if (found_at < from) continue;
            if (found_at >= found_before) break;
            match m;
            m.game_offset = lo + f.game_offset;
            m.dump_offset = f.dump_offset;
            m.first_block = f.dump_offset / block_nbytes;
            m.blocks = f.blocks;
            m.packed_nbytes =
                unpack_extent(r->bytes + f.game_offset,
                              static_cast<std::int32_t>(r->nbytes) - f.game_offset, f.blocks);
            out.push_back(m);
            free_from = m.game_offset + m.packed_nbytes;
            next = std::max(next, free_from);
        }
        if (last_window) break;
        from = next;
    }
    return out;
}

outcome<std::vector<match>> find(const std::uint8_t* game, std::int64_t game_nbytes,
                                 const std::uint8_t* dump, std::int64_t dump_nbytes,
                                 const find_options& options) {
    const window_reader in_memory = [&](std::int64_t offset, std::int64_t nbytes) {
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
