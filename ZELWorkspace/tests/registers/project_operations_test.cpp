// Project operations: the views, the setup of the twelve tasks, task saves and reports.

#include "registers/project_operations.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace zel::ProjectOperations {

// Refusals print by name in failure messages.
void PrintTo(Invalid reason, std::ostream* out)
{
    *out << test::refusalName(reason);
}

namespace {

using test::object;
using test::sameJson;

// Every run() passes this set as the known accounts. A save may only name a person found here, so
// "nobody" in SaveRefusals is refused while "luvi-murt" is accepted from a manager. In these tests
// "ceo", "cofounder" and "pemo-general" act with manager rights; "morevan" and "luvi-murt" do not.
const std::set<std::string> kKnown{"ceo", "cofounder", "pemo-general", "morevan", "luvi-murt"};

// T-1 belongs to "morevan" and was last saved at "T1"; T-2 has never been saved and has no "updatedAt".
constexpr std::string_view kStore = R"({
    "tasks": [
        {"id": "T-1", "number": 1, "project": "Vila Nord", "title": "Inspecție", "person": "morevan",
         "deadline": "", "priority": "Normală", "status": "planned", "note": "",
         "documents": [{"name": "plan.pdf", "data": "data:application/pdf;base64,QUJD"}], "updatedAt": "T1",
         "history": [{"action": "create", "actorId": "ceo", "actorName": "Ana", "timestamp": "T1"}],
         "custom": "kept"},
        {"id": "T-2", "number": 2, "project": "Vila Nord", "title": "Curățenie", "person": "pemo-general"}],
    "reports": [{"id": "R-0"}], "updatedAt": "T1", "other": {"kept": true}})";

// Exactly twelve titles, the only count "initialize" accepts. Each carries its own position, so a
// test can tell from the title alone which entry a task was made from.
constexpr std::string_view kTitles =
    R"(["Titlu 1", "Titlu 2", "Titlu 3", "Titlu 4", "Titlu 5", "Titlu 6", "Titlu 7", "Titlu 8", "Titlu 9",
        "Titlu 10", "Titlu 11", "Titlu 12"])";

// Applies one action and returns the changed store; a refused action leaves by throwing Invalid.
// The store is taken by value, so a caller that passes a named store keeps its own copy unchanged.
// The default context gives the stamp 2024-03-10T09:15:30Z and ids counted from "ID-1", which the
// expected texts below rely on.
json::object run(std::string_view action, std::string_view payload, json::object store,
                 std::string_view actor = "ceo", registers::RegisterContext context = test::context())
{
    // The display name stays "Ana Pop" whatever the actor, so "actorName" and "updatedBy" read the
    // same in every expected result, and only "actorId" tells the accounts apart.
    return zel::test::applied(apply, std::move(store),
                              {.action = action, .payload = object(payload), .actor = actor, .name = "Ana Pop",
                               .known = kKnown, .context = context});
}

// Turns an outcome into a value the tables can compare: the reason when the action throws Invalid,
// std::nullopt when it goes through. The changed store is dropped, so accepted rows prove
// acceptance only, not what was written.
std::optional<Invalid> refusal(std::string_view action, std::string_view payload, std::string_view store,
                               std::string_view actor)
{
    return test::refusalOf<Invalid>([&] { run(action, payload, object(store), actor); });
}

// Both arguments are JSON text pasted in as it stands, so the caller supplies whole arrays,
// brackets and quotes included. That lets the refusal tests pass lists with elements of the wrong
// kind.
std::string initializePayload(std::string_view projects, std::string_view titles = kTitles)
{
    return R"({"projects": )" + std::string(projects) + R"(, "titles": )" + std::string(titles) + "}";
}

// Builds a JSON string literal, quotes included: quoted(3) gives "aaa" between quotes. The length
// counts repeats of the unit, not bytes, and the unit is not escaped, so it must hold no quote or
// backslash.
std::string quoted(std::size_t length, std::string_view unit = "a")
{
    std::string text = "\"";
    for (std::size_t i = 0; i < length; ++i)
        text += unit;
    return text + "\"";
}

// A store of `count` tasks of the project "Vechi".
json::object storeWithTasks(std::size_t count)
{
    // These tasks have no "number" and belong to a project the cap test never initializes, so none
    // of them can stand in for one of the twelve. They only fill up the count.
    json::array tasks;
    for (std::size_t i = 0; i < count; ++i)
        tasks.push_back(json::object{{"id", "X-" + std::to_string(i)}, {"project", "Vechi"}});
    json::object store;
    store.emplace("tasks", std::move(tasks));
    return store;
}

// The view has two forms: a manager gets the store as it is, anyone else gets a new object holding
// just a task list. The first two checks show this on an empty store, where the manager's view
// gains no "tasks" key but the other account's view does.
TEST(ProjectOperations, ViewByAccount)
{
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, {}, "ceo"), "{}"));
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, {}, "morevan"), R"({"tasks": []})"));
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(kStore), "pemo-general"), kStore));

    // Only a "person" that is text equal to the account counts as a match. Task "d" names
    // "morevan" inside a list and "e" names nobody, so both stay out of the view, as do "reports"
    // and the store's stamp.
    json::object store = object(R"({
        "tasks": [{"id": "a", "person": "morevan"}, {"id": "b", "person": "luvi-murt"},
                  {"id": "c", "person": "morevan"}, {"id": "d", "person": ["morevan"]}, {"id": "e"}],
        "reports": [{"id": "R"}], "updatedAt": "T1"})");
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, store, "morevan"),
                         R"({"tasks": [{"id": "a", "person": "morevan"}, {"id": "c", "person": "morevan"}]})"));
    // One stray element makes the whole list unreadable: the view is empty even though task "a"
    // belongs to the account. A partial list is not shown.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(R"({"tasks": [{"id": "a", "person": "morevan"}, 1]})"), "morevan"),
                         R"({"tasks": []})"));
}

TEST(ProjectOperations, InitializeMakesTheRunOfTwelveOncePerProject)
{
    // The same name is sent twice in one request. The second mention must see the tasks the first
    // one made, otherwise the result would hold 24 tasks instead of 12.
    json::object next = run("initialize", initializePayload(R"(["Vila Nord", "Vila Nord"])"), {});
    const json::array& tasks = next.at("tasks").get_array();
    ASSERT_EQ(tasks.size(), 12u);
    // A new task goes to "pemo-general" even though "ceo" made it. The task and its "create" entry
    // share one stamp, and that entry has no "previous..." keys because there is no earlier state.
    EXPECT_TRUE(sameJson(tasks[0], R"({
        "id": "ID-1", "number": 1, "project": "Vila Nord", "title": "Titlu 1", "person": "pemo-general",
        "deadline": "", "priority": "Normală", "status": "planned", "note": "", "documents": [],
        "updatedAt": "2024-03-10T09:15:30Z",
        "history": [{"action": "create", "actorId": "ceo", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z"}]})"));
    // Ids, numbers and titles must run in step: index 0 has "ID-1", 1 and "Titlu 1", index 11 has
    // "ID-12", 12 and "Titlu 12". An id drawn for anything else along the way would shift the
    // sequence and fail here.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const json::object& task = tasks[i].get_object();
        EXPECT_EQ(task.at("id"), json::value("ID-" + std::to_string(i + 1)));
        EXPECT_EQ(task.at("number"), json::value(static_cast<std::int64_t>(i + 1)));
        EXPECT_EQ(task.at("title"), json::value("Titlu " + std::to_string(i + 1)));
    }
    EXPECT_EQ(next.at("updatedAt"), json::value("2024-03-10T09:15:30Z"));

    // Run again later: nothing new, only the store's stamp moves.
    json::object again = run("initialize", initializePayload(R"(["Vila Nord"])"), next, "cofounder",
                             test::context(test::at(2024, 3, 11)));
    // The reference "tasks" still points at the first result, because run() received a copy of
    // "next". The comparison is therefore between the list before and after the second run, and
    // covers ids and stamps too.
    EXPECT_TRUE(sameJson(again.at("tasks"), *json::serialize(tasks)));
    EXPECT_EQ(again.at("updatedAt"), json::value("2024-03-11T09:15:30Z"));

    // No projects: only the stamp, and an empty task list appears.
    EXPECT_TRUE(sameJson(run("initialize", initializePayload("[]"), object(R"({"x": 1})")),
                         R"({"x": 1, "tasks": [], "updatedAt": "2024-03-10T09:15:30Z"})"));
}

TEST(ProjectOperations, InitializeChecksOnlyTheTitlesOfTasksItMakes)
{
    // Task 3 of "Vila" exists (its number written 3.0), so the empty third title is never used.
    constexpr std::string_view store = R"({"tasks": [{"id": "old", "project": "Vila", "number": 3.0}]})";
    // The third title is empty, which is refused as soon as a third task has to be made from it.
    // The other eleven are valid, so the outcome depends on that entry alone.
    const std::string titles =
        R"(["t1", "t2", "", "t4", "t5", "t6", "t7", "t8", "t9", "t10", "t11", "t12"])";
    json::object next = run("initialize", initializePayload(R"(["Vila"])", titles), object(store));
    const json::array& tasks = next.at("tasks").get_array();
    // Twelve is the one stored task plus eleven new ones. Had 3.0 not been matched with 3, a third
    // task would have been needed and its empty title refused.
    ASSERT_EQ(tasks.size(), 12u);
    EXPECT_EQ(tasks[0].at("id"), json::value("old"));
    // New tasks go after the stored ones and skip the number already there. The order is "old", 1,
    // 2, 4, so index 3 holds number 4.
    EXPECT_EQ(tasks[3].at("number"), json::value(4));
    // Names are used as sent: "vila" is another project, whose third task must be made.
    EXPECT_EQ(refusal("initialize", initializePayload(R"(["Vila", "vila"])", titles), store, "ceo"),
              Invalid::payload);
}

TEST(ProjectOperations, InitializeRefusals)
{
    // Builds 101 distinct names, "P0" to "P100", one more than allowed. The comma goes in front of
    // every name but the first, which keeps the text valid JSON.
    std::string many = "[";
    for (int i = 0; i < 101; ++i)
        many += std::string(i ? "," : "") + "\"P" + std::to_string(i) + "\"";
    many += "]";
    const std::string elevenTitles = R"(["1","2","3","4","5","6","7","8","9","10","11"])";
    const std::string thirteenTitles = R"(["1","2","3","4","5","6","7","8","9","10","11","12","13"])";
    // The last entry is the number 12, not the text "12". The count is right, so only the kind of
    // the element can cause the refusal.
    const std::string numberTitle = R"(["1","2","3","4","5","6","7","8","9","10","11",12])";
    const std::string emptyTitle = R"(["1","2","3","4","5","6","7","8","9","10","","12"])";
    const std::string longTitle =
        R"(["1","2","3","4","5","6","7","8","9","10","11",)" + quoted(301) + "]";
    const std::string fullTitle = R"(["1","2","3","4","5","6","7","8","9","10","11",)" + quoted(300) + "]";
    // An empty "expected" means the action must go through. The accepted rows sit next to the
    // refused ones to pin both sides of a limit, such as titles of 300 and 301 characters.
    struct Case {
        std::string label;
        std::string payload;
        std::string actor;
        std::optional<Invalid> expected;
    };
    // Two kinds of refusal are kept apart. A wrong actor, a missing list, an element that is no
    // text or a wrong count gives permission; a well-formed list with an empty or overlong entry
    // gives payload. The accented row repeats a letter plus a combining mark 100 times, 200 code
    // points in all, and is accepted, so the limit of 100 does not count code points as sent.
    const Case cases[] = {
        {"not a manager", initializePayload(R"(["A"])"), "morevan", Invalid::permission},
        {"no projects", R"({"titles": )" + std::string(kTitles) + "}", "ceo", Invalid::permission},
        {"a project that is no text", initializePayload(R"(["A", 1])"), "ceo", Invalid::permission},
        {"101 projects", initializePayload(many), "ceo", Invalid::permission},
        {"11 titles", initializePayload(R"(["A"])", elevenTitles), "ceo", Invalid::permission},
        {"13 titles", initializePayload(R"(["A"])", thirteenTitles), "ceo", Invalid::permission},
        {"a title that is no text", initializePayload(R"(["A"])", numberTitle), "ceo", Invalid::permission},
        {"an empty name", initializePayload(R"(["A", ""])"), "ceo", Invalid::payload},
        {"a name of 101 characters", initializePayload("[" + quoted(101) + "]"), "ceo", Invalid::payload},
        {"a name of 100 accented characters", initializePayload("[" + quoted(100, "a\u0301") + "]"), "ceo",
         std::nullopt},
        {"a name of spaces is a name", initializePayload(R"(["  "])"), "ceo", std::nullopt},
        {"an empty title", initializePayload(R"(["A"])", emptyTitle), "ceo", Invalid::payload},
        {"a title of 301 characters", initializePayload(R"(["A"])", longTitle), "ceo", Invalid::payload},
        {"a title of 300 characters", initializePayload(R"(["A"])", fullTitle), "ceo", std::nullopt},
    };
    // Each row starts from an empty store, so every project needs all twelve tasks and every title
    // is used. With stored tasks a bad title might never be reached.
    for (const Case& c : cases)
        EXPECT_EQ(refusal("initialize", c.payload, "{}", c.actor), c.expected) << c.label;
}

TEST(ProjectOperations, TaskCapHoldsForEveryAction)
{
    const std::string oneProject = initializePayload(R"(["Nou"])");
    // The limit itself is allowed: 2988 stored tasks plus the 12 new ones make exactly 3000. One
    // more stored task gives 3001, and the next check expects that to be refused.
    json::object full = run("initialize", oneProject, storeWithTasks(2988));
    EXPECT_EQ(full.at("tasks").get_array().size(), 3000u);
    EXPECT_THROW(run("initialize", oneProject, storeWithTasks(2989)), Invalid);
    // A report adds no task, yet a store already holding 3001 is refused. The try block is used so
    // the reason can be checked as well; the failure line is reached only when nothing was thrown.
    try {
        run("report", R"({"project": "P", "note": "n", "frequency": "Lunar"})", storeWithTasks(3001));
        ADD_FAILURE() << "a store over the cap was changed";
    } catch (Invalid reason) {
        EXPECT_EQ(reason, Invalid::payload);
    }
}

TEST(ProjectOperations, ManagerSavesATaskAsDone)
{
    // The request changes every field a save takes and also sends a "title", which must be
    // ignored. Its stamp equals the stored "T1", without which the save would be refused as an
    // outdated copy.
    constexpr std::string_view payload = R"({"id": "T-1", "task": {
        "updatedAt": "T1", "status": "done", "deadline": "2024-03-20", "note": " Gata ", "priority": "Ridicată",
        "person": "luvi-murt", "title": "not taken",
        "documents": [{"name": "proces.pdf", "data": "data:application/pdf;base64,QUJD", "size": 3}]}})";
    json::object next = run("save", payload, object(kStore), "pemo-general");
    // The sent documents replace the stored list instead of joining it, and the note keeps its
    // outer spaces. The new history entry follows the old one and records the values from before
    // the save, such as "planned" and "morevan". Unknown keys, the other task and the reports must
    // come through unchanged.
    EXPECT_TRUE(sameJson(next, R"({
        "tasks": [
            {"id": "T-1", "number": 1, "project": "Vila Nord", "title": "Inspecție", "person": "luvi-murt",
             "deadline": "2024-03-20", "priority": "Ridicată", "status": "done", "note": " Gata ",
             "documents": [{"name": "proces.pdf", "data": "data:application/pdf;base64,QUJD", "size": 3}],
             "updatedAt": "2024-03-10T09:15:30Z", "updatedBy": "Ana Pop",
             "completedAt": "2024-03-10T09:15:30Z", "custom": "kept",
             "history": [
                 {"action": "create", "actorId": "ceo", "actorName": "Ana", "timestamp": "T1"},
                 {"action": "update", "actorId": "pemo-general", "actorName": "Ana Pop",
                  "timestamp": "2024-03-10T09:15:30Z", "previousStatus": "planned", "previousNote": "",
                  "previousResponsible": "morevan", "previousDeadline": ""}]},
            {"id": "T-2", "number": 2, "project": "Vila Nord", "title": "Curățenie", "person": "pemo-general"}],
        "reports": [{"id": "R-0"}], "updatedAt": "2024-03-10T09:15:30Z", "other": {"kept": true}})"));
}

TEST(ProjectOperations, SaveKeepsWhatThePageDidNotSend)
{
    // The responsible saves a note only: the stored status and deadline stay, the checks use "planned" and
    // no deadline, and a finished save that is not "done" clears "completedAt".
    constexpr std::string_view store = R"({"tasks": [
        {"id": "T-1", "person": "morevan", "status": "active", "deadline": "2024-03-01", "note": 7,
         "completedAt": "T0", "documents": [{"name": "a", "data": "data:,QUJD"}], "updatedAt": "T1"}]})";
    constexpr std::string_view payload = R"({"id": "T-1", "task": {
        "updatedAt": "T1", "note": "verificat"}})";
    json::object next = run("save", payload, object(store), "morevan");
    // The stored task had no history, so the save starts one. "previousNote" carries the stored
    // number 7 as it was, not turned into text, and the stored documents remain because none were
    // sent.
    EXPECT_TRUE(sameJson(next, R"({"tasks": [
        {"id": "T-1", "person": "morevan", "status": "active", "deadline": "2024-03-01", "note": "verificat",
         "completedAt": "", "documents": [{"name": "a", "data": "data:,QUJD"}],
         "updatedAt": "2024-03-10T09:15:30Z", "updatedBy": "Ana Pop",
         "history": [{"action": "update", "actorId": "morevan", "actorName": "Ana Pop",
                      "timestamp": "2024-03-10T09:15:30Z", "previousStatus": "active", "previousNote": 7,
                      "previousResponsible": "morevan", "previousDeadline": "2024-03-01"}]}],
        "updatedAt": "2024-03-10T09:15:30Z"})"));

    // A task never saved (no "updatedAt" on either side) takes a save; what it lacked shows as "".
    json::object second = run("save", R"({"id": "T-2", "task": {}})", object(kStore));
    // The empty strings appear in the history entry only. The task itself does not gain "status",
    // "note" or "deadline" keys, since the request sent none.
    EXPECT_TRUE(sameJson(second.at("tasks").get_array()[1], R"(
        {"id": "T-2", "number": 2, "project": "Vila Nord", "title": "Curățenie", "person": "pemo-general",
         "updatedAt": "2024-03-10T09:15:30Z", "updatedBy": "Ana Pop", "completedAt": "",
         "history": [{"action": "update", "actorId": "ceo", "actorName": "Ana Pop",
                      "timestamp": "2024-03-10T09:15:30Z", "previousStatus": "", "previousNote": "",
                      "previousResponsible": "pemo-general", "previousDeadline": ""}]})"));
}

TEST(ProjectOperations, SaveRefusals)
{
    // A valid document list, so that the row with a blank note can fail on the note alone.
    const std::string doc = R"([{"name": "a.pdf", "data": "data:application/pdf;base64,QUJD"}])";
    // Builds a save of "T-1" with the matching stamp, so a row lists just the fields under test.
    // The comma is added only when there are fields: task("") gives a "task" object holding
    // "updatedAt" and nothing else.
    auto task = [](std::string_view fields) {
        return R"({"id": "T-1", "task": {"updatedAt": "T1")" + std::string(fields.empty() ? "" : ", ") +
               std::string(fields) + "}}";
    };
    // "history" is text here, so no entry can be appended to it. The save must be refused, not
    // replace the stored value with a new list.
    const std::string badHistory =
        R"({"tasks": [{"id": "T-1", "person": "morevan", "updatedAt": "T1", "history": "old"}]})";
    struct Case {
        std::string label;
        std::string payload;
        std::string actor;
        std::optional<Invalid> expected;
        // Rows that leave out the last member use kStore. Only the two rows about unreadable
        // stored data bring their own store.
        std::string store = std::string(kStore);
    };
    // Questions of which task and whose right give permission, outdated copies and bad values give
    // payload, and missing proof for "done" or "blocked" gives evidence. The order of checks shows
    // too: a "person" of 42 from "morevan" is payload, although that account may not hand the task
    // over either. For "done", the stored "plan.pdf" does not count; a document must come with the
    // save itself.
    const Case cases[] = {
        {"no id", R"({"task": {"updatedAt": "T1"}})", "ceo", Invalid::permission},
        {"an id that is no text", R"({"id": 1, "task": {"updatedAt": "T1"}})", "ceo", Invalid::permission},
        {"an unknown id", R"({"id": "T-9", "task": {"updatedAt": "T1"}})", "ceo", Invalid::permission},
        {"an id with spaces", R"({"id": " T-1", "task": {"updatedAt": "T1"}})", "ceo", Invalid::permission},
        {"a task that is no object", R"({"id": "T-1", "task": "x"})", "ceo", Invalid::permission},
        {"another's task", task(""), "luvi-murt", Invalid::permission},
        {"the responsible's own task", task(""), "morevan", std::nullopt},
        {"an older copy", R"({"id": "T-1", "task": {"updatedAt": "T0"}})", "ceo", Invalid::payload},
        {"a copy without stamp", R"({"id": "T-1", "task": {}})", "ceo", Invalid::payload},
        {"a stamp the stored task lacks", R"({"id": "T-2", "task": {"updatedAt": "T1"}})", "ceo",
         Invalid::payload},
        {"an unknown person", task(R"("person": "nobody")"), "ceo", Invalid::permission},
        {"a manager hands the task over", task(R"("person": "luvi-murt")"), "cofounder", std::nullopt},
        {"the responsible hands it over", task(R"("person": "luvi-murt")"), "morevan", Invalid::permission},
        {"a non-manager names themselves on another's task", task(R"("person": "luvi-murt")"), "luvi-murt",
         Invalid::permission},
        // A key sent with a value of the wrong kind is refused, never read as absent and answered as saved.
        {"a person that is no text", task(R"("person": 42)"), "morevan", Invalid::payload},
        {"a status that is no text", task(R"("status": 3)"), "ceo", Invalid::payload},
        {"a deadline that is a number", task(R"("deadline": 20240320)"), "ceo", Invalid::payload},
        {"a note that is false", task(R"("note": false)"), "ceo", Invalid::payload},
        {"a priority that is a list", task(R"("priority": ["Normală"])"), "ceo", Invalid::payload},
        {"a status of null", task(R"("status": null)"), "ceo", Invalid::payload},
        {"documents that are no list", task(R"("documents": "none")"), "ceo", Invalid::payload},
        {"documents with a stray element", task(R"("documents": [{"name": "a", "data": "data:,QUJD"}, 1])"), "ceo",
         Invalid::payload},
        {"an unknown status", task(R"("status": "closed")"), "ceo", Invalid::payload},
        {"an unknown priority", task(R"("priority": "High")"), "ceo", Invalid::payload},
        {"a note of 5001 characters", task(R"("note": )" + quoted(5001)), "ceo", Invalid::payload},
        {"a note of 5000 characters", task(R"("note": )" + quoted(5000)), "ceo", std::nullopt},
        {"no such day", task(R"("deadline": "2024-02-30")"), "ceo", Invalid::payload},
        {"a day without zeros", task(R"("deadline": "2024-3-05")"), "ceo", Invalid::payload},
        {"active without deadline", task(R"("status": "active")"), "ceo", Invalid::payload},
        {"planned without deadline", task(R"("status": "planned")"), "ceo", std::nullopt},
        {"a document without data: prefix",
         task(R"("documents": [{"name": "a", "data": "QUJD"}])"), "ceo", Invalid::payload},
        {"a document without name", task(R"("documents": [{"name": "", "data": "data:,QUJD"}])"), "ceo",
         Invalid::payload},
        {"done with a blank note",
         task(R"("status": "done", "deadline": "2024-03-20", "note": " \n ", "documents": )" + doc), "ceo",
         Invalid::evidence},
        {"done with only a stored document", task(R"("status": "done", "deadline": "2024-03-20", "note": "ok")"),
         "ceo", Invalid::evidence},
        {"blocked without note", task(R"("status": "blocked", "deadline": "2024-03-20")"), "ceo",
         Invalid::evidence},
        {"blocked with a note", task(R"("status": "blocked", "deadline": "2024-03-20", "note": "lipsă")"),
         "ceo", std::nullopt},
        {"a stored history that cannot be read", task(""), "ceo", Invalid::payload, badHistory},
        {"a stored task list that cannot be read", task(""), "ceo", Invalid::payload,
         R"({"tasks": [{"id": "T-1", "updatedAt": "T1", "person": "ceo"}, 7]})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal("save", c.payload, c.store, c.actor), c.expected) << c.label;
    // The payload is one that "save" accepts from the same actor, so the refusal can only come
    // from the unknown action name.
    EXPECT_EQ(refusal("archive", task(""), kStore, "ceo"), Invalid::payload);
}

TEST(ProjectOperations, ReportIsAppended)
{
    // The spaces around the project and the note are part of the test: both are stored as sent.
    // Trimming matters only when deciding whether a note is blank, as the refusal table below
    // shows.
    json::object next = run("report", R"({"project": " Vila ", "note": " Totul e bine ", "frequency": "Zilnic"})",
                            object(kStore), "ceo");
    EXPECT_TRUE(sameJson(next.at("reports"), R"([{"id": "R-0"},
        {"id": "ID-1", "project": " Vila ", "frequency": "Zilnic", "note": " Totul e bine ", "actorId": "ceo",
         "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z"}])"));
    // A report must leave the task list as it was, while the store's own stamp still moves.
    EXPECT_TRUE(sameJson(next.at("tasks"), *json::serialize(object(kStore).at("tasks"))));
    EXPECT_EQ(next.at("updatedAt"), json::value("2024-03-10T09:15:30Z"));

    // A store without reports or tasks gets both lists.
    json::object fresh = run("report", R"({"project": "P", "note": "n", "frequency": "Lunar"})", {},
                             "pemo-general");
    EXPECT_EQ(fresh.at("reports").get_array().size(), 1u);
    // The task list appears although a report never fills it, as with an "initialize" that names
    // no projects.
    EXPECT_TRUE(sameJson(fresh.at("tasks"), "[]"));
}

TEST(ProjectOperations, ReportRefusals)
{
    struct Case {
        std::string label;
        std::string payload;
        std::string actor;
        std::optional<Invalid> expected;
        // An empty store is enough for most rows, since a report needs no task or earlier report
        // to exist. Only the last row supplies stored data.
        std::string store = "{}";
    };
    // Every refusal here is payload, even for an account that may not write reports, where "save"
    // and "initialize" answer permission. Frequencies are compared exactly, so "zilnic" fails
    // while "Zilnic" is accepted above. In the last row "reports" is an object, not a list, and is
    // refused instead of being overwritten.
    const Case cases[] = {
        {"not a report author", R"({"project": "P", "note": "n", "frequency": "Lunar"})", "morevan",
         Invalid::payload},
        {"no project", R"({"note": "n", "frequency": "Lunar"})", "ceo", Invalid::payload},
        {"an empty project", R"({"project": "", "note": "n", "frequency": "Lunar"})", "ceo", Invalid::payload},
        {"a blank note", R"({"project": "P", "note": " \n\t", "frequency": "Lunar"})", "ceo", Invalid::payload},
        {"a note that is no text", R"({"project": "P", "note": 5, "frequency": "Lunar"})", "ceo",
         Invalid::payload},
        {"a note of 10001 characters", R"({"project": "P", "note": )" + quoted(10'001) + R"(, "frequency": "Lunar"})",
         "ceo", Invalid::payload},
        {"a note of 10000 characters", R"({"project": "P", "note": )" + quoted(10'000) + R"(, "frequency": "Lunar"})",
         "ceo", std::nullopt},
        {"an unknown frequency", R"({"project": "P", "note": "n", "frequency": "Anual"})", "ceo",
         Invalid::payload},
        {"a frequency of another case", R"({"project": "P", "note": "n", "frequency": "zilnic"})", "ceo",
         Invalid::payload},
        {"stored reports that cannot be read", R"({"project": "P", "note": "n", "frequency": "Săptămânal"})",
         "cofounder", Invalid::payload, R"({"reports": {"id": "R-0"}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal("report", c.payload, c.store, c.actor), c.expected) << c.label;
}

}  // namespace
}  // namespace zel::ProjectOperations
