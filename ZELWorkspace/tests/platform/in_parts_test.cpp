// Work in parts: every part runs, and a part's exception reaches the caller only once all parts are done;
// the number of parts follows the processors the process may run on.

#include "platform/in_parts.h"
#include "platform/processors.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zel {
namespace {

TEST(InParts, EveryPartRunsAndTheFirstExceptionComesBackAfterAllHaveReturned)
{
    struct Case {
        std::vector<std::size_t> throwing;
        std::size_t expected;  // the part whose exception comes back
    };
    for (const Case& c : {Case{{0}, 0}, Case{{5, 2}, 2}, Case{{7}, 7}, Case{{1, 3, 6}, 1}}) {
        std::vector<std::atomic<int>> ran(8);
        std::atomic<int> finished{0};
        try {
            runInParts(8, [&](std::size_t part) {
                ++ran[part];
                for (std::size_t thrower : c.throwing)
                    if (part == thrower)
                        throw std::runtime_error(std::to_string(part));
                // The parts that do not throw take their time, so a rethrow before they return would show.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++finished;
            });
            ADD_FAILURE() << "no exception came back";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), std::to_string(c.expected));
            EXPECT_EQ(finished, 8 - static_cast<int>(c.throwing.size()));
        }
        for (std::size_t part = 0; part < 8; ++part)
            EXPECT_EQ(ran[part], 1) << part;
    }
}

TEST(InParts, NoPartsRunNothingAndOnePartRunsHere)
{
    int calls = 0;
    runInParts(0, [&](std::size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
    const auto caller = std::this_thread::get_id();
    runInParts(1, [&](std::size_t part) {
        EXPECT_EQ(part, 0u);
        EXPECT_EQ(std::this_thread::get_id(), caller);
        ++calls;
    });
    EXPECT_EQ(calls, 1);
}

// Affinity is a thread's own: the test narrows its own thread's and restores it.
class OneProcessor {
public:
    OneProcessor()
    {
        sched_getaffinity(0, sizeof(saved_), &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        narrowed_ = sched_setaffinity(0, sizeof(one), &one) == 0;
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof(saved_), &saved_); }
    bool narrowed() const { return narrowed_; }

private:
    cpu_set_t saved_;
    bool narrowed_ = false;
};

TEST(InParts, PartsFollowTheProcessorsThisProcessMayRunOn)
{
    EXPECT_EQ(partCount(100, 1000), 1u);  // too little to split
    EXPECT_LE(partCount(1'000'000, 1), 8u);
    EXPECT_LE(partCount(1'000'000, 1), usableProcessors());
    OneProcessor one;
    ASSERT_TRUE(one.narrowed());
    EXPECT_EQ(usableProcessors(), 1u);
    EXPECT_EQ(partCount(1'000'000, 1), 1u);
}

TEST(Processors, CpuMaxTextsGiveTheProcessorsTheyAllow)
{
    struct Case {
        const char* text;
        std::optional<std::size_t> processors;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt},     {"100000 100000\n", 1}, {"150000 100000\n", 2},
        {"50000 100000\n", 1},              {"800000 100000", 8},   {"1 100000\n", 1},
        {"", std::nullopt},                 {"100000\n", std::nullopt}, {"100000 0\n", std::nullopt},
        {"-5 100000\n", std::nullopt},      {"10x 100000\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cpuMaxProcessors(c.text), c.processors) << c.text;
}

TEST(Processors, TheTightestLimitOfTheGroupAndTheGroupsAboveItHolds)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-cgroup-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const std::filesystem::path root = pattern;
    const auto parent = root / "user.slice";
    const auto group = parent / "app.scope";
    std::filesystem::create_directories(group);
    auto write = [](const std::filesystem::path& folder, const char* text) { std::ofstream(folder / "cpu.max") << text; };

    EXPECT_EQ(groupProcessorLimit(group, root), std::nullopt);  // no limits anywhere
    write(group, "max 100000\n");
    write(parent, "300000 100000\n");
    EXPECT_EQ(groupProcessorLimit(group, root), 3u);  // the parent's limit holds for the group below it
    write(group, "120000 100000\n");
    EXPECT_EQ(groupProcessorLimit(group, root), 2u);
    write(root, "100000 100000\n");
    EXPECT_EQ(groupProcessorLimit(group, root), 1u);
    // Nothing above the hierarchy's root counts.
    EXPECT_EQ(groupProcessorLimit(group, parent), 2u);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zel
