/*
 * Checks which parts of a stored manual each viewer is given, and what loading yields when the
 * file is missing or malformed. One constant manual, full of deliberately odd entries, is filtered
 * for a series of viewers. The expected view is assembled from that same manual plus the part all
 * restricted viewers share, so a case lists only the reports and checklists that differ.
 * Administrators are tested separately because they get the manual back whole. The load tests use
 * a temporary folder and expect an empty object for everything but a file that holds a JSON
 * object.
 */
#include "app/manual_access.h"

#include "tests/app/account_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zel::app {
namespace {

// Returns the object by value, so it stays valid after the temporary parse result is gone.
json::object parsedObject(std::string_view text) { return json::parse(text).value().as_object(); }

// Parsed on the first call and then shared by reference; tests must copy from it and not alter it.
// Every report's "text" is unique, since the expected views find reports by it. The odd entries
// have a purpose: reports with no person or a numeric one, employees that are not objects, and
// checklists with no usable owner.
const json::object& manual() {
    static const json::object stored = parsedObject(R"({
        "departments": {"operations": {"name": "Operațiuni"}},
        "procedures": [{"title": "Recepție"}],
        "roleSections": {"Manager:1": "Text"},
        "members": [{"id": "nivera", "dept": "operations"}],
        "custom": 5,
        "partners": [{"name": "P"}],
        "documents": [{"name": "D"}],
        "requests": [{"name": "R"}],
        "employees": {
            "ursem": {"name": "Ursem", "commission": 10, "evaluation": "bun", "dept": "sales"},
            "nr": 5,
            "txt": "x"
        },
        "reports": [
            {"person": "ursem", "text": "u1"},
            {"person": "wilena", "actorId": "ceo", "text": "w"},
            {"person": "falerina", "text": "f"},
            {"person": "pemo", "text": "p"},
            {"actorId": "ursem", "text": "no person"},
            {"person": "ovelia", "text": "o"},
            {"person": "ursem", "text": "u2"},
            {"person": "__unauthenticated", "text": "v"},
            {"person": 3, "text": "number"}
        ],
        "checklists": {
            "ursem:2024-05-02": {"owner": "ursem"},
            "wilena:2024-05-02": {"owner": "wilena", "items": []},
            "pemo:2024-05-02": {"owner": "pemo"},
            "odd:1": 5,
            "odd:2": {"owner": 3}
        }
    })");
    return stored;
}

// What every viewer but the administrators sees of the keys shown as stored.
constexpr std::string_view shownToEveryone = R"({
    "departments": {"operations": {"name": "Operațiuni"}},
    "procedures": [{"title": "Recepție"}],
    "roleSections": {"Manager:1": "Text"},
    "members": [{"id": "nivera", "dept": "operations"}],
    "custom": 5,
    "partners": [], "documents": [], "requests": [],
    "employees": {"ursem": {"name": "Ursem", "dept": "sales"}, "nr": {}, "txt": {}}
})";

TEST(ManualAccessTest, EachViewerSeesTheirOwnPart) {
    struct Case {
        // No value means that nobody is signed in, which is different from an empty id: the two
        // get different reports and checklists below.
        std::optional<std::string> actor;
        std::string_view reports;     // the "text" of each report shown, in order
        std::string_view checklists;  // the keys of the checklists shown
    };
    // A report is matched by "person" alone, so "ursem" does not see the one that names that id
    // only in "actorId". "falerina" sees the reports of several people, but not those of "pemo" or
    // the visitor, nor those without a text person; of the checklists, all five are shown. The
    // empty id gets the two ownerless checklists but no report, as a missing person is not treated
    // as an empty one.
    const Case cases[] = {
        {std::nullopt, R"(["v"])", "[]"},  // the visitor who is not signed in
        {"__unauthenticated", R"(["v"])", "[]"},
        {"ursem", R"(["u1","u2"])", R"(["ursem:2024-05-02"])"},
        {"wilena", R"(["w"])", R"(["wilena:2024-05-02"])"},  // filed by "ceo", but "person" decides
        {"falerina", R"(["u1","w","f","o","u2"])",
         R"(["ursem:2024-05-02","wilena:2024-05-02","pemo:2024-05-02","odd:1","odd:2"])"},
        {"CEO", "[]", "[]"},  // ids are compared exactly
        {"", "[]", R"(["odd:1","odd:2"])"},  // checklists without a text owner belong to the empty id
    };
    for (const auto& c : cases) {
        const std::string label = c.actor ? "'" + *c.actor + "'" : "visitor";
        const auto view = ManualAccess::filtered(manual(), c.actor);

        // Parsed anew for each case, because the reports and checklists of that viewer are added
        // to it below.
        json::object expected = parsedObject(shownToEveryone);
        const auto reportTexts = json::parse(c.reports).value();
        const auto checklistKeys = json::parse(c.checklists).value();
        json::array reports;
        // Follows the order in the case, so the cases must list the texts as stored. "ursem" thus
        // expects "u1" before "u2", although other reports lie between them.
        for (const auto& text : reportTexts.as_array())
            for (const auto& report : manual().at("reports").as_array())
                if (json::equal(report.as_object().at("text"), text)) reports.push_back(report);
        expected["reports"] = reports;
        json::object checklists;
        for (const auto& key : checklistKeys.as_array())
            checklists[key.as_string()] = manual().at("checklists").as_object().at(key.as_string());
        expected["checklists"] = checklists;

        // The whole view is compared, so a key that should have been withheld fails the case just
        // as a missing one does.
        EXPECT_TRUE(json::equal(view, expected)) << label << ": " << json::serialize(view).value();
        // Shown in stored order.
        EXPECT_EQ(json::serialize(view.at("reports")), json::serialize(expected.at("reports"))) << label;
    }
}

TEST(ManualAccessTest, AdministratorsSeeTheManualUnchanged) {
    for (const std::string actor : {"ceo", "cofounder"}) {
        EXPECT_TRUE(json::equal(ManualAccess::filtered(manual(), actor), manual())) << actor;
        // An empty manual stays empty for administrators, whereas other viewers are given the
        // emptied keys even then.
        EXPECT_TRUE(ManualAccess::filtered({}, actor).empty()) << actor;
    }
}

TEST(ManualAccessTest, OddShapesStillGiveTheRestrictedView) {
    // An empty manual gains the emptied keys but no "employees".
    const auto empty = parsedObject(R"({"documents":[],"requests":[],"partners":[],"reports":[],"checklists":{}})");
    EXPECT_TRUE(json::equal(ManualAccess::filtered({}, std::nullopt), empty));
    EXPECT_TRUE(json::equal(ManualAccess::filtered({}, "ursem"), empty));

    // One report that is not an object hides every report; employees that are not an object stay as stored.
    const auto odd = parsedObject(
        R"({"reports":[{"person":"ursem"},"stray"],"checklists":[{"owner":"ursem"}],"employees":[{"commission":1}]})");
    // The first report would be visible to "ursem" on its own, and the stray string beside it is
    // what empties the list. Checklists stored as an array become an empty object, so readers of
    // the view can rely on its type.
    const auto view = ManualAccess::filtered(odd, "ursem");
    EXPECT_TRUE(json::equal(view.at("reports"), json::array()));
    EXPECT_TRUE(json::equal(view.at("checklists"), json::object()));
    // Private fields are removed only when employees are keyed by id; in an array, "commission"
    // remains.
    EXPECT_TRUE(json::equal(view.at("employees"), odd.at("employees")));
}

TEST(ManualAccessTest, LoadTakesOnlyAnObjectFile) {
    test::DataFolder folder;
    EXPECT_TRUE(ManualAccess::load(folder.path()).empty());  // missing
    // Valid JSON of another type, JSON that is cut off and an empty file all count as no manual.
    for (const std::string_view contents : {"[]", "\"manual\"", "{\"members\":", ""}) {
        folder.write("manual.json", contents);
        EXPECT_TRUE(ManualAccess::load(folder.path()).empty()) << contents;
    }
    // Shows that the folder and file name are right, so the empty results above come from the
    // contents.
    folder.write("manual.json", R"({"members":[{"id":"nivera"}]})");
    EXPECT_TRUE(json::equal(ManualAccess::load(folder.path()), parsedObject(R"({"members":[{"id":"nivera"}]})")));

    // The file has to go first, as a directory cannot be created over it. If url named a different
    // path from the one load reads, the valid manual would still be there and the last check would
    // fail.
    std::filesystem::remove(ManualAccess::url(folder.path()));
    std::filesystem::create_directory(ManualAccess::url(folder.path()));  // unreadable
    EXPECT_TRUE(ManualAccess::load(folder.path()).empty());
}

}  // namespace
}  // namespace zel::app
