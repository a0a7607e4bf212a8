// The program's exact reader and compact writer against Boost.JSON's own, like with like: Boost.JSON is given the
// same parts on the same threads as the program's reader and writer take, so each ratio compares the readers or
// the writers, not how many threads each was given. benchmarks/native.sh runs them once as they are and once on
// one processor, where both read and write in one piece.

#include "benchmarks/purchase_sheets_store.h"
#include "platform/in_parts.h"
#include "platform/json.h"

#include <benchmark/benchmark.h>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>
#include <boost/json/stream_parser.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace zel {
namespace {

namespace bj = boost::json;

struct Texts {
    json::value value;
    std::string text;
    Texts() : value(benchmarks::purchaseSheetsStore(21'700'000)), text(*json::serialize(value)) {}
};

const Texts& texts() {
    static const Texts shared;
    return shared;
}

bj::parse_options boostOptions() {
    bj::parse_options options;
    options.max_depth = json::maxDepth;
    return options;
}

// Boost.JSON's parser on the parts the program's reader cuts the text into, each into an arena of Boost.JSON's
// own (a monotonic resource, for one thread at a time): the first part read up to the first cut, every other
// part as an array of its own (the last one up to the array's closing bracket), and the first reading on from
// that bracket. Values in different resources of Boost.JSON's cannot join without a copy, so the parts are left
// apart: Boost.JSON is spared the joining the program's reader does.
struct BoostParts {
    std::vector<std::unique_ptr<bj::monotonic_resource>> arenas;
    std::vector<bj::value> values;
};

BoostParts readWithBoostInParts(std::string_view text) {
    const std::vector<std::size_t> cuts = json::readingCuts(text);
    BoostParts read;
    for (std::size_t i = 0; i <= cuts.size(); ++i) read.arenas.push_back(std::make_unique<bj::monotonic_resource>());
    if (cuts.empty()) {
        read.values.push_back(bj::parse(text, read.arenas[0].get(), boostOptions()));
        return read;
    }
    std::vector<std::optional<bj::value>> parts(cuts.size() + 1);  // made in place, in each part's arena
    // The parser's first argument is for its own temporary storage; reset names where the value goes.
    bj::stream_parser first({}, boostOptions());
    first.reset(read.arenas[0].get());
    std::size_t closing = 0;
    runInParts(cuts.size() + 1, [&](std::size_t i) {
        if (i == 0) {
            first.write(text.data(), cuts[0]);
            return;
        }
        const bool last = i == cuts.size();
        const std::size_t begin = cuts[i - 1] + 1;
        bj::stream_parser part({}, boostOptions());
        part.reset(read.arenas[i].get());
        part.write("[", 1);
        if (last) {
            // Stops once the array has closed, with the value done.
            const std::size_t used = part.write_some(text.data() + begin, text.size() - begin);
            closing = begin + used - 1;
        } else {
            part.write(text.data() + begin, cuts[i] - begin);
            part.write("]", 1);
            part.finish();
        }
        parts[i].emplace(part.release());
    });
    first.write(text.data() + closing, text.size() - closing);
    first.finish();
    parts[0].emplace(first.release());
    for (auto& part : parts) read.values.push_back(std::move(*part));
    return read;
}

// Boost.JSON's serializer on the parts the program's writer splits the sheets into, each part into a text of
// its own on its own thread, the texts then joined in order into one, as the program's writer does.
std::string writeWithBoostInParts(const bj::object& store) {
    auto elements = [](const bj::value* begin, const bj::value* end) {
        std::string text;
        bj::serializer serializer;
        char buffer[64 * 1024];
        for (const bj::value* element = begin; element != end; ++element) {
            if (element != begin) text += ',';
            serializer.reset(element);
            while (!serializer.done()) text.append(serializer.read(buffer, sizeof(buffer)));
        }
        return text;
    };
    std::string text = "{";
    for (const auto& member : store) {
        if (text.size() > 1) text += ',';
        text += bj::serialize(member.key()) + ":";
        const bj::array* sheets = member.value().if_array();
        const std::size_t count = sheets ? json::writingParts(*sheets) : 1;
        if (count == 1) {
            text += bj::serialize(member.value());
            continue;
        }
        std::vector<std::string> parts(count);
        const std::size_t each = sheets->size() / count;
        runInParts(count, [&](std::size_t i) {
            const bj::value* begin = sheets->begin() + i * each;
            parts[i] = elements(begin, i + 1 == count ? sheets->end() : begin + each);
        });
        std::size_t total = text.size() + 2;
        for (const auto& part : parts) total += part.size() + 1;
        text.reserve(total + 1024);
        text += '[';
        for (std::size_t i = 0; i < count; ++i) (text += i ? "," : "") += parts[i];
        text += ']';
    }
    return text + "}";
}

void ReadExact(benchmark::State& state) {
    for (auto _ : state) {
        json::Arena arena;
        benchmark::DoNotOptimize(json::parse(texts().text, arena.storage()));
    }
    state.counters["MB"] = static_cast<double>(texts().text.size()) / 1e6;
    state.counters["parts"] = static_cast<double>(json::readingCuts(texts().text).size() + 1);
}

void ReadBoost(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(readWithBoostInParts(texts().text));
}

void WriteExact(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::serialize(texts().value));
    state.counters["parts"] = static_cast<double>(json::writingParts(texts().value.at("sheets").as_array()));
}

void WriteBoost(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(writeWithBoostInParts(texts().value.as_object()));
}

BENCHMARK(ReadExact)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(ReadBoost)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(WriteExact)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(WriteBoost)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
}  // namespace zel
