// Hospitality: the view per account, the dispatch and the two task actions.

#include "hospitality_fixture.h"

#include <gtest/gtest.h>

namespace zel::Hospitality {
namespace {

using namespace test;

// Tasks "A" and "C" belong to chef-quilo and "B" to ruvik, so a filter by person has something to
// drop from the middle. "commercialReports" and "lotMovements" are present but empty while
// "kitchenReports" is absent, which lets the views show that an empty list is kept and a missing
// one is not invented. "custom" stands for a key outside the known lists.
constexpr std::string_view kFullStore = R"({
    "tasks": [{"id": "A", "code": "c1", "person": "chef-quilo"}, {"id": "B", "code": "c2", "person": "ruvik"},
              {"id": "C", "code": "c3", "person": "chef-quilo"}],
    "daily": [{"id": "hotel:2024-03-01"}], "leads": [{"id": "L"}], "commercialReports": [],
    "recipes": [{"id": "R"}], "lots": [{"id": "B1"}], "lotMovements": [], "kitchenChecks": [{"id": "K"}],
    "updatedAt": "T1", "custom": 1})";

// Three outcomes are pinned here: the whole store, the kitchen lists with the account's own tasks,
// and an object without keys. An account that moves from one list to another changes its outcome,
// so this test and AccountLists have to be kept in step.
TEST(Hospitality, ViewByAccount)
{
    // These accounts get the store back unchanged, "custom" and "updatedAt" included, so the
    // comparison is with the same text that was put in.
    for (std::string_view everything : {"ruvik", "ilmarenta", "ceo", "falerina", "nivera"})
        EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(kFullStore), everything), kFullStore)) << everything;

    // The kitchen lists the store has (no "kitchenReports" here) and the chef's own tasks.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(kFullStore), "chef-quilo"), R"({
        "recipes": [{"id": "R"}], "lots": [{"id": "B1"}], "lotMovements": [], "kitchenChecks": [{"id": "K"}],
        "tasks": [{"id": "A", "code": "c1", "person": "chef-quilo"}, {"id": "C", "code": "c3", "person": "chef-quilo"}]})"));
    // "tasks" is the one key the chef gets even from an empty store. The other kitchen lists are
    // left out when the store lacks them.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, {}, "chef-quilo"), R"({"tasks": []})"));
    // One element that is not an object (the 3) empties the whole task list, so the chef does not
    // see his own readable task either. The view itself still succeeds.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(R"({"tasks": [{"person": "chef-quilo"}, 3]})"), "chef-quilo"),
                         R"({"tasks": []})"));

    // Account names are matched whole and by case: "pemo" is not "pemo-general" and "Ruvik" is not
    // "ruvik". Such an account gets "{}", without even the empty "tasks" list.
    for (std::string_view nobody : {"galmin", "pemo", "", "Ruvik"})
        EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(kFullStore), nobody), "{}")) << nobody;
}

TEST(Hospitality, AccountLists)
{
    // The rows below fill this by position, so the three flags have to stay in the order
    // oversight, commercial, kitchen. Swapping two of them would still compile and quietly change
    // what each row expects.
    struct Case {
        std::string_view account;
        bool oversight, commercial, kitchen;
    };
    // In this table an oversight account is also on the other two lists. ilmarenta has both
    // without oversight, ruvik is commercial only, chef-quilo is kitchen only, and galmin is the
    // account on none, which the refusal tests use for missing rights.
    const Case cases[] = {
        {"ceo", true, true, true},          {"cofounder", true, true, true}, {"falerina", true, true, true},
        {"pemo-general", true, true, true}, {"nivera", true, true, true},    {"ilmarenta", false, true, true},
        {"ruvik", false, true, false},      {"chef-quilo", false, false, true}, {"galmin", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oversight(c.account), c.oversight) << c.account;
        EXPECT_EQ(commercial(c.account), c.commercial) << c.account;
        EXPECT_EQ(kitchen(c.account), c.kitchen) << c.account;
    }
}

// An unknown name is answered with Invalid::payload. The distinction matters because "initTasks"
// with an empty payload, sent by the same "ceo", is answered with Invalid::permission in the test
// below.
TEST(Hospitality, UnknownActionsAreRefusedBeforeAnyRight)
{
    // A row reads: label, action, payload, stored text, account, expected refusal. "InitTasks"
    // carries a payload and an account that "initTasks" would accept, so only the capital letter
    // can be the cause of the refusal.
    expectRefusals({
        {"unknown", "remove", {}, "{}", "ceo", Invalid::payload},
        {"names are exact", "InitTasks", object(R"({"tasks": []})"), "{}", "ceo", Invalid::payload},
        {"no trimming", " daily", {}, "{}", "ruvik", Invalid::payload},
    });
}

// Builds the JSON text of a list with count templates. The codes "c0", "c1" and so on differ, so
// no template is skipped as a repeat and the number of tasks added equals count. A count of 0
// gives "[]".
std::string templates(int count)
{
    // The raw literal stops inside the "code" text, the index is appended, and the next literal
    // closes the quote. For count 2 the codes are "c0" and "c1", with a comma placed before each
    // item but the first.
    std::string list = "[";
    for (int i = 0; i < count; ++i)
        list += std::string(i ? "," : "") + R"({"code": "c)" + std::to_string(i) + R"(", "title": "t", "person": "ruvik"})";
    return list + "]";
}

// The list is pasted in as JSON text and not checked, so a row can pass elements of the wrong
// shape, such as [["a"]]. It has to be parseable JSON all the same, since object() reads the
// result.
json::object tasksPayload(std::string_view list)
{
    return object(R"({"tasks": )" + std::string(list) + "}");
}

// Two kinds of refusal alternate here. A payload of the wrong shape (no list, an element that is
// not an object, a value that is not a text, too many templates) gives Invalid::permission, as a
// missing right does. A well-shaped template with a missing field or an unknown person gives
// Invalid::payload. std::nullopt means that the action went through.
TEST(Hospitality, InitTasksRefusals)
{
    // The stored code "old" is used by no template below, so accepted rows never depend on the
    // skipping of known codes.
    const std::string stored = R"({"tasks": [{"id": "X", "code": "old"}]})";
    // The second element is a text where an object belongs. The action is refused as a whole, so a
    // list that cannot be read is not extended.
    const std::string malformed = R"({"tasks": [{"id": "X"}, "task"]})";
    // The smallest accepted payload. Rows that reuse it vary only the account or the store, which
    // pins the cause of their outcome. Its person is ruvik, which is why the chef, who may only
    // create tasks for himself, is refused with it.
    const json::object one = tasksPayload(R"([{"code": "a", "title": "A", "person": "ruvik"}])");
    // The limit lies between the neighbouring rows: 28 templates pass and 29 do not, while an
    // empty list is accepted. The number under "order" is refused although no field of that name
    // is kept; a text under an unknown key is merely ignored, as "extra" shows in the next test.
    // One bad template refuses the good one before it too.
    expectRefusals({
        {"account on no list", "initTasks", one, stored, "galmin", Invalid::permission},
        {"kitchen staff is not enough", "initTasks", one, stored, "nivera", std::nullopt},
        {"the chef", "initTasks", tasksPayload(R"([{"code": "a", "title": "A", "person": "chef-quilo"}])"), stored,
         "chef-quilo", std::nullopt},
        {"the chef for someone else", "initTasks", one, stored, "chef-quilo", Invalid::payload},
        {"ilmarenta for anyone known", "initTasks", one, stored, "ilmarenta", std::nullopt},

        {"tasks missing", "initTasks", {}, stored, "ceo", Invalid::permission},
        {"tasks not a list", "initTasks", object(R"({"tasks": {"code": "a"}})"), stored, "ceo",
         Invalid::permission},
        {"a template not an object", "initTasks", tasksPayload(R"([["a"]])"), stored, "ceo", Invalid::permission},
        {"a number among the values", "initTasks",
         tasksPayload(R"([{"code": "a", "title": "A", "person": "ruvik"}, {"code": "b", "title": "B",
                          "person": "ruvik", "order": 2}])"),
         stored, "ceo", Invalid::permission},
        {"28 templates", "initTasks", tasksPayload(templates(28)), stored, "ceo", std::nullopt},
        {"29 templates", "initTasks", tasksPayload(templates(29)), stored, "ceo", Invalid::permission},
        {"no templates", "initTasks", tasksPayload("[]"), stored, "ceo", std::nullopt},

        {"without code", "initTasks", tasksPayload(R"([{"title": "A", "person": "ruvik"}])"), stored, "ceo",
         Invalid::payload},
        {"without title", "initTasks", tasksPayload(R"([{"code": "a", "person": "ruvik"}])"), stored, "ceo",
         Invalid::payload},
        {"without person", "initTasks", tasksPayload(R"([{"code": "a", "title": "A"}])"), stored, "ceo",
         Invalid::payload},
        {"unknown person", "initTasks", tasksPayload(R"([{"code": "a", "title": "A", "person": "nobody"}])"),
         stored, "ceo", Invalid::payload},
        {"person compared exactly", "initTasks",
         tasksPayload(R"([{"code": "a", "title": "A", "person": " ruvik"}])"), stored, "ceo", Invalid::payload},
        {"a bad template after a good one", "initTasks",
         tasksPayload(R"([{"code": "a", "title": "A", "person": "ruvik"}, {"code": "b", "title": "B"}])"), stored,
         "ceo", Invalid::payload},
        {"stored tasks unreadable", "initTasks", one, malformed, "ceo", Invalid::payload},
    });
}

// Codes are compared both with the stored tasks and with templates earlier in the same payload, so
// sending a payload twice is harmless to the list.
TEST(Hospitality, InitTasksAddsEachCodeOnce)
{
    // Four templates give two tasks: "old" is already stored, and the second "rec" loses to the
    // first, so "Second copy" must not appear. The blanks and the escaped line break around "note"
    // are there to be trimmed.
    const json::object payload = object(R"({"note": "  plan de martie \n", "tasks": [
        {"code": "old", "title": "Again", "person": "ruvik"},
        {"code": "rec", "title": "Recepție", "person": "ruvik", "extra": "ignored"},
        {"code": "rec", "title": "Second copy", "person": "ilmarenta"},
        {"code": "bucătărie", "title": "Inventar", "person": "chef-quilo"}]})");
    // The stored task has only an id and a code and must come back without any fields filled in.
    json::object next = run("initTasks", payload, object(R"({"tasks": [{"id": "X", "code": "old"}], "custom": [1]})"),
                            "ilmarenta");
    // Skipped templates use up no id: "rec" gets "ID-1" and "bucătărie" gets "ID-2". The payload's
    // note goes to the history entry, while the task's own "note" starts empty.
    EXPECT_TRUE(sameJson(next, R"({
        "tasks": [
            {"id": "X", "code": "old"},
            {"id": "ID-1", "code": "rec", "title": "Recepție", "person": "ruvik", "date": "", "status": "planned",
             "note": "", "documents": [], "updatedAt": "2024-03-10T09:15:30Z",
             "history": [{"action": "task_created", "actorId": "ilmarenta", "actorName": "Ana Pop",
                          "timestamp": "2024-03-10T09:15:30Z", "note": "plan de martie"}]},
            {"id": "ID-2", "code": "bucătărie", "title": "Inventar", "person": "chef-quilo", "date": "",
             "status": "planned", "note": "", "documents": [], "updatedAt": "2024-03-10T09:15:30Z",
             "history": [{"action": "task_created", "actorId": "ilmarenta", "actorName": "Ana Pop",
                          "timestamp": "2024-03-10T09:15:30Z", "note": "plan de martie"}]}],
        "custom": [1], "updatedAt": "2024-03-10T09:15:30Z"})"));

    // The same templates again add nothing, but the store is still stamped.
    json::object again = run("initTasks", payload, next, "ceo", zel::test::context(zel::test::at(2024, 3, 11)));
    // The second run has another actor and a clock one day later, so a task that was rebuilt or
    // got a new history entry would show up as a difference here.
    EXPECT_TRUE(json::equal(again["tasks"], next["tasks"]));
    EXPECT_EQ(again["updatedAt"], json::value("2024-03-11T09:15:30Z"));

    // A store without tasks starts the list.
    EXPECT_EQ(run("initTasks", tasksPayload(templates(2)), {}, "ceo")["tasks"].get_array().size(), 2u);
}

// Tasks saved last at "U1", except "T-OLD" which never carried an "updatedAt".
constexpr std::string_view kTasks = R"({"tasks": [
    {"id": "T-RUV", "code": "a", "title": "Recepție", "person": "ruvik", "date": "", "status": "planned",
     "note": "", "documents": [], "updatedAt": "U1", "history": [{"action": "task_created"}]},
    {"id": "T-CHEF", "code": "b", "title": "Inventar", "person": "chef-quilo", "updatedAt": "U1"},
    {"id": "T-OLD", "code": "c", "person": "ruvik"},
    {"id": "T-HIST", "code": "d", "person": "ruvik", "updatedAt": "U1", "history": {"old": true}}]})";

// An accepted save to patch from. "updatedAt" has to equal the stamp "U1" of the stored task, and
// there is no "documents" key. The outer "note" is meant for the history entry, the inner one for
// the task itself.
constexpr std::string_view kTaskSave = R"({"id": "T-RUV", "note": "",
    "task": {"date": "2024-03-12", "status": "active", "note": "", "updatedAt": "U1"}})";

// kTaskSave with the keys of patch replacing those of its "task".
json::object taskSave(std::string_view patch, std::string_view id = "T-RUV")
{
    // Parsed anew on each call, so a patch made for one row cannot leak into the next.
    json::object payload = object(kTaskSave);
    payload["id"] = id;
    // patched() works on JSON text, so the inner object is written out, patched and put back. The
    // outer keys are untouched by this.
    payload["task"] = patched(text(payload["task"].get_object()), patch);
    return payload;
}

// Invalid::evidence is kept for closing a task: it appears only in rows whose status is "done".
// Stale copies, foreign tasks and bad fields share Invalid::permission, so the label is what tells
// those rows apart.
TEST(Hospitality, TaskSaveRefusals)
{
    const std::string store(kTasks);
    // An owned string, because the rows join it to literals with "+", which a string_view does not
    // offer.
    const std::string doc(kDocument);
    // Exactly the longest accepted note. The row for 5,001 adds one more "n" in the literal that
    // closes the text.
    const std::string note5000(5000, 'n');
    // Stamps are compared even when absent: two missing ones match, but one sent against none is
    // stale. "planned" takes any text as date, while "active" and "blocked" need a real day, so
    // "2024-02-30" and a trailing blank fail. For "done", a note of one blank is enough but an
    // empty one is not, and the documents have to be a non-empty list.
    expectRefusals({
        {"no id", "taskSave", patched(kTaskSave, R"({"id": null})"), store, "ruvik", Invalid::permission},
        {"unknown id", "taskSave", taskSave("{}", "T-NONE"), store, "ruvik", Invalid::permission},
        {"id is trimmed", "taskSave", taskSave("{}", " T-RUV\n"), store, "ruvik", std::nullopt},
        {"no task", "taskSave", patched(kTaskSave, R"({"task": null})"), store, "ruvik", Invalid::permission},
        {"task not an object", "taskSave", patched(kTaskSave, R"({"task": "x"})"), store, "ruvik",
         Invalid::permission},
        {"stored tasks unreadable", "taskSave", taskSave("{}"), R"({"tasks": [{"id": "T-RUV"}, 1]})", "ruvik",
         Invalid::payload},

        {"another person's task", "taskSave", taskSave("{}", "T-CHEF"), store, "ruvik", Invalid::permission},
        {"oversight on another person's task", "taskSave", taskSave("{}", "T-CHEF"), store, "pemo-general",
         std::nullopt},
        {"the chef on his own task", "taskSave", taskSave("{}", "T-CHEF"), store, "chef-quilo", std::nullopt},

        {"stale copy", "taskSave", taskSave(R"({"updatedAt": "U0"})"), store, "ruvik", Invalid::permission},
        {"copy without updatedAt", "taskSave", taskSave(R"({"updatedAt": null})"), store, "ruvik",
         Invalid::permission},
        {"neither carries updatedAt", "taskSave", taskSave(R"({"updatedAt": null})", "T-OLD"), store, "ruvik",
         std::nullopt},
        {"only the copy carries updatedAt", "taskSave", taskSave("{}", "T-OLD"), store, "ruvik",
         Invalid::permission},

        {"no date", "taskSave", taskSave(R"({"date": null})"), store, "ruvik", Invalid::permission},
        {"date not a text", "taskSave", taskSave(R"({"date": 20240312})"), store, "ruvik", Invalid::permission},
        {"no status", "taskSave", taskSave(R"({"status": null})"), store, "ruvik", Invalid::permission},
        {"unknown status", "taskSave", taskSave(R"({"status": "closed"})"), store, "ruvik", Invalid::permission},
        {"planned without a date", "taskSave", taskSave(R"({"status": "planned", "date": ""})"), store, "ruvik",
         std::nullopt},
        {"planned with any text as date", "taskSave", taskSave(R"({"status": "planned", "date": "soon"})"), store,
         "ruvik", std::nullopt},
        {"active without a date", "taskSave", taskSave(R"({"date": ""})"), store, "ruvik", Invalid::permission},
        {"blocked on no real day", "taskSave", taskSave(R"({"status": "blocked", "date": "2024-02-30"})"), store,
         "ruvik", Invalid::permission},
        {"date with a blank", "taskSave", taskSave(R"({"date": "2024-03-12 "})"), store, "ruvik",
         Invalid::permission},
        {"no note", "taskSave", taskSave(R"({"note": null})"), store, "ruvik", Invalid::permission},
        {"note of 5,000", "taskSave", taskSave(R"({"note": ")" + note5000 + R"("})"), store, "ruvik", std::nullopt},
        {"note of 5,001", "taskSave", taskSave(R"({"note": ")" + note5000 + R"(n"})"), store, "ruvik",
         Invalid::permission},

        {"bad document", "taskSave", taskSave(R"({"documents": [{"name": "a", "data": "QUJD"}]})"), store, "ruvik",
         Invalid::payload},
        {"done with a blank note and a document", "taskSave",
         taskSave(R"({"status": "done", "note": " ", "documents": [)" + doc + "]}"), store, "ruvik", std::nullopt},
        {"done without a note", "taskSave", taskSave(R"({"status": "done", "documents": [)" + doc + "]}"), store,
         "ruvik", Invalid::evidence},
        {"done without documents", "taskSave", taskSave(R"({"status": "done", "note": "gata"})"), store, "ruvik",
         Invalid::evidence},
        {"done with documents not a list", "taskSave",
         taskSave(R"({"status": "done", "note": "gata", "documents": )" + doc + "}"), store, "ruvik",
         Invalid::evidence},
        {"history that cannot be read", "taskSave", taskSave("{}", "T-HIST"), store, "ruvik", Invalid::payload},
    });
}

// Only date, status, note and documents are taken from the sent task. Its id, code, title and
// person stay as stored, so a save cannot rename a task or hand it to someone else.
TEST(Hospitality, TaskSaveWritesTheSentStateOnly)
{
    // The two notes are treated differently: the outer " predat " is trimmed for the history,
    // while the inner " " is stored as sent.
    const json::object payload = object(R"({"id": "T-RUV", "note": " predat ", "task": {
        "id": "OTHER", "code": "z", "title": "Renamed", "person": "ceo", "date": "2024-03-09", "status": "done",
        "note": " ", "updatedAt": "U1", "documents": [{"name": "bon.pdf", "data": "data:,QUJD", "size": 3}]}})");
    json::object next = run("taskSave", payload, object(kTasks), "ruvik");
    // The task keeps its place at index 0, and its earlier history entry stays in front of the new
    // one.
    EXPECT_TRUE(sameJson(next["tasks"].get_array()[0], R"({
        "id": "T-RUV", "code": "a", "title": "Recepție", "person": "ruvik", "date": "2024-03-09", "status": "done",
        "note": " ", "documents": [{"name": "bon.pdf", "data": "data:,QUJD", "size": 3}],
        "updatedAt": "2024-03-10T09:15:30Z",
        "history": [{"action": "task_created"},
                    {"action": "task_updated", "actorId": "ruvik", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "note": "predat"}]})"));
    // One clock reading stamps the store, the task and the history entry alike.
    EXPECT_EQ(next["updatedAt"], json::value(kStamp));
    EXPECT_EQ(next["tasks"].get_array().size(), 4u);

    // Saved without documents, the task loses them.
    json::object again = run("taskSave", taskSave(R"({"status": "planned", "updatedAt": "2024-03-10T09:15:30Z"})"),
                             next, "ceo");
    // A reference into "again", which therefore has to stay alive and unchanged for the checks
    // below.
    const json::object& task = again["tasks"].get_array()[0].get_object();
    // The sent task has no "documents" key, so the key goes away altogether instead of becoming an
    // empty list.
    EXPECT_FALSE(task.contains("documents"));
    EXPECT_EQ(task.at("status"), json::value("planned"));
    // "task_created" and one "task_updated" for each of the two saves.
    EXPECT_EQ(task.at("history").get_array().size(), 3u);
}

// The stamp works as a lock without waiting: a save has to carry the value it read, and a
// successful save replaces that value.
TEST(Hospitality, SecondSaveWithTheOldStampIsStale)
{
    // The hour is set to 8, so this save writes "2024-03-10T08:15:30Z" over "U1".
    json::object first = run("taskSave", taskSave("{}"), object(kTasks), "ruvik",
                             zel::test::context(zel::test::at(2024, 3, 10, 8)));
    // The payload is the one that has just been accepted; only the store has moved on. The next
    // check sends the same fields with the new stamp and passes, so the stamp alone made this one
    // stale.
    EXPECT_EQ(refusal("taskSave", taskSave("{}"), text(first), "ruvik"), Invalid::permission);
    EXPECT_EQ(refusal("taskSave", taskSave(R"({"updatedAt": "2024-03-10T08:15:30Z"})"), text(first), "ruvik"),
              std::nullopt);
}

}  // namespace
}  // namespace zel::Hospitality
