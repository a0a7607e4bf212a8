// The small local messages: profile save, preferences and attachments.

#include "common/base64.h"
#include "app/support/app_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zel {
namespace {

using testing::AppFixture;

// Loads the whole file as one string and returns the parsed object by value. The file must exist
// and hold a JSON object, so tests call this only after a save has been confirmed.
json::object readJson(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return json::parse(text)->as_object();
}

// A launched app with "galmin" signed in. The fixture is declared before the app, so the app,
// which is destroyed first, never outlives the interface and settings it was launched with.
struct SignedIn {
    AppFixture fixture;
    std::unique_ptr<AppDelegate> app;
    explicit SignedIn(std::vector<std::string> arguments = {}) {
        // Has to come before the launch, since switches such as "--self-test" are set on the
        // fixture and not passed to the app directly.
        fixture.arguments = std::move(arguments);
        app = fixture.launch();
        app->signIn("galmin", "Galmin");
        // Signing in may run scripts of its own; they are dropped so that a test sees only what
        // its own messages cause.
        fixture.ui.webView.scripts.clear();
    }
    // Sends one profile and returns the last script the page was given, or an empty string when
    // there was no reply. Clearing first keeps an earlier save's reply from being taken for this
    // one, which matters where a test saves twice. The reply must arrive before the message call
    // returns, because nothing here waits.
    std::string saveProfile(json::object profile) {
        fixture.ui.webView.scripts.clear();
        app->didReceiveScriptMessage("profileSave", json::object{{"id", "profile-1"}, {"profile", std::move(profile)}});
        return fixture.ui.webView.scripts.empty() ? "" : fixture.ui.webView.scripts.back();
    }
};

// Both replies carry "profile-1", the request id that saveProfile sends; change them together.
constexpr std::string_view savedReply = R"(window.zelProfileStore.resolveResponse(...["profile-1",true]))";
constexpr std::string_view refusedReply = R"(window.zelProfileStore.resolveResponse(...["profile-1",false]))";

TEST(ProfileSave, ChecksEachProfileKey) {
    struct Case { json::object profile; bool ok; };
    // Each limit is tried on one side or both. A name of 70 characters passes and 71 fails, and 70
    // letters plus a blank also count as 71. The photo limit is exclusive: 3 * 1024 * 1024 =
    // 3,145,728 characters are refused and one fewer is accepted. An unknown key such as "age"
    // refuses the whole profile, and so does a missing name.
    const Case cases[] = {
        {{{"name", "Galmin"}}, true},
        {{{"name", "  Galmin  "}, {"team", "Achiziții"}}, true},  // surrounding blanks kept; other texts kept
        {{{"name", "   "}}, false},
        {{{"name", std::string(70, 'a')}}, true},
        {{{"name", std::string(71, 'a')}}, false},
        {{{"name", std::string(70, 'a') + " "}}, false},  // counted untrimmed
        {{{"name", "Galmin"}, {"age", 30}}, false},
        {{{"email", "g@zel.ro"}}, false},
        {{{"name", "G"}, {"photo", std::string(3'145'727, 'p')}}, true},
        {{{"name", "G"}, {"photo", std::string(3'145'728, 'p')}}, false},
        {{{"name", "G"}, {"phone", std::string(31, '1')}}, false},
        {{{"name", "G"}, {"about", std::string(1000, 'x')}}, true},
        {{{"name", "G"}, {"email", std::string(121, 'e')}}, false},
    };
    for (const auto& c : cases) {
        SignedIn run;
        // Without the data folder even a valid profile is refused, so the accepted cases need it
        // and the refused ones would otherwise prove nothing.
        std::filesystem::create_directories(run.fixture.dataFolder());
        EXPECT_EQ(run.saveProfile(c.profile), c.ok ? savedReply : refusedReply) << json::serialize(c.profile).value();
    }
}

TEST(ProfileSave, ReplacesTheAccountsProfileWholeWithoutCreatingTheFolder) {
    SignedIn run;
    EXPECT_EQ(run.saveProfile({{"name", "Galmin"}}), refusedReply);  // no data folder yet
    EXPECT_FALSE(std::filesystem::exists(run.fixture.dataFolder()));

    std::filesystem::create_directories(run.fixture.dataFolder());
    // The temporary stream closes at the end of this statement, so the other account's entry is on
    // disk before the save reads it.
    std::ofstream(run.fixture.dataFolder() / "profiles.json") << R"({"ceo":{"name":"Temrin"}})";
    EXPECT_EQ(run.saveProfile({{"name", "Galmin"}, {"phone", "0700"}}), savedReply);
    // The second save leaves out "phone". The stored entry must then hold the name alone, which
    // shows that a save replaces the account's entry and does not merge into it, while "ceo" is
    // left as it was.
    EXPECT_EQ(run.saveProfile({{"name", "Galmin P."}}), savedReply);
    auto stored = readJson(run.fixture.dataFolder() / "profiles.json");
    EXPECT_TRUE(json::equal(stored, *json::parse(R"({"ceo":{"name":"Temrin"},"galmin":{"name":"Galmin P."}})")));
    // Compares the complete permission set, so any group or other access fails as surely as a
    // missing owner right.
    EXPECT_EQ(std::filesystem::status(run.fixture.dataFolder() / "profiles.json").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ProfileSave, RefusedInTheSelfTestAfterItsOwnChecks) {
    SignedIn run({"--self-test"});
    // The folder is made first so that the refusal can only come from the self-test mode and not
    // from a missing folder.
    std::filesystem::create_directories(run.fixture.dataFolder());
    EXPECT_EQ(run.saveProfile({{"name", "Galmin"}}), refusedReply);
    EXPECT_FALSE(std::filesystem::exists(run.fixture.dataFolder() / "profiles.json"));
}

TEST(Preferences, StoresTheAcceptedStateWholeAndAppliesTheTheme) {
    AppFixture fixture;
    auto app = fixture.launch();  // not signed in: preferences still act
    // "x" is not a known preference and is left out of what is stored, while the two accepted keys
    // are kept.
    app->didReceiveScriptMessage("preferences", json::object{{"theme", "light"}, {"view", "reports"}, {"x", 1}});
    EXPECT_EQ(fixture.ui.appearance, Appearance::light);
    EXPECT_TRUE(json::equal(fixture.defaults.values["workspaceAppearance"], json::object{{"theme", "light"}, {"view", "reports"}}));

    // The stored state is rebuilt from each message alone. This one has no theme, and "settings"
    // is not kept as a view, so an empty object replaces both earlier values.
    app->didReceiveScriptMessage("preferences", json::object{{"view", "settings"}});
    EXPECT_EQ(fixture.ui.appearance, Appearance::light);  // the appearance stays, the stored theme goes
    EXPECT_TRUE(json::equal(fixture.defaults.values["workspaceAppearance"], json::object{}));

    // Theme names are matched by exact case: "Dark" is dropped, but the valid view beside it is
    // still stored.
    app->didReceiveScriptMessage("preferences", json::object{{"theme", "Dark"}, {"view", "org"}});
    EXPECT_TRUE(json::equal(fixture.defaults.values["workspaceAppearance"], json::object{{"view", "org"}}));
}

TEST(Preferences, ASettingsFileThatCannotBeReadIsKeptByteForByte) {
    AppFixture fixture;
    std::filesystem::create_directories(fixture.defaultsFile().parent_path());
    // Cut off inside the key of the saved theme, so the text is not valid JSON although its first
    // entry is complete.
    const std::string damaged = R"({"zel.updates.v1.key":{"lastSuccess":1},"workspaceAppearance":{"th)";
    std::ofstream(fixture.defaultsFile(), std::ios::binary) << damaged;
    // Opened after the damaged text is written and declared before the app, which uses it through
    // the fixture's pointer and is destroyed first.
    FileUserDefaults stored(fixture.defaultsFile());
    fixture.userDefaults = &stored;
    auto app = fixture.launch();

    ::testing::internal::CaptureStderr();
    app->didReceiveScriptMessage("preferences", json::object{{"theme", "light"}, {"view", "reports"}});
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fixture.ui.appearance, Appearance::light);  // applied for this run all the same
    std::ifstream in(fixture.defaultsFile(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
    // The message on standard error must name the settings file, so that a user can find the one
    // that was not saved.
    EXPECT_NE(lines.find(fixture.defaultsFile().string()), std::string::npos) << lines;
}

std::string encode(std::string_view text) {
    // Views the characters as raw bytes without copying them; the view is needed only during this
    // call.
    return common::base64::encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Collects the files one level down, in the folders made for attachments. The "tmp" folder has to
// exist, or the iterator throws. Each folder's name is checked on the way: rfind with position 0
// matches only at the start, so a result of 0 means the prefix is there.
std::vector<std::filesystem::path> attachmentFiles(const AppFixture& fixture) {
    std::vector<std::filesystem::path> found;
    for (const auto& folder : std::filesystem::directory_iterator(fixture.folder / "tmp")) {
        EXPECT_EQ(folder.path().filename().string().rfind("ZEL-Attachment-", 0), 0u);
        for (const auto& file : std::filesystem::directory_iterator(folder)) found.push_back(file.path());
    }
    return found;
}

TEST(AttachmentOpen, WritesTheFileUnderItsLastNameAndOpensIt) {
    struct Case { std::string name; std::string expected; };
    // Only the last path component is used, so "../../etc/raport.txt" cannot leave the attachment
    // folder, and a trailing slash is dropped before the name is taken. A name of ".." or one with
    // a line break falls back to "atasament".
    for (const auto& c : {Case{"raport.pdf", "raport.pdf"}, Case{"../../etc/raport.txt", "raport.txt"},
                          Case{"folder/", "folder"}, Case{"..", "atasament"}, Case{"a\nb.txt", "atasament"}}) {
        SignedIn run;
        run.app->didReceiveScriptMessage("attachmentOpen", json::object{{"name", c.name}, {"data", encode("%PDF-1.4 x")}});
        auto files = attachmentFiles(run.fixture);
        ASSERT_EQ(files.size(), 1u) << c.name;
        EXPECT_EQ(files[0].filename(), c.expected);
        ASSERT_EQ(run.fixture.ui.opened.size(), 1u);
        EXPECT_EQ(run.fixture.ui.opened[0].rfind("file://", 0), 0u);
    }
}

TEST(AttachmentOpen, IgnoresWhatItCannotOpenSafely) {
    {
        AppFixture fixture;  // nobody signed in
        auto app = fixture.launch();
        app->didReceiveScriptMessage("attachmentOpen", json::object{{"name", "a.txt"}, {"data", encode("x")}});
        EXPECT_TRUE(attachmentFiles(fixture).empty());
    }
    // The strict form of "x" is "eA==". These variants lack the padding or contain a blank, and
    // none of them is repaired.
    for (const auto& data : {std::string("eA"), std::string("eA= ="), std::string("e A==")}) {  // not strict Base64
        SignedIn run;
        run.app->didReceiveScriptMessage("attachmentOpen", json::object{{"name", "a.txt"}, {"data", data}});
        EXPECT_TRUE(attachmentFiles(run.fixture).empty()) << data;
    }
    {
        SignedIn run;  // the largest attachment opens, one byte more is ignored
        // The limit is 20 * 1024 * 1024 = 20,971,520 decoded bytes. Both attachments encode to
        // 27,962,028 characters, so only a count of the decoded bytes can tell them apart.
        run.app->didReceiveScriptMessage("attachmentOpen", json::object{{"name", "big.bin"}, {"data", encode(std::string(20'971'520, 'z'))}});
        run.app->didReceiveScriptMessage("attachmentOpen", json::object{{"name", "bigger.bin"}, {"data", encode(std::string(20'971'521, 'z'))}});
        auto files = attachmentFiles(run.fixture);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].filename(), "big.bin");
    }
    // The script is recognised by its name in the first case and by its "#!" start in the second,
    // where the name looks like plain text. Each must give one alert and open nothing.
    for (const auto& [name, data] : {std::pair<std::string, std::string>{"run.sh", "echo hi"},
                                     {"notes.txt", "#!/bin/sh\nrm -rf ~\n"},
                                     {"launcher.desktop", "[Desktop Entry]\nExec=sh\n"}}) {
        SignedIn run;  // code is never handed to another application
        run.app->didReceiveScriptMessage("attachmentOpen", json::object{{"name", name}, {"data", encode(data)}});
        EXPECT_TRUE(run.fixture.ui.opened.empty()) << name;
        EXPECT_EQ(run.fixture.ui.alerts.size(), 1u) << name;
    }
}

}  // namespace
}  // namespace zel
