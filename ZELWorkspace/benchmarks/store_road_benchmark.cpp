// The store road against the work it cannot avoid, on a purchase-sheets store of about 20 MB:
//   load: one exact read of the file and one compact write (the reply);
//   save: one exact read and two compact writes (the file, on disk, and the reply).

#include "app/store_road.h"
#include "platform/file_writer.h"
#include "platform/json.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

namespace zel {
namespace {

json::object sheet(std::mt19937_64& random, int index) {
    std::uniform_real_distribution<double> price(1.0, 5000.0);
    json::array items;
    for (int item = 0; item < 12; ++item) {
        items.push_back(json::object{{"name", "Material de construcție " + std::to_string(item)},
                                     {"qty", static_cast<std::int64_t>(random() % 400 + 1)},
                                     {"unit", "buc"}, {"price", price(random)}});
    }
    json::array history;
    for (int entry = 0; entry < 3; ++entry) {
        history.push_back(json::object{{"action", "edited"}, {"actorId", "ceo"}, {"actorName", "Temrin"},
                                       {"timestamp", "2026-03-04T10:11:12Z"}, {"previousStatus", "draft"}});
    }
    return {{"id", "5E1B7A9C-0000-4000-8000-" + std::to_string(100000000000 + index)},
            {"number", "ACH-2026-" + std::to_string(index)}, {"createdAt", "2026-03-04T10:11:12Z"},
            {"day", "2026-03-04"}, {"authorId", "ceo"}, {"authorName", "Temrin"}, {"project", "Vila Nord"},
            {"supplier", "Furnizor de materiale SRL"}, {"notes", "Livrare pe șantier, intrarea din spate."},
            {"neededBy", "2026-04-01"}, {"status", "ordered"}, {"currency", "RON"}, {"items", std::move(items)},
            {"total", price(random) * 40}, {"history", std::move(history)}, {"updatedAt", "2026-03-04T10:11:12Z"}};
}

struct Store {
    std::filesystem::path folder;
    StoreLocations stores;
    Bundle bundle;
    std::string bytes;

    Store() : folder(std::filesystem::temp_directory_path() / "zel-store-benchmark"), stores(folder) {
        std::mt19937_64 random(7);
        json::array sheets;
        json::object store{{"members", json::array{"galmin"}}, {"sequence", 0}, {"updatedAt", "2026-03-04T10:11:12Z"}};
        int count = 0;
        std::size_t size = 0;
        while (size < 20'000'000) {
            sheets.push_back(sheet(random, count++));
            if (count % 1000 == 0) {
                store["sheets"] = sheets;
                size = json::serialize(store)->size();
            }
        }
        store["sheets"] = std::move(sheets);
        store["sequence"] = count;
        bytes = *json::serialize(store);
        files::writeAtomically(stores.purchaseSheetsURL, bytes);
    }
    ~Store() { std::filesystem::remove_all(folder); }
};

Store& store() {
    static Store shared;
    return shared;
}

void runRoad(benchmark::State& state, std::string_view action, json::object payload) {
    auto& data = store();
    std::size_t replied = 0;
    RoadContext context{data.stores, data.bundle, "ceo", "Temrin", [&](const json::array& reply, std::string_view) {
                            replied += json::serialize(reply)->size();  // what the reply step does
                        }};
    const json::object body{{"id", "bench"}, {"action", action}, {"payload", std::move(payload)}};
    for (auto _ : state) {
        moduleStoreRoundTrip(*roadRegister("purchaseSheets"), "bench", body, context);
    }
    benchmark::DoNotOptimize(replied);
    state.counters["MB"] = static_cast<double>(data.bytes.size()) / 1e6;
}

void RoadLoad(benchmark::State& state) { runRoad(state, "load", {}); }
void RoadSave(benchmark::State& state) { runRoad(state, "syncMembers", {{"members", json::array{"galmin"}}}); }

json::array reply(json::value value) {
    json::array array;
    array.reserve(3);
    array.emplace_back("bench");
    array.emplace_back(true);
    array.emplace_back(std::move(value));
    return array;
}

void BareLoad(benchmark::State& state) {
    auto& data = store();
    for (auto _ : state) {
        auto file = files::read(data.stores.purchaseSheetsURL);
        auto value = json::parse(file.bytes);
        benchmark::DoNotOptimize(json::serialize(reply(std::move(*value))));
    }
}

void BareSave(benchmark::State& state) {
    auto& data = store();
    for (auto _ : state) {
        auto file = files::read(data.stores.purchaseSheetsURL);
        auto value = json::parse(file.bytes);
        files::writeAtomically(data.stores.purchaseSheetsURL, *json::serialize(*value));
        benchmark::DoNotOptimize(json::serialize(reply(std::move(*value))));
    }
}

BENCHMARK(BareLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(RoadLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BareSave)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(RoadSave)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace zel

BENCHMARK_MAIN();
