// "manualSave" through the delegate: what each account may change of the stored manual, and what reaches the
// file and the page.

#include "app/manual_access.h"
#include "app/manual_checklist.h"
#include "app/support/app_fixture.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "registers/register_dates.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>

namespace zel {
namespace {

using namespace std::chrono_literals;

// save() takes a reply apart by this prefix. What stands between it and the closing bracket must
// be one JSON array, which the page spreads into the arguments of resolveResponse.
constexpr std::string_view target = "window.zelManualStore.resolveResponse(...";

// A day safely in the past whatever the clock says while the test runs.
const std::string day = registers::day(registers::Clock::now() - 72h);

// Builds finished items with an empty note, labelled from "Punct 0" upwards. The tests change the
// note of one item to get a checklist that differs in a single place.
json::array items(std::size_t count) {
    json::array list;
    for (std::size_t i = 0; i < count; ++i)
        list.push_back(json::object{{"status", "done"}, {"label", "Punct " + std::to_string(i)}, {"note", ""}});
    return list;
}

// A record in the form a page sends: it has no revision and no actorName, which saving adds. The
// count follows the owner, 8 items for ursem and 12 for the others; ursem with 12 is refused
// below.
json::object checklist(std::string_view owner) {
    return {{"owner", owner}, {"date", day}, {"items", items(owner == "ursem" ? 8 : 12)}, {"review", nullptr}};
}

// Checklists are stored under owner and date, so this must use the same day as checklist() puts in
// the record.
std::string key(std::string_view owner) { return std::string(owner) + ":" + day; }

// The manual that most tests put on disk. It mixes what ursem may see with what it may not, and
// "custom" is a key of no known section, there to show whether a save keeps it.
json::object storedManual() {
    auto manual = json::parse(R"({
        "departments": {"operations": {"name": "Operațiuni"}},
        "employees": {"ursem": {"name": "Ursem", "commission": 10, "evaluation": "bun"}},
        "partners": [{"name": "Partener"}],
        "documents": [{"name": "Contract"}],
        "requests": [{"name": "Cerere"}],
        "procedures": [{"title": "Recepție"}],
        "reports": [
            {"person": "ursem", "actorId": "ursem", "text": "u1"},
            {"person": "wilena", "actorId": "ceo", "text": "w1"},
            {"person": "ursem", "actorId": "falerina", "text": "u2"}
        ],
        "roleSections": {"Manager:1": "Text"},
        "checklists": {},
        "members": [{"id": "nivera", "dept": "operations"}],
        "custom": {"kept": true}
    })").value().as_object();
    // Passed through the same normalization as a save, over an empty stored set, so that the
    // record is already in its stored form. The administrator test relies on this: it expects the
    // file to equal what was sent.
    manual["checklists"] =
        app::ManualChecklist::normalize({{key("wilena"), checklist("wilena")}}, {}, "wilena", "Wilena");
    return manual;
}

// The delegate is launched before any test calls store(), so a save has to be judged against the
// manual found on disk later, not against one read at launch.
class ManualSave : public ::testing::Test {
protected:
    testing::AppFixture fixture;
    // Must stay below fixture: members are built in order and destroyed in reverse, so the app is
    // launched from a complete fixture and goes away before it.
    std::unique_ptr<AppDelegate> app = fixture.launch();
    const json::object stored = storedManual();

    std::filesystem::path file() const { return fixture.dataFolder() / "manual.json"; }
    // Writes past the delegate and its rules, which lets a test start from a manual that no
    // account could have saved, such as one with a checklist dated 2999.
    void store(const json::object& manual) { files::writeAtomically(file(), *json::serialize(manual)); }
    std::string fileBytes() const { return files::read(file()).bytes; }
    json::object fileManual() const { return json::parse(fileBytes()).value().as_object(); }
    // Works from the stored constant, not from the file. A test that stores another manual, or
    // saves twice, has to call filtered() on that manual itself.
    json::object viewFor(const std::string& account) const { return app::ManualAccess::filtered(stored, account); }

    // The reply to one save: [id, ok, view].
    json::array save(const json::object& content) {
        auto& scripts = fixture.ui.webView.scripts;
        // Scripts left by launch, sign-in or an earlier save would upset the count of exactly one
        // reply.
        scripts.clear();
        app->didReceiveScriptMessage("manualSave", json::object{{"id", "manual-1"}, {"content", content}});
        EXPECT_EQ(scripts.size(), 1u);
        // An ASSERT cannot be used in a function that returns a value, so a malformed reply comes
        // back as an empty array; callers check the size or use at() before relying on it. The two
        // text checks also guarantee that the lengths subtracted below do not underflow.
        if (scripts.size() != 1 || !scripts[0].starts_with(target) || !scripts[0].ends_with(")")) return {};
        const std::string_view script = scripts[0];
        // Cuts off the prefix and the final bracket. For the refusal of "manual-1" the script has
        // 63 characters and the prefix 41, so 63 - 41 - 1 = 21 remain: ["manual-1",false,{}].
        auto reply = json::parse(script.substr(target.size(), script.size() - target.size() - 1)).value().as_array();
        EXPECT_EQ(reply.size(), 3u);
        EXPECT_EQ(reply[0], "manual-1");
        return reply;
    }
    // A refusal has two halves: the exact reply with an empty view, and a file whose bytes are the
    // same as before. Comparing bytes instead of parsed JSON also catches a rewrite that changes
    // just the formatting.
    void expectRefused(const json::object& content, const std::string& label) {
        const std::string before = fileBytes();
        const auto reply = save(content);
        EXPECT_EQ(json::serialize(json::value(reply)).value_or(""), R"(["manual-1",false,{}])") << label;
        EXPECT_EQ(fileBytes(), before) << label;
    }
};

// The employee sends back its filtered view with one report more. The save has to merge that into
// the full manual, since the view lacks parts of it.
TEST_F(ManualSave, AnEmployeeAddsItsOwnReport) {
    store(stored);
    app->signIn("ursem", "Ursem");
    json::object content = viewFor("ursem");
    const json::object report{{"person", "ursem"}, {"actorId", "ursem"}, {"text", "nou"}};
    content["reports"].as_array().push_back(report);

    const auto reply = save(content);
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[1], true);
    // Everything the view left out, such as the confidential employee fields, must still be in the
    // file, with the new report last. The reply is then the filtered view of this merged manual.
    json::object expected = stored;
    expected["reports"].as_array().push_back(report);
    EXPECT_TRUE(json::equal(fileManual(), expected)) << fileBytes();
    EXPECT_TRUE(json::equal(reply[2], app::ManualAccess::filtered(expected, std::string("ursem"))));
}

// Each case makes one change to a fresh copy of the view, so a refusal can be put down to that
// change alone. As refusals leave the file as it was, all cases meet the same stored manual.
TEST_F(ManualSave, WhatAnEmployeeCannotChange) {
    store(stored);
    app->signIn("ursem", "Ursem");
    const json::object view = viewFor("ursem");
    auto reportsOf = [](json::object& c) -> json::array& { return c["reports"].as_array(); };
    struct Case {
        std::string label;
        std::function<void(json::object&)> change;
    };
    const std::vector<Case> cases{
        {"a department", [](auto& c) { c["departments"].as_object()["operations"] = "alt"; }},
        {"a procedure", [](auto& c) { c["procedures"].as_array().push_back(json::object{{"title", "Nouă"}}); }},
        {"a role section", [](auto& c) { c["roleSections"].as_object()["Manager:1"] = "Schimbat"; }},
        {"a member", [](auto& c) { c["members"].as_array().clear(); }},
        {"a partner", [](auto& c) { c["partners"].as_array().push_back(json::object{{"name", "P"}}); }},
        {"the confidential employee fields", [&](auto& c) { c["employees"] = stored.at("employees"); }},
        {"one of its reports dropped", [&](auto& c) { reportsOf(c).erase(reportsOf(c).begin()); }},
        {"one of its reports altered", [&](auto& c) { reportsOf(c)[0].as_object()["text"] = "altfel"; }},
        {"a report for someone else", [&](auto& c) {
             // A new report needs the account in both fields. Here actorId is right and person is
             // not; the next case turns this round.
             reportsOf(c).push_back(json::object{{"person", "wilena"}, {"actorId", "ursem"}});
         }},
        {"a report filed in another's name", [&](auto& c) {
             reportsOf(c).push_back(json::object{{"person", "ursem"}, {"actorId", "ceo"}});
         }},
        {"a changed checklist of another owner", [&](auto& c) {
             // Taken from the stored manual because the view of ursem does not contain the
             // checklist of wilena.
             json::object changed = stored.at("checklists").at(key("wilena")).as_object();
             changed["items"].as_array()[0].as_object()["note"] = "schimbat";
             c["checklists"].as_object()[key("wilena")] = changed;
         }},
    };
    for (const auto& c : cases) {
        json::object content = view;
        c.change(content);
        expectRefused(content, c.label);
    }

    // An altered copy is a new report when the old one is still sent.
    json::object content = view;
    // A copy, so that the original stays in the list. Changing the element in place would be the
    // refused case "one of its reports altered"; with both sent, the 3 stored reports become 4.
    json::value altered = reportsOf(content)[0];
    altered.as_object()["text"] = "altfel";
    reportsOf(content).push_back(altered);
    ASSERT_EQ(save(content).at(1), true);
    EXPECT_EQ(fileManual().at("reports").as_array().size(), 4u);
}

// Unlike an employee's save, nothing is merged from the stored manual: the emptied reports stay
// empty, the removed "custom" is gone, and the reply shows the content unfiltered.
TEST_F(ManualSave, AnAdministratorStoresTheManualAsSent) {
    store(stored);
    app->signIn("ceo", "Temrin");
    json::object content = stored;
    content["reports"] = json::array{};
    content["partners"] = json::array{json::object{{"name", "Nou"}}};
    content.erase("custom");
    const auto reply = save(content);
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[1], true);
    EXPECT_TRUE(json::equal(fileManual(), content));
    EXPECT_TRUE(json::equal(reply[2], content));

    // The checklists pass their rules for administrators too.
    json::object badChecklist = content;
    // Valid with its own 8 items under the right key, so the 12 put in next are the one thing
    // wrong with it.
    json::object record = checklist("ursem");
    record["items"] = items(12);
    badChecklist["checklists"].as_object()[key("ursem")] = record;
    expectRefused(badChecklist, "ursem with 12 items");
}

// Runs as an administrator, whose content is otherwise stored as sent, so these refusals come from
// the shape of the content and not from the account's rights.
TEST_F(ManualSave, ShapeRefusalsHoldForEveryAccount) {
    store(stored);
    app->signIn("ceo", "Temrin");
    struct Case {
        std::string label;
        std::function<void(json::object&)> change;
    };
    const std::vector<Case> cases{
        {"no members", [](auto& c) { c.erase("members"); }},
        {"no checklists", [](auto& c) { c.erase("checklists"); }},
        {"departments as a list", [](auto& c) { c["departments"] = json::array{}; }},
        {"employees as null", [](auto& c) { c["employees"] = nullptr; }},
        {"reports as an object", [](auto& c) { c["reports"] = json::object{}; }},
        {"1001 procedures", [](auto& c) { c["procedures"] = json::array(1001, json::value(1)); }},
        // One byte more than the file may hold.
        {"a file over the size cap", [](auto& c) {
             // The size already counts the empty "custom" string with its quotes, and each x adds
             // one byte. The result is size + (31457280 - size + 1) = 31457281 bytes.
             const std::size_t size = json::serialize(c).value().size();
             c["custom"] = std::string(31'457'280 - size + 1, 'x');
         }},
    };
    for (const auto& c : cases) {
        json::object content = stored;
        // Set before the change because the size case measures the content with this key present.
        content["custom"] = "";
        c.change(content);
        expectRefused(content, c.label);
    }
    // The accepted side of the limit: 1000 procedures pass where 1001 were refused.
    json::object content = stored;
    content["procedures"] = json::array(1000, json::value(1));
    EXPECT_EQ(save(content).at(1), true) << "1000 procedures";
    // Content that is not an object is still answered under its own id. It is sent directly
    // because save() takes an object and expects "manual-1"; the previous reply is still in the
    // list, hence back() below.
    app->didReceiveScriptMessage("manualSave", json::object{{"id", "manual-2"}, {"content", json::array{}}});
    EXPECT_EQ(fixture.ui.webView.scripts.back(), R"(window.zelManualStore.resolveResponse(...["manual-2",false,{}]))");
}

// No store() here: the data folder has no manual. An employee's content has nothing to be compared
// with and is refused, while an administrator's becomes the first manual.
TEST_F(ManualSave, AFreshInstallationIsFoundedByAnAdministrator) {
    json::object content = stored;
    content["checklists"] = json::object{};
    app->signIn("ursem", "Ursem");
    expectRefused(app::ManualAccess::filtered(content, std::string("ursem")), "no stored departments to match");
    // expectRefused() compares contents, which might not tell a missing file from an empty one, so
    // the absence is checked on its own.
    EXPECT_FALSE(std::filesystem::exists(file()));

    app->signIn("cofounder", "Cofondator");
    ASSERT_EQ(save(content).at(1), true);
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask removes the file type bits. The file is for its owner to read and write, and the
    // folder below is closed to everyone else as well.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(fixture.dataFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ManualSave, ChecklistsAreLaidOverTheStoredOnes) {
    // A stored checklist dated ahead of the clock (set back since) does not block the others.
    json::object manual = stored;
    // Stored as it is, without normalization, and expected back unchanged: a save by ursem must
    // not apply its rules to the records it was not sent.
    json::object ahead = checklist("ovelia");
    ahead["date"] = "2999-01-01";
    manual["checklists"].as_object()["ovelia:2999-01-01"] = ahead;
    store(manual);

    app->signIn("ursem", "Ursem");
    json::object content = app::ManualAccess::filtered(manual, std::string("ursem"));
    ASSERT_TRUE(content.at("checklists").as_object().empty());
    // The view held no checklists, so this is the one record sent. The file must end with three:
    // those of wilena and ovelia untouched, and this one.
    content["checklists"].as_object()[key("ursem")] = checklist("ursem");
    const auto reply = save(content);
    ASSERT_EQ(reply.size(), 3u);
    ASSERT_EQ(reply[1], true);
    // Kept in a variable because the references below point into it; fileManual() returns a
    // temporary.
    const json::object written = fileManual();
    const auto& checklists = written.at("checklists").as_object();
    EXPECT_EQ(checklists.size(), 3u);
    EXPECT_TRUE(json::equal(checklists.at("ovelia:2999-01-01"), ahead));
    EXPECT_TRUE(json::equal(checklists.at(key("wilena")), manual.at("checklists").at(key("wilena"))));
    const auto& saved = checklists.at(key("ursem")).as_object();
    // Both fields are added by the save: the first version counts as revision 1, and the name is
    // that of the signed-in account.
    EXPECT_EQ(saved.at("revision"), 1);
    EXPECT_EQ(saved.at("actorName"), "Ursem");
    // The page sees only its own checklist.
    EXPECT_EQ(reply[2].at("checklists").as_object().size(), 1u);

    app->signIn("wilena", "Wilena");
    json::object theirs = app::ManualAccess::filtered(fileManual(), std::string("wilena"));
    // Starts from the record as saved, revision included, so that the changed note is the sole
    // difference from what is stored.
    json::object changed = checklists.at(key("ursem")).as_object();
    changed["items"].as_array()[1].as_object()["note"] = "de la wilena";
    theirs["checklists"].as_object()[key("ursem")] = changed;
    expectRefused(theirs, "wilena changing a checklist of ursem");
}

// The cap on reports also holds for the list a non-administrator's addition produces.
TEST_F(ManualSave, AddedReportsStayWithinTheCap) {
    json::object manual = stored;
    auto& reports = manual["reports"].as_array();
    while (reports.size() < 999) reports.push_back(json::object{{"person", "pemo"}, {"n", reports.size()}});
    store(manual);
    app->signIn("ursem", "Ursem");
    // Reads the file anew on each call, so the second content includes the report added by the
    // first; without it the save would drop a report. The number keeps the two additions distinct.
    auto withNew = [&](int n) {
        json::object content = app::ManualAccess::filtered(fileManual(), std::string("ursem"));
        content["reports"].as_array().push_back(json::object{{"person", "ursem"}, {"actorId", "ursem"}, {"n", n}});
        return content;
    };
    // 999 + 1 = 1000 is just allowed; the next addition would make 1001.
    ASSERT_EQ(save(withNew(1)).at(1), true);
    EXPECT_EQ(fileManual().at("reports").as_array().size(), 1000u);
    expectRefused(withNew(2), "the 1001st report");
}

TEST_F(ManualSave, RefusalsOfTheRun) {
    store(stored);
    {
        testing::AppFixture selfTest;  // the self-test never writes the manual
        // Arguments have to be set before launch(). The content and the account are ones that an
        // ordinary run accepts, which leaves the mode as the reason for the refusal.
        selfTest.arguments = {"--self-test"};
        auto delegate = selfTest.launch();
        delegate->signIn("ceo", "Temrin");
        selfTest.ui.webView.scripts.clear();
        delegate->didReceiveScriptMessage("manualSave", json::object{{"id", "m"}, {"content", stored}});
        ASSERT_EQ(selfTest.ui.webView.scripts.size(), 1u);
        EXPECT_EQ(selfTest.ui.webView.scripts[0], R"(window.zelManualStore.resolveResponse(...["m",false,{}]))");
        EXPECT_FALSE(std::filesystem::exists(selfTest.dataFolder() / "manual.json"));
    }
    // A folder where the file must be: the write fails and the page hears so.
    std::filesystem::remove(file());
    // The inner folder makes manual.json a directory that is not empty, which neither a rename nor
    // a plain remove can clear away.
    std::filesystem::create_directories(file() / "inside");
    app->signIn("ceo", "Temrin");
    // expectRefused() does not fit here, as it would read manual.json as a file.
    const auto reply = save(stored);
    EXPECT_EQ(json::serialize(json::value(reply)).value_or(""), R"(["manual-1",false,{}])");
}

}  // namespace
}  // namespace zel
