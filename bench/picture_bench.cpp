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
BENCHMARK(bm_tiles_to_indices)->Name("tiles_to_indices/1MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(bm_png_to_tiles)->Name("png_to_tiles/1MiB")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
