// The store road against the work it cannot avoid, on a purchase-sheets store of 21.7 MB, each timed up to the
// hand-over to the web view: the reply written as the page receives it (ASCII JSON) and made into the string
// the web engine takes (platform/text_variant.h), as the reply step does.
//   load: one exact read of the file (into an arena) and the reply;
//   save: one exact read, the file written (on disk) and the reply.
// The saves again on a store of 0.2 MB (…Small), where the data folder's lock a save holds from its read to its
// write weighs most; DataFolderLock times that lock alone.

#include "app/store_road.h"
#include "benchmarks/purchase_sheets_store.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/folder_lock.h"
#include "platform/freed_memory.h"
#include "platform/json.h"
#include "platform/text_variant.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace zel {
namespace {

constexpr std::size_t largeStore = 21'700'000;
constexpr std::size_t smallStore = 200'000;

struct Store {
    std::filesystem::path folder;
    StoreLocations stores;
    Bundle bundle;
    std::string bytes;

    explicit Store(std::size_t size)
        : folder(std::filesystem::temp_directory_path() / ("zel-store-benchmark-" + std::to_string(size))),
          stores(folder) {
        bytes = *json::serialize(benchmarks::purchaseSheetsStore(size));
        files::writeAtomically(stores.purchaseSheetsFile, bytes);
    }
    ~Store() { std::filesystem::remove_all(folder); }
};

// The store of that size, made once.
Store& store(std::size_t size = largeStore) {
    static std::map<std::size_t, std::unique_ptr<Store>> stores;
    auto& made = stores[size];
    if (!made) made = std::make_unique<Store>(size);
    return *made;
}

// What the reply step does with a reply before the web engine takes it over: its ASCII text, made into the
// string variants the web view hands over (slices of it, when it is large).
std::size_t handOver(const json::array& reply) {
    auto text = json::serializeAscii(reply);
    if (!text) return 0;
    const std::size_t size = text->size();
    const std::vector<std::size_t> ends = sliceEnds(text->view());
    if (ends.size() == 1) {
        g_variant_unref(g_variant_ref_sink(stringVariant(std::move(*text))));
        return size;
    }
    std::size_t start = 0;
    for (const std::size_t end : ends) {
        g_variant_unref(g_variant_ref_sink(stringVariant(text->slice(start, end - start))));
        start = end;
    }
    return size;
}

void runRoad(benchmark::State& state, std::string_view action, json::object payload, std::size_t size = largeStore) {
    auto& data = store(size);
    std::size_t replied = 0;
    RoadContext context{data.stores, data.bundle, "ceo", "Temrin",
                        [&](const json::array& reply, std::string_view) { replied += handOver(reply); }};
    const json::object body{{"id", "bench"}, {"action", action}, {"payload", std::move(payload)}};
    for (auto _ : state) {
        moduleStoreRoundTrip(*roadRegister(handlers::purchaseSheets), "bench", body, context);
    }
    benchmark::DoNotOptimize(replied);
    state.counters["MB"] = static_cast<double>(data.bytes.size()) / 1e6;
}

void RoadLoad(benchmark::State& state) { runRoad(state, "load", {}); }
void RoadSave(benchmark::State& state) { runRoad(state, "syncMembers", {{"members", json::array{"galmin"}}}); }
void RoadSaveSmall(benchmark::State& state) {
    runRoad(state, "syncMembers", {{"members", json::array{"galmin"}}}, smallStore);
}

json::array reply(json::value value) {
    json::array array(value.storage());
    array.reserve(3);
    array.emplace_back("bench");
    array.emplace_back(true);
    array.emplace_back(std::move(value));
    return array;
}

void BareLoad(benchmark::State& state) {
    auto& data = store();
    for (auto _ : state) {
        auto file = files::read(data.stores.purchaseSheetsFile);
        json::Arena arena;
        auto value = json::parse(file.bytes, arena.storage());
        benchmark::DoNotOptimize(handOver(reply(std::move(*value))));
    }
}

void bareSave(benchmark::State& state, std::size_t size) {
    auto& data = store(size);
    for (auto _ : state) {
        auto file = files::read(data.stores.purchaseSheetsFile);
        json::Arena arena;
        auto value = json::parse(file.bytes, arena.storage());
        files::writeAtomically(data.stores.purchaseSheetsFile, *json::serialize(*value));
        benchmark::DoNotOptimize(handOver(reply(std::move(*value))));
    }
}

void BareSave(benchmark::State& state) { bareSave(state, largeStore); }
void BareSaveSmall(benchmark::State& state) { bareSave(state, smallStore); }

void DataFolderLock(benchmark::State& state) {
    auto& data = store(smallStore);
    for (auto _ : state) {
        const files::FolderLock lock(data.folder);
    }
}

BENCHMARK(BareLoad)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(RoadLoad)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BareSave)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(RoadSave)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BareSaveSmall)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(RoadSaveSmall)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(DataFolderLock)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zel

// Memory set up as the program sets it up.
int main(int argc, char** argv) {
    zel::memory::keepFreedBlocks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
