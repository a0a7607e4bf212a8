#include "platform/in_parts.h"

#include "platform/processors.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace zel {

std::size_t partCount(std::size_t units, std::size_t leastPerPart)
{
    constexpr std::size_t mostParts = 8;
    const std::size_t wanted = std::min(mostParts, units / std::max<std::size_t>(leastPerPart, 1));
    if (wanted <= 1)
        return 1;  // nothing to split: no need to ask how many processors there are
    return std::max<std::size_t>(1, std::min(wanted, usableProcessors()));
}

void runInParts(std::size_t count, const std::function<void(std::size_t part)>& part)
{
    std::vector<std::exception_ptr> failures(count);
    // Nothing leaves a thread: an exception there would end the program.
    auto run = [&](std::size_t i) noexcept {
        try {
            part(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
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
                threads.emplace_back(run, started);
        } catch (const std::system_error&) {
            // No more threads to be had: the parts left run here.
        }
        if (count > 0)
            run(0);
        for (std::size_t i = started; i < count; ++i)
            run(i);
    }
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

}  // namespace zel
