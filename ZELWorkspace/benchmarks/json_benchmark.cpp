// The program's exact reader and compact writer against Boost.JSON's own, on the purchase-sheets store:
// the reader with the default allocator and with a per-request arena, the writer on the same value.

#include "benchmarks/purchase_sheets_store.h"
#include "platform/json.h"

#include <benchmark/benchmark.h>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace zel {
namespace {

struct Texts {
    json::value value;
    std::string text;
    Texts() : value(benchmarks::purchaseSheetsStore(21'700'000)), text(*json::serialize(value)) {}
};

const Texts& texts() {
    static const Texts shared;
    return shared;
}

void ReadExact(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(texts().text));
    state.counters["MB"] = static_cast<double>(texts().text.size()) / 1e6;
}

void ReadExactArena(benchmark::State& state) {
    for (auto _ : state) {
        json::Arena arena;
        benchmark::DoNotOptimize(json::parse(texts().text, arena.storage()));
    }
}

void ReadBoost(benchmark::State& state) {
    for (auto _ : state) {
        boost::json::parse_options options;
        options.max_depth = json::maxDepth;
        benchmark::DoNotOptimize(boost::json::parse(texts().text, {}, options));
    }
}

void ReadBoostArena(benchmark::State& state) {
    for (auto _ : state) {
        boost::json::parse_options options;
        options.max_depth = json::maxDepth;
        boost::json::monotonic_resource arena;
        benchmark::DoNotOptimize(boost::json::parse(texts().text, &arena, options));
    }
}

void WriteExact(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::serialize(texts().value));
}

void WriteBoost(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(boost::json::serialize(texts().value));
}

BENCHMARK(ReadExact)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ReadExactArena)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ReadBoost)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ReadBoostArena)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WriteExact)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WriteBoost)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace zel
