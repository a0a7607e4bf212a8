#include "platform/in_parts.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace zel {

std::size_t partCount(std::size_t units, std::size_t leastPerPart)
{
    constexpr std::size_t mostParts = 8;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min({cores, mostParts, units / leastPerPart}));
}

void runInParts(std::size_t count, const std::function<void(std::size_t part)>& part)
{
    std::vector<std::thread> threads;
    threads.reserve(count);
    // Joined on every road out: a thread still running when its vector goes would end the program.
    struct Join {
        std::vector<std::thread>& threads;
        ~Join()
        {
            for (auto& thread : threads)
                thread.join();
        }
    } join{threads};
    std::size_t started = 1;
    try {
        for (; started < count; ++started)
            threads.emplace_back(part, started);
    } catch (const std::system_error&) {
        // No more threads to be had: the parts left run here.
    }
    if (count > 0)
        part(0);
    for (std::size_t i = started; i < count; ++i)
        part(i);
}

}  // namespace zel
