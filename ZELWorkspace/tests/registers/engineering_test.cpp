// The engineering register: the view, the projects of an account, the refusal ladder of every action and the
// main paths of tasks, checklists, reports, issues, reviews and evaluations.

#include "registers/engineering.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace zel::Engineering {

// Refusals print by name in failure messages.
void PrintTo(Invalid reason, std::ostream* out)
{
    *out << test::refusalName(reason);
}

namespace {

using test::object;
using test::patchedText;
using test::record;
using test::sameJson;

// The stamp that run() leaves on whatever it saves, unless a test passes a context of its own. At
// this hour the day is the same in UTC and in Bucharest, so tests that are not about time zones
// can use 10 March as today.
constexpr std::string_view kStamp = "2024-03-10T09:15:30Z";  // test::context(): Sunday 10 March, 11:15 in Bucharest

// "ardessa" is an engineer on no project; "ruvik" is assigned but no engineer.
const std::set<std::string> kEngineers{"pemo", "luvi-murt", "morevan", "ardessa"};

// Only the first two entries are well formed. Each of the others breaks one thing: a project that
// is a number, no project, people given as a text, a person that is a number, an entry that is no
// object. Four of them name "pemo", so reading them leniently would give that account more than
// "Vila Nord".
constexpr std::string_view kAssignments = R"([
    {"project": "Vila Nord", "people": ["pemo", "luvi-murt", "ruvik"]},
    {"project": "Hala Sud", "people": ["morevan"]},
    {"project": 5, "people": ["pemo"]},
    {"people": ["pemo"]},
    {"project": "Casa", "people": "pemo"},
    {"project": "Depozit", "people": ["pemo", 7]},
    "not an assignment"])";

// "QUJD" decodes to three bytes; the content plays no part in these tests, only that the list is
// accepted and stored as sent.
constexpr std::string_view kDocuments = R"([{"name": "poza.jpg", "data": "data:image/jpeg;base64,QUJD"}])";
// The same document without "data:" in front. The actions that take documents must refuse it with
// the payload reason, which shows that they use rules that require the prefix.
constexpr std::string_view kBadDocuments = R"([{"name": "poza.jpg", "data": "image/jpeg;base64,QUJD"}])";

// One record of each kind the actions look up; every record was last saved at "U1".
constexpr std::string_view kStore = R"({
    "tasks": [
        {"id": "T-PEMO", "number": 1, "title": "Releveu", "person": "pemo", "project": "Vila Nord",
         "date": "2024-03-01", "status": "planned", "note": "", "documents": [{"name": "a.pdf", "data": "data:,QUJD"}],
         "updatedAt": "U1", "history": [], "custom": "kept"},
        {"id": "T-OLD", "number": 2, "person": "pemo", "project": "Casa Veche", "updatedAt": "U1"},
        {"id": "T-NOBODY", "number": 1, "project": "Vila Nord", "updatedAt": "U1"},
        {"id": "T-BADHISTORY", "person": "pemo", "project": "Vila Nord", "updatedAt": "U1", "history": "old"}],
    "checklists": [
        {"id": "pemo:Vila Nord:2024-03-08", "revision": 9223372036854775807, "items": []},
        {"id": "pemo:Vila Nord:2024-03-07", "history": {"not": "a list"}}],
    "reports": [
        {"id": "R-SUB", "person": "pemo", "status": "submitted", "frequency": "Săptămânal — joi",
         "contractReference": "C-12", "measuredQuantities": "40 mc", "history": []},
        {"id": "R-WEEK", "person": "pemo", "status": "operational", "frequency": "Săptămânal — joi",
         "contractReference": "C-12", "measuredQuantities": "40 mc"},
        {"id": "R-DAY", "person": "pemo", "status": "operational", "frequency": "Zilnic",
         "contractReference": "C-12", "measuredQuantities": "40 mc"},
        {"id": "R-EMPTYQTY", "person": "pemo", "status": "operational", "frequency": "Săptămânal — joi",
         "contractReference": "C-12", "measuredQuantities": ""},
        {"id": "R-NOQTY", "person": "pemo", "status": "operational", "frequency": "Săptămânal — joi",
         "contractReference": "C-12"},
        {"id": "R-NUMQTY", "person": "pemo", "status": "operational", "frequency": "Săptămânal — joi",
         "contractReference": "C-12", "measuredQuantities": 40},
        {"id": "R-RET", "person": "pemo", "status": "returned", "frequency": "Zilnic"},
        {"id": "R-BADHISTORY", "person": "pemo", "status": "submitted", "history": [1]}],
    "issues": [{"id": "I-1", "person": "luvi-murt", "status": "submitted", "history": []}],
    "evaluations": [{"id": "E-1", "person": "pemo", "week": "2024-03-04", "revision": 1}],
    "updatedAt": "U0", "custom": {"kept": true}})";

// Builds a JSON list of numbered titles, so titles(2) is ["T1","T2"]. The number in each title
// equals its position, which lets a test see that task 14 got the fourteenth title.
std::string titles(int count)
{
    std::string list = "[";
    for (int i = 1; i <= count; ++i)
        list += std::string(i > 1 ? "," : "") + "\"T" + std::to_string(i) + "\"";
    return list + "]";
}

// Accepted as it stands when sent by "ceo" or "pemo". The spaces around the project are
// deliberate: the name must be trimmed before it is compared with the assignments and stored.
const std::string kInit = R"({"person": "pemo", "project": " Vila Nord ", "titles": )" + titles(14) + "}";
// The patch is laid over a payload that is accepted by itself, so a case names only what it
// changes and a refusal can be traced to that key. Cases labelled "without" pass null for the key
// they leave out. The other helpers of this kind below work the same way.
std::string initTasks(std::string_view patch) { return patchedText(kInit, patch); }

// "updatedAt" repeats the value stored in kStore. A save is accepted only when the two agree, so a
// change to one of them needs the same change in the other.
constexpr std::string_view kTask =
    R"({"updatedAt": "U1", "status": "active", "date": "2024-03-09", "note": "Început"})";
// The patch reaches only the inner "task"; the id stands beside it and is chosen by the second
// argument. That way a case can aim the same save at another stored task.
std::string taskSave(std::string_view patch, std::string_view id = "T-PEMO")
{
    return R"({"id": ")" + std::string(id) + R"(", "task": )" + patchedText(kTask, patch) + "}";
}

// Six items; the ones given replace the first positions.
std::string items(std::initializer_list<std::string_view> first = {}, std::size_t count = 6)
{
    // The index runs on from the given items into the filler, so items({"1"}) is the number 1
    // followed by five pending items. A count of 5 or 7 gives the lists of wrong length. Giving
    // more items than the count keeps them all, as the second loop then adds nothing.
    std::string list = "[";
    std::size_t i = 0;
    for (std::string_view item : first)
        list += std::string(i++ ? "," : "") + std::string(item);
    for (; i < count; ++i)
        list += std::string(i ? "," : "") + R"({"status": "pending"})";
    return list + "]";
}
// Dated today and with every item pending, so it needs neither notes nor documents. Cases add one
// of these demands at a time.
const std::string kChecklist =
    R"({"person": "pemo", "project": "Vila Nord", "date": "2024-03-10", "items": )" + items() + "}";
std::string checklist(std::string_view patch) { return patchedText(kChecklist, patch); }
// The position matters: a sixth item that is done calls for documents, while the first five may
// all be done without any. This helper keeps the first five pending, so the sixth alone decides
// the result.
std::string sixth(std::string_view status)
{
    return items({R"({"status": "pending"})", R"({"status": "pending"})", R"({"status": "pending"})",
                  R"({"status": "pending"})", R"({"status": "pending"})",
                  R"({"status": ")" + std::string(status) + R"("})"});
}

// "Zilnic" and one good document are what a report needs beyond its note and date. An issue is
// sent with the same payload, though it needs neither of them.
const std::string kReport = R"({"person": "pemo", "project": "Vila Nord", "date": "2024-03-10", "note": "Turnare",
    "frequency": "Zilnic", "documents": )" + std::string(kDocuments) + "}";
std::string report(std::string_view patch) { return patchedText(kReport, patch); }

// R-SUB is stored as submitted, the state from which an operational review is possible. Sent by
// "pemo-general" this payload is accepted; other accounts, ids and decisions are tried through the
// patch.
const std::string kReview = R"({"id": "R-SUB", "decision": "operational", "note": "Bun"})";
std::string review(std::string_view patch) { return patchedText(kReview, patch); }

// Each of the five criteria has a different grade, so the accepted payload also shows that all
// five grades are allowed, "Neevaluat" included. Every score needs a note, even that one.
constexpr std::string_view kScores = R"({
    "execution": {"grade": "Foarte bine", "note": "La termen"},
    "quality": {"grade": "Bine", "note": "Fără defecte"},
    "costs": {"grade": "Satisfăcător", "note": "Peste buget"},
    "organization": {"grade": "Necesită îmbunătățire", "note": "Echipe târzii"},
    "reporting": {"grade": "Neevaluat", "note": "Prima săptămână"}})";
// 4 March 2024 is a Monday already past on the test's day, as the week must be. The spaces around
// the actions check that the text is trimmed before it is stored.
const std::string kEvaluate = R"({"person": "pemo", "week": "2024-03-04", "scores": )" + std::string(kScores) +
                              R"(, "actions": " Mai multe poze ", "followUp": "2024-03-18"})";
std::string evaluate(std::string_view patch) { return patchedText(kEvaluate, patch); }
// Patches twice: first the scores, then the whole payload with the patched scores as its "scores".
// A case can so remove, add or replace a single criterion while the other criteria stay valid.
std::string scores(std::string_view patch)
{
    return patchedText(kEvaluate, R"({"scores": )" + patchedText(kScores, patch) + "}");
}

// Runs one action on a store and returns the changed store; a refusal leaves as an exception of
// type Invalid. The store is taken by value, so a test that chains actions moves it in and assigns
// the result back. The default context is made anew for each call.
json::object run(std::string_view action, std::string_view payload, json::object store, std::string_view actor,
                 registers::RegisterContext context = test::context())
{
    // Engineers, assignments and the actor's name are the same for every action, so only the
    // action, payload, actor, store and context can explain a different result. "Ana Pop" is
    // therefore the name in every expected record, whoever the actor is.
    return test::applied(apply, std::move(store),
                         {.action = action,
                          .payload = object(payload),
                          .actor = actor,
                          .name = "Ana Pop",
                          .technicians = kEngineers,
                          .assignments = test::parseJson(kAssignments).get_array(),
                          .context = context});
}

// Returns the reason of the refusal, or nothing when the action was accepted; the changed store is
// dropped. The store comes in as text and is parsed for every call, so no case can see what an
// earlier one changed.
std::optional<Invalid> refusal(std::string_view action, std::string_view payload, std::string_view store,
                               std::string_view actor)
{
    return test::refusalOf<Invalid>([&] { run(action, payload, object(store), actor); });
}

// The account must match exactly: "Pemo" gets nothing although "pemo" has a project. The account
// "ceo" gets an empty set too, as it is in no assignment; what it may do has to come from its role
// and not from this set.
TEST(Engineering, ProjectsOfAnAccountComeFromWellFormedAssignments)
{
    const json::array assignments = test::parseJson(kAssignments).get_array();
    EXPECT_EQ(scoped(assignments, "pemo"), (Projects{"Vila Nord"}));
    EXPECT_EQ(scoped(assignments, "morevan"), (Projects{"Hala Sud"}));
    EXPECT_EQ(scoped(assignments, "Pemo"), Projects{});
    EXPECT_EQ(scoped(assignments, "ceo"), Projects{});
    EXPECT_EQ(scoped(json::array(), "pemo"), Projects{});
}

// "pemo-general" and "cofounder" stand for the managers and "pemo" for everyone else. The
// difference is more than a filter on records: the second kind of view is built with a fixed
// shape, whatever the store holds.
TEST(Engineering, ViewByAccount)
{
    // A manager sees the store as it is, an empty one included.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, {}, "pemo-general"), "{}"));
    // Compared with the whole of kStore, so "custom" and "updatedAt" must also reach a manager.
    EXPECT_TRUE(json::equal(zel::test::viewed(filtered, object(kStore), "cofounder"), object(kStore)));
    // Anyone else gets exactly the five lists, empty when missing or unreadable, and no "updatedAt".
    const std::string empty = R"({"tasks": [], "checklists": [], "reports": [], "evaluations": [], "issues": []})";
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, {}, "pemo"), empty));
    // One member that is no object makes the whole list unreadable: the first task belongs to
    // "pemo", yet the view shows no tasks at all instead of the part that can be read.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(R"({"tasks": [{"person": "pemo"}, 1], "reports": "x", "updatedAt": "U"})"),
                                  "pemo"),
                         empty));
    // Only a person that is exactly the text "pemo" counts. Records 3, 5 and 6 have no person, a
    // list and a capital letter, so they are left out without an error. Those that remain keep
    // their order, and "custom" is not passed on.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(R"({
        "tasks": [{"id": 1, "person": "pemo"}, {"id": 2, "person": "luvi-murt"}, {"id": 3},
                  {"id": 4, "person": "pemo"}],
        "issues": [{"id": 5, "person": ["pemo"]}, {"id": 6, "person": "Pemo"}],
        "evaluations": [{"id": 7, "person": "pemo"}], "custom": 1})"),
                                  "pemo"),
                         R"({"tasks": [{"id": 1, "person": "pemo"}, {"id": 4, "person": "pemo"}], "checklists": [],
                             "reports": [], "evaluations": [{"id": 7, "person": "pemo"}], "issues": []})"));
}

// Checks which reason a refusal gives, and so also the order of the checks: when a payload fails
// several of them, the first one met decides. A review with a blank note sent by an engineer is
// refused for its payload, although the engineer has no right to review either.
TEST(Engineering, RefusalLadder)
{
    // One call and its outcome. The aggregate is filled by position, so a new field belongs at the
    // end with a default, as the store has; elsewhere it would shift the values of the whole
    // table.
    struct Case {
        // Printed when the case fails. All cases share one assertion, so the label is what tells
        // them apart.
        std::string label;
        std::string action;
        std::string payload;
        // The account that sends the action, which may differ from the "person" in the payload. A
        // checklist or a report must come from the engineer it is about, while tasks may also be
        // saved by a manager.
        std::string actor;
        std::optional<Invalid> expected;  // nothing: accepted
        // Most cases run on kStore. The ones that give their own store do so to make a list
        // unreadable, which must stop the action instead of letting it overwrite what it could not
        // read.
        std::string store = std::string(kStore);
    };
    // Covers more than rights: most values that break a rule are refused with it as well, such as
    // 13 titles, a note of 5001 characters, a stale "updatedAt" or a date in the future. An
    // unknown task is also refused this way, unlike an unknown report or issue.
    const auto permission = Invalid::permission;
    // Given for an unknown action, a bad document, a report or issue that is not found, and stored
    // data that cannot be read or continued. The checklist of 8 March has the revision
    // 9223372036854775807, the largest 64-bit signed number, so adding one would overflow and the
    // save is refused.
    const auto payload = Invalid::payload;
    // Given when the proof for a claim is missing: a task that is done without documents or with
    // an empty note, a sixth checklist item done without documents, a report without documents or
    // with a weekly frequency that names no day.
    const auto evidence = Invalid::evidence;
    // Limits are tried on both sides: a note of 5000 characters passes and one of 5001 does not.
    // Trimming differs between fields and the cases pin it down: a task is done with a note of two
    // spaces, but a report with only white space is refused; a checklist's date may have spaces
    // around it, the date of an active task may not. A planned task takes any text as its date, an
    // active one needs a real day.
    const Case cases[] = {
        {"unknown action", "remove", "{}", "ceo", payload},
        {"action names are exact", "InitTasks", kInit, "ceo", payload},

        {"initTasks for an account that is no engineer", "initTasks", initTasks(R"({"person": "ruvik"})"), "ceo",
         permission},
        {"initTasks without a person", "initTasks", initTasks(R"({"person": null})"), "ceo", permission},
        {"initTasks by another engineer", "initTasks", kInit, "luvi-murt", permission},
        {"initTasks by the engineer", "initTasks", kInit, "pemo", std::nullopt},
        {"initTasks on an unassigned project", "initTasks", initTasks(R"({"project": "Hala Sud"})"), "ceo",
         permission},
        {"initTasks project names are exact", "initTasks", initTasks(R"({"project": "vila nord"})"), "ceo",
         permission},
        {"initTasks with 13 titles", "initTasks", initTasks(R"({"titles": )" + titles(13) + "}"), "ceo", permission},
        {"initTasks with 15 titles", "initTasks", initTasks(R"({"titles": )" + titles(15) + "}"), "ceo", permission},
        {"initTasks with a title that is no text", "initTasks",
         initTasks(R"({"titles": [1, "T2", "T3", "T4", "T5", "T6", "T7", "T8", "T9", "T10", "T11", "T12", "T13",
                                  "T14"]})"),
         "ceo", permission},
        {"initTasks on an unreadable task list", "initTasks", kInit, "ceo", payload, R"({"tasks": [{}, 1]})"},

        {"taskSave of an unknown task", "taskSave", taskSave("{}", "T-NONE"), "ceo", permission},
        {"taskSave without a task", "taskSave", R"({"id": "T-PEMO"})", "ceo", permission},
        {"taskSave with a task that is no object", "taskSave", R"({"id": "T-PEMO", "task": "x"})", "ceo", permission},
        {"taskSave of a task without a person", "taskSave", taskSave("{}", "T-NOBODY"), "ceo", permission},
        {"taskSave by another engineer", "taskSave", taskSave("{}"), "luvi-murt", permission},
        {"taskSave after the assignment was removed", "taskSave", taskSave("{}", "T-OLD"), "pemo", permission},
        {"taskSave of a stale copy", "taskSave", taskSave(R"({"updatedAt": "U0"})"), "pemo", permission},
        {"taskSave of a copy without updatedAt", "taskSave", taskSave(R"({"updatedAt": null})"), "pemo", permission},
        {"taskSave with an unknown status", "taskSave", taskSave(R"({"status": "archived"})"), "pemo", permission},
        {"taskSave without a status", "taskSave", taskSave(R"({"status": null})"), "pemo", permission},
        {"taskSave planned without a date", "taskSave", taskSave(R"({"status": "planned", "date": null})"), "pemo",
         permission},
        {"taskSave planned with any date text", "taskSave", taskSave(R"({"status": "planned", "date": "mâine"})"),
         "pemo", std::nullopt},
        {"taskSave active on 30 February", "taskSave", taskSave(R"({"date": "2024-02-30"})"), "pemo", permission},
        {"taskSave active with a date not trimmed", "taskSave", taskSave(R"({"date": " 2024-03-09"})"), "pemo",
         permission},
        {"taskSave without a note", "taskSave", taskSave(R"({"note": null})"), "pemo", permission},
        {"taskSave with a 5001-character note", "taskSave", taskSave(R"({"note": ")" + std::string(5001, 'n') + "\"}"),
         "pemo", permission},
        {"taskSave with a 5000-character note", "taskSave", taskSave(R"({"note": ")" + std::string(5000, 'n') + "\"}"),
         "pemo", std::nullopt},
        {"taskSave with a bad document", "taskSave", taskSave(R"({"documents": )" + std::string(kBadDocuments) + "}"),
         "pemo", payload},
        {"taskSave done without documents", "taskSave", taskSave(R"({"status": "done"})"), "pemo", evidence},
        {"taskSave done with an empty note", "taskSave",
         taskSave(R"({"status": "done", "note": "", "documents": )" + std::string(kDocuments) + "}"), "pemo", evidence},
        {"taskSave done with a note of spaces", "taskSave",
         taskSave(R"({"status": "done", "note": "  ", "documents": )" + std::string(kDocuments) + "}"), "pemo",
         std::nullopt},
        {"taskSave of a task whose history cannot be read", "taskSave", taskSave("{}", "T-BADHISTORY"), "pemo",
         payload},
        {"taskSave on an unreadable task list", "taskSave", taskSave("{}"), "ceo", payload,
         R"({"tasks": [{"id": "T-PEMO", "person": "pemo", "updatedAt": "U1"}, "x"]})"},

        {"checklist by a manager for an engineer", "checklist", kChecklist, "ceo", permission},
        {"checklist by an assigned account that is no engineer", "checklist", checklist(R"({"person": "ruvik"})"),
         "ruvik", permission},
        {"checklist on an unassigned project", "checklist", checklist(R"({"project": "Hala Sud"})"), "pemo",
         permission},
        {"checklist for tomorrow", "checklist", checklist(R"({"date": "2024-03-11"})"), "pemo", permission},
        {"checklist on a day that does not exist", "checklist", checklist(R"({"date": "2023-02-29"})"), "pemo",
         permission},
        {"checklist on a day without leading zeros", "checklist", checklist(R"({"date": "2024-3-9"})"), "pemo",
         permission},
        {"checklist of an earlier day, trimmed", "checklist", checklist(R"({"date": " 2024-02-29 "})"), "pemo",
         std::nullopt},
        {"checklist with five items", "checklist", checklist(R"({"items": )" + items({}, 5) + "}"), "pemo",
         permission},
        {"checklist with seven items", "checklist", checklist(R"({"items": )" + items({}, 7) + "}"), "pemo",
         permission},
        {"checklist with an item that is no object", "checklist", checklist(R"({"items": )" + items({"1"}) + "}"),
         "pemo", permission},
        {"checklist item with an unknown status", "checklist",
         checklist(R"({"items": )" + items({R"({"status": "skipped"})"}) + "}"), "pemo", permission},
        {"checklist item n/a without a note", "checklist",
         checklist(R"({"items": )" + items({R"({"status": "na", "note": ""})"}) + "}"), "pemo", permission},
        {"checklist item not done with a note that is no text", "checklist",
         checklist(R"({"items": )" + items({R"({"status": "not_done", "note": 5})"}) + "}"), "pemo", permission},
        {"checklist item n/a with a note of spaces", "checklist",
         checklist(R"({"items": )" + items({R"({"status": "na", "note": "  "})"}) + "}"), "pemo", std::nullopt},
        {"checklist item with a 1001-character note", "checklist",
         checklist(R"({"items": )" + items({R"({"status": "done", "note": ")" + std::string(1001, 'n') + "\"}"}) + "}"),
         "pemo", permission},
        {"checklist with a bad document", "checklist",
         checklist(R"({"documents": )" + std::string(kBadDocuments) + "}"), "pemo", payload},
        {"checklist whose sixth item is done without documents", "checklist",
         checklist(R"({"items": )" + sixth("done") + "}"), "pemo", evidence},
        {"checklist whose fifth item is done without documents", "checklist",
         checklist(R"({"items": )" + items({R"({"status": "done"})", R"({"status": "done"})", R"({"status": "done"})",
                                            R"({"status": "done"})", R"({"status": "done"})"}) + "}"),
         "pemo", std::nullopt},
        {"checklist on an unreadable checklist list", "checklist", kChecklist, "pemo", payload,
         R"({"checklists": {}})"},
        {"checklist whose revision cannot be increased", "checklist", checklist(R"({"date": "2024-03-08"})"), "pemo",
         payload},
        {"checklist whose history cannot be read", "checklist", checklist(R"({"date": "2024-03-07"})"), "pemo",
         payload},

        {"report by a manager for an engineer", "report", kReport, "pemo-general", permission},
        {"report by an assigned account that is no engineer", "report", report(R"({"person": "ruvik"})"), "ruvik",
         permission},
        {"report on an unassigned project", "report", report(R"({"project": "Hala Sud"})"), "pemo", permission},
        {"report dated tomorrow", "report", report(R"({"date": "2024-03-11"})"), "pemo", permission},
        {"report without a date", "report", report(R"({"date": null})"), "pemo", permission},
        {"report with a note of spaces", "report", report(R"({"note": " \n "})"), "pemo", permission},
        {"report with a 10001-character note", "report", report(R"({"note": ")" + std::string(10001, 'n') + "\"}"),
         "pemo", permission},
        {"report with a 10000-character note", "report", report(R"({"note": ")" + std::string(10000, 'n') + "\"}"),
         "pemo", std::nullopt},
        {"report with a bad document", "report", report(R"({"documents": )" + std::string(kBadDocuments) + "}"),
         "pemo", payload},
        {"report without documents", "report", report(R"({"documents": null})"), "pemo", evidence},
        {"report with an empty document list", "report", report(R"({"documents": []})"), "pemo", evidence},
        {"report with a bare weekly frequency", "report", report(R"({"frequency": "Săptămânal"})"), "pemo", evidence},
        {"report without a frequency", "report", report(R"({"frequency": null})"), "pemo", evidence},
        {"report with a weekly frequency, trimmed", "report", report(R"({"frequency": " Săptămânal — joi "})"), "pemo",
         std::nullopt},
        {"issue without documents or frequency", "issue", report(R"({"documents": null, "frequency": null})"), "pemo",
         std::nullopt},
        {"issue by a manager for an engineer", "issue", kReport, "ceo", permission},
        {"issue with an empty note", "issue", report(R"({"note": ""})"), "pemo", permission},
        {"report on an unreadable report list", "report", kReport, "pemo", payload, R"({"reports": "x"})"},
        {"issue on an unreadable issue list", "issue", kReport, "pemo", payload, R"({"issues": [[]]})"},

        {"review of an unknown report", "reportReview", review(R"({"id": "R-NONE"})"), "pemo-general", payload},
        {"review with a note of spaces, before any right", "reportReview", review(R"({"note": "  "})"), "pemo", payload},
        {"operational review by the CEO", "reportReview", kReview, "ceo", permission},
        {"operational review of an operational report", "reportReview", review(R"({"id": "R-WEEK"})"), "pemo-general",
         permission},
        {"return of a returned report", "reportReview", review(R"({"id": "R-RET", "decision": "returned"})"),
         "pemo-general", permission},
        {"financial review of an operational daily report", "reportReview",
         review(R"({"id": "R-DAY", "decision": "financial"})"), "cofounder", permission},
        {"financial review with empty quantities", "reportReview",
         review(R"({"id": "R-EMPTYQTY", "decision": "financial"})"), "cofounder", permission},
        {"financial review without quantities", "reportReview", review(R"({"id": "R-NOQTY", "decision": "financial"})"),
         "cofounder", permission},
        {"financial review with quantities that are no text", "reportReview",
         review(R"({"id": "R-NUMQTY", "decision": "financial"})"), "cofounder", permission},
        {"financial review of a submitted report", "reportReview", review(R"({"decision": "financial"})"), "cofounder",
         permission},
        {"financial review by the operations manager", "reportReview",
         review(R"({"id": "R-WEEK", "decision": "financial"})"), "pemo-general", permission},
        {"unknown decision", "reportReview", review(R"({"id": "R-WEEK", "decision": "approved"})"), "cofounder",
         permission},
        {"financial review of a weekly operational report", "reportReview",
         review(R"({"id": "R-WEEK", "decision": " financial "})"), "cofounder", std::nullopt},
        {"review of a report whose history cannot be read", "reportReview", review(R"({"id": "R-BADHISTORY"})"),
         "pemo-general", payload},

        {"resolution by an engineer", "resolveIssue", R"({"id": "I-1", "note": "Gata"})", "luvi-murt", permission},
        {"resolution without a note", "resolveIssue", R"({"id": "I-1", "note": " "})", "ceo", permission},
        {"resolution of an unknown issue", "resolveIssue", R"({"id": "I-2", "note": "Gata"})", "ceo", payload},
        {"resolution by the finance manager", "resolveIssue", R"({"id": " I-1 ", "note": "Gata"})", "cofounder",
         std::nullopt},

        {"evaluation by the CEO", "evaluate", kEvaluate, "ceo", permission},
        {"evaluation of an account that is no engineer", "evaluate", evaluate(R"({"person": "ruvik"})"),
         "pemo-general", permission},
        {"evaluation of an engineer on no project", "evaluate", evaluate(R"({"person": "ardessa"})"), "pemo-general",
         permission},
        {"evaluation of a Tuesday", "evaluate", evaluate(R"({"week": "2024-03-05"})"), "pemo-general", permission},
        {"evaluation of next Monday", "evaluate", evaluate(R"({"week": "2024-03-11"})"), "pemo-general", permission},
        {"evaluation of a day that does not exist", "evaluate", evaluate(R"({"week": "2024-02-30"})"), "pemo-general",
         permission},
        {"evaluation of a Monday long ago", "evaluate", evaluate(R"({"week": "1999-12-27"})"), "pemo-general",
         std::nullopt},
        {"evaluation with four criteria", "evaluate", scores(R"({"reporting": null})"), "pemo-general", permission},
        {"evaluation with six criteria", "evaluate", scores(R"({"safety": {"grade": "Bine", "note": "x"}})"),
         "pemo-general", permission},
        {"evaluation with scores that are no object", "evaluate", evaluate(R"({"scores": []})"), "pemo-general",
         permission},
        {"evaluation with a grade outside the five", "evaluate",
         scores(R"({"costs": {"grade": "Excelent", "note": "x"}})"), "pemo-general", permission},
        {"evaluation with a note of spaces", "evaluate", scores(R"({"costs": {"grade": "Bine", "note": "  "}})"),
         "pemo-general", permission},
        {"evaluation with a score holding a number", "evaluate",
         scores(R"({"costs": {"grade": "Bine", "note": "x", "points": 3}})"), "pemo-general", permission},
        {"evaluation with a score holding more texts", "evaluate",
         scores(R"({"costs": {"grade": "Bine", "note": "x", "comment": "y"}})"), "pemo-general", std::nullopt},
        {"evaluation without actions", "evaluate", evaluate(R"({"actions": " "})"), "pemo-general", permission},
        {"evaluation with a follow-up that is no day", "evaluate", evaluate(R"({"followUp": "2024-04-31"})"),
         "pemo-general", permission},
        {"evaluation with a follow-up in the future on a Friday", "evaluate", evaluate(R"({"followUp": "2025-01-03"})"),
         "pemo-general", std::nullopt},
        {"evaluation on an unreadable evaluation list", "evaluate", kEvaluate, "pemo-general", payload,
         R"({"evaluations": [null]})"},
    };
    // An accepted case must give no reason at all, so the comparison is between optionals: an
    // unexpected refusal and an unexpected acceptance both fail, each with its label.
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.action, c.payload, c.store, c.actor), c.expected) << c.label;
}

// A run is the fourteen tasks of one person on one project. A position is recognised by person,
// project and number, so the action can be sent again without making duplicates.
TEST(Engineering, InitTasksMakesTheRunOnce)
{
    // The store has no "tasks" yet; a missing list counts as empty, unlike one that is present but
    // unreadable, which the ladder refuses.
    json::object store = run("initTasks", kInit, object(R"({"custom": 1})"), "ceo");
    // This reference points into the store and is no longer valid once the store is moved into the
    // next run, so the checks after that read the list again.
    const json::array& tasks = store["tasks"].get_array();
    ASSERT_EQ(tasks.size(), 14u);
    // The project is stored trimmed, the date is today and the history opens with the actor who
    // made the run, here the "ceo", not the engineer the tasks are for.
    EXPECT_TRUE(sameJson(tasks[0], R"({
        "id": "ID-1", "number": 1, "title": "T1", "person": "pemo", "project": "Vila Nord", "date": "2024-03-10",
        "status": "planned", "note": "", "documents": [], "updatedAt": "2024-03-10T09:15:30Z",
        "history": [{"action": "created", "actorId": "ceo", "actorName": "Ana Pop",
         "timestamp": "2024-03-10T09:15:30Z"}]})"));
    EXPECT_TRUE(sameJson(tasks[13].at("title"), R"("T14")"));
    EXPECT_TRUE(sameJson(tasks[13].at("number"), "14"));
    EXPECT_EQ(store["updatedAt"], json::value(kStamp));
    // Keys of the store that the register does not know must survive an action.
    EXPECT_EQ(store["custom"], json::value(1));

    // Running it again, by the engineer, adds nothing; another engineer on the project gets a run of their own.
    store = run("initTasks", kInit, std::move(store), "pemo");
    EXPECT_EQ(store["tasks"].get_array().size(), 14u);
    // The titles and the project are the same as before and only the person differs, so all
    // fourteen positions are missing for this engineer and 14 + 14 = 28 tasks remain.
    store = run("initTasks", initTasks(R"({"person": "luvi-murt"})"), std::move(store), "luvi-murt");
    EXPECT_EQ(store["tasks"].get_array().size(), 28u);
    // Index 14 is the first task of the second run: new tasks go after the ones already stored.
    EXPECT_TRUE(sameJson(store["tasks"].get_array()[14].at("person"), R"("luvi-murt")"));
}

TEST(Engineering, InitTasksFillsOnlyTheMissingPositions)
{
    // Positions 2 (written 2.0) and 14 exist; a task of another project or person, or a number as text, does not
    // count.
    json::object store = run("initTasks", kInit, object(R"({"tasks": [
        {"id": "a", "person": "pemo", "project": "Vila Nord", "number": 2.0},
        {"id": "b", "person": "pemo", "project": "Vila Nord", "number": 14},
        {"id": "c", "person": "pemo", "project": "Hala Sud", "number": 1},
        {"id": "d", "person": "luvi-murt", "project": "Vila Nord", "number": 3},
        {"id": "e", "person": "pemo", "project": "Vila Nord", "number": "4"}]})"), "ceo");
    // Made tasks have ids that start with "ID-", while the stored ones are "a" to "e", so the ids
    // separate what was added from what was there.
    std::vector<std::int64_t> added;
    for (const json::value& task : store["tasks"].get_array())
        if (task.at("id").as_string().starts_with("ID-"))
            added.push_back(task.at("number").as_int64());
    // Twelve numbers: 1 to 14 without 2 and 14. Numbers 1, 3 and 4 are added although tasks "c",
    // "d" and "e" carry them, because those differ in project, in person or in the type of the
    // number.
    EXPECT_EQ(added, (std::vector<std::int64_t>{1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
}

// A save takes only the status, date, note and documents from the payload. Everything else stays
// as stored, so a client can neither rename a task nor lose a key that it does not know about.
TEST(Engineering, TaskSaveUpdatesTheTaskInPlace)
{
    json::object store = run("taskSave",
                             taskSave(R"({"status": "done", "note": "Gata", "title": "ignored", "documents": )" +
                                      std::string(kDocuments) + "}"),
                             object(kStore), "pemo");
    // "title" keeps its stored text and "custom" is still there, while the document "a.pdf" gives
    // way to the new list. "updatedAt" moves from "U1" to the time of the save, which makes other
    // copies still holding "U1" stale.
    EXPECT_TRUE(sameJson(store["tasks"].get_array()[0], R"({
        "id": "T-PEMO", "number": 1, "title": "Releveu", "person": "pemo", "project": "Vila Nord",
        "date": "2024-03-09", "status": "done", "note": "Gata",
        "documents": [{"name": "poza.jpg", "data": "data:image/jpeg;base64,QUJD"}],
        "updatedAt": "2024-03-10T09:15:30Z", "custom": "kept",
        "history": [{"action": "updated", "actorId": "pemo", "actorName": "Ana Pop",
         "timestamp": "2024-03-10T09:15:30Z"}]})"));
    // Still the four tasks of kStore: the task was changed where it stood and not appended.
    EXPECT_EQ(store["tasks"].get_array().size(), 4u);
    EXPECT_EQ(store["updatedAt"], json::value(kStamp));

    // A save without documents removes the stored ones; one with a value that is no list of documents stores none.
    store = run("taskSave", taskSave("{}"), object(kStore), "pemo");
    // T-PEMO had a document before this save. The key itself is gone, not just emptied, so a
    // client has to send the documents it wants to keep with every save.
    EXPECT_FALSE(record(store, "tasks", "T-PEMO").contains("documents"));
    store = run("taskSave", taskSave(R"({"documents": "x"})"), object(kStore), "pemo");
    EXPECT_TRUE(sameJson(record(store, "tasks", "T-PEMO").at("documents"), "[]"));
}

TEST(Engineering, ManagersSaveAnyTaskAndTheHistoryGrows)
{
    // The assignment of T-OLD's project is gone: the engineer is refused (ladder) but a manager may still save it.
    json::object store = run("taskSave", taskSave(R"({"status": "blocked"})", "T-OLD"), object(kStore), "cofounder");
    // This reference is also tied to the store as it is now. The store is moved into the second
    // save below, and the record is looked up anew after it.
    const json::object& old = record(store, "tasks", "T-OLD");
    EXPECT_EQ(old.at("status"), json::value("blocked"));
    // T-OLD is stored without a history. That is read as an empty one and the entry becomes its
    // first, while a history that is present but is no list, as in T-BADHISTORY, refuses the save.
    EXPECT_TRUE(sameJson(old.at("history"), R"([{"action": "updated", "actorId": "cofounder", "actorName": "Ana Pop",
                                                 "timestamp": "2024-03-10T09:15:30Z"}])"));
    // The next save must carry the new stamp.
    EXPECT_EQ(refusal("taskSave", taskSave("{}", "T-OLD"), *json::serialize(store), "ceo"), Invalid::permission);
    // With the stamp of the first save the second one is accepted. Together with the refusal
    // above, this shows that "updatedAt" guards against overwriting a change the sender has not
    // seen, for managers too.
    store = run("taskSave", taskSave(R"({"updatedAt": "2024-03-10T09:15:30Z"})", "T-OLD"), std::move(store), "ceo");
    EXPECT_EQ(record(store, "tasks", "T-OLD").at("history").as_array().size(), 2u);
}

// The id joins the person, the project and the day, so saving the same day again finds the earlier
// record. What was replaced is not lost: each save adds a history entry with the items as they
// were before it.
TEST(Engineering, ChecklistIsOneRecordPerPersonProjectAndDay)
{
    // "photo" is a key the register does not know inside an item. Items are stored as sent, so it
    // must come back both in the record and later in the history.
    const std::string first = checklist(R"({"items": )" + items({R"({"status": "na", "note": "Ploaie", "photo": 1})"}) +
                                        R"(, "documents": )" + std::string(kDocuments) + "}");
    // The store already holds a record of which only the id is known. It must stay untouched and
    // in its place, with the new record after it.
    json::object store = run("checklist", first, object(R"({"checklists": [{"id": "other"}]})"), "pemo");
    // With no earlier record for this day the revision starts at 1 and "previousItems" is empty.
    EXPECT_TRUE(sameJson(store["checklists"], R"([{"id": "other"}, {
        "id": "pemo:Vila Nord:2024-03-10", "person": "pemo", "project": "Vila Nord", "date": "2024-03-10",
        "items": [{"status": "na", "note": "Ploaie", "photo": 1}, {"status": "pending"}, {"status": "pending"},
                  {"status": "pending"}, {"status": "pending"}, {"status": "pending"}],
        "documents": [{"name": "poza.jpg", "data": "data:image/jpeg;base64,QUJD"}],
        "revision": 1, "updatedAt": "2024-03-10T09:15:30Z", "actorId": "pemo", "actorName": "Ana Pop",
        "history": [{"action": "checklist_updated", "actorId": "pemo", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "previousItems": []}]}])"));

    // The same day again replaces the record in place; keys it had beyond its own are not carried over.
    store["checklists"].as_array()[1].as_object()["extra"] = "dropped";
    // The project is sent with spaces around it and still has to lead to the same record, so the
    // id must be built from the trimmed name. The later hour lets the two history entries be told
    // apart.
    store = run("checklist", checklist(R"({"project": " Vila Nord ", "date": "2024-03-10", "items": )" + sixth("done") +
                                       R"(, "documents": )" + std::string(kDocuments) + "}"),
                std::move(store), "pemo", test::context(test::at(2024, 3, 10, 12, 0, 0)));
    // Without this stop the next line could read past the end of the list, should the record not
    // be there.
    ASSERT_EQ(store["checklists"].as_array().size(), 2u);
    const json::object& saved = store["checklists"].as_array()[1].as_object();
    EXPECT_FALSE(saved.contains("extra"));
    // One more than the stored revision, 1 + 1. Only the record of the same person, project and
    // day counts.
    EXPECT_TRUE(sameJson(saved.at("revision"), "2"));
    EXPECT_TRUE(sameJson(saved.at("items").as_array()[5], R"({"status": "done"})"));
    // The second entry holds the items of the first save, "photo" included, and not the ones just
    // sent; those are in "items". The first entry is carried over unchanged.
    EXPECT_TRUE(sameJson(saved.at("history"), R"([
        {"action": "checklist_updated", "actorId": "pemo", "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z",
         "previousItems": []},
        {"action": "checklist_updated", "actorId": "pemo", "actorName": "Ana Pop", "timestamp": "2024-03-10T12:00:00Z",
         "previousItems": [{"status": "na", "note": "Ploaie", "photo": 1}, {"status": "pending"}, {"status": "pending"},
                           {"status": "pending"}, {"status": "pending"}, {"status": "pending"}]}])"));
}

// Bucharest is two hours ahead of UTC on this date. Taking the day from the UTC clock would refuse
// a checklist sent there in the first two hours after midnight, because its date would still seem
// to be tomorrow.
TEST(Engineering, TodayIsTheDayInBucharest)
{
    // 21:59 UTC on 10 March is 23:59 in Bucharest; 22:30 UTC is already 11 March there.
    const std::string monday = checklist(R"({"date": "2024-03-11"})");
    // The same payload is sent at both hours, so only the clock can explain the different outcome.
    // The empty store is accepted: the list is made when it is first needed.
    EXPECT_THROW(run("checklist", monday, {}, "pemo", test::context(test::at(2024, 3, 10, 21, 59, 0))), Invalid);
    EXPECT_NO_THROW(run("checklist", monday, {}, "pemo", test::context(test::at(2024, 3, 10, 22, 30, 0))));
    EXPECT_NO_THROW(run("report", report(R"({"date": "2024-03-11"})"), {}, "pemo",
                        test::context(test::at(2024, 3, 10, 22, 30, 0))));
    // 11 March is a Monday, and the ladder refuses it as a week still to come. It becomes a valid
    // week as soon as that day begins in Bucharest.
    EXPECT_NO_THROW(run("evaluate", evaluate(R"({"week": "2024-03-11"})"), {}, "pemo-general",
                        test::context(test::at(2024, 3, 10, 22, 30, 0))));
}

// The optional fields are copied with whatever type they were sent, and the register decides the
// rest itself, so a sender cannot choose the id or the state of a report.
TEST(Engineering, ReportKeepsItsOptionalFieldsAsSent)
{
    // Written out whole: a null value is sent as it is.
    json::object store = run("report", R"({"person": " pemo ", "project": "Vila Nord", "date": "2024-03-10",
        "note": "  Turnare fundație \n", "frequency": " Zilnic ", "documents": [{"name": "poza.jpg",
        "data": "data:image/jpeg;base64,QUJD"}], "teams": [{"name": "A", "size": 4}], "proposedPayment": 1250.5,
        "priority": null, "ownWorkers": "6", "unknown": "dropped", "status": "approved", "id": "mine"})",
                             object(R"({"reports": [{"id": "old"}]})"), "pemo");
    // "status" and "id" were sent as "approved" and "mine" but are replaced, and "unknown" is
    // dropped. "priority" stays null and "ownWorkers" stays a text. The person, note and frequency
    // are trimmed. The record is added after the old one.
    EXPECT_TRUE(sameJson(store["reports"].as_array()[1], R"({
        "id": "ID-1", "person": "pemo", "project": "Vila Nord", "date": "2024-03-10", "note": "Turnare fundație",
        "frequency": "Zilnic", "documents": [{"name": "poza.jpg", "data": "data:image/jpeg;base64,QUJD"}],
        "actorId": "pemo", "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z",
        "history": [{"action": "report", "actorId": "pemo", "actorName": "Ana Pop",
         "timestamp": "2024-03-10T09:15:30Z"}],
        "status": "submitted", "teams": [{"name": "A", "size": 4}], "proposedPayment": 1250.5, "priority": null,
        "ownWorkers": "6"})"));
    // A report must not create the list of the other kind; each action touches only its own.
    EXPECT_FALSE(store.contains("issues"));

    // An issue has the same shape, with whatever frequency was sent.
    store = run("issue", report(R"({"frequency": 3, "documents": null, "impact": "mare"})"), std::move(store), "pemo");
    // A frequency that is no text becomes an empty one and null documents become an empty list,
    // where a report would be refused for missing evidence. The id is "ID-1" again because each
    // run has a new context that starts its ids from the beginning.
    EXPECT_TRUE(sameJson(store["issues"], R"([{
        "id": "ID-1", "person": "pemo", "project": "Vila Nord", "date": "2024-03-10", "note": "Turnare",
        "frequency": "", "documents": [], "actorId": "pemo", "actorName": "Ana Pop",
        "timestamp": "2024-03-10T09:15:30Z",
        "history": [{"action": "issue", "actorId": "pemo", "actorName": "Ana Pop",
         "timestamp": "2024-03-10T09:15:30Z"}],
        "status": "submitted", "impact": "mare"}])"));
}

// The way through is submitted, operational, financial, and the two steps belong to different
// accounts: "pemo-general" takes the first and "cofounder" the second. The financial step is open
// to this report because it is weekly and has its quantities filled in.
TEST(Engineering, WeeklyReportGoesThroughBothReviews)
{
    json::object store = run("reportReview", review(R"({"note": " Verificat "})"), object(kStore), "pemo-general");
    // Works on the result of the first step. On kStore itself this decision would be refused,
    // since the report there is still submitted.
    store = run("reportReview", review(R"({"decision": "financial", "note": "Plată aprobată"})"), std::move(store),
                "cofounder", test::context(test::at(2024, 3, 11)));
    const json::object& reviewed = record(store, "reports", "R-SUB");
    // Each review is kept under its own key with its own actor and time, so the financial one does
    // not overwrite the operational one. The status always repeats the last decision, and the
    // notes are trimmed.
    EXPECT_TRUE(sameJson(reviewed, R"({
        "id": "R-SUB", "person": "pemo", "status": "financial", "frequency": "Săptămânal — joi",
        "contractReference": "C-12", "measuredQuantities": "40 mc",
        "operationalReview": {"actorId": "pemo-general", "actorName": "Ana Pop", "note": "Verificat",
                              "timestamp": "2024-03-10T09:15:30Z"},
        "financialReview": {"actorId": "cofounder", "actorName": "Ana Pop", "note": "Plată aprobată",
                            "timestamp": "2024-03-11T09:15:30Z"},
        "history": [
            {"action": "operational", "actorId": "pemo-general", "actorName": "Ana Pop",
             "timestamp": "2024-03-10T09:15:30Z"},
            {"action": "financial", "actorId": "cofounder", "actorName": "Ana Pop",
             "timestamp": "2024-03-11T09:15:30Z"}]})"));
    // The time of the last action, not of the first: every accepted action stamps the store again.
    EXPECT_EQ(store["updatedAt"], json::value("2024-03-11T09:15:30Z"));

    // A returned report is final: it can be neither reviewed again nor taken to the financial review.
    store = run("reportReview", review(R"({"decision": "returned"})"), object(kStore), "pemo-general");
    EXPECT_TRUE(sameJson(record(store, "reports", "R-SUB").at("status"), R"("returned")"));
    // Kept as text because both refusals below parse it afresh and so start from the same returned
    // report.
    const std::string returned = *json::serialize(store);
    EXPECT_EQ(refusal("reportReview", kReview, returned, "pemo-general"), Invalid::permission);
    EXPECT_EQ(refusal("reportReview", review(R"({"decision": "financial"})"), returned, "cofounder"),
              Invalid::permission);
}

// Unlike a returned report, a resolved issue stays open to the same action, and a second
// resolution takes the place of the first.
TEST(Engineering, IssueMayBeResolvedAgain)
{
    // The resolver need not be the person who sent the issue: it belongs to "luvi-murt", and
    // managers resolve it.
    json::object store = run("resolveIssue", R"({"id": "I-1", "note": "Schelă mutată"})", object(kStore), "ceo");
    store = run("resolveIssue", R"({"id": "I-1", "note": " Verificat din nou "})", std::move(store), "pemo-general",
                test::context(test::at(2024, 3, 12)));
    // "resolution" holds only the second note, trimmed; the first note is not kept. The history
    // still has an entry for each of the two, which is where the first actor and time can be
    // found.
    EXPECT_TRUE(sameJson(record(store, "issues", "I-1"), R"({
        "id": "I-1", "person": "luvi-murt", "status": "resolved",
        "resolution": {"actorId": "pemo-general", "actorName": "Ana Pop", "note": "Verificat din nou",
                       "timestamp": "2024-03-12T09:15:30Z"},
        "history": [
            {"action": "resolved", "actorId": "ceo", "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z"},
            {"action": "resolved", "actorId": "pemo-general", "actorName": "Ana Pop",
             "timestamp": "2024-03-12T09:15:30Z"}]})"));
}

// Evaluations are never replaced: each one is appended with a revision of its own, so the earlier
// grades remain. This differs from a checklist, which keeps a single record and counts inside it.
TEST(Engineering, EvaluationsCountRevisionsPerPersonAndWeek)
{
    // kStore holds revision 1 of pemo's week of 4 March.
    json::object store = run("evaluate", kEvaluate, object(kStore), "pemo-general");
    // The stored evaluation of this person and week has revision 1, so the new one gets 2. It
    // stands at index 1, after the stored one.
    EXPECT_TRUE(sameJson(store["evaluations"].as_array()[1], R"({
        "id": "ID-1", "person": "pemo", "week": "2024-03-04", "scores": )" + std::string(kScores) + R"(,
        "actions": "Mai multe poze", "followUp": "2024-03-18", "revision": 2, "actorId": "pemo-general",
        "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z"})"));
    // Sent three more times: the same person and week, then another week, then another person.
    // Only the first of these continues the count.
    store = run("evaluate", kEvaluate, std::move(store), "pemo-general");
    store = run("evaluate", evaluate(R"({"week": " 2024-02-26 "})"), std::move(store), "pemo-general");
    store = run("evaluate", evaluate(R"({"person": "luvi-murt"})"), std::move(store), "pemo-general");
    std::vector<std::int64_t> revisions;
    for (const json::value& evaluation : store["evaluations"].as_array())
        revisions.push_back(evaluation.at("revision").as_int64());
    // In the order of the list: the stored 1, then 2 and 3 for the same week, then 1 for the week
    // of 26 February and 1 for "luvi-murt". Counting by person alone would give 4 for the fourth,
    // and counting by week alone would give 4 for the last.
    EXPECT_EQ(revisions, (std::vector<std::int64_t>{1, 2, 3, 1, 1}));
    // The week is sent with spaces around it and stored without them; otherwise the same week
    // could be counted under two different texts.
    EXPECT_TRUE(sameJson(store["evaluations"].as_array()[3].at("week"), R"("2024-02-26")"));
}

}  // namespace
}  // namespace zel::Engineering
