// The two unattended runs: the self-test and the live review. Each ends the process with a result line.

#include "app/app_delegate.h"

#include "app/json_files.h"
#include "app/self_test.h"
#include "common/json_kind.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zel {
namespace {

// Used only to decide on a warning: the chosen name reaches the script whether or not it is
// listed. The warning spells out the same five names, so change both together.
constexpr std::array<std::string_view, 5> selfTestViews{"login", "home", "org", "org-dark", "profile"};
// The catch turns a page error into an ordinary result with "failure" and "stack", so
// runLiveReview must look for "failure" even when the call itself succeeded.
constexpr std::string_view liveReviewBody =
    "try {return await window.zelLiveReview(login);} catch(e) {return {failure:String(e),stack:String(e.stack)}}";

// The flush matters because finish may end the process through _Exit, which need not write out
// buffered output.
void writeLine(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// A value as the result lines show it: a text as it stands, anything else as compact JSON.
std::string rendering(const json::value& value) {
    if (value.is_string()) return std::string(value.get_string());
    return json::serialize(value).value_or("null");
}

}  // namespace

// The line goes out first, since nothing after the exit can be counted on to run. _Exit is reached
// when there is no user interface or its exit returns; it runs no destructors and no atexit
// handlers.
void AppDelegate::finish(std::FILE* stream, std::string_view line, int status) {
    writeLine(stream, line);
    if (ui_) ui_->exit(status);
    std::_Exit(status);
}

// Runs the script in the page, then saves a picture if a path is set. A missing password ends the
// run at once; an empty one only brings a warning.
void AppDelegate::runSelfTest() {
    const auto password = environment_.variable("ZEL_TEST_PASSWORD");
    if (!password) return finish(stderr, "FAIL: native auth test password not provided", 1);
    const auto captureView = environment_.variable("ZEL_CAPTURE_VIEW").value_or("login");
    // Both are taken as they are; these lines only say what that will do.
    if (password->empty())
        report("ZEL: ZEL_TEST_PASSWORD is empty, and the self-test accounts sign in only with a password that is "
               "not; the self-test will fail at its sign-in.");
    if (std::find(selfTestViews.begin(), selfTestViews.end(), captureView) == selfTestViews.end())
        report("ZEL: ZEL_CAPTURE_VIEW " + common::quotedText(captureView) +
               " is not login, home, org, org-dark or profile; the self-test ends on the organisation chart.");
    const json::object arguments{{"testPassword", *password}, {"captureView", captureView}};

    // The answer may come after the delegate is destroyed, so the weak pointer is tested before
    // anything is reached through this.
    webView_->callAsyncFunction(app::selfTestScript(), arguments, [alive = std::weak_ptr<bool>(alive_), this](ScriptResult result) {
        if (alive.expired()) return;
        if (!result.ok) return finish(stderr, "FAIL: " + result.error, 1);
        // Any text counts as a pass and becomes the result line; a result of another kind ends
        // with status 1.
        const bool passed = result.value.is_string();
        const std::string line = passed ? std::string(result.value.get_string()) : "FAIL: no native test result";
        const auto capturePath = environment_.variable("ZEL_CAPTURE_PATH");
        if (!capturePath) return finish(stdout, line, passed ? 0 : 1);

        // The line and verdict are captured by copy because the outer callback has returned by the
        // time the picture arrives. A failed picture ends with status 1 even after a passed test.
        webView_->snapshotPng([alive, this, line, passed, path = *capturePath](std::optional<std::string> png) {
            if (alive.expired()) return;
            if (!png) return finish(stderr, "FAIL: native snapshot unavailable", 1);
            try {
                files::writeAtomically(path, *png, files::Folders::mustExist);
            } catch (const std::exception&) {
                return finish(stderr, "FAIL: cannot save native snapshot", 1);
            }
            writeLine(stdout, line);
            finish(stdout, "Native interface snapshot saved.", passed ? 0 : 1);
        });
    });
}

// The login file is checked in full before the page is called, and every result of this run,
// failures included, goes to standard output.
void AppDelegate::runLiveReview() {
    const auto file = environment_.variable("ZEL_REVIEW_LOGIN_FILE");
    json::object login;
    bool valid = false;
    if (file) {
        auto read = files::read(*file);
        auto parsed = read.status == files::ReadResult::Status::ok ? json::parse(read.bytes) : std::nullopt;
        if (parsed && parsed->is_object()) {
            login = parsed->as_object();
            // True for an empty object as well, which the username test below then turns down.
            valid = std::all_of(login.begin(), login.end(), [](const auto& member) { return member.value().is_string(); });
            auto username = login.find("username");
            // The order of the tests matters: valid already means every member is a text, so
            // get_string is reached only on a string.
            valid = valid && username != login.end() && username->value().get_string() == "live-verification";
        }
    }
    if (!valid) return finish(stdout, "Live review login missing", 1);

    webView_->callAsyncFunction(liveReviewBody, json::object{{"login", login}}, [alive = std::weak_ptr<bool>(alive_), this](ScriptResult result) {
        if (alive.expired()) return;
        if (!result.ok) return finish(stdout, "Live application review failed: " + result.error, 1);
        if (result.value.is_object()) {
            const auto& answer = result.value.as_object();
            if (auto failure = answer.find("failure"); failure != answer.end()) {
                auto stack = answer.find("stack");
                return finish(stdout, "Live UI failure: " + rendering(failure->value()) + "; " +
                                          (stack != answer.end() ? rendering(stack->value()) : std::string()), 1);
            }
        }
        // Any result without a "failure" member passes: {"a":1} is printed after the colon as
        // {"a":1}, and a text without its quotes.
        finish(stdout, "PASS live application UI bridge: " + rendering(result.value), 0);
    });
}

}  // namespace zel
