// Workflows: the view, task creation, the frame around actions on a task, the four task actions, the status
// rules and the next occurrence of recurring tasks.

#include "registers/workflows.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zel::Workflows {

// Refusals print by name in failure messages.
void PrintTo(Invalid reason, std::ostream* out)
{
    *out << test::refusalName(reason);
}

namespace {

using test::object;
using test::patched;
using test::sameJson;

// The accounts that requests may name. "zoe" is left out so that she can stand for an unknown
// person or verifier. The actor need not be in the set: "corvela" and "falerina" are missing here,
// yet their requests pass in the cases below.
const std::set<std::string> kKnown{"ceo", "ana", "bob", "cici", "eli", "vera", "dan"};

// What the page sends to create a task for "ana", verified by "vera".
constexpr std::string_view kCreate = R"({
    "person": " ana ", "title": " Raport lunar ", "dept": "Vânzări", "project": "Vila Nord",
    "description": "", "priority": "Normală", "date": "2024-03-15", "criterion": "Raport trimis",
    "recurrence": "none", "verifier": "vera", "executor": "eli", "consulted": ["cici", " bob "],
    "note": " pornit "})";

// A task of "ana", carried out by "eli", verified by "vera" and consulted with "cici", waiting in "checking"
// with one piece of evidence.
constexpr std::string_view kTask = R"({
    "id": "T1", "title": "Raport", "person": "ana", "executor": "eli", "consulted": ["cici"], "verifier": "vera",
    "dept": "Vânzări", "project": "", "description": "", "priority": "Normală", "date": "2024-03-15",
    "originalDeadline": "2024-03-15", "criterion": "Trimis", "recurrence": "none", "status": "checking",
    "done": false, "attachments": [{"name": "dovada.pdf", "data": "data:application/pdf;base64,QUJD"}],
    "comments": [], "createdAt": "T0", "updatedAt": "T0", "history": []})";

// Turns a payload or a resulting store back into text, which is what run takes, so the outcome of
// one action can feed the next. The serializer's result is dereferenced unchecked, so pass only
// values that can be written as JSON.
std::string text(const json::value& value)
{
    return *json::serialize(value);
}

// A store holding kTask changed by patch, and a key of its own.
std::string taskStore(std::string_view patch = "{}")
{
    json::array tasks;
    // A null in patch removes the key instead of storing null: {"verifier": null} gives a task
    // with no "verifier" at all, which is how the cases below build tasks with missing fields.
    tasks.push_back(patched(kTask, patch));
    json::object store;
    store.emplace("tasks", std::move(tasks));
    // Tests that compare the whole store with another taskStore would fail if an action dropped or
    // changed this key.
    store.emplace("other", 1);
    return text(store);
}

// Parses both texts anew, so the caller's store text stays as it was and can be used for several
// runs. The default context is built again on each call, so ids restart at "ID-1" every time; a
// test that creates a second record in the same store has to pass a context of its own. A refusal
// leaves this function as a thrown Invalid.
json::object run(std::string_view action, std::string_view payload, std::string_view store,
                 std::string_view actor, registers::RegisterContext context = test::context())
{
    // The name is "Ana Pop" whoever acts, so an expected "actorName" next to the actorId "eli" or
    // "vera" shows that the name comes from the call and not from the account.
    return zel::test::applied(apply, object(store),
                              {.action = action, .payload = object(payload), .actor = actor, .name = "Ana Pop",
                               .known = kKnown, .context = context});
}

// Nothing returned means that the action passed. The store that run produces is dropped, so these
// checks say nothing about its contents. An exception of another type is not caught here and fails
// the test.
std::optional<Invalid> refusal(std::string_view action, std::string_view payload, std::string_view store,
                               std::string_view actor)
{
    return test::refusalOf<Invalid>([&] { run(action, payload, store, actor); });
}

// The reference points into store, so keep the store in a variable for as long as the task is
// used. The list must hold at least one task, since index 0 is read without a check.
const json::object& firstTask(const json::object& store)
{
    return store.at("tasks").get_array()[0].get_object();
}

// A store of count tasks, the last one kTask changed by patch.
std::string storeOf(std::size_t count, std::string_view patch)
{
    json::array tasks;
    // Counting from 1 leaves room for kTask: storeOf(4'999, ...) holds F1 to F4998 and then T1. A
    // count of 0 would still give one task. The fillers carry nothing but an id, which is enough
    // for the list to be read.
    for (std::size_t i = 1; i < count; ++i)
        tasks.push_back(json::object{{"id", "F" + std::to_string(i)}});
    tasks.push_back(patched(kTask, patch));
    json::object store;
    store.emplace("tasks", std::move(tasks));
    return text(store);
}

TEST(Workflows, ManagersSeeTheWholeStoreOthersTheirOwnTasks)
{
    // Tasks A to D name "ana" in one role each: person, executor, verifier, consulted. E lists her
    // beside a number, which makes its consulted list count for nothing, and F holds values of the
    // wrong type, which must neither match nor throw.
    const std::string store = R"({"tasks": [
        {"id": "A", "person": "ana"},
        {"id": "B", "person": "bob", "executor": "ana"},
        {"id": "C", "person": "bob", "verifier": "ana"},
        {"id": "D", "person": "bob", "consulted": ["cici", "ana"]},
        {"id": "E", "person": "bob", "consulted": ["ana", 3]},
        {"id": "F", "person": ["ana"], "executor": 1}],
        "other": {"kept": true}})";
    for (std::string_view account : {"ceo", "cofounder", "pemo-general", "falerina", "corvela"}) {
        // The predicate and the view are checked together for each account, because a manager has
        // to get the store back unchanged, including the malformed tasks E and F and the key
        // "other".
        EXPECT_TRUE(manager(account)) << account;
        EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(store), account), store)) << account;
    }
    // Account names are compared with their case, so this spelling does not get a manager's
    // rights.
    EXPECT_FALSE(manager("CEO"));
    // The view of a non-manager is reduced to "tasks": the key "other" is gone as well as E and F,
    // and the remaining tasks keep their order.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(store), "ana"), R"({"tasks": [
        {"id": "A", "person": "ana"},
        {"id": "B", "person": "bob", "executor": "ana"},
        {"id": "C", "person": "bob", "verifier": "ana"},
        {"id": "D", "person": "bob", "consulted": ["cici", "ana"]}]})"));
    // An account that no task names gets an empty list, not a store without the key.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(store), "dan"), R"({"tasks": []})"));
    // One element that is not an object makes the whole list unreadable, so even task A, which
    // belongs to "ana", is not shown.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(R"({"tasks": [{"id": "A", "person": "ana"}, 1]})"), "ana"),
                         R"({"tasks": []})"));
    // A store without "tasks" still gives a view with the key, so its reader finds a list in
    // either case.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, {}, "ana"), R"({"tasks": []})"));
}

TEST(Workflows, CreationAppendsTheTaskAndKeepsTheRestOfTheStore)
{
    // kCreate has blanks around several texts. The person, title and note are expected trimmed,
    // while the consulted " bob " is expected exactly as sent.
    json::object next = run("create", kCreate, R"({"tasks": [{"id": "OLD"}], "other": 1})", "ceo");
    // The new task goes after the existing one, and OLD is carried along although it has nothing
    // but an id. "originalDeadline" starts as a copy of "date", and the creation stamp, the update
    // stamp and the history entry share the moment of the context.
    EXPECT_TRUE(sameJson(next, R"({"tasks": [{"id": "OLD"}, {
        "id": "ID-1", "title": "Raport lunar", "person": "ana", "executor": "eli", "consulted": ["cici", " bob "],
        "verifier": "vera", "dept": "Vânzări", "project": "Vila Nord", "description": "", "priority": "Normală",
        "date": "2024-03-15", "originalDeadline": "2024-03-15", "criterion": "Raport trimis",
        "recurrence": "none", "status": "allocated", "done": false, "attachments": [], "comments": [],
        "createdAt": "2024-03-10T09:15:30Z", "updatedAt": "2024-03-10T09:15:30Z",
        "history": [{"action": "created", "actorId": "ceo", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "note": "pornit"}]}],
        "other": 1})"));
}

TEST(Workflows, CreationDefaults)
{
    // A non-manager may give a task to themselves; no executor means the person; no verifier is stored as "";
    // consulted accounts that are not a list of texts are none.
    json::object next = run("create", text(patched(kCreate, R"({"person": "bob", "executor": null,
        "verifier": "  ", "consulted": ["cici", 2], "note": null, "date": "2024-02-29"})")), "{}", "bob");
    // The store sent was empty, so creation had to start the list itself and the new task is at
    // index 0.
    const json::object& task = firstTask(next);
    EXPECT_EQ(task.at("executor"), json::value("bob"));
    EXPECT_EQ(task.at("verifier"), json::value(""));
    EXPECT_TRUE(sameJson(task.at("consulted"), "[]"));
    // 2024 is a leap year, so this day exists; the refusals below include the same day in 2023.
    EXPECT_EQ(task.at("date"), json::value("2024-02-29"));
    // A missing note does not stop a creation and is recorded as "". Comments and transitions, by
    // contrast, are refused when their note is blank.
    EXPECT_EQ(task.at("history").get_array()[0].get_object().at("note"), json::value(""));
}

TEST(Workflows, CreationRefusals)
{
    struct Case {
        std::string label;
        std::string patch;
        std::string actor;
        Invalid expected;
    };
    const Case cases[] = {
        {"person unknown", R"({"person": "zoe"})", "ceo", Invalid::payload},
        {"person missing", R"({"person": null})", "ceo", Invalid::payload},
        {"colleague by a non-manager", "{}", "bob", Invalid::payload},
        {"colleague by the executor", "{}", "eli", Invalid::payload},
        {"title only white space", R"({"title": " \n\u00a0"})", "ceo", Invalid::payload},
        {"dept not a text", R"({"dept": 3})", "ceo", Invalid::payload},
        {"no such day", R"({"date": "2024-02-30"})", "ceo", Invalid::payload},
        {"29 February of a common year", R"({"date": "2023-02-29"})", "ceo", Invalid::payload},
        {"no leading zeros", R"({"date": "2024-3-15"})", "ceo", Invalid::payload},
        {"date missing", R"({"date": null})", "ceo", Invalid::payload},
        {"priority in lower case", R"({"priority": "normală"})", "ceo", Invalid::payload},
        {"criterion blank", R"({"criterion": " "})", "ceo", Invalid::payload},
        {"recurrence unknown", R"({"recurrence": "Weekly"})", "ceo", Invalid::payload},
        {"verifier is the person", R"({"verifier": "ana"})", "ceo", Invalid::permission},
        {"verifier unknown", R"({"verifier": "zoe"})", "ceo", Invalid::permission},
        {"person checked before the verifier", R"({"verifier": "zoe"})", "bob", Invalid::payload},
        {"title checked before the verifier", R"({"title": "", "verifier": "ana"})", "ceo", Invalid::payload},
    };
    // The store is empty in these cases, so a refusal can come only from the request or its actor.
    for (const Case& c : cases)
        EXPECT_EQ(refusal("create", text(patched(kCreate, c.patch)), "{}", c.actor), c.expected) << c.label;
    // A stored list that cannot be read is kept rather than replaced by a list of only the new task.
    EXPECT_EQ(refusal("create", kCreate, R"({"tasks": [{"id": "A"}, "x"]})", "ceo"), Invalid::payload);
    // A "tasks" of the wrong type is refused, whereas a store with no "tasks" at all is accepted
    // and gets a new list.
    EXPECT_EQ(refusal("create", kCreate, R"({"tasks": "x"})", "ceo"), Invalid::payload);
}

TEST(Workflows, AtMostFiveThousandTasks)
{
    // 4,999 stored tasks and the new one make exactly 5,000, which is still allowed.
    EXPECT_EQ(refusal("create", kCreate, storeOf(4'999, "{}"), "ceo"), std::nullopt);
    // Here the new task would be number 5,001.
    EXPECT_EQ(refusal("create", kCreate, storeOf(5'000, "{}"), "ceo"), Invalid::payload);
    // The next occurrence of a recurring task counts too: the whole validation is refused.
    const std::string recurring = R"({"recurrence": "weekly"})";
    // T1 is already in "checking" with evidence and "vera" is its verifier, so the number of tasks
    // is the one thing that can refuse this request.
    const std::string validate = R"({"id": "T1", "status": "validated", "note": "ok"})";
    EXPECT_EQ(refusal("transition", validate, storeOf(4'999, recurring), "vera"), std::nullopt);
    // The status change alone would add no task; the weekly follow-up would be number 5,001.
    // Refusing the whole request avoids a validated task whose next occurrence is missing.
    EXPECT_EQ(refusal("transition", validate, storeOf(5'000, recurring), "vera"), Invalid::payload);
}

TEST(Workflows, TaskFrameRefusals)
{
    struct Case {
        std::string label;
        std::string action;
        std::string payload;
        std::string store;
        std::string actor;
        Invalid expected;
    };
    const std::string store = taskStore();
    const std::string comment = R"({"id": "T1", "note": "text"})";
    // The rows fix the order of the checks. The task is looked up first, so an unknown id gives
    // payload even to "dan". The right to act comes next, so "dan" gets permission for the unknown
    // action "archive", while "ana", who may act, gets payload for it. Being consulted lets "cici"
    // see the task but not act on it. In the row with the stray 1, T1 itself could be read, yet
    // the list as a whole is refused.
    const Case cases[] = {
        {"unknown task", "comment", R"({"id": "T2", "note": "text"})", store, "ceo", Invalid::payload},
        {"unknown task by an outsider", "comment", R"({"id": "T2", "note": "text"})", store, "dan",
         Invalid::payload},
        {"id compared exactly", "comment", R"({"id": "t1", "note": "text"})", store, "ceo", Invalid::payload},
        {"consulted account acts", "comment", comment, store, "cici", Invalid::permission},
        {"outsider acts", "comment", comment, store, "dan", Invalid::permission},
        {"unknown action by the person", "archive", comment, store, "ana", Invalid::payload},
        {"unknown action by a manager", "archive", comment, store, "ceo", Invalid::payload},
        {"unknown action by an outsider", "archive", comment, store, "dan", Invalid::permission},
        {"action names are exact", "Comment", comment, store, "ana", Invalid::payload},
        {"unreadable stored list", "comment", comment, R"({"tasks": [{"id": "T1", "person": "ana"}, 1]})", "ana",
         Invalid::payload},
        {"unreadable history", "comment", comment, taskStore(R"({"history": "old"})"), "ana", Invalid::payload},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.action, c.payload, c.store, c.actor), c.expected) << c.label;
}

TEST(Workflows, CommentIsRecordedWithTheHistoryEntryAndStamp)
{
    // The blanks around the id are dropped before the lookup, so " T1 " finds T1, although the
    // case of an id matters. The executor may comment.
    json::object next = run("comment", R"({"id": " T1 ", "note": " Am trimis. "})", taskStore(), "eli");
    // The expected store is kTask with just these three keys patched, so a change to another field
    // would show up. The trimmed note is written twice, as the comment's text and as the history
    // note, under the same moment.
    EXPECT_TRUE(sameJson(next, taskStore(R"({
        "comments": [{"text": "Am trimis.", "author": "Ana Pop", "actorId": "eli",
                      "createdAt": "2024-03-10T09:15:30Z"}],
        "history": [{"action": "comment", "actorId": "eli", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "note": "Am trimis."}],
        "updatedAt": "2024-03-10T09:15:30Z"})")));

    // A task without comments starts a list; one whose comments cannot be read keeps them and refuses.
    next = run("comment", R"({"id": "T1", "note": "a"})", taskStore(R"({"comments": null})"), "ana");
    // The null in the patch removed "comments", so the one element here is the comment just sent.
    EXPECT_EQ(firstTask(next).at("comments").get_array().size(), 1u);
    EXPECT_EQ(refusal("comment", R"({"id": "T1", "note": "a"})", taskStore(R"({"comments": ["x"]})"), "ana"),
              Invalid::payload);
}

TEST(Workflows, CommentLength)
{
    // 3,000 pairs make 6,000 code points and, in UTF-8, 9,000 bytes, yet the text is accepted. The
    // limit of 3,000 therefore counts what a reader sees as characters, and one more "a" goes past
    // it.
    std::string accented;
    for (int i = 0; i < 3'000; ++i)
        accented += "s\u0326";  // one character of two code points
    const struct {
        std::string note;
        std::optional<Invalid> expected;
    } cases[] = {
        {"", Invalid::payload},
        {" \n ", Invalid::payload},
        {accented, std::nullopt},
        {accented + "a", Invalid::payload},
    };
    for (const auto& c : cases) {
        // The payload is built as a JSON value so that the serializer escapes the line break in
        // the second note. Pasting the note into JSON text would make that payload invalid.
        json::object payload{{"id", "T1"}, {"note", c.note}};
        EXPECT_EQ(refusal("comment", text(payload), taskStore(), "ana"), c.expected) << c.note.size();
    }
}

TEST(Workflows, AttachmentsReplaceTheListWhole)
{
    // Chosen to show that attachments are stored as sent: the blanks around the first name and the
    // extra key "size" have to survive. The second data URL has nothing after its comma, so empty
    // content is accepted as well.
    const std::string sent = R"([{"name": " raport final.pdf ", "data": "QUJDRA==", "size": 4},
                                 {"name": "poza", "data": "data:image/png;base64,"}])";
    json::object next = run("attachments", R"({"id": "T1", "note": "dovezi", "attachments": )" + sent + "}",
                            taskStore(), "ana");
    // The stored "dovada.pdf" is gone: the sent list takes the place of the old one and is not
    // added to it.
    EXPECT_TRUE(sameJson(firstTask(next).at("attachments"), sent));
    EXPECT_TRUE(sameJson(firstTask(next).at("history"), R"([{"action": "attachments", "actorId": "ana",
        "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z", "note": "dovezi"}])"));

    // An explicit empty list clears them; the task can then no longer go to checking or be validated.
    for (std::string_view payload : {R"({"id": "T1", "attachments": []})"}) {
        json::object cleared = run("attachments", payload, taskStore(), "ceo");
        EXPECT_TRUE(sameJson(firstTask(cleared).at("attachments"), "[]")) << payload;
        // The same lack of evidence gives a different refusal for each target status: evidence for
        // "checking", permission for "validated". Code that tells the two apart depends on this.
        EXPECT_EQ(refusal("transition", R"({"id": "T1", "status": "checking", "note": "gata"})", text(cleared),
                          "eli"),
                  Invalid::evidence);
        EXPECT_EQ(refusal("transition", R"({"id": "T1", "status": "validated", "note": "ok"})", text(cleared),
                          "vera"),
                  Invalid::permission);
    }
}

TEST(Workflows, AttachmentRefusals)
{
    struct Case {
        std::string label;
        std::string attachments;
        std::string actor;
        std::optional<Invalid> expected;
    };
    // Later rows cut off the closing bracket of this text and append another element, so their
    // first attachment is valid and the second one alone causes the refusal of the list.
    const std::string good = R"([{"name": "a", "data": "QUJD"}])";
    // Replacing evidence is limited to the person and managers; the executor, who may comment and
    // move the deadline, is refused. In the row about the last comma, "QUJD" before it is
    // complete, but "QUJ" after it has three characters where Base64 needs groups of four, so the
    // data is refused.
    const Case cases[] = {
        {"by the executor", good, "eli", Invalid::permission},
        {"by the verifier", good, "vera", Invalid::permission},
        {"by a manager", good, "corvela", std::nullopt},
        {"long name", R"([{"name": ")" + std::string(300, 'n') + R"(", "data": "QUJD"}])", "ana", std::nullopt},
        {"empty name", R"([{"name": "", "data": "QUJD"}])", "ana", Invalid::payload},
        {"name not a text", R"([{"name": 1, "data": "QUJD"}])", "ana", Invalid::payload},
        {"data missing", R"([{"name": "a"}])", "ana", Invalid::payload},
        {"not Base64", R"([{"name": "a", "data": "QUJ"}])", "ana", Invalid::payload},
        {"line break in Base64", R"([{"name": "a", "data": "data:x;base64,QU\nJD"}])", "ana", Invalid::payload},
        {"only the last comma counts", R"([{"name": "a", "data": "QUJD,QUJ"}])", "ana", Invalid::payload},
        {"bad second element", good.substr(0, good.size() - 1) + R"(, {"name": "b", "data": "*"}])", "ana",
         Invalid::payload},
        // A list that cannot be read never replaces the stored evidence.
        {"not a list", "7", "ana", Invalid::payload},
        {"an object, not a list", R"({"name": "a", "data": "QUJD"})", "ana", Invalid::payload},
        {"a stray text among attachments", good.substr(0, good.size() - 1) + R"(, "b"])", "ana", Invalid::payload},
        {"null", "null", "ana", Invalid::payload},
    };
    // The attachments are pasted into the payload as raw JSON, which lets a row send a number, an
    // object or null in place of the list.
    for (const Case& c : cases)
        EXPECT_EQ(refusal("attachments", R"({"id": "T1", "attachments": )" + c.attachments + "}", taskStore(),
                          c.actor),
                  c.expected)
            << c.label;
    // A request without the list is refused too: the stored evidence stays, and the task can still be checked.
    EXPECT_EQ(refusal("attachments", R"({"id": "T1", "note": "dovezi"})",
                      taskStore(R"({"attachments": )" + good + "}"), "ana"),
              Invalid::payload);
}

TEST(Workflows, AttachmentDataUrlIsMeasuredAfterItsLastComma)
{
    // 5,242,880 bytes encode to 6,990,508 characters with one padding sign; one byte more needs none.
    const std::string atLimit = "data:application/pdf;name=a,b;base64," + std::string(6'990'507, 'A') + "=";
    // Both texts have 6,990,508 characters after the last comma, or 1,747,627 groups of four and
    // at most 5,242,881 bytes. The padding sign takes one byte off the first, which brings it to
    // the limit; the second has none and is one byte over. A check on the length of the text alone
    // could not separate them. The first also has a comma inside its prefix, so cutting at the
    // first comma would leave text that is not Base64.
    const std::string overLimit = "data:application/pdf;base64," + std::string(6'990'508, 'A');
    for (const auto& [data, expected] :
         {std::pair{atLimit, std::optional<Invalid>()}, std::pair{overLimit, std::optional(Invalid::payload)}}) {
        json::array list;
        list.push_back(json::object{{"name", "mare.pdf"}, {"data", data}});
        json::object payload{{"id", "T1"}, {"attachments", std::move(list)}};
        EXPECT_EQ(refusal("attachments", text(payload), taskStore(), "ana"), expected) << data.size();
    }
}

TEST(Workflows, DeadlineChangeKeepsTheOriginalAndRecordsBothDates)
{
    // The four texts explain the change and all are required. The request's "note" is stored as
    // "reason" in the change and again as the note of the history entry.
    const std::string change = R"({"id": "T1", "date": "2024-04-01", "note": "furnizor", "impact": "mic",
                                   "attempted": "telefon", "support": "acte"})";
    json::object next = run("deadline", change, taskStore(), "eli");
    // "originalDeadline" is absent from this patch, so the comparison requires it to keep kTask's
    // 2024-03-15 while "date" moves on.
    EXPECT_TRUE(sameJson(next, taskStore(R"({"date": "2024-04-01",
        "deadlineChanges": [{"oldDate": "2024-03-15", "newDate": "2024-04-01", "reason": "furnizor",
                             "impact": "mic", "attempted": "telefon", "support": "acte", "actorId": "eli",
                             "timestamp": "2024-03-10T09:15:30Z"}],
        "history": [{"action": "deadline", "actorId": "eli", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "note": "furnizor"}],
        "updatedAt": "2024-03-10T09:15:30Z"})")));

    // A second change appends; a task without a date records "" as the old one.
    next = run("deadline", text(patched(change, R"({"date": "2024-05-01"})")), text(next), "ana");
    // This run started from the result of the first one, so a count of 2 shows that the earlier
    // change was kept.
    EXPECT_EQ(firstTask(next).at("deadlineChanges").get_array().size(), 2u);
    EXPECT_EQ(firstTask(next).at("originalDeadline"), json::value("2024-03-15"));
    next = run("deadline", change, taskStore(R"({"date": null})"), "ana");
    EXPECT_EQ(firstTask(next).at("deadlineChanges").get_array()[0].get_object().at("oldDate"), json::value(""));

    struct Case {
        std::string label;
        std::string patch;
        std::string store;
        Invalid expected;
    };
    // A bad date gives evidence here, although the same fault in a creation gives payload. Payload
    // is left for a stored "deadlineChanges" that is not a list, which is kept and not
    // overwritten.
    const Case cases[] = {
        {"support missing", R"({"support": null})", taskStore(), Invalid::evidence},
        {"impact blank", R"({"impact": " "})", taskStore(), Invalid::evidence},
        {"attempted missing", R"({"attempted": null})", taskStore(), Invalid::evidence},
        {"reason missing", R"({"note": null})", taskStore(), Invalid::evidence},
        {"no such day", R"({"date": "2024-04-31"})", taskStore(), Invalid::evidence},
        {"date missing", R"({"date": null})", taskStore(), Invalid::evidence},
        {"unreadable changes kept", "{}", taskStore(R"({"deadlineChanges": {"a": 1}})"), Invalid::payload},
    };
    // These run as "eli", whose change passed above, so the refusals cannot be about the actor.
    for (const Case& c : cases)
        EXPECT_EQ(refusal("deadline", text(patched(change, c.patch)), c.store, "eli"), c.expected) << c.label;
}

TEST(Workflows, ValidationByTheVerifier)
{
    json::object next = run("transition", R"({"id": "T1", "status": "validated", "note": " Corect "})",
                            taskStore(), "vera");
    // The task does not recur, so the expected store still has one task. The trimmed note appears
    // in three places: the completion note, the validation and the history.
    EXPECT_TRUE(sameJson(next, taskStore(R"({"status": "validated", "done": true, "completionNote": "Corect",
        "validation": {"actorId": "vera", "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z",
                       "note": "Corect"},
        "history": [{"action": "transition", "actorId": "vera", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "note": "Corect"}],
        "updatedAt": "2024-03-10T09:15:30Z"})")));

    // Leaving "validated" clears "done" and keeps the last validation.
    next = run("transition", R"({"id": "T1", "status": "allocated", "note": "din nou"})", text(next), "ceo");
    EXPECT_EQ(firstTask(next).at("done"), json::value(false));
    // The completion note follows the latest transition, even one that leaves "validated", so it
    // is not a record of what the verifier wrote.
    EXPECT_EQ(firstTask(next).at("completionNote"), json::value("din nou"));
    EXPECT_TRUE(firstTask(next).contains("validation"));
}

TEST(Workflows, TransitionRules)
{
    struct Case {
        std::string label;
        std::string patch;  // the stored task's changes
        std::string actor;
        std::string status;
        std::optional<Invalid> expected;
    };
    // With this patch the person takes over validation, but nobody takes over returning: "ana" may
    // validate and may not return.
    const std::string noVerifier = R"({"verifier": null})";
    // Validating and returning both start from "checking", so the same verifier who passes with
    // kTask is refused once this patch is applied.
    const std::string active = R"({"status": "active"})";
    const std::string bare = R"({"attachments": null})";
    // Validation needs three things at once: the status "checking", evidence, and the right actor,
    // who is the verifier and must not be the person. Managers get no exception. "checking" and
    // "active" belong to the person and the executor, but a wrong actor gets evidence for the
    // first and permission for the second. Cancelling is open to the person and managers, not to
    // the executor, while "new" passes for a manager and "allocated" is refused to the person.
    const Case cases[] = {
        {"unknown status", "{}", "ana", "done", Invalid::payload},
        {"status in upper case", "{}", "ceo", "Active", Invalid::payload},

        {"validated by the verifier", "{}", "vera", "validated", std::nullopt},
        {"validated from active", active, "vera", "validated", Invalid::permission},
        {"validated from a missing status", R"({"status": null})", "vera", "validated", Invalid::permission},
        {"validated by the person beside a verifier", "{}", "ana", "validated", Invalid::permission},
        {"validated by a manager", "{}", "ceo", "validated", Invalid::permission},
        {"validated without evidence", bare, "vera", "validated", Invalid::permission},
        {"validated by a verifier who is the person", R"({"verifier": "ana"})", "ana", "validated",
         Invalid::permission},
        {"no verifier: validated by the person", noVerifier, "ana", "validated", std::nullopt},
        {"no verifier: validated by a manager", noVerifier, "ceo", "validated", Invalid::permission},
        {"no verifier: validated by the executor", noVerifier, "eli", "validated", Invalid::permission},

        {"returned by the verifier", "{}", "vera", "returned", std::nullopt},
        {"returned from active", active, "vera", "returned", Invalid::permission},
        {"returned by the person", "{}", "ana", "returned", Invalid::permission},
        {"no verifier: cannot be returned", noVerifier, "ana", "returned", Invalid::permission},
        {"no verifier: not by a manager", noVerifier, "ceo", "returned", Invalid::permission},

        {"checking by the executor", active, "eli", "checking", std::nullopt},
        {"checking by the verifier", active, "vera", "checking", Invalid::evidence},
        {"checking by a manager", active, "ceo", "checking", Invalid::evidence},
        {"checking without evidence", bare, "ana", "checking", Invalid::evidence},

        {"active by the executor", "{}", "eli", "active", std::nullopt},
        {"active by the verifier", "{}", "vera", "active", Invalid::permission},
        {"active by a manager", "{}", "ceo", "active", Invalid::permission},
        {"blocked by the person, from validated", R"({"status": "validated"})", "ana", "blocked", std::nullopt},
        {"blocked by the verifier", "{}", "vera", "blocked", Invalid::permission},

        {"cancelled by the person", "{}", "ana", "cancelled", std::nullopt},
        {"cancelled by a manager", "{}", "falerina", "cancelled", std::nullopt},
        {"cancelled by the executor", "{}", "eli", "cancelled", Invalid::permission},

        {"new by a manager", "{}", "pemo-general", "new", std::nullopt},
        {"allocated by the person", "{}", "ana", "allocated", Invalid::permission},
    };
    for (const Case& c : cases) {
        // The blanks around the status are trimmed before it is compared, so "Active" is refused
        // for its capital letter and not for the blanks.
        json::object payload{{"id", "T1"}, {"status", " " + c.status + " "}, {"note", "notă"}};
        EXPECT_EQ(refusal("transition", text(payload), taskStore(c.patch), c.actor), c.expected) << c.label;
    }
    // "eli" may set "active", as a row above shows, so this refusal comes from the blank note.
    EXPECT_EQ(refusal("transition", R"({"id": "T1", "status": "active", "note": " "})", taskStore(), "eli"),
              Invalid::payload);
}

// The deadline of the next occurrence of a task due on date, or nothing when its validation made none.
std::optional<std::string> nextDeadline(std::string_view recurrence, std::string_view date)
{
    // kTask's "originalDeadline" stays at 2024-03-15, so a result that follows the given date
    // shows that the next deadline is counted from "date", not from the original deadline or the
    // moment of validation.
    json::object patch{{"recurrence", recurrence}, {"date", date}};
    // The validation itself has to pass. A refusal would be thrown out of this helper and fail the
    // test, so an unusable date or recurrence means no follow-up, not a refusal.
    json::object next = run("transition", R"({"id": "T1", "status": "validated", "note": "ok"})",
                            taskStore(text(patch)), "vera");
    const json::array& tasks = next.at("tasks").get_array();
    if (tasks.size() == 1)
        return std::nullopt;
    // The text is copied because it belongs to next, which is destroyed on return.
    return std::string(tasks[1].get_object().at("date").get_string());
}

TEST(Workflows, NextDeadlineByRecurrence)
{
    // Months keep the day and fall back to the last one when it does not exist: 31 January gives
    // 29 February in 2024 and 28 February in 2023, and 30 November plus three months gives 28
    // February 2025. A week from 26 February 2024 passes the 29th and lands on 4 March. The day
    // after 9999-12-31 would need a five-digit year, so no task is made.
    const struct {
        std::string recurrence;
        std::string date;
        std::optional<std::string> next;
    } cases[] = {
        {"daily", "2024-12-31", "2025-01-01"},
        {"daily", "2024-10-26", "2024-10-27"},  // the night the clocks go back
        {"daily", "2024-03-30", "2024-03-31"},  // the night they go forward
        {"weekly", "2024-02-26", "2024-03-04"},
        {"monthly", "2024-01-31", "2024-02-29"},
        {"monthly", "2023-01-31", "2023-02-28"},
        {"monthly", "2024-12-15", "2025-01-15"},
        {"quarterly", "2024-11-30", "2025-02-28"},
        {"yearly", "2024-02-29", "2025-02-28"},
        {"none", "2024-03-15", std::nullopt},
        {"event", "2024-03-15", std::nullopt},
        {"Weekly", "2024-03-15", std::nullopt},
        {"weekly", "2024-3-15", std::nullopt},
        {"daily", "9999-12-31", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nextDeadline(c.recurrence, c.date), c.next) << c.recurrence << " " << c.date;
}

TEST(Workflows, ValidatedRecurringTaskIsFollowedOnce)
{
    // Fills the task with data of its own past to show what a follow-up inherits. The unknown key
    // "custom" has to be copied, while the completion note, deadline changes, comments and history
    // must not be.
    const std::string store = taskStore(R"({"recurrence": "weekly", "custom": {"kept": 1}, "completionNote": "x",
        "deadlineChanges": [{"oldDate": "2024-03-08"}], "comments": [{"text": "c"}],
        "history": [{"action": "created"}]})");
    json::object next = run("transition", R"({"id": "T1", "status": "validated", "note": "ok"})", store, "vera");
    const json::array& tasks = next.at("tasks").get_array();
    // Stops the test here if there is no follow-up, since the next check reads index 1.
    ASSERT_EQ(tasks.size(), 2u);
    // The deadline is 2024-03-15 plus seven days, and "originalDeadline" restarts from it. The
    // follow-up also begins without evidence or a validation, and its history opens with an entry
    // for the account that validated its parent.
    EXPECT_TRUE(sameJson(tasks[1], R"({
        "id": "ID-1", "recurringParent": "T1", "title": "Raport", "person": "ana", "executor": "eli",
        "consulted": ["cici"], "verifier": "vera", "dept": "Vânzări", "project": "", "description": "",
        "priority": "Normală", "date": "2024-03-22", "originalDeadline": "2024-03-22", "criterion": "Trimis",
        "recurrence": "weekly", "status": "allocated", "done": false, "attachments": [], "comments": [],
        "createdAt": "2024-03-10T09:15:30Z", "updatedAt": "2024-03-10T09:15:30Z", "custom": {"kept": 1},
        "history": [{"action": "recurring_created", "actorId": "vera", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "note": "ok"}]})"));
    // The validated task keeps its "created" entry and gains one for the transition; the fresh
    // history is for the copy alone.
    EXPECT_EQ(tasks[0].get_object().at("history").get_array().size(), 2u);

    // Back to allocated by a manager, through checking and validated again: still one follow-up.
    next = run("transition", R"({"id": "T1", "status": "allocated", "note": "refă"})", text(next), "ceo");
    // T1 kept its attachments when it was sent back, so it can return to "checking" without
    // sending evidence again.
    next = run("transition", R"({"id": "T1", "status": "checking", "note": "gata"})", text(next), "eli");
    next = run("transition", R"({"id": "T1", "status": "validated", "note": "ok"})", text(next), "vera");
    EXPECT_EQ(next.at("tasks").get_array().size(), 2u);

    // The follow-up, once validated, has its own.
    EXPECT_EQ(refusal("transition", R"({"id": "ID-1", "status": "checking", "note": "gata"})", text(next), "ana"),
              Invalid::evidence);
    // The follow-up started with an empty list, so the refusal above is lifted only once it has
    // evidence of its own.
    next = run("attachments", R"({"id": "ID-1", "attachments": [{"name": "a", "data": "QUJD"}]})", text(next),
               "ana");
    next = run("transition", R"({"id": "ID-1", "status": "checking", "note": "gata"})", text(next), "ana");
    // Needs its own context: the default one would start again at "ID-1", which is already the id
    // of the task being validated.
    next = run("transition", R"({"id": "ID-1", "status": "validated", "note": "ok"})", text(next), "vera",
               {test::at(2024, 3, 21), [] { return std::string("ID-2"); }});
    const json::object& third = next.at("tasks").get_array()[2].get_object();
    // The parent is the task just validated, not T1, so recurring tasks form a chain.
    EXPECT_EQ(third.at("recurringParent"), json::value("ID-1"));
    // Seven days after the follow-up's own deadline of 2024-03-22, although it was validated a day
    // early, on 21 March.
    EXPECT_EQ(third.at("date"), json::value("2024-03-29"));
}

}  // namespace
}  // namespace zel::Workflows
