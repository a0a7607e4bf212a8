// Legal audit: the view, the frame every change runs in, and the projects with their category tasks.

#include "legal_audit_test_support.h"

#include <vector>

namespace zel::LegalAudit {
namespace {

using namespace fixtures;

// Twelve categories numbered 12 down to 1, each "Categoria N" with the one check "Act N"; `first` replaces the
// category numbered 12, and `count` cuts or extends the list (numbers continue below 1).
std::string categories(std::string_view first = "", int count = 12)
{
    std::string list = "[";
    // Numbers count down as 12 - i, so a count of 11 ends at 2 and leaves out 1, while a count of
    // 13 ends at 0 and adds a thirteenth distinct number. Both wrong lengths therefore hold no
    // duplicate.
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(12 - i);
        if (i > 0)
            list += ",";
        // Only the first slot is replaced, so the other eleven categories, 11 down to 1, stay well
        // formed. A replacement numbered 11 therefore makes a duplicate, and one numbered 13
        // leaves 12 unfilled and goes out of range.
        if (i == 0 && !first.empty())
            list += first;
        else
            list += R"({"number": )" + n + R"(, "title": "Categoria )" + n + R"(", "checks": ["Act )" + n + R"("]})";
    }
    return list + "]";
}

// Both arguments are pasted in as raw JSON, so callers pass complete array text such as ["Casa
// Sud"], not a bare name. Lists with wrong types or lengths go through unchanged, which the
// refusal cases rely on.
std::string addition(std::string_view names, const std::string& categoryList = categories())
{
    return R"({"projects": )" + std::string(names) + R"(, "categories": )" + categoryList + "}";
}

// Adds the quotes without escaping anything, so the text must hold no quote, backslash or control
// character. Accented letters pass through as their UTF-8 bytes.
std::string jsonText(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// The index keeps every name different, from "Proiect 0" up. Repeated names are skipped when
// projects are made, so distinct ones are needed for a list of 30 to really ask for 30 projects.
std::string names(int count)
{
    std::string list = "[";
    for (int i = 0; i < count; ++i)
        list += (i ? "," : "") + jsonText("Proiect " + std::to_string(i));
    return list + "]";
}

std::string labels(int count)
{
    std::string list = "[";
    for (int i = 0; i < count; ++i)
        list += (i ? "," : "") + jsonText("Act " + std::to_string(i));
    return list + "]";
}

// A store already holding `projects` projects and `tasks` tasks.
std::string storeWith(int projects, int tasks)
{
    // The records carry only an id, plus a name for projects, because the limit cases need nothing
    // but the length of each list. Project names run from "P0" up, so "P7" already exists in a
    // store of 100, while "Casa Sud" never does.
    json::object store;
    json::array& projectList = store["projects"].emplace_array();
    for (int i = 0; i < projects; ++i)
        projectList.push_back(json::object{{"id", "P" + std::to_string(i)}, {"name", "P" + std::to_string(i)}});
    json::array& taskList = store["tasks"].emplace_array();
    for (int i = 0; i < tasks; ++i)
        taskList.push_back(json::object{{"id", "T" + std::to_string(i)}});
    return *json::serialize(store);
}

// A privileged account gets the store back unchanged, with projects, tasks and the foreign key
// "other" included. The match is exact: a capital letter or an empty name gives no privilege.
TEST(LegalAudit, PrivilegedAccountsSeeTheWholeStore)
{
    for (std::string_view account : {"ceo", "cofounder", "corvela"}) {
        EXPECT_TRUE(privileged(account));
        EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(kStore), account), kStore)) << account;
    }
    EXPECT_FALSE(privileged("Corvela"));
    EXPECT_FALSE(privileged(""));
}

TEST(LegalAudit, OtherAccountsSeeOnlyTheirOwnRequests)
{
    // The requests of the two people are interleaved, so the view has to filter the list and keep
    // its order. "C:0" names no person and must not show up in anyone's view.
    const std::string twoPeople = R"({"projects": [{"id": "P1"}], "updatedAt": "T1", "requests": [
        {"id": "A:0", "person": "ardessa"}, {"id": "B:0", "person": "galmin"}, {"id": "A:1", "person": "ardessa"},
        {"id": "C:0"}]})";
    struct Case {
        std::string store;
        std::string actor;
        std::string view;
    };
    // Each expected view holds the single key "requests": projects and "updatedAt" are withheld
    // altogether. A store without the list still gives an empty one. In the last case the stray 7
    // makes the whole list unreadable, so even the well-formed "A:0" is not shown.
    const Case cases[] = {
        {twoPeople, "ardessa", R"({"requests": [{"id": "A:0", "person": "ardessa"}, {"id": "A:1", "person": "ardessa"}]})"},
        {twoPeople, "galmin", R"({"requests": [{"id": "B:0", "person": "galmin"}]})"},
        {twoPeople, "Ardessa", R"({"requests": []})"},
        {twoPeople, "pemo", R"({"requests": []})"},
        {"{}", "ardessa", R"({"requests": []})"},
        {R"({"requests": [{"id": "A:0", "person": "ardessa"}, 7]})", "ardessa", R"({"requests": []})"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(c.store), c.actor), c.view)) << c.actor << " " << c.store;
}

// Starts from an empty store, so the call also has to create the lists it needs. Ids are drawn in
// order of creation: the project takes ID-1 and its twelve tasks take ID-2 to ID-13.
TEST(LegalAudit, FirstProjectGetsOneTaskPerCategoryInTheOrderSent)
{
    json::object next = run("initialize", addition(R"(["Vila Nord"])"), "{}", "ceo");
    EXPECT_TRUE(sameJson(next["projects"], R"([
        {"id": "ID-1", "name": "Vila Nord", "createdAt": "2024-03-10T09:15:30Z", "actorId": "ceo"}])"));
    EXPECT_TRUE(sameJson(next["requests"], "[]"));
    EXPECT_EQ(next["updatedAt"], json::value(kStamp));
    EXPECT_FALSE(next.contains("claims"));
    const json::array& tasks = next["tasks"].get_array();
    ASSERT_EQ(tasks.size(), 12u);
    // The whole task is compared, so a missing default or an extra key fails here. The owner is
    // "corvela" although "ceo" made the call, and each check label sent becomes an object with the
    // starting status.
    EXPECT_TRUE(sameJson(tasks[0], R"({
        "id": "ID-2", "project": "ID-1", "category": 12, "title": "Categoria 12", "owner": "corvela",
        "assignedAt": "2024-03-10T09:15:30Z", "status": "not_started", "priority": "normal", "deadline": "",
        "checks": [{"label": "Act 12", "status": "NECESITĂ VERIFICARE"}], "documents": [],
        "history": [{"action": "create", "actorId": "ceo", "actorName": "Cora Vela",
                     "timestamp": "2024-03-10T09:15:30Z"}],
        "updatedAt": "2024-03-10T09:15:30Z"})"));
    // The last task shows that the sent order is kept rather than sorted: index 11 holds category
    // 12 - 11 = 1, and its id is 2 + 11 = 13.
    EXPECT_EQ(tasks[11].at("id"), json::value("ID-13"));
    EXPECT_EQ(tasks[11].at("category"), json::value(1));
}

TEST(LegalAudit, ExistingNamesAreSkipped)
{
    // Names are compared as sent: " Vila Nord" and "vila nord" are new projects, a name of blanks is a name.
    json::object next = run("addProject",
                            addition(R"(["Vila Nord", "Casa Sud", "Casa Sud", " Vila Nord", "vila nord", "   "])"),
                            kStore, "cofounder");
    std::vector<std::string> stored;
    for (const json::value& project : next["projects"].get_array())
        stored.emplace_back(project.at("name").get_string());
    // Six names are sent and four become projects. "Vila Nord" is already in kStore and the second
    // "Casa Sud" repeats a name from the same call, so a name must also be compared with projects
    // made moments earlier.
    EXPECT_EQ(stored, (std::vector<std::string>{"Vila Nord", "Casa Sud", " Vila Nord", "vila nord", "   "}));
    // The store's two tasks stay, and each of the four new projects adds twelve: 2 + 48 = 50.
    EXPECT_EQ(next["tasks"].get_array().size(), 2u + 4 * 12);
    EXPECT_EQ(next["other"], json::value("kept"));
    EXPECT_TRUE(json::equal(next["requests"], object(kStore)["requests"]));

    // Initialising the same names again changes nothing but the stamp, and the categories' contents are not
    // looked at when no project is made.
    json::object again = run("initialize", addition(R"(["Casa Sud", "Vila Nord"])", categories(R"({"number": 12})")),
                             *json::serialize(next), "ceo");
    // Both stamps are set to the same text so that the comparison covers everything else. The
    // category sent here has no title or checks and would be refused if a project had to be made.
    next["updatedAt"] = "other";
    again["updatedAt"] = "other";
    EXPECT_TRUE(json::equal(again, next));
}

// Rows that give no store of their own run on kStore, and std::nullopt means the change must pass.
// Most limits are tested as a pair, the last accepted value and the first refused one.
TEST(LegalAudit, ProjectRefusals)
{
    const std::string one = R"(["Casa Sud"])";
    // This name is already in kStore, so no project is made for it. Its two rows separate the
    // steps: the count of categories is still checked and 11 are refused, while a title that is
    // not text goes unnoticed.
    const std::string existing = R"(["Vila Nord"])";
    // The first rows fix the order of the checks: an unknown action is a payload error even for
    // "ardessa", then the right is checked, so "galmin" with an empty payload gets the permission
    // error. The last rows add twelve tasks to the stored ones: 2,988 + 12 = 3,000 passes and
    // 2,989 + 12 = 3,001 does not.
    expectRefusals({
        {"unknown action, before any right", "remove", "{}", "ardessa", Invalid::payload},
        {"action names are exact", "Initialize", addition(one), "ceo", Invalid::payload},
        {"not privileged", "initialize", addition(one), "ardessa", Invalid::permission},
        {"not privileged, bad payload", "addProject", "{}", "galmin", Invalid::permission},

        {"no categories", "initialize", R"({"projects": ["Casa Sud"]})", "ceo", Invalid::payload},
        {"11 categories", "initialize", addition(one, categories("", 11)), "ceo", Invalid::payload},
        {"13 categories", "initialize", addition(one, categories("", 13)), "ceo", Invalid::payload},
        {"a number twice", "initialize", addition(one, categories(R"({"number": 11, "title": "x", "checks": []})")),
         "ceo", Invalid::payload},
        {"a number out of range", "initialize",
         addition(one, categories(R"({"number": 13, "title": "x", "checks": []})")), "ceo", Invalid::payload},
        {"a number as text", "initialize",
         addition(one, categories(R"({"number": "12", "title": "x", "checks": []})")), "ceo", Invalid::payload},
        {"a number with a fraction", "initialize",
         addition(one, categories(R"({"number": 12.5, "title": "x", "checks": []})")), "ceo", Invalid::payload},
        {"a whole number written 12.0", "initialize",
         addition(one, categories(R"({"number": 12.0, "title": "x", "checks": []})")), "ceo", std::nullopt},
        {"a category that is not an object", "initialize", addition(one, categories("12")), "ceo", Invalid::payload},
        {"category numbers are checked for existing names too", "initialize",
         addition(existing, categories("", 11)), "ceo", Invalid::payload},

        {"no names", "initialize", addition("[]"), "ceo", Invalid::payload},
        {"names missing", "initialize", R"({"categories": )" + categories() + "}", "ceo", Invalid::payload},
        {"a name that is not text", "initialize", addition(R"(["Casa Sud", 3])"), "ceo", Invalid::payload},
        {"30 names", "initialize", addition(names(30)), "ceo", std::nullopt},
        {"31 names", "initialize", addition(names(31)), "ceo", Invalid::payload},
        {"an empty name", "initialize", addition(R"(["Casa Sud", ""])"), "ceo", Invalid::payload},
        {"100 characters", "initialize", addition("[" + jsonText(std::string(100, 'n')) + "]"), "ceo", std::nullopt},
        {"100 accented characters", "initialize",
         addition("[" + jsonText([] {
                      // Builds 100 pairs of "a" and a combining accent, which make 200 code points
                      // and 300 bytes but 100 characters as read. The name is accepted, so the
                      // limit of 100 must count neither bytes nor code points.
                      std::string name;
                      for (int i = 0; i < 100; ++i)
                          name += "a\u0301";
                      return name;
                  }()) + "]"),
         "ceo", std::nullopt},
        {"101 characters", "initialize", addition("[" + jsonText(std::string(101, 'n')) + "]"), "ceo",
         Invalid::payload},

        {"a title that is not text", "initialize",
         addition(one, categories(R"({"number": 12, "title": 5, "checks": []})")), "ceo", Invalid::payload},
        {"no title", "initialize", addition(one, categories(R"({"number": 12, "checks": []})")), "ceo",
         Invalid::payload},
        {"checks missing", "initialize", addition(one, categories(R"({"number": 12, "title": "x"})")), "ceo",
         Invalid::payload},
        {"a check label that is not text", "initialize",
         addition(one, categories(R"({"number": 12, "title": "x", "checks": ["a", 1]})")), "ceo", Invalid::payload},
        {"30 check labels", "initialize",
         addition(one, categories(R"({"number": 12, "title": "x", "checks": )" + labels(30) + "}")), "ceo",
         std::nullopt},
        {"31 check labels", "initialize",
         addition(one, categories(R"({"number": 12, "title": "x", "checks": )" + labels(31) + "}")), "ceo",
         Invalid::payload},
        {"a bad category when every name exists", "initialize",
         addition(existing, categories(R"({"number": 12, "title": 5})")), "ceo", std::nullopt},

        {"the 100th project", "initialize", addition(one), "ceo", std::nullopt, storeWith(99, 0)},
        {"a 101st project", "initialize", addition(one), "ceo", Invalid::payload, storeWith(100, 0)},
        {"an existing name in a full store", "initialize", addition(R"(["P7"])"), "ceo", std::nullopt,
         storeWith(100, 0)},
        {"3,000 tasks", "initialize", addition(one), "ceo", std::nullopt, storeWith(1, 2988)},
        {"3,001 tasks", "initialize", addition(one), "ceo", Invalid::payload, storeWith(1, 2989)},
    });
}

TEST(LegalAudit, ABadNameRefusesTheWholeCall)
{
    // "Casa Sud" is a valid new name and comes first, yet the empty one after it still refuses the
    // call, so no part of a list is accepted on its own.
    EXPECT_EQ(refusal("initialize", addition(R"(["Casa Sud", ""])"), kStore, "ceo"), Invalid::payload);
    // A new project's bad category refuses the call even after other projects were made.
    EXPECT_EQ(refusal("initialize", addition(R"(["Casa Sud"])", categories(R"({"number": 12, "title": 5})")),
                      kStore, "ceo"),
              Invalid::payload);
}

// Going on with an unreadable list as if it were empty would overwrite what is stored, so the call
// is refused. One bad element among good ones is enough, as is an object where a list belongs.
TEST(LegalAudit, StoredListsThatCannotBeReadAreNeverReplaced)
{
    const std::string add = addition(R"(["Casa Sud"])");
    expectRefusals({
        {"projects", "initialize", add, "ceo", Invalid::payload, R"({"projects": [{"id": "P1"}, "x"]})"},
        {"tasks", "initialize", add, "ceo", Invalid::payload, R"({"tasks": {"id": "T1"}})"},
        {"requests", "initialize", add, "ceo", Invalid::payload, R"({"requests": [1, 2]})"},
        // Claims are only written by saveClaim: other changes keep them as they are.
        {"claims", "initialize", add, "ceo", std::nullopt, R"({"claims": "kept"})"},
        // Missing lists are empty.
        {"missing lists", "initialize", add, "ceo", std::nullopt, "{}"},
    });
    // The row above shows only that the change passes. This one checks that the odd value is still
    // there afterwards.
    EXPECT_EQ(run("initialize", add, R"({"claims": "kept"})", "ceo")["claims"], json::value("kept"));
}

}  // namespace
}  // namespace zel::LegalAudit
