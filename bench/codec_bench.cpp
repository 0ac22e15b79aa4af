// Throughput of both directions on three 16 MiB corpora, on every codec
// variant this machine runs and on the plain byte-at-a-time reference; the
// unpacker also on 256 KiB of the same kinds, which stay in the caches (corpus
// names ending in "_256k"), and on 16 MiB of tiles and runs of zeros
// ("mixed"). Every figure is in unpacked bytes per second; the counter
// "x_memcpy" is that figure divided by memcpy's of the same size (16 MiB, or
// 256 KiB for the small corpora: "memcpy" and "memcpy_256k"), measured in the
// same run by the first two benchmarks. A copy that stays in the caches runs
// several times as fast as one of 16 MiB, so each row needs its own yardstick.
#include "support/bytes.h"
#include "support/reference_codec.h"
#include "variants.h"
#include "zvkpack/format.h"
#include "zvkpack/unpack.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using zvkpack::testing::bytes;
using zvkpack::testing::data_kind;
namespace detail = zvkpack::detail;

constexpr std::size_t corpus_nbytes = 16u << 20;
constexpr std::size_t small_corpus_nbytes = 256u << 10;

struct corpus {
    std::string name;
    bytes unpacked;
    bytes packed;
};

std::vector<corpus> make_corpora(std::size_t nbytes, const char* suffix) {
    std::vector<corpus> c;
    for (auto [name, kind] :
         {std::pair{"tiles", data_kind::tile_like}, std::pair{"random", data_kind::random},
          std::pair{"zeros", data_kind::zeros}}) {
        bytes data = zvkpack::testing::make_data(kind, nbytes, 1234);
        bytes packed = zvkpack::reference::pack(data);
        c.push_back({std::string(name) + suffix, std::move(data), std::move(packed)});
    }
    return c;
}

// Tiles with runs of zeros between them, as in a game's files: stretches of
// the packed input that take very different numbers of groups. The runs are
// from 64 KiB to 2 MiB long.
corpus make_mixed_corpus() {
    bytes data = zvkpack::testing::make_data(data_kind::tile_like, corpus_nbytes, 1234);
    std::mt19937 rng(5678);
    bool zeros = false;
    for (std::size_t at = 0; at < data.size(); zeros = !zeros) {
        const std::size_t run =
            std::min<std::size_t>((64u << 10) + rng() % (2u << 20), data.size() - at);
        if (zeros) std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(at), run, 0);
        at += run;
    }
    bytes packed = zvkpack::reference::pack(data);
    return {"mixed", std::move(data), std::move(packed)};
}

std::vector<corpus>& corpora() {
    static std::vector<corpus> all = make_corpora(corpus_nbytes, "");
    return all;
}

std::vector<corpus>& small_corpora() {
    static std::vector<corpus> all = make_corpora(small_corpus_nbytes, "_256k");
    return all;
}

// One buffer holds both ends of a copy, the destination half a page off the
// source's alignment: two allocations of their own can start at the same
// place in a page, and glibc's copy of those (rep movsb) ran at a tenth of
// the speed on this project's AMD machine.
struct copy_ends {
    explicit copy_ends(std::size_t n) : nbytes(n), both(2 * n + 8192, 1) {}
    std::size_t nbytes;
    bytes both;
    std::uint8_t* src() { return both.data(); }
    std::uint8_t* dst() { return both.data() + nbytes + 6144; }
};

// The size of memcpy a row of nbytes unpacked bytes is measured against.
std::size_t yardstick_nbytes(std::size_t nbytes) {
    return nbytes <= small_corpus_nbytes ? small_corpus_nbytes : corpus_nbytes;
}

// memcpy's throughput on a yardstick's size as this run's "memcpy" or
// "memcpy_256k" benchmark measured it; they run first. When one was filtered
// out, a quick measurement of its own stands in.
double& memcpy_rate_of_this_run(std::size_t yardstick) {
    static double large = 0;
    static double small = 0;
    return yardstick == small_corpus_nbytes ? small : large;
}

double memcpy_bytes_per_second(std::size_t yardstick) {
    double& rate = memcpy_rate_of_this_run(yardstick);
    if (rate == 0) {
        copy_ends ends(yardstick);
        const int copies = static_cast<int>(100 * corpus_nbytes / yardstick);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < copies; ++i) {
            std::memcpy(ends.dst(), ends.src(), yardstick);
            benchmark::DoNotOptimize(ends.dst());
            benchmark::ClobberMemory();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        rate = static_cast<double>(copies) * static_cast<double>(yardstick) / seconds;
    }
    return rate;
}

void count_unpacked_bytes(benchmark::State& state, std::size_t nbytes) {
    const double total = static_cast<double>(nbytes) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    state.counters["x_memcpy"] = benchmark::Counter(
        total / memcpy_bytes_per_second(yardstick_nbytes(nbytes)), benchmark::Counter::kIsRate);
}

void bm_memcpy(benchmark::State& state, std::size_t nbytes) {
    copy_ends ends(nbytes);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::memcpy(ends.dst(), ends.src(), nbytes);
        benchmark::DoNotOptimize(ends.dst());
        benchmark::ClobberMemory();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    memcpy_rate_of_this_run(nbytes) =
        static_cast<double>(nbytes) * static_cast<double>(state.iterations()) / seconds;
    count_unpacked_bytes(state, nbytes);
}

using measure_fn = std::int32_t (*)(const std::uint8_t*, std::int32_t);
using code_fn = void (*)(const std::uint8_t*, std::int32_t, std::uint8_t*);

void bm_pack(benchmark::State& state, const corpus* c, measure_fn measure, code_fn encode) {
    const auto n = static_cast<std::int32_t>(c->unpacked.size());
    bytes out(c->packed.size(), zvkpack::fill_value);
    for (auto _ : state) {
        const std::int32_t m = measure(c->unpacked.data(), n);
        benchmark::DoNotOptimize(m);
        encode(c->unpacked.data(), n, out.data());
        benchmark::ClobberMemory();
    }
    if (out != c->packed) state.SkipWithError("packed output differs from the reference");
    count_unpacked_bytes(state, c->unpacked.size());
}

// `unpack(in, in_nbytes, out)` unpacks all the input, as a program that
// unpacks does; out has room for the largest result the input could give.
template <class Unpack> void bm_unpack(benchmark::State& state, const corpus* c, Unpack unpack) {
    const auto n = static_cast<std::int32_t>(c->packed.size());
    bytes out(static_cast<std::size_t>(zvkpack::unpack_max_out_nbytes(n)));
    for (auto _ : state) {
        unpack(c->packed.data(), n, out.data());
        benchmark::ClobberMemory();
    }
    if (!std::equal(c->unpacked.begin(), c->unpacked.end(), out.begin()))
        state.SkipWithError("unpacked output differs from the input");
    count_unpacked_bytes(state, c->unpacked.size());
}

// The measuring pass alone, to tell how a direction's time divides.
template <class Measure>
void bm_measure_only(benchmark::State& state, const bytes* input, Measure measure,
                     std::size_t unpacked_nbytes) {
    const auto n = static_cast<std::int32_t>(input->size());
    for (auto _ : state) benchmark::DoNotOptimize(measure(input->data(), n));
    count_unpacked_bytes(state, unpacked_nbytes);
}

// The variants of a direction's table that this CPU supports, the simplest
// (the portable one) first, which is the order of the table's columns.
template <class Variant, class Fn> void for_each_supported(std::span<const Variant> table, Fn fn) {
    for (auto v = table.rbegin(); v != table.rend(); ++v)
        if (v->supported()) fn(*v, std::string(v->name));
}

void register_unpack(const corpus& c) {
    using detail::unpack_variant;
    const std::string unpack = "unpack/" + c.name + "/";
    const benchmark::TimeUnit unit =
        c.unpacked.size() < corpus_nbytes ? benchmark::kMicrosecond : benchmark::kMillisecond;
    const auto byte_loop = [](const std::uint8_t* in, std::int32_t n, std::uint8_t* out) {
        benchmark::DoNotOptimize(zvkpack::reference::unpack_measure(in, n));
        zvkpack::reference::unpack_decode(in, n, out);
    };
    benchmark::RegisterBenchmark((unpack + "byte_loop").c_str(), bm_unpack<decltype(byte_loop)>, &c,
                                 byte_loop)
        ->Unit(unit);
    for_each_supported(detail::unpack_variant_table(), [&](const unpack_variant& v,
                                                           const std::string& name) {
        // As zvk unpacks each window of its input, into room for the
        // largest result: both passes, or one walk where that is faster.
        const auto unpack_at_once = [&v](const std::uint8_t* in, std::int32_t n,
                                         std::uint8_t* out) {
            zvkpack::unpack_plan plan;
            benchmark::DoNotOptimize(v.measure_decode(in, n, &plan, out));
        };
        benchmark::RegisterBenchmark((unpack + name).c_str(), bm_unpack<decltype(unpack_at_once)>,
                                     &c, unpack_at_once)
            ->Unit(unit);
        // Both passes, the decoding pass on the measuring pass's plan: a
        // program that must know the size before it has room for the result.
        const auto planned = [&v](const std::uint8_t* in, std::int32_t n, std::uint8_t* out) {
            zvkpack::unpack_plan plan;
            benchmark::DoNotOptimize(v.measure(in, n, &plan));
            v.decode(in, n, &plan, out);
        };
        benchmark::RegisterBenchmark(("unpack_planned/" + c.name + "/" + name).c_str(),
                                     bm_unpack<decltype(planned)>, &c, planned)
            ->Unit(unit);
        // The measuring pass alone: the walk that finds the plan.
        const auto measure = [&v](const std::uint8_t* in, std::int32_t n) {
            zvkpack::unpack_plan plan;
            return v.measure(in, n, &plan);
        };
        benchmark::RegisterBenchmark(("unpack_measure/" + c.name + "/" + name).c_str(),
                                     bm_measure_only<decltype(measure)>, &c.packed, measure,
                                     c.unpacked.size())
            ->Unit(unit);
        // The decoding pass alone, from a plan made once.
        const auto decode_only = [&v, plan = std::make_shared<zvkpack::unpack_plan>()](
                                     const std::uint8_t* in, std::int32_t n, std::uint8_t* out) {
            if (plan->in_nbytes != n) v.measure(in, n, plan.get());
            v.decode(in, n, plan.get(), out);
        };
        benchmark::RegisterBenchmark(("unpack_decode/" + c.name + "/" + name).c_str(),
                                     bm_unpack<decltype(decode_only)>, &c, decode_only)
            ->Unit(unit);
    });
}

void register_all() {
    using detail::pack_variant;
    using detail::unpack_variant;
    benchmark::RegisterBenchmark("memcpy", bm_memcpy, corpus_nbytes)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("memcpy_256k", bm_memcpy, small_corpus_nbytes)
        ->Unit(benchmark::kMicrosecond);
    const corpus& tiles = corpora().front();
    for_each_supported(
        detail::pack_variant_table(), [&](const pack_variant& v, const std::string& name) {
            benchmark::RegisterBenchmark(("pack_measure/tiles/" + name).c_str(),
                                         bm_measure_only<measure_fn>, &tiles.unpacked, v.measure,
                                         tiles.unpacked.size())
                ->Unit(benchmark::kMillisecond);
        });
    for_each_supported(
        detail::unpack_variant_table(), [&](const unpack_variant& v, const std::string& name) {
            // Both passes without sharing a plan, as unpack_measure() and
            // unpack_decode() run them: the walk twice.
            const auto two_walks = [&v](const std::uint8_t* in, std::int32_t n, std::uint8_t* out) {
                zvkpack::unpack_plan plan;
                benchmark::DoNotOptimize(v.measure(in, n, &plan));
                v.measure(in, n, &plan);
                v.decode(in, n, &plan, out);
            };
            benchmark::RegisterBenchmark(("unpack_two_walks/tiles/" + name).c_str(),
                                         bm_unpack<decltype(two_walks)>, &tiles, two_walks)
                ->Unit(benchmark::kMillisecond);
        });
    for (const corpus& c : corpora()) {
        const std::string pack = "pack/" + c.name + "/";
        benchmark::RegisterBenchmark((pack + "byte_loop").c_str(), bm_pack, &c,
                                     zvkpack::reference::pack_measure,
                                     zvkpack::reference::pack_encode)
            ->Unit(benchmark::kMillisecond);
        for_each_supported(detail::pack_variant_table(), [&](const pack_variant& v,
                                                             const std::string& name) {
            benchmark::RegisterBenchmark((pack + name).c_str(), bm_pack, &c, v.measure, v.encode)
                ->Unit(benchmark::kMillisecond);
        });
        register_unpack(c);
    }
    for (const corpus& c : small_corpora()) register_unpack(c);
    static const corpus mixed = make_mixed_corpus();
    register_unpack(mixed);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
