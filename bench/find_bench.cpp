// Searching a 64 MiB game-like file for a dump's packed blocks: a tile dump
// of 2 KiB and a 64 KiB video-memory dump, cut from its first byte and with
// every alignment. Throughput is in bytes of game file searched per second,
// with memcpy of the game's 64 MiB, benchmarked in the same run, as the
// yardstick. For ratios that hold on a shared machine, interleave the runs and
// take medians:
//   find_bench --benchmark_repetitions=11 --benchmark_enable_random_interleaving=true
//              --benchmark_report_aggregates_only=true
// and divide each median by memcpy's.
//
// The largest workspace (every alignment of the 64 KiB dump) is also measured
// on 2 MiB pages, as the tools allocate it, beside ordinary pages.
//
// The game file mixes what such files hold: packed graphics (other tiles than
// the dump's), uncompressed bytes, and runs of zero bytes; the dump's packed
// blocks lie in the middle of it.
#include "support/bytes.h"
#include "support/reference_codec.h"
#include "zvkpack/find.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

using zvkpack::testing::bytes;
using zvkpack::testing::data_kind;
using zvkpack::testing::make_data;

constexpr std::size_t game_nbytes = 64u << 20;

bytes make_game(const bytes& dump) {
    bytes game;
    game.reserve(game_nbytes + dump.size() * 2);
    std::uint32_t seed = 100;
    while (game.size() < game_nbytes) {
        const bytes packed =
            zvkpack::reference::pack(make_data(data_kind::tile_like, 1u << 20, seed++));
        const bytes raw = make_data(data_kind::random, 512u << 10, seed++);
        game.insert(game.end(), packed.begin(), packed.end());
        game.insert(game.end(), raw.begin(), raw.end());
        game.insert(game.end(), 64u << 10, 0);
        if (game.size() >= game_nbytes / 2 && game.size() < game_nbytes / 2 + (4u << 20)) {
            const bytes p = zvkpack::reference::pack(dump);
            game.insert(game.end(), p.begin(), p.end());
        }
    }
    game.resize(game_nbytes);
    return game;
}

const bytes& the_game() {
    static const bytes game = make_game(make_data(data_kind::tile_like, 64u << 10, 7));
    return game;
}

void copy_game(benchmark::State& state) {
    const bytes& game = the_game();
    bytes copy(game.size(), 1);
    for (auto _ : state) {
        std::memcpy(copy.data(), game.data(), game.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(game.size()));
}

enum class pages { ordinary, huge };

constexpr std::size_t huge_page_nbytes = std::size_t{2} << 20;

struct aligned_delete {
    void operator()(std::uint8_t* p) const {
        ::operator delete (p, std::align_val_t{huge_page_nbytes});
    }
};

std::unique_ptr<std::uint8_t, aligned_delete> workspace_on_huge_pages(std::size_t nbytes) {
    const std::size_t whole = (nbytes / huge_page_nbytes + 1) * huge_page_nbytes;
    auto* p =
        static_cast<std::uint8_t*>(::operator new (whole, std::align_val_t{huge_page_nbytes}));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(p, whole, MADV_HUGEPAGE);
#endif
    std::memset(p, 0, whole);
    return std::unique_ptr<std::uint8_t, aligned_delete>(p);
}

void find(benchmark::State& state, std::size_t dump_nbytes, std::uint32_t flags,
          pages on = pages::ordinary) {
    const bytes dump = make_data(data_kind::tile_like, dump_nbytes, 7);
    const bytes& game = the_game();
    const auto dn = static_cast<std::int32_t>(dump.size());
    const std::int32_t ws = zvkpack::find_workspace_nbytes(dn, flags);
    std::vector<std::uint8_t> ordinary;
    std::unique_ptr<std::uint8_t, aligned_delete> huge;
    std::uint8_t* workspace = nullptr;
    if (on == pages::huge) {
        huge = workspace_on_huge_pages(static_cast<std::size_t>(ws));
        workspace = huge.get();
    } else {
        ordinary.resize(static_cast<std::size_t>(ws));
        workspace = ordinary.data();
    }
    std::int32_t found = 0;
    for (auto _ : state) {
        found = zvkpack::find_packed_blocks(
            game.data(), static_cast<std::int32_t>(game.size()), dump.data(), dn, 4, flags,
            workspace, ws, [](void*, const zvkpack::find_match&) { return true; }, nullptr);
        benchmark::DoNotOptimize(found);
    }
    if (found < 1) state.SkipWithError("the dump was not found");
    state.counters["matches"] = found;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(game.size()));
}

BENCHMARK(copy_game)->Name("memcpy")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(find, tiles_2KiB, 2u << 10, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(find, tiles_2KiB_any_alignment, 2u << 10, zvkpack::find_any_alignment)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(find, vram_64KiB, 64u << 10, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(find, vram_64KiB_any_alignment, 64u << 10, zvkpack::find_any_alignment)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(find, vram_64KiB_any_alignment_huge_pages, 64u << 10, zvkpack::find_any_alignment,
                  pages::huge)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
