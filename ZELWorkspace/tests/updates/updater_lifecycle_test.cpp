// The updater's construction, stored state, timer, wake checks and status object.

#include "tests/support/main_loop.h"
#include "tests/updates/support/update_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>

namespace zel {
namespace {

using namespace std::chrono_literals;
using test::bucharest;
using test::FakeAnswer;

std::set<std::string> keysOf(const json::object& object) {
    std::set<std::string> keys;
    for (const auto& member : object) keys.insert(member.key());
    return keys;
}

// Seconds since the epoch as a double, the form in which the updater's stored state holds its
// dates.
double seconds(Date date) { return std::chrono::duration<double>(date.time_since_epoch()).count(); }

struct UpdaterLifecycle : ::testing::Test {
    test::UpdaterHarness h;
    test::SigningKeyPair signer;

    // The package is the five bytes of "bytes", so the release has size 5. Another host gives a
    // validly signed release whose download lies outside the hosts the updater allows.
    std::string releaseText(const std::string& version, const std::string& host = "127.0.0.1") {
        return test::releaseJson(test::signedRelease(signer, version, "https://" + host + "/pkg.zip", "bytes"));
    }
    // The delay of the newest timer. Earlier ones stay in the list, as the harness never removes
    // any, and at least one must have been armed.
    std::chrono::milliseconds armedDelay() const { return h.timers.back().delay; }
};

TEST_F(UpdaterLifecycle, BuiltOnlyFromAnEnabledHttpsManifestAndAVersion) {
    struct Case {
        const char* what;
        json::object configuration;
        std::string version = "1.2.3";
    };
    // Apart from the last case, the version is the valid "1.2.3", so the configuration alone must
    // be the reason for the refusal. The last case pairs a good configuration with a version of
    // two parts.
    const Case cases[] = {
        {"disabled", {{"enabled", false}, {"manifestURL", "https://u.example/m"}}},
        {"enabled missing", {{"manifestURL", "https://u.example/m"}}},
        {"enabled not a Boolean", {{"enabled", 1}, {"manifestURL", "https://u.example/m"}}},
        {"no manifest", {{"enabled", true}}},
        {"manifest not a text", {{"enabled", true}, {"manifestURL", 5}}},
        {"http manifest", {{"enabled", true}, {"manifestURL", "http://u.example/m"}}},
        {"HTTPS in capitals", {{"enabled", true}, {"manifestURL", "HTTPS://u.example/m"}}},
        {"no host", {{"enabled", true}, {"manifestURL", "https:///m"}}},
        {"user name", {{"enabled", true}, {"manifestURL", "https://me@u.example/m"}}},
        {"password", {{"enabled", true}, {"manifestURL", "https://me:pw@u.example/m"}}},
        {"two-part version", {{"enabled", true}, {"manifestURL", "https://u.example/m"}}, "1.2"},
    };
    // make() returns null for a refused configuration instead of throwing.
    for (const auto& c : cases) EXPECT_FALSE(h.make(c.configuration, c.version)) << c.what;

    auto updater = h.make({{"enabled", true}, {"manifestURL", "https://U.Example/m?x=1#top"}});
    ASSERT_TRUE(updater);
    // The host is compared in lower case, while the defaults key below keeps the manifest address
    // exactly as configured, with its capitals, query and fragment.
    EXPECT_EQ(updater->hosts(), (std::set<std::string>{"u.example"}));
    EXPECT_EQ(updater->defaultsKey(), "zel.updates.v1.https://U.Example/m?x=1#top.1.2.3." + test::architectureOfThisBuild());
    EXPECT_TRUE(h.statuses.empty());  // building publishes, sends and arms nothing
    EXPECT_TRUE(h.timers.empty());

    auto listed = h.make(h.configuration({{"allowedDownloadHosts", json::array{"CDN.example", "u.example"}}}));
    EXPECT_EQ(listed->hosts(), (std::set<std::string>{"cdn.example", "u.example"}));
    // One member that is not a text makes the whole list invalid. "a.example" is not picked out of
    // it, and the manifest's host remains the one allowed.
    auto notAList = h.make(h.configuration({{"allowedDownloadHosts", json::array{"a.example", 5}}}));
    EXPECT_EQ(notAList->hosts(), (std::set<std::string>{"127.0.0.1"}));
}

TEST_F(UpdaterLifecycle, StatusObjectCarriesTheStateAndTheOfferOnlyWhenThereIsOne) {
    // A 204 means that there is no release to offer.
    h.server.answer({204});
    auto updater = h.make(h.configuration());
    updater->publish();
    const json::object expected{{"enabled", true},      {"platform", "linux"},  {"currentVersion", "1.2.3"},
                                {"checking", false},    {"checkFailed", false}, {"available", false},
                                {"timezone", "Europe/Bucharest"}, {"hours", json::array{8, 20}},
                                {"isUpdating", false},  {"stage", "idle"},      {"progress", 0}};
    EXPECT_TRUE(json::equal(h.lastStatus(), expected)) << *json::serialize(h.lastStatus());
    // The offer below adds exactly three members to these 11, "version", "notes" and "size", which
    // makes 14.
    EXPECT_EQ(keysOf(h.lastStatus()).size(), 11u);

    h.server.answer(FakeAnswer::json(200, releaseText("1.4.0")));
    updater->checkNow();
    ASSERT_TRUE(h.settleCheck());
    const auto& offered = h.lastStatus();
    EXPECT_EQ(keysOf(offered).size(), 14u);
    EXPECT_EQ(offered.at("version"), json::value("1.4.0"));
    EXPECT_EQ(offered.at("notes"), json::value("Îmbunătățiri"));
    EXPECT_EQ(offered.at("size"), json::value(5));
}

TEST_F(UpdaterLifecycle, FirstRunChecksAtStartAndAServedSlotWaitsForTheNext) {
    h.server.answer({204});
    // The check slots are 08:00 and 20:00 Bucharest time, so at 09:00 the current slot is that of
    // 08:00.
    h.now = bucharest(2024, 5, 10, 9, 0);
    {
        auto updater = h.make(h.configuration());
        updater->start();
        ASSERT_TRUE(h.settleCheck());
        EXPECT_EQ(h.server.requests().size(), 1u);
        EXPECT_EQ(armedDelay(), 11h);  // served 08:00; next 20:00
        const auto& stored = h.defaults.values.at(updater->defaultsKey()).as_object();
        // What is stored is the start of the slot served, 08:00, not the 09:00 at which the check
        // ran.
        EXPECT_EQ(stored.at("lastSuccess"), json::value(seconds(bucharest(2024, 5, 10, 8))));
        // A successful check leaves no retry date, and a 204 leaves no release.
        EXPECT_FALSE(stored.contains("retryAfter"));
        EXPECT_FALSE(stored.contains("release"));
    }
    // The next run in the same slot finds it served: it publishes, sends nothing and arms for 20:00.
    h.now = bucharest(2024, 5, 10, 12, 0);
    // The statuses of the first run are dropped so that the count below covers this run alone.
    h.statuses.clear();
    auto again = h.make(h.configuration());
    again->start();
    // There is no check to wait for, so the loop runs briefly to give an unwanted request time to
    // arrive.
    test::runMainLoopFor(50ms);
    EXPECT_EQ(h.server.requests().size(), 1u);
    EXPECT_EQ(h.statuses.size(), 1u);
    EXPECT_EQ(armedDelay(), 8h);
    // A new version keys its state anew and checks at once.
    auto newVersion = h.make(h.configuration(), "1.2.4");
    newVersion->start();
    ASSERT_TRUE(h.settleCheck());
    EXPECT_EQ(h.server.requests().size(), 2u);
}

TEST_F(UpdaterLifecycle, FailedChecksRetryAfterHalfAnHourUnlessASlotComesFirst) {
    h.server.answer(FakeAnswer::json(500, ""));
    h.now = bucharest(2024, 5, 10, 9, 0);
    auto updater = h.make(h.configuration());
    updater->start();
    ASSERT_TRUE(h.settleCheck());
    // The retry at 09:30 comes long before the 20:00 slot, so it sets the timer.
    EXPECT_EQ(armedDelay(), 30min);
    EXPECT_EQ(h.defaults.values.at(updater->defaultsKey()).as_object().at("retryAfter"),
              json::value(seconds(bucharest(2024, 5, 10, 9, 30))));

    // Failing again at 19:50: the 20:00 slot comes before the retry.
    h.now = bucharest(2024, 5, 10, 19, 50);
    // By 19:50 the retry date of 09:30 has passed, so firing checks again. The new failure moves
    // the retry to 20:20, but the timer takes the earlier slot at 20:00, ten minutes away.
    h.timers.back().fire();
    ASSERT_TRUE(h.settleCheck());
    EXPECT_EQ(h.server.requests().size(), 2u);
    EXPECT_EQ(armedDelay(), 10min);
    // At 20:00 the retry date 20:20 is not yet reached: nothing is sent and the timer waits for it.
    h.now = bucharest(2024, 5, 10, 20, 0);
    h.timers.back().fire();
    test::runMainLoopFor(50ms);
    EXPECT_EQ(h.server.requests().size(), 2u);
    EXPECT_EQ(armedDelay(), 20min);
    // Once the retry date has passed, the timer checks again.
    h.now = bucharest(2024, 5, 10, 20, 30);
    h.server.answer({204});
    h.timers.back().fire();
    ASSERT_TRUE(h.settleCheck());
    EXPECT_EQ(h.server.requests().size(), 3u);
    // This success serves the 20:00 slot, so from 20:30 the next one is 08:00 the following day,
    // 11 and a half hours away.
    EXPECT_EQ(armedDelay(), 11h + 30min);
}

TEST_F(UpdaterLifecycle, ASettingsFileThatCannotBeReadIsNeverWrittenOver) {
    // The settings file, cut short: what it held (another version's state, the appearance) is not lost when
    // a finished check changes the updater's state.
    const auto file = h.folder.path() / "config" / "defaults.json";
    std::filesystem::create_directories(file.parent_path());
    // Cut off inside a key, so the text is not valid JSON although its first member is whole.
    const std::string damaged = R"({"workspaceAppearance":{"theme":"light"},"zel.updates.v1.)";
    std::ofstream(file, std::ios::binary) << damaged;
    // Declared before the updater, which uses it by reference, so that it is destroyed after it.
    FileUserDefaults stored(file);
    h.userDefaults = &stored;

    // A failed check has a retry date to store, which is what would bring about a write to the
    // file.
    h.server.answer(FakeAnswer::json(500, ""));
    auto updater = h.make(h.configuration());
    ::testing::internal::CaptureStderr();
    updater->start();
    ASSERT_TRUE(h.settleCheck());
    // The capture covers both the start and the finished check, so the message may come from
    // reading or from writing. It has to name the file.
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(h.lastStatus().at("checkFailed"), json::value(true));
    std::ifstream in(file, std::ios::binary);
    // Compared byte for byte, so even a rewrite that kept the readable members would fail the
    // test.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
    EXPECT_NE(lines.find(file.string()), std::string::npos) << lines;
}

TEST_F(UpdaterLifecycle, WakingChecksOnlyWhenASlotWasMissed) {
    h.server.answer({204});
    h.defaults.values.clear();
    h.now = bucharest(2024, 5, 10, 10, 15);
    // This first updater serves to learn the defaults key. The one used is built after the state
    // is in place under that key.
    auto updater = h.make(h.configuration());
    h.defaults.values[updater->defaultsKey()] = json::object{{"lastSuccess", seconds(bucharest(2024, 5, 10, 8))}};
    updater = h.make(h.configuration());
    updater->start();
    test::runMainLoopFor(50ms);
    ASSERT_TRUE(h.wake);
    EXPECT_EQ(h.server.requests().size(), 0u);
    // Counted before waking, because start() has already armed a timer of its own.
    const auto armed = h.timers.size();
    h.wake();
    EXPECT_EQ(h.timers.size(), armed + 1);  // served: only re-armed
    EXPECT_EQ(h.server.requests().size(), 0u);

    // The machine slept through 20:00 and wakes at 22:10.
    h.now = bucharest(2024, 5, 10, 22, 10);
    // The last success is still the 08:00 slot, so at 22:10 the slot of 20:00 counts as missed and
    // waking sends a request.
    h.wake();
    ASSERT_TRUE(h.settleCheck());
    EXPECT_EQ(h.server.requests().size(), 1u);
}

TEST_F(UpdaterLifecycle, RestoresItsStateAndDropsAReleaseNoLongerOnOffer) {
    auto key = h.make(h.configuration())->defaultsKey();
    struct Case {
        const char* what;
        std::string release;
        bool kept;
    };
    const Case cases[] = {
        {"newer and valid", releaseText("1.3.0"), true},
        {"the running version", releaseText("1.2.3"), false},
        {"from a host no longer allowed", releaseText("1.3.0", "old.example"), false},
        {"unreadable", "{", false},
    };
    for (const auto& c : cases) {
        h.statuses.clear();
        // The retry date is a text in all the cases, so the first also shows that one unusable
        // member does not cost the rest of the stored state.
        h.defaults.values[key] = json::object{{"lastSuccess", seconds(bucharest(2024, 5, 10, 8))},
                                              {"retryAfter", "not a number"},
                                              {"release", c.release}};
        auto updater = h.make(h.configuration());
        updater->publish();
        EXPECT_EQ(h.lastStatus().at("available"), json::value(c.kept)) << c.what;
        // Called in each case, although just the first has an offer. The list of opened addresses
        // is not cleared between cases, so the single entry expected below proves that the dropped
        // releases open nothing.
        updater->openDownload();
    }
    EXPECT_EQ(h.opened, (std::vector<std::string>{"https://127.0.0.1/pkg.zip"}));
}

// A stored date that cannot be true (the clock went back, or the defaults file is damaged) never holds back the
// checks for good.
TEST_F(UpdaterLifecycle, DatesInTheFutureAreNotBelieved) {
    h.server.answer({204});
    h.now = bucharest(2024, 5, 10, 9, 0);
    const auto key = h.make(h.configuration())->defaultsKey();
    struct Case {
        const char* what;
        json::object stored;
        bool checks;
        // At 09:00 the next slot is 20:00, hence 11 hours, whether the check has just run or the
        // slot was already served. A believed retry date at 09:20 gives 20 minutes instead.
        std::chrono::minutes armed = 11h;  // the timer afterwards
    };
    // A failed check sets its retry 30 minutes ahead, so at 09:00 a date of 09:30:01 cannot be
    // genuine and is ignored, while 09:20 is honoured. Likewise a last success at 20:00 names a
    // slot that has not begun.
    const Case cases[] = {
        {"last success in 2100", {{"lastSuccess", seconds(bucharest(2100, 1, 1, 8))}}, true},
        {"last success at the coming slot", {{"lastSuccess", seconds(bucharest(2024, 5, 10, 20))}}, true},
        {"retry date in 2100", {{"retryAfter", seconds(bucharest(2100, 1, 1, 8))}}, true},
        {"retry date half an hour and a second ahead", {{"retryAfter", seconds(bucharest(2024, 5, 10, 9, 30, 1))}}, true},
        {"retry date twenty minutes ahead", {{"retryAfter", seconds(bucharest(2024, 5, 10, 9, 20))}}, false, 20min},
        {"served slot", {{"lastSuccess", seconds(bucharest(2024, 5, 10, 8))}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        h.defaults.values[key] = c.stored;
        // The server keeps its requests across the cases, so they are counted from here.
        const auto before = h.server.requests().size();
        auto updater = h.make(h.configuration());
        updater->start();
        if (c.checks) {
            ASSERT_TRUE(h.settleCheck());
            EXPECT_EQ(h.server.requests().size(), before + 1);
            // The check replaces the impossible date with the current slot, so the stored state is
            // sound again afterwards.
            EXPECT_EQ(h.defaults.values.at(key).as_object().at("lastSuccess"),
                      json::value(seconds(bucharest(2024, 5, 10, 8))));
        } else {
            test::runMainLoopFor(30ms);
            EXPECT_EQ(h.server.requests().size(), before);
        }
        EXPECT_EQ(armedDelay(), c.armed);
    }

    // The clock goes back a day while the program runs: the slot served "tomorrow" does not count today.
    h.defaults.values.erase(key);
    auto updater = h.make(h.configuration());
    updater->start();
    ASSERT_TRUE(h.settleCheck());
    const auto before = h.server.requests().size();
    // The stored success is 2024-05-10 08:00, now 11 hours in the future, so waking must check for
    // the slot of 2024-05-09 20:00.
    h.now = bucharest(2024, 5, 9, 21, 0);
    h.wake();
    ASSERT_TRUE(h.settleCheck());
    EXPECT_EQ(h.server.requests().size(), before + 1);
    EXPECT_EQ(armedDelay(), 11h);  // 2024-05-09 20:00 served; next 2024-05-10 08:00
}

// With no update under way and no release on offer, neither call publishes a status or opens an
// address.
TEST_F(UpdaterLifecycle, CancelWithoutAnUpdateChangesNothing) {
    auto updater = h.make(h.configuration());
    updater->cancelUpdate();
    updater->openDownload();
    EXPECT_TRUE(h.statuses.empty());
    EXPECT_TRUE(h.opened.empty());
}

}  // namespace
}  // namespace zel
