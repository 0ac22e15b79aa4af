// Tiles as PNG sheets: 1 MiB of tile-like data (32768 tiles, a sheet of
// 128 x 16384 pixels) to an indexed PNG, to one index a pixel, and read back
// from the PNG by the picture layer's rules. Bytes of tiles per second.
#include "support/bytes.h"
#include "zvkpack/png.h"

#include <benchmark/benchmark.h>

namespace {

namespace rt = zvkpack::roundtrip;
using zvkpack::testing::bytes;
using zvkpack::testing::data_kind;
using zvkpack::testing::make_data;

constexpr std::size_t tiles_nbytes = 1u << 20;

const bytes& tiles() {
    static const bytes t = make_data(data_kind::tile_like, tiles_nbytes, 7);
    return t;
}

const bytes& sparse_tiles() {
    static const bytes t = make_data(data_kind::sparse, tiles_nbytes, 7);
    return t;
}

void count_tile_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(tiles_nbytes));
}

void bm_tiles_to_png(benchmark::State& state) {
    const bytes& t = tiles();
    for (auto _ : state) {
        auto png =
            rt::tiles_to_png(t.data(), static_cast<std::int64_t>(t.size()), rt::grey_palette(), {});
        benchmark::DoNotOptimize(png);
    }
    count_tile_bytes(state);
}

// The candidates for how the rows are deflated: level, strategy (1 for runs
// only) and memLevel, on the tile-like data and on mostly zero bytes (as a
// sheet with blank tiles has).
void bm_tiles_to_png_deflate(benchmark::State& state) {
    const bytes& t = state.range(3) == 0 ? tiles() : sparse_tiles();
    rt::png_deflate deflate;
    deflate.level = static_cast<int>(state.range(0));
    deflate.runs_only = state.range(1) != 0;
    deflate.mem_level = static_cast<int>(state.range(2));
    std::size_t png_nbytes = 0;
    for (auto _ : state) {
        auto png = rt::tiles_to_png(t.data(), static_cast<std::int64_t>(t.size()),
                                    rt::grey_palette(), {}, false, deflate);
        png_nbytes = png.value().size();
        benchmark::DoNotOptimize(png);
    }
    state.counters["png_bytes"] = static_cast<double>(png_nbytes);
    count_tile_bytes(state);
}

void bm_tiles_to_indices(benchmark::State& state) {
    const bytes& t = tiles();
    for (auto _ : state) {
        auto sheet = rt::tiles_to_indices(t.data(), static_cast<std::int64_t>(t.size()), 16,
                                          rt::nibble_order::high);
        benchmark::DoNotOptimize(sheet);
    }
    count_tile_bytes(state);
}

void bm_png_to_tiles(benchmark::State& state) {
    const bytes& t = tiles();
    const auto png =
        rt::tiles_to_png(t.data(), static_cast<std::int64_t>(t.size()), rt::grey_palette(), {});
    rt::picture_read_options o;
    o.colours = rt::grey_palette();
    for (auto _ : state) {
        auto read =
            rt::png_to_tiles(png.value().data(), static_cast<std::int64_t>(png.value().size()), o);
        benchmark::DoNotOptimize(read);
    }
    count_tile_bytes(state);
}

BENCHMARK(bm_tiles_to_png)->Name("tiles_to_png/1MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(bm_tiles_to_png_deflate)
    ->Name("tiles_to_png_deflate/1MiB")
    ->ArgNames({"level", "rle", "mem", "sparse"})
    ->ArgsProduct({{0}, {0}, {9}, {0, 1}})
    ->ArgsProduct({{1}, {0, 1}, {8, 9}, {0, 1}})
    ->ArgsProduct({{6}, {0}, {8}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bm_tiles_to_indices)->Name("tiles_to_indices/1MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(bm_png_to_tiles)->Name("png_to_tiles/1MiB")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
