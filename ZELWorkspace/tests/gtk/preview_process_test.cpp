// The window's side of the drawing helper: whatever a helper sends (an answer out of bounds, a bitmap cut
// short, nothing at all), the window ends it and answers its request with nothing, and the next request starts
// another helper. The helpers here are small scripts that write their answer at once; all but those that end or
// cut their answer short then stay until they are ended, as the real helper does, so that the window's request
// never meets a closed socket and a refusal comes from the window's check of the answer.

#include "platform/gtk/preview_process.h"

#include "gtk/support/gtk_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace zel::gtk {
namespace {

namespace fs = std::filesystem;

// An answer as the helper writes it, in the octal escapes of the shell's printf.
std::string answerBytes(std::uint32_t ok, std::int32_t width, std::int32_t height) {
    preview::Answer answer;
    answer.ok = ok;
    answer.width = width;
    answer.height = height;
    unsigned char bytes[sizeof answer];
    std::memcpy(bytes, &answer, sizeof answer);
    std::string escaped;
    for (unsigned char byte : bytes) {
        char octal[6];
        std::snprintf(octal, sizeof octal, "\\%03o", byte);
        escaped += octal;
    }
    return escaped;
}

class PreviewProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = runFolder / "fake-helpers";
        fs::create_directories(folder_);
        std::ofstream(folder_ / "file.png") << "not read by these helpers";
        kept_ = previewHelperPath();
    }
    void TearDown() override { previewHelperPath() = kept_; }

    // A helper that runs `body` (the shell's built-ins only: it gets no PATH).
    void useHelper(const std::string& name, const std::string& body) {
        const fs::path script = folder_ / name;
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
        previewHelperPath() = script;
    }

    // What the helper answers to a request for an image within 8 × 8; "timeout" when no answer came.
    std::string ask(PreviewProcess& process) {
        bool answered = false;
        std::string outcome = "timeout";
        EXPECT_TRUE(process.ask({preview::Ask::image, 0, 8, 8}, [&](std::optional<Drawing> drawing) {
            answered = true;
            if (!drawing) outcome = "failed";
            else if (!drawing->texture) outcome = "no image";
            else
                outcome = std::to_string(gdk_texture_get_width(drawing->texture.get())) + "x" +
                          std::to_string(gdk_texture_get_height(drawing->texture.get()));
        }));
        waitUntil([&] { return answered; });
        return outcome;
    }

    files::FileDescriptor file() const {
        return files::FileDescriptor(::open((folder_ / "file.png").c_str(), O_RDONLY | O_CLOEXEC));
    }

    fs::path folder_;
    fs::path kept_;
};

TEST_F(PreviewProcessTest, AHelperThatDiesOrSendsWhatWasNotAskedForIsEndedAndTheRequestAnsweredWithNothing) {
    struct Case {
        std::string name;
        std::string body;
        std::string outcome;
    };
    // Bitmaps of `count` pixels, sent in full after their answer, so only the window's check can refuse them.
    const auto pixels = [](int count) {
        std::string bytes;
        for (int i = 0; i < count; ++i) bytes += "\\377\\377\\377\\377";
        return bytes;
    };
    // Stays, reading requests, until the window ends it.
    const std::string stay = "; while read -r _ <&4; do :; done";
    const Case cases[] = {
        // The control: a well-formed answer with its one pixel.
        {"one-pixel", "printf '" + answerBytes(1, 1, 1) + pixels(1) + "' >&4" + stay, "1x1"},
        {"dies", "exit 0", "failed"},
        // Answers out of bounds, from helpers that stay, so that the window's check is what ends them.
        {"wider-than-asked", "printf '" + answerBytes(1, 9, 1) + pixels(9) + "' >&4" + stay, "failed"},
        {"no-image-but-a-bitmap", "printf '" + answerBytes(0, 2, 2) + pixels(4) + "' >&4" + stay, "failed"},
        {"not-a-yes-or-no", "printf '" + answerBytes(7, 0, 0) + "' >&4" + stay, "failed"},
        {"negative-size", "printf '" + answerBytes(1, -1, 8) + "' >&4" + stay, "failed"},
        // 8 × 8 is 256 bytes: only 5 come before the helper ends.
        {"bitmap-cut-short", "printf '" + answerBytes(1, 8, 8) + "\\001\\002\\003\\004\\005' >&4", "failed"},
        {"answer-cut-short", "printf '\\001\\000\\000' >&4", "failed"},
    };
    for (const Case& c : cases) {
        useHelper(c.name, c.body);
        PreviewProcess process(file());
        EXPECT_EQ(ask(process), c.outcome) << c.name;
        if (c.outcome != "failed") continue;
        // The failed helper is gone; the next request starts another, and is answered.
        EXPECT_FALSE(process.busy()) << c.name;
        useHelper("one-pixel-again", "printf '" + answerBytes(1, 1, 1) + pixels(1) + "' >&4" + stay);
        EXPECT_EQ(ask(process), "1x1") << c.name;
    }
}

// A helper that ends while it waits for the next request is let go, and the next request starts another.
TEST_F(PreviewProcessTest, AHelperThatEndsBetweenRequestsIsReplacedByTheNext) {
    const std::string answer = "printf '" + answerBytes(1, 1, 1) + "\\377\\377\\377\\377' >&4";
    const fs::path go = folder_ / "end-now";
    // It answers, then ends once told to: after the window sent its request, so that only the end is tested.
    useHelper("answers-then-ends", answer + "; while [ ! -e '" + go.string() + "' ]; do :; done");
    PreviewProcess process(file());
    EXPECT_EQ(ask(process), "1x1");
    std::ofstream{go};
    // Well before the helper's idle time would end it anyway.
    EXPECT_TRUE(waitUntil([&] { return !process.running(); }, idleHelperLife / 2));
    useHelper("answers-and-stays", answer + "; while read -r _ <&4; do :; done");
    EXPECT_EQ(ask(process), "1x1");
    fs::remove(go);
}

}  // namespace
}  // namespace zel::gtk
