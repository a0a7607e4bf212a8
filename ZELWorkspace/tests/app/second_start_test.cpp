// What a second start is told when the running copy takes it over.

#include "app/second_start.h"

#include <gtest/gtest.h>

namespace zel::app {
namespace {

TEST(SecondStart, OnlyDifferentFlagsAreNamed) {
    struct Case {
        std::vector<std::string> running, started;
        std::string notice;
    };
    const Case cases[] = {
        {{}, {}, ""},
        {{"--dev-reload"}, {"--dev-reload"}, ""},
        // Order, repeats and arguments that are no flags of the program do not count.
        {{"--dev-reload", "--server-staging"}, {"--server-staging", "x", "--dev-reload", "--dev-reload"}, ""},
        {{}, {"--server-staging"},
         "ZEL: the program is already running with no flags; this start with --server-staging only brought its "
         "window to the front. Close that window to start the program with other flags."},
        {{"--dev-reload", "--server-staging"}, {"--dev-reload"},
         "ZEL: the program is already running with --server-staging --dev-reload; this start with --dev-reload only "
         "brought its window to the front. Close that window to start the program with other flags."},
        {{"--dev-reload"}, {},
         "ZEL: the program is already running with --dev-reload; this start with no flags only brought its window "
         "to the front. Close that window to start the program with other flags."},
    };
    for (const auto& c : cases) EXPECT_EQ(secondStartNotice(c.running, c.started), c.notice);
}

}  // namespace
}  // namespace zel::app
