// The self-test's environment as the run reads it: values that cannot work are named on standard error before
// the run goes on as the values say.

#include "app/support/app_fixture.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(SelfTestRun, AnEmptyPasswordAndAnUnknownViewAreNamedOnce) {
    testing::AppFixture fixture;
    fixture.arguments = {"--self-test"};
    fixture.variables["ZEL_TEST_PASSWORD"] = "";
    fixture.variables["ZEL_CAPTURE_VIEW"] = "dark";
    ::testing::internal::CaptureStderr();
    auto app = fixture.launch();
    app->didFinishNavigation();
    app->didFinishNavigation();
    const std::string written = ::testing::internal::GetCapturedStderr();
    // The recording web view answers the script with a failure, which ends the run each time.
    EXPECT_EQ(fixture.ui.exitStatus, 1);
    const std::string empty = "ZEL: ZEL_TEST_PASSWORD is empty, and the self-test accounts sign in only with a "
                              "password that is not; the self-test will fail at its sign-in.\n";
    const std::string view = "ZEL: ZEL_CAPTURE_VIEW \"dark\" is not login, home, org, org-dark or profile; the "
                             "self-test ends on the organisation chart.\n";
    EXPECT_EQ(written.find(empty), 0u) << written;
    EXPECT_EQ(written.find(view), empty.size()) << written;
    EXPECT_EQ(written.rfind(empty), 0u) << written;   // once
    EXPECT_EQ(written.rfind(view), empty.size()) << written;

    // A password and a known view: nothing is said.
    testing::AppFixture quiet;
    quiet.arguments = {"--self-test"};
    quiet.variables["ZEL_TEST_PASSWORD"] = "parola-autotest-1";
    quiet.variables["ZEL_CAPTURE_VIEW"] = "org-dark";
    ::testing::internal::CaptureStderr();
    auto run = quiet.launch();
    run->didFinishNavigation();
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("ZEL: "), std::string::npos);
}

}  // namespace
}  // namespace zel
