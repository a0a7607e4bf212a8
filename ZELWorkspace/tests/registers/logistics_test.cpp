// Logistics: rights and views, the refusal ladders of every action, the records each action writes, the
// stock with its reservations and the two-sided confirmations.

#include "registers/logistics.h"
#include "registers/support/register_fixtures.h"

#include <gtest/gtest.h>

namespace zel::Logistics {

// Refusals print by name in failure messages.
void PrintTo(Invalid reason, std::ostream* out)
{
    *out << test::refusalName(reason);
}

namespace {

using test::object;
using test::patchedText;
using test::sameJson;

// Accounts handed to apply() as the known people. "stranger" is left out on purpose, so the
// refusals for an unknown person in assign and for an unknown responsible in asset rest on its
// absence; adding it here would make those cases run through.
const std::set<std::string> kKnown{"ceo",     "cofounder", "falerina",     "ursem",  "wilena",   "ovelia",
                                   "corvela", "pemo",      "luvi-murt",    "morevan", "pemo-general", "pelino",
                                   "galmin",  "nivera",    "ardessa",      "ilmarenta", "ruvik",  "chef-quilo"};
// Each technician stands differently towards kStore: "luvi-murt" is on Vila Nord, "morevan" on
// Hotel Sud and "pemo" on no project. The cases of a technician outside the project need "pemo" to
// stay unassigned.
const std::set<std::string> kTechnicians{"pemo", "luvi-murt", "morevan"};

// The time expected in the records the actions write. The expected JSON texts below repeat the
// same value as a literal, so a change here has to be made there too.
constexpr std::string_view kStamp = "2024-03-10T09:15:30Z";
// A document in the form the actions accept. It is a bare JSON object, so it is spliced without
// quotes between the brackets of a documents list.
constexpr std::string_view kDocument = R"({"name": "aviz.pdf", "data": "data:application/pdf;base64,QUJD"})";

// "luvi-murt" (a technician) and "ardessa" work on Vila Nord, "ruvik" and "morevan" on Hotel Sud. At Vila Nord /
// Depozit 10 sacks of cement were opened; a transfer of 2 and a consumption of 1 are pending there, so 7 are
// free. Every movement is a complete record as the register writes it, trimmed to the keys the tests read.
constexpr std::string_view kStore = R"({
    "assignments": [
        {"project": "Vila Nord", "people": ["luvi-murt", "ardessa"], "history": []},
        {"project": "Hotel Sud", "people": ["ruvik", "morevan"], "history": []}],
    "tasks": [{"id": "T-1", "number": 1, "title": "Inventar", "person": "pelino", "date": "", "status": "planned",
               "note": "", "documents": [], "history": [], "updatedAt": "T1"}],
    "movements": [
        {"id": "M-OPEN", "type": "opening", "project": "Vila Nord", "location": "Depozit", "material": "ciment",
         "unit": "sac", "quantity": 10, "status": "confirmed", "confirmations": [], "history": []},
        {"id": "M-TR", "type": "transfer", "project": "Vila Nord", "location": "Depozit",
         "destinationProject": "Hotel Sud", "destinationLocation": "Curte", "material": "ciment", "unit": "sac",
         "quantity": 2, "status": "pending", "confirmations": [], "history": []},
        {"id": "M-CONS", "type": "consume", "project": "Vila Nord", "location": "Depozit", "material": "ciment",
         "unit": "sac", "quantity": 1, "status": "pending", "confirmations": [], "history": []},
        {"id": "M-REC", "type": "receipt", "project": "Hotel Sud", "location": "Curte", "material": "ciment",
         "unit": "sac", "quantity": 5, "status": "pending", "supplier": "Dedeman", "documentReference": "NIR-1",
         "confirmations": [], "history": []},
        {"id": "M-DONE", "type": "return", "project": "Vila Nord", "location": "Depozit", "material": "nisip",
         "unit": "t", "quantity": 1, "status": "confirmed", "confirmations": [], "history": []}],
    "assets": [
        {"id": "A-1", "project": "Vila Nord", "location": "Curte", "name": "Tei", "responsible": "nivera",
         "nextCheck": "2024-04-01", "checks": []}],
    "reports": [],
    "updatedAt": "T1", "custom": {"kept": true}})";

// A valid movement of the type at Vila Nord / Depozit, with the fields its type needs, then patched.
std::string movementPayload(std::string_view type, std::string_view patch = "{}")
{
    // The type is pasted into the text without escaping, so it has to be a plain word. The base
    // already carries a note, a real date, an estimated value and a document, which lets a case
    // break one field and leave the others valid.
    std::string base = R"({"type": ")" + std::string(type) + R"(", "project": "Vila Nord", "location": "Depozit",
        "material": "Ciment", "unit": "sac", "quantity": 1, "note": "Predare", "date": "2024-03-10",
        "estimatedValue": 100, "documents": [)" + std::string(kDocument) + "]}";
    // Supplier and delivery note differ from those of the stored M-REC ("Dedeman", "NIR-1"); with
    // the same pair at Hotel Sud the receipt would be refused as a duplicate instead of serving as
    // a valid one.
    if (type == "receipt")
        base = patchedText(base, R"({"supplier": "Arabesque", "orderReference": "CMD-7", "documentReference": "NIR-7",
                              "orderedQuantity": 1})");
    // An issue needs both a destination and its evidence: the refusal cases blank the recipient or
    // the work and expect Invalid::evidence, while a missing destination project is
    // Invalid::payload.
    if (type == "issue")
        base = patchedText(base, R"({"destinationProject": "Hotel Sud", "destinationLocation": "Curte",
                              "recipient": "Ion", "subcontractor": "Instal SRL", "work": "Fundație"})");
    // The destination differs from Vila Nord / Depozit in project and in location, so a transfer
    // built here is not refused as one to its own place.
    if (type == "transfer")
        base = patchedText(base, R"({"destinationProject": "Hotel Sud", "destinationLocation": "Curte"})");
    // A loss is refused as lacking evidence when its prevention is blank, so the valid form has to
    // fill it.
    if (type == "loss")
        base = patchedText(base, R"({"cause": "Ploaie", "prevention": "Prelată"})");
    // The caller's patch goes last, after the fields of the type, so a case can overwrite or null
    // what was just added, for example the supplier of a receipt.
    return patchedText(base, patch);
}

// Runs one action and returns the store it leaves. The store is taken by value, so a test chains
// steps by moving its store in and assigning the result back. The default context is built anew
// for each call, which starts the ids at ID-1 again; a test that needs running ids passes one
// context of its own to the calls.
json::object run(std::string_view action, std::string_view payload, json::object store,
                 std::string_view actor = "ceo", const registers::RegisterContext& context = test::context())
{
    // The display name is the same for each actor, so expected records carry "Ana Pop" throughout
    // and are told apart by actorId.
    return zel::test::applied(apply, std::move(store),
                              {.action = action, .payload = object(payload), .actor = actor, .name = "Ana Pop",
                               .known = kKnown, .technicians = kTechnicians, .context = context});
}

// Gives the reason the action was refused with, or nullopt when it ran through. The lambda moves
// the store out of the parameter, so it may run once; the resulting store is dropped. It uses
// run() with its default context, so it draws no id from a context a test shares between its
// steps.
std::optional<Invalid> refusal(std::string_view action, std::string_view payload, json::object store,
                               std::string_view actor)
{
    return test::refusalOf<Invalid>([&] { run(action, payload, std::move(store), actor); });
}

// Parses the store text afresh on each call, so no case sees what an earlier one changed.
std::optional<Invalid> refusal(std::string_view action, std::string_view payload, std::string_view store,
                               std::string_view actor)
{
    return refusal(action, payload, object(store), actor);
}

// The reference points into the store passed in. Read it before the store is moved into the next
// run(), because it does not outlive that store's content.
const json::object& movementById(const json::object& store, std::string_view id)
{
    return test::record(store, "movements", id);
}

// The free quantity of cement in sacks, with stock()'s defaults, so pending outgoing movements are
// already taken off. Material and unit are given in lower case because stock() compares them
// exactly, while the movement action stores them lower-cased.
double cementAt(const json::object& store, std::string_view project, std::string_view location)
{
    return stock(store.at("movements").get_array(), "ciment", "sac", project, location);
}

// Two separate rights are checked: coordinating and seeing the whole store. The three groups show
// that a coordinator has both, that some accounts have the full view alone, and that other
// accounts have neither.
TEST(Logistics, RightsAndProjects)
{
    // The two rights are joined in one expectation, so losing either of them fails it; the account
    // printed after it tells which one was hit.
    for (std::string_view account : {"ceo", "cofounder", "pemo-general", "pelino"})
        EXPECT_TRUE(coordinator(account) && fullView(account)) << account;
    // These two see everything but do not coordinate. The refusal cases use them to show that
    // seeing the store gives no right to change tasks, assignments or reports.
    for (std::string_view account : {"galmin", "nivera"})
        EXPECT_TRUE(!coordinator(account) && fullView(account)) << account;
    // Account names are compared exactly: neither capitals nor a trailing blank is forgiven.
    for (std::string_view account : {"ruvik", "CEO", "ceo "})
        EXPECT_FALSE(fullView(account)) << account;

    // Two entries are good, and the repeated name in B still gives one project. The others fail
    // for one reason each: a project that is a number, a missing project, a people list with a
    // number in it, people that are a text, and a name with a capital.
    json::object store = object(R"({"assignments": [
        {"project": "A", "people": ["ruvik"]}, {"project": "B", "people": ["x", "ruvik", "ruvik"]},
        {"project": 7, "people": ["ruvik"]}, {"people": ["ruvik"]}, {"project": "C", "people": ["ruvik", 1]},
        {"project": "D", "people": "ruvik"}, {"project": "E", "people": ["Ruvik"]}]})");
    // C is missing although "ruvik" stands first in its list: one entry that is not a text spoils
    // that project's people, not the other projects.
    EXPECT_EQ(projects(store, "ruvik"), (std::set<std::string, std::less<>>{"A", "B"}));
    // An element of the assignments that is not an object makes the whole list unreadable, so even
    // the good entry A is not counted. This is stricter than a bad field inside one entry, which
    // costs that entry alone.
    EXPECT_TRUE(projects(object(R"({"assignments": [{"project": "A", "people": ["ruvik"]}, 3]})"), "ruvik").empty());
}

// A full view means the store comes back unchanged, including keys the register has no action for,
// such as "custom". It also holds for "nivera", who is no coordinator.
TEST(Logistics, FullViewersSeeTheWholeStore)
{
    for (std::string_view account : {"pelino", "nivera"})
        EXPECT_TRUE(json::equal(zel::test::viewed(filtered, object(kStore), account), object(kStore))) << account;
}

// For the other accounts the view is built from their projects: a movement shows when the project
// is its source or its destination, an asset when it lies in the project or the account is its
// responsible.
TEST(Logistics, OthersSeeTheirProjectsAndTheirAssets)
{
    // Movement 3 reaches "ardessa" through its destination. Movement 4 has a list where the
    // project text belongs and movement 5 a lower-case name, so neither matches. Asset B lies in a
    // foreign project but names her as responsible; asset D has neither field and stays hidden.
    json::object store = object(R"({
        "assignments": [{"project": "Vila Nord", "people": ["ardessa"]}, {"project": "Hotel Sud", "people": []}],
        "tasks": [{"id": "T-1"}], "reports": [{"id": "R-1"}], "updatedAt": "T1",
        "movements": [{"id": "1", "project": "Vila Nord"}, {"id": "2", "project": "Hotel Sud"},
                      {"id": "3", "project": "Hotel Sud", "destinationProject": "Vila Nord"},
                      {"id": "4", "destinationProject": ["Vila Nord"]}, {"id": "5", "project": "vila nord"}],
        "assets": [{"id": "A", "project": "Vila Nord"}, {"id": "B", "project": "Hotel Sud", "responsible": "ardessa"},
                   {"id": "C", "project": "Hotel Sud", "responsible": "ruvik"}, {"id": "D"}]})");
    // Tasks, reports and the store's stamp are absent from the view rather than empty. The
    // assignment of Hotel Sud is left out as well, since she is not among its people.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, store, "ardessa"), R"({
        "assignments": [{"project": "Vila Nord", "people": ["ardessa"]}],
        "movements": [{"id": "1", "project": "Vila Nord"},
                      {"id": "3", "project": "Hotel Sud", "destinationProject": "Vila Nord"}],
        "assets": [{"id": "A", "project": "Vila Nord"},
                   {"id": "B", "project": "Hotel Sud", "responsible": "ardessa"}]})"));
    // An account without a project or an asset still gets the three keys, each with an empty list,
    // so a reader of the view need not test for missing keys.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, store, "ilmarenta"), R"({"assignments": [], "movements": [], "assets": []})"));
    // Lists that cannot be read show as empty.
    EXPECT_TRUE(sameJson(zel::test::viewed(filtered, object(R"({"assignments": [{"project": "A", "people": ["x"]}], "movements": 1,
                                             "assets": [{"responsible": "x"}, 2]})"), "x"),
                         R"({"assignments": [{"project": "A", "people": ["x"]}], "movements": [], "assets": []})"));
}

// One row of a refusal table. The rows are filled by position, so the order of the fields matters.
// The store comes last because it has a default: a row gives a sixth value when it needs a damaged
// or smaller store than kStore. Texts are owned, since many payloads are built as temporaries.
struct Case {
    std::string label;
    std::string action;
    std::string payload;
    std::string actor;
    Invalid expected;
    std::string store = std::string(kStore);
};

// Runs a table of cases, each against its own store. The expectation compares an optional with a
// reason, so an action that runs through yields nullopt and fails as well.
void expectRefusals(std::initializer_list<Case> cases)
{
    // EXPECT_EQ does not stop the loop, so one run reports each failing row by its label.
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.action, c.payload, c.store, c.actor), c.expected) << c.label;
}

// The action is looked up by its exact name: "Report" is refused although "report" exists and the
// payload would suit it.
TEST(Logistics, UnknownActionsAreRefusedAsPayload)
{
    expectRefusals({
        {"unknown action", "remove", "{}", "ceo", Invalid::payload},
        {"action names are exact", "Report", R"({"note": "x"})", "ceo", Invalid::payload},
    });
}

// The reason tells at which step an action stopped. For initTasks and assign a malformed payload
// counts as Invalid::permission, the same as a missing right, while a store list that cannot be
// read is Invalid::payload.
TEST(Logistics, TaskAndAssignmentRefusals)
{
    // initTasks takes exactly twelve text titles. The rows with 11 and 13 titles, and the one
    // whose twelfth is a number, guard that count and type from both sides.
    const std::string twelve = R"(["1","2","3","4","5","6","7","8","9","10","11","12"])";
    // A task that saves as it stands: its updatedAt equals the stored "T1", and it is active with
    // a real day. Each case below changes one thing in it, so the refusal can be put down to that
    // change.
    const std::string task = R"({"id": "T-1", "updatedAt": "T1", "date": "2024-03-11", "status": "active",
                                 "note": "", "documents": []})";
    // Builds the payload in two layers: the patch alters the inner task, and the top object
    // carries the id. They are kept apart because the id counts at the top level; the case that
    // passes "{}" as top and puts the id inside the task is refused.
    auto save = [&](std::string_view patch, std::string_view top = R"({"id": "T-1"})") {
        // The patched task is inserted as JSON text under "task", so the result keeps whatever the
        // top object held, here the id.
        return patchedText(top, R"({"task": )" + patchedText(task, patch) + "}");
    };
    // A valid assignment to start from: an existing project and an account that kKnown holds.
    const std::string people = R"({"project": "Vila Nord", "people": ["ardessa"]})";
    // Saving guards against a lost update: the sent updatedAt has to equal the stored one, so "T0"
    // against "T1" is refused. A task set to done needs a note and a document, and lacking one of
    // them is Invalid::evidence. Where a list holds one element that is no object, the action is
    // refused even though the wanted record beside it is readable.
    expectRefusals({
        {"initTasks by a full viewer", "initTasks", R"({"titles": )" + twelve + "}", "galmin", Invalid::permission},
        {"initTasks with 11 titles", "initTasks", R"({"titles": ["1","2","3","4","5","6","7","8","9","10","11"]})",
         "ceo", Invalid::permission},
        {"initTasks with 13 titles", "initTasks",
         R"({"titles": ["1","2","3","4","5","6","7","8","9","10","11","12","13"]})", "ceo", Invalid::permission},
        {"initTasks with a number title", "initTasks",
         R"({"titles": ["1","2","3","4","5","6","7","8","9","10","11",12]})", "ceo", Invalid::permission},
        {"initTasks over unreadable tasks", "initTasks", R"({"titles": )" + twelve + "}", "ceo", Invalid::payload,
         R"({"tasks": "lost"})"},

        {"taskSave by a full viewer", "taskSave", save("{}"), "nivera", Invalid::permission},
        {"taskSave without task", "taskSave", R"({"id": "T-1"})", "ceo", Invalid::permission},
        {"taskSave with a text task", "taskSave", R"({"id": "T-1", "task": "x"})", "ceo", Invalid::permission},
        {"taskSave of an unknown task", "taskSave", save("{}", R"({"id": "T-2"})"), "ceo", Invalid::payload},
        {"taskSave id only inside the task", "taskSave", save(R"({"id": "T-1"})", "{}"), "ceo", Invalid::payload},
        {"taskSave over unreadable tasks", "taskSave", save("{}"), "ceo", Invalid::payload,
         R"({"tasks": [{"id": "T-1", "updatedAt": "T1"}, 1]})"},
        {"taskSave of a stale copy", "taskSave", save(R"({"updatedAt": "T0"})"), "ceo", Invalid::payload},
        {"taskSave without updatedAt", "taskSave", save(R"({"updatedAt": null})"), "ceo", Invalid::payload},
        {"taskSave unknown status", "taskSave", save(R"({"status": "closed"})"), "ceo", Invalid::payload},
        {"taskSave active without date", "taskSave", save(R"({"date": ""})"), "ceo", Invalid::payload},
        {"taskSave no real day", "taskSave", save(R"({"date": "2024-02-30"})"), "ceo", Invalid::payload},
        {"taskSave planned date not a text", "taskSave", save(R"({"status": "planned", "date": null})"), "ceo",
         Invalid::payload},
        {"taskSave note not a text", "taskSave", save(R"({"note": 3})"), "ceo", Invalid::payload},
        {"taskSave bad document", "taskSave", save(R"({"documents": [{"name": "a", "data": "QUJD"}]})"), "ceo",
         Invalid::payload},
        {"taskSave done without note", "taskSave", save(R"({"status": "done", "documents": [)" +
                                                        std::string(kDocument) + "]}"),
         "ceo", Invalid::evidence},
        {"taskSave done without document", "taskSave", save(R"({"status": "done", "note": "Gata"})"), "ceo",
         Invalid::evidence},
        {"taskSave history that cannot be read", "taskSave", save("{}"), "ceo", Invalid::payload,
         R"({"tasks": [{"id": "T-1", "updatedAt": "T1", "history": {}}]})"},

        {"assign by a full viewer", "assign", people, "nivera", Invalid::permission},
        {"assign blank project", "assign", patchedText(people, R"({"project": " \n"})"), "ceo", Invalid::permission},
        {"assign without people", "assign", patchedText(people, R"({"people": null})"), "ceo", Invalid::permission},
        {"assign nobody", "assign", patchedText(people, R"({"people": []})"), "ceo", Invalid::permission},
        {"assign an unknown account", "assign", patchedText(people, R"({"people": ["ardessa", "stranger"]})"), "ceo",
         Invalid::permission},
        {"assign an untrimmed account", "assign", patchedText(people, R"({"people": ["ardessa "]})"), "ceo",
         Invalid::permission},
        {"assign a number", "assign", patchedText(people, R"({"people": [5]})"), "ceo", Invalid::permission},
        {"assign over unreadable assignments", "assign", people, "ceo", Invalid::payload,
         R"({"assignments": [{"project": "Vila Nord"}, "x"]})"},
        {"assign over a history that cannot be read", "assign", people, "ceo", Invalid::payload,
         R"({"assignments": [{"project": "Vila Nord", "people": [], "history": "old"}]})"},
    });
}

// Covers registration from the right to register, through the form of the fields, to evidence and
// stock. An account that does not belong to the project gets Invalid::payload here, not
// Invalid::permission; the latter is expected for a member who tries an opening.
TEST(Logistics, MovementRefusals)
{
    // The same delivery as M-REC at Hotel Sud, disguised: capitals and blanks around material,
    // supplier and reference. Location and unit differ as well, so the refusal shows that neither
    // makes a delivery note new.
    const std::string dedemanReceipt =
        movementPayload("receipt", R"({"project": "Hotel Sud", "location": "Poartă", "material": " CIMENT ",
                                       "unit": "kg", "supplier": " Dedeman", "documentReference": "NIR-1 "})");
    // The free cement at Vila Nord / Depozit is 10 - 2 - 1 = 7, so 7.1 is refused as
    // Invalid::stock. The same material at "Curte" or in "kg" has nothing in stock, so even a
    // quantity of 1 is too much. The opening by a member uses the material "var", because cement
    // already has an opening there and would be refused for that instead.
    expectRefusals({
        {"account outside the project", "movement", movementPayload("receipt"), "ruvik", Invalid::payload},
        {"technician outside every project", "movement", movementPayload("consume"), "pemo", Invalid::payload},
        {"full viewer outside every project", "movement", movementPayload("opening"), "nivera", Invalid::payload},
        {"unknown type", "movement", movementPayload("gift"), "luvi-murt", Invalid::payload},
        {"type in capitals", "movement", movementPayload("Receipt"), "luvi-murt", Invalid::payload},
        {"blank location", "movement", movementPayload("receipt", R"({"location": " "})"), "ceo", Invalid::payload},
        {"blank project, coordinator", "movement", movementPayload("receipt", R"({"project": ""})"), "ceo",
         Invalid::payload},
        {"no material", "movement", movementPayload("receipt", R"({"material": null})"), "ceo", Invalid::payload},
        {"unit not a text", "movement", movementPayload("receipt", R"({"unit": 1})"), "ceo", Invalid::payload},
        {"quantity zero", "movement", movementPayload("receipt", R"({"quantity": 0})"), "ceo", Invalid::payload},
        {"quantity negative", "movement", movementPayload("receipt", R"({"quantity": -2})"), "ceo", Invalid::payload},
        {"quantity as text", "movement", movementPayload("receipt", R"({"quantity": "2"})"), "ceo", Invalid::payload},
        {"quantity as Boolean", "movement", movementPayload("receipt", R"({"quantity": true})"), "ceo",
         Invalid::payload},
        {"blank note", "movement", movementPayload("receipt", R"({"note": " \n "})"), "ceo", Invalid::payload},
        {"no date", "movement", movementPayload("receipt", R"({"date": null})"), "ceo", Invalid::payload},
        {"date without leading zero", "movement", movementPayload("receipt", R"({"date": "2024-3-10"})"), "ceo",
         Invalid::payload},
        {"29 February of a common year", "movement", movementPayload("receipt", R"({"date": "2023-02-29"})"), "ceo",
         Invalid::payload},
        {"no estimated value", "movement", movementPayload("receipt", R"({"estimatedValue": null})"), "ceo",
         Invalid::payload},
        {"negative estimated value", "movement", movementPayload("receipt", R"({"estimatedValue": -0.5})"), "ceo",
         Invalid::payload},
        {"estimated value as text", "movement", movementPayload("receipt", R"({"estimatedValue": "5"})"), "ceo",
         Invalid::payload},
        {"document without data: prefix", "movement",
         movementPayload("receipt", R"({"documents": [{"name": "a", "data": "QUJD"}]})"), "ceo", Invalid::payload},
        {"no documents", "movement", movementPayload("receipt", R"({"documents": null})"), "ceo", Invalid::evidence},
        {"zero value still needs documents", "movement",
         movementPayload("receipt", R"({"estimatedValue": 0, "documents": []})"), "ceo", Invalid::evidence},
        {"opening by a project member", "movement", movementPayload("opening", R"({"material": "var"})"),
         "luvi-murt", Invalid::permission},
        {"transfer without destination location", "movement",
         movementPayload("transfer", R"({"destinationLocation": " "})"), "ceo", Invalid::payload},
        {"issue without destination project", "movement", movementPayload("issue", R"({"destinationProject": null})"),
         "ceo", Invalid::payload},
        {"transfer to its own place", "movement",
         movementPayload("transfer", R"({"destinationProject": "Vila Nord ", "destinationLocation": " Depozit"})"),
         "ceo", Invalid::payload},
        {"second opening of the same stock", "movement",
         movementPayload("opening", R"({"material": "CIMENT", "unit": " SAC "})"), "ceo", Invalid::payload},
        {"same delivery note of the same supplier", "movement", dedemanReceipt, "ceo", Invalid::payload},
        {"same delivery note stored with stray blanks", "movement", movementPayload("receipt"), "ceo",
         Invalid::payload, R"({"movements": [{"type": "receipt", "project": "Vila Nord", "material": "ciment",
             "supplier": "Arabesque ", "documentReference": " NIR-7", "status": "pending"}]})"},
        {"issue without recipient", "movement", movementPayload("issue", R"({"recipient": " "})"), "ceo",
         Invalid::evidence},
        {"issue without work", "movement", movementPayload("issue", R"({"work": null})"), "ceo", Invalid::evidence},
        {"receipt without supplier", "movement", movementPayload("receipt", R"({"supplier": ""})"), "ceo",
         Invalid::evidence},
        {"receipt without order reference", "movement", movementPayload("receipt", R"({"orderReference": null})"),
         "ceo", Invalid::evidence},
        {"receipt with nothing ordered", "movement", movementPayload("receipt", R"({"orderedQuantity": 0})"), "ceo",
         Invalid::evidence},
        {"receipt ordered quantity as text", "movement", movementPayload("receipt", R"({"orderedQuantity": "3"})"),
         "ceo", Invalid::evidence},
        {"loss without prevention", "movement", movementPayload("loss", R"({"prevention": " "})"), "ceo",
         Invalid::evidence},
        {"more than is free", "movement", movementPayload("consume", R"({"quantity": 7.1})"), "luvi-murt",
         Invalid::stock},
        {"stock is counted per location", "movement", movementPayload("loss", R"({"location": "Curte"})"), "ceo",
         Invalid::stock},
        {"stock is counted per unit", "movement", movementPayload("return", R"({"unit": "kg"})"), "ceo",
         Invalid::stock},
        {"movements that cannot be read", "movement", movementPayload("receipt"), "ceo", Invalid::payload,
         R"({"movements": [{"id": "M-1"}, 1]})"},
    });
}

// Deciding has its own ladder. A movement that is unknown or no longer pending, or a blank note,
// is Invalid::payload; an account with no part in the movement, or one choosing a side that is not
// its own, is Invalid::permission; a coordinator lacking the personal check is Invalid::evidence.
TEST(Logistics, DecisionRefusals)
{
    // A decision a coordinator can confirm with: a note, the personal check as a real Boolean and
    // the source side. The cases take one of these away or change its type.
    const std::string verified = R"({"note": "Verificat", "personallyVerified": true, "side": "source"})";
    // The id goes in first and the case's patch second, so a case can still override any field of
    // the decision. The id is pasted without escaping.
    auto on = [&](std::string_view id, std::string_view patch = "{}") {
        return patchedText(patchedText(verified, R"({"id": ")" + std::string(id) + R"("})"), patch);
    };
    // A consumption is confirmed by a technician of the project: "ceo" fails although the personal
    // check is given, and "ardessa" fails although she is on Vila Nord. For a transfer, membership
    // counts per side: "ruvik" is on Hotel Sud, the destination, so he cannot confirm the source,
    // and "ardessa" cannot confirm the destination. The text "true" does not count as a personal
    // check.
    expectRefusals({
        {"unknown movement", "confirm", on("M-NONE"), "ceo", Invalid::payload},
        {"ids are exact", "confirm", on("m-tr"), "ceo", Invalid::payload},
        {"confirm a confirmed movement", "confirm", on("M-DONE"), "ceo", Invalid::payload},
        {"reject a confirmed movement", "reject", on("M-DONE"), "ceo", Invalid::payload},
        {"confirm without note", "confirm", on("M-TR", R"({"note": " "})"), "ceo", Invalid::payload},
        {"reject without note", "reject", on("M-TR", R"({"note": null})"), "ardessa", Invalid::payload},
        {"technician outside both projects", "confirm", on("M-TR"), "pemo", Invalid::permission},
        {"full viewer outside both projects", "reject", on("M-TR"), "galmin", Invalid::permission},
        {"coordinator without personal check", "confirm", on("M-TR", R"({"personallyVerified": null})"), "ceo",
         Invalid::evidence},
        {"personal check as text", "confirm", on("M-TR", R"({"personallyVerified": "true"})"), "pelino",
         Invalid::evidence},
        {"consume by a coordinator", "confirm", on("M-CONS"), "ceo", Invalid::permission},
        {"consume by a member who is no technician", "confirm", on("M-CONS"), "ardessa", Invalid::permission},
        {"receipt has no destination side", "confirm", on("M-REC", R"({"side": "destination"})"), "ceo",
         Invalid::permission},
        {"unknown side", "confirm", on("M-TR", R"({"side": "both"})"), "ceo", Invalid::permission},
        {"side in capitals", "confirm", on("M-TR", R"({"side": "Source"})"), "ardessa", Invalid::permission},
        {"destination member confirming the source", "confirm", on("M-TR"), "ruvik", Invalid::permission},
        {"source member confirming the destination", "confirm", on("M-TR", R"({"side": "destination"})"), "ardessa",
         Invalid::permission},
        {"a side confirmed twice", "confirm", on("M-TR"), "ceo", Invalid::payload,
         R"({"movements": [{"id": "M-TR", "type": "transfer", "project": "P", "status": "pending",
             "confirmations": [{"side": "source"}]}]})"},
        {"confirmations that cannot be read", "confirm", on("M-TR"), "ceo", Invalid::payload,
         R"({"movements": [{"id": "M-TR", "type": "transfer", "project": "P", "status": "pending",
             "confirmations": "lost"}]})"},
        {"history that cannot be read", "reject", on("M-TR"), "ceo", Invalid::payload,
         R"({"movements": [{"id": "M-TR", "status": "pending", "history": 1}]})"},
        {"movements that cannot be read", "reject", on("M-TR"), "ceo", Invalid::payload,
         R"({"movements": [{"id": "M-TR", "status": "pending"}, 1]})"},
    });
}

// The three actions differ in how they refuse an account without the right: asset answers
// Invalid::payload, while assetCheck and report answer Invalid::permission. A caller cannot read
// the missing right from the reason alone.
TEST(Logistics, AssetAndReportRefusals)
{
    // A valid asset. The category has to match a known text including its capital letter, and the
    // responsible has to be a known account exactly as written, so a leading blank is refused.
    const std::string newAsset = R"({"project": "Vila Nord", "location": "Curte", "name": "Tei",
        "category": "Plantă / arbore", "responsible": "pelino", "nextCheck": "2024-04-01"})";
    // Checks the stored asset A-1, whose responsible is "nivera". She is no coordinator, so what
    // she may do here rests on that field.
    const std::string check = R"({"id": "A-1", "note": "Udat", "nextCheck": "2024-05-01"})";
    // "ardessa" belongs to the asset's project and "galmin" has the full view, yet neither may
    // check it. "nivera" gets past the rights, which is why the cases with a bad document or date
    // run as her and reach Invalid::payload. A missing note still counts as Invalid::permission.
    expectRefusals({
        {"asset by a full viewer is a payload refusal", "asset", newAsset, "galmin", Invalid::payload},
        {"asset blank name", "asset", patchedText(newAsset, R"({"name": " "})"), "ceo", Invalid::payload},
        {"asset without location", "asset", patchedText(newAsset, R"({"location": null})"), "ceo", Invalid::payload},
        {"category with a lower-case first letter", "asset",
         patchedText(newAsset, R"({"category": "plantă / arbore"})"), "ceo", Invalid::payload},
        {"category unknown", "asset", patchedText(newAsset, R"({"category": "Vehicul"})"), "ceo", Invalid::payload},
        {"responsible with a leading blank", "asset", patchedText(newAsset, R"({"responsible": " pelino"})"), "ceo",
         Invalid::payload},
        {"responsible unknown", "asset", patchedText(newAsset, R"({"responsible": "stranger"})"), "ceo",
         Invalid::payload},
        {"responsible missing", "asset", patchedText(newAsset, R"({"responsible": null})"), "ceo", Invalid::payload},
        {"next check 30 February", "asset", patchedText(newAsset, R"({"nextCheck": "2024-02-30"})"), "ceo",
         Invalid::payload},
        {"next check short", "asset", patchedText(newAsset, R"({"nextCheck": "2024-4-01"})"), "ceo", Invalid::payload},
        {"asset bad document", "asset", patchedText(newAsset, R"({"documents": [{"name": "", "data": "data:,"}]})"),
         "ceo", Invalid::payload},
        {"asset over unreadable assets", "asset", newAsset, "ceo", Invalid::payload, R"({"assets": {}})"},

        {"check of an unknown asset", "assetCheck", patchedText(check, R"({"id": "A-9"})"), "ceo", Invalid::permission},
        {"check by a member of the asset's project", "assetCheck", check, "ardessa", Invalid::permission},
        {"check by a full viewer", "assetCheck", check, "galmin", Invalid::permission},
        {"check without note", "assetCheck", patchedText(check, R"({"note": " "})"), "nivera", Invalid::permission},
        {"check bad document", "assetCheck", patchedText(check, R"({"documents": [{"name": "a", "data": "data:,Q"}]})"),
         "nivera", Invalid::payload},
        {"check with a bad next date", "assetCheck", patchedText(check, R"({"nextCheck": "2024-13-01"})"), "nivera",
         Invalid::payload},
        {"check over checks that cannot be read", "assetCheck", check, "ceo", Invalid::payload,
         R"({"assets": [{"id": "A-1", "checks": [1]}]})"},

        {"report by a full viewer", "report", R"({"note": "Lunar"})", "nivera", Invalid::permission},
        {"report without note", "report", R"({"note": " ", "frequency": "lunar"})", "ceo", Invalid::permission},
        {"report over unreadable reports", "report", R"({"note": "Lunar"})", "ceo", Invalid::payload,
         R"({"reports": "x"})"},
    });
}

// Follows the tasks from creation through saving: what initTasks fills in by itself, that it
// leaves existing tasks alone, and which fields taskSave takes, keeps or removes.
TEST(Logistics, TasksAreMadeOnceAndSavedWithHistory)
{
    // Starts from an empty store, so the test also shows which lists and stamps the action adds.
    json::object store =
        run("initTasks", R"({"titles": ["1","2","3","4","5","6","7","8","9","10","11","Inventar final"]})", {});
    // Refers into store, so these checks come before anything replaces its content.
    const json::array& tasks = store["tasks"].get_array();
    // ASSERT stops the test here, because the next line reads the element with index 11.
    ASSERT_EQ(tasks.size(), 12u);
    // Ids and numbers follow the order of the titles, so the twelfth becomes ID-12 with number 12.
    // Person, status and the empty date come from the action, as only titles were sent.
    EXPECT_TRUE(sameJson(tasks[11], R"({"id": "ID-12", "number": 12, "title": "Inventar final", "person": "pelino",
        "date": "", "status": "planned", "note": "", "documents": [], "updatedAt": "2024-03-10T09:15:30Z",
        "history": [{"action": "task_created", "actorId": "ceo", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "note": ""}]})"));
    // Numbers start at 1, not at the list index 0.
    EXPECT_EQ(tasks[0].at("number"), json::value(1));
    // The empty store had no movements; the action leaves an empty list rather than a missing key.
    EXPECT_TRUE(sameJson(store["movements"], "[]"));
    // The store's own stamp moves with the change, apart from the updatedAt of each task.
    EXPECT_EQ(store["updatedAt"], json::value(kStamp));

    // A second creation changes nothing but the store's stamp.
    json::object again = run("initTasks", R"({"titles": ["a","b","c","d","e","f","g","h","i","j","k","l"]})",
                             object(kStore), "pelino");
    // Built from kStore with one field changed, so the comparison also proves that the single
    // stored task kept its title and that none of the twelve new titles was added.
    json::object expected = object(kStore);
    expected["updatedAt"] = kStamp;
    EXPECT_TRUE(json::equal(again, expected));

    // Done with a note of blanks (the task's note is taken as sent) and a document; the top-level note goes
    // into the history.
    json::object saved = run("taskSave", R"({"id": " T-1 ", "note": " Închis ", "task": {"id": "T-1",
        "updatedAt": "T1", "date": "2024-03-09", "status": "done", "note": " ", "title": "ignored",
        "documents": [)" + std::string(kDocument) + "]}}",
                             object(kStore), "cofounder");
    // Two notes travel separately: the task's own " " is stored untouched, while the top-level one
    // is trimmed to "Închis" for the history. The sent title is ignored, and number and person
    // stay as stored. The id " T-1 " is trimmed before the task is looked up.
    EXPECT_TRUE(sameJson(saved["tasks"], R"([{"id": "T-1", "number": 1, "title": "Inventar", "person": "pelino",
        "date": "2024-03-09", "status": "done", "note": " ", "documents": [)" + std::string(kDocument) + R"(],
        "updatedAt": "2024-03-10T09:15:30Z",
        "history": [{"action": "task_updated", "actorId": "cofounder", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "note": "Închis"}]}])"));

    // A planned task needs no date; documents that are not sent are removed; absent stamps on both sides match.
    json::object planned = run("taskSave", R"({"id": "T-1", "task": {"date": "", "status": "planned", "note": ""}})",
                               object(R"({"tasks": [{"id": "T-1", "documents": [1], "history": []}]})"));
    // The stored documents [1] vanish because the payload sends none, so a client that wants to
    // keep documents has to send them again. The missing updatedAt on both sides counts as equal,
    // which lets a task without a stamp be saved.
    EXPECT_TRUE(sameJson(planned["tasks"], R"([{"id": "T-1", "date": "", "status": "planned", "note": "",
        "updatedAt": "2024-03-10T09:15:30Z", "history": [{"action": "task_updated", "actorId": "ceo",
        "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z", "note": ""}]}])"));
    // Documents sent as something other than a list of documents are stored as none.
    json::object odd = run("taskSave", R"({"id": "T-1", "task": {"date": "", "status": "planned", "note": "",
        "documents": "scan.pdf"}})", object(R"({"tasks": [{"id": "T-1", "documents": [1]}]})"));
    // A text in place of the list replaces the stored documents with an empty list instead of
    // being refused. A list holding a bad document, by contrast, is refused in the cases above.
    EXPECT_TRUE(sameJson(odd["tasks"].get_array()[0].at("documents"), "[]"));
}

// An assignment is kept once for each project. Assigning again swaps the people and adds to the
// history, and the other projects stay as they are.
TEST(Logistics, AssigningAgainReplacesThePeopleAndKeepsTheHistory)
{
    // Blanks around the project name are cut, but the two inner ones stay, so "Vila  Nord" is a
    // different project from "Vila Nord". The later steps have to write it with both blanks to hit
    // the same entry.
    json::object store = run("assign", R"({"project": " Vila  Nord ", "people": ["ruvik", "ruvik"], "note": " a "})",
                             object(R"({"assignments": [{"project": "Hotel Sud", "people": ["x"]}]})"));
    // The store is moved in and the result assigned back, so each step works on what the one
    // before it left.
    store = run("assign", R"({"project": "Vila  Nord", "people": ["ardessa"]})", std::move(store), "pemo-general");
    // Index 1 is the new entry, since Hotel Sud already held index 0. The key is planted by hand
    // to see whether the next assignment keeps what it does not know.
    store["assignments"].get_array()[1].get_object()["extra"] = "dropped";
    // A third account makes this change, so the order of the history can be read from the actor
    // ids.
    store = run("assign", R"({"project": "Vila  Nord", "people": ["pelino", "ardessa"]})", std::move(store), "pelino");
    // "extra" is gone: the entry is rebuilt from project, people and history instead of being
    // patched. The history runs from oldest to newest, with the first entry as created and the
    // later two as updated; a note that was not sent is stored as an empty text.
    EXPECT_TRUE(sameJson(store["assignments"], R"([{"project": "Hotel Sud", "people": ["x"]},
        {"project": "Vila  Nord", "people": ["pelino", "ardessa"], "history": [
            {"action": "assignment_created", "actorId": "ceo", "actorName": "Ana Pop",
             "timestamp": "2024-03-10T09:15:30Z", "note": "a"},
            {"action": "assignment_updated", "actorId": "pemo-general", "actorName": "Ana Pop",
             "timestamp": "2024-03-10T09:15:30Z", "note": ""},
            {"action": "assignment_updated", "actorId": "pelino", "actorName": "Ana Pop",
             "timestamp": "2024-03-10T09:15:30Z", "note": ""}]}])"));
    // The new member now registers for the project.
    EXPECT_EQ(refusal("movement", movementPayload("receipt", R"({"project": "Vila  Nord"})"), store, "ardessa"),
              std::nullopt);
}

// Compares a full record with what was sent, to fix which fields are normalised, which are passed
// through and which are dropped.
TEST(Logistics, MovementRecordAsRegistered)
{
    // The patch mixes things to clean (blanks, capitals) with things to ignore (an unknown key, a
    // status of "confirmed"). The quantity 2.5 fits into the 7 sacks that are free.
    json::object store = run("movement", movementPayload("issue", R"({"material": " CIMENT ", "unit": "Sac",
        "quantity": 2.5, "note": " Predat ", "destinationProject": " Hotel Sud ", "destinationLocation": "Curte ",
        "involved": {"echipa": 2}, "currency": "RON", "unknownKey": "dropped", "status": "confirmed"})"),
                             object(kStore), "luvi-murt");
    // Refers into store; nothing may reassign store while the record is being compared.
    const json::array& movements = store["movements"].get_array();
    // Five movements from kStore and the new one. The size is asserted first because the next
    // check reads index 5, where the new record was appended.
    ASSERT_EQ(movements.size(), 6u);
    // The sent status has no effect: the record starts as pending, with no confirmations. Texts
    // are trimmed, material and unit also lower-cased, while "involved" is kept with its
    // structure. Without this the sender could skip the confirmations altogether.
    EXPECT_TRUE(sameJson(movements[5], R"({"id": "ID-1", "type": "issue", "project": "Vila Nord",
        "location": "Depozit", "material": "ciment", "unit": "sac", "quantity": 2.5, "status": "pending",
        "documents": [)" + std::string(kDocument) + R"(], "note": "Predat", "createdAt": "2024-03-10T09:15:30Z",
        "actorId": "luvi-murt", "actorName": "Ana Pop", "confirmations": [],
        "history": [{"action": "movement_registered", "actorId": "luvi-murt", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "note": "Predat"}],
        "destinationProject": "Hotel Sud", "destinationLocation": "Curte", "recipient": "Ion",
        "subcontractor": "Instal SRL", "work": "Fundație", "estimatedValue": 100, "currency": "RON",
        "involved": {"echipa": 2}, "date": "2024-03-10"})"));
    // Registering moves the store's stamp from "T1" to the time of the action.
    EXPECT_EQ(store["updatedAt"], json::value(kStamp));
    // Keys the register does not use survive a change of the store.
    EXPECT_TRUE(sameJson(store["custom"], R"({"kept": true})"));

    // Every type registers from its valid form; a project member may register all but an opening.
    for (std::string_view type : {"receipt", "issue", "transfer", "consume", "return", "loss"})
        EXPECT_EQ(refusal("movement", movementPayload(type), kStore, "ardessa"), std::nullopt) << type;
    // The unit "buc" has no opening yet; with "sac" the confirmed M-OPEN would make this a second
    // opening of the same stock.
    EXPECT_EQ(refusal("movement", movementPayload("opening", R"({"unit": "buc"})"), kStore, "pemo-general"),
              std::nullopt);
    // A transfer may stay in its project if it changes location; a rejected opening may be made again.
    EXPECT_EQ(refusal("movement", movementPayload("transfer", R"({"destinationProject": "Vila Nord"})"), kStore,
                      "ceo"),
              std::nullopt);
    // The patch puts a single rejected opening in place of the stored movements. Place, material
    // and unit match the new one, so the status alone decides that it may be made again.
    EXPECT_EQ(refusal("movement", movementPayload("opening"), patchedText(kStore, R"({"movements": [{"type": "opening",
        "project": "Vila Nord", "location": "Depozit", "material": "ciment", "unit": "sac", "status": "rejected"}]})"),
                      "ceo"),
              std::nullopt);
}

// Follows one stock through opening, confirmation, a pending issue and its rejection. Incoming
// material counts once confirmed, outgoing material is held from the moment it is registered, so
// two pending movements cannot use the same sacks.
TEST(Logistics, PendingOutgoingMovementsHoldTheirStock)
{
    // One context shared by the registering steps, so the opening becomes ID-1 and the issue ID-2.
    // With a fresh context for each step both would be ID-1 and the decisions below could not tell
    // them apart.
    const registers::RegisterContext ids = test::context();
    // "luvi-murt" and "ardessa" get the project so they can register and decide later; the
    // movements start out empty.
    json::object store = object(R"({"assignments": [{"project": "Vila Nord", "people": ["luvi-murt", "ardessa"]}]})");
    // The opening is registered by a coordinator, but stays pending until the confirmation below.
    store = run("movement", movementPayload("opening", R"({"quantity": 10})"), std::move(store), "ceo", ids);
    // The refusal works on a copy of the store and with its own context, so it leaves both the
    // store and the running ids as they were.
    EXPECT_EQ(refusal("movement", movementPayload("issue", R"({"quantity": 1})"), store, "ceo"),
              Invalid::stock);  // an opening counts once confirmed
    // A coordinator may confirm the opening that he registered himself, provided the personal
    // check is given.
    store = run("confirm", R"({"id": "ID-1", "side": "source", "note": "Numărat", "personallyVerified": true})",
                std::move(store));
    // An opening has a single side, so one confirmation settles it.
    EXPECT_EQ(movementById(store, "ID-1").at("status"), json::value("confirmed"));

    // Capitals draw on the same stock as the lower-case form.
    store = run("movement", movementPayload("issue", R"({"quantity": 10, "material": "CIMENT", "unit": "SAC"})"),
                std::move(store), "luvi-murt", ids);
    // 10 sacks opened and 10 held by the pending issue leave 0, although nobody has confirmed the
    // issue yet.
    EXPECT_DOUBLE_EQ(cementAt(store, "Vila Nord", "Depozit"), 0);
    // Even half a sack is too much now, which shows that the reservation is part of the check when
    // a movement is registered.
    EXPECT_EQ(refusal("movement", movementPayload("loss", R"({"quantity": 0.5})"), store, "ceo"),
              Invalid::stock);

    // A rejection, also after one side confirmed, frees what the movement held.
    store = run("confirm", R"({"id": "ID-2", "side": "source", "note": "Plecat"})", std::move(store), "ardessa");
    // The issue is still pending after the source confirmed, because its destination has not, and
    // so it can still be rejected.
    store = run("reject", R"({"id": "ID-2", "note": "Anulat"})", std::move(store), "ardessa");
    // The rejection settles the movement at once, whatever confirmations it already had.
    EXPECT_EQ(movementById(store, "ID-2").at("status"), json::value("rejected"));
    // A rejected movement no longer holds anything: the 10 sacks are free again without a
    // correcting entry.
    EXPECT_DOUBLE_EQ(cementAt(store, "Vila Nord", "Depozit"), 10);
    // The destination side was never confirmed, and the coordinator gives the personal check, so
    // the refusal comes from the status: a rejected movement cannot be revived.
    EXPECT_EQ(refusal("confirm", R"({"id": "ID-2", "side": "destination", "note": "x", "personallyVerified": true})",
                      store, "ceo"),
              Invalid::payload);
    // A quantity within a millionth above the stock passes.
    EXPECT_EQ(refusal("movement", movementPayload("return", R"({"quantity": 10.0000005})"), store,
                      "ceo"),
              std::nullopt);
    // Ten sacks are free. The quantity above exceeds them by 0.0000005 and passes, this one by
    // 0.000002 and is refused. The margin absorbs rounding of fractional quantities without giving
    // away a usable amount.
    EXPECT_EQ(refusal("movement", movementPayload("return", R"({"quantity": 10.000002})"), store,
                      "ceo"),
              Invalid::stock);
}

// A transfer stays pending until source and destination have both confirmed, in either order. The
// material reaches the destination's stock with the second confirmation.
TEST(Logistics, TransfersNeedBothSides)
{
    // Works on the stored M-TR: 2 sacks from Vila Nord / Depozit to Hotel Sud / Curte.
    json::object store = object(kStore);
    // The source confirms; the transfer waits for its destination.
    store = run("confirm", R"({"id": " M-TR ", "side": " source ", "note": " Încărcat "})", std::move(store),
                "ardessa");
    // One of two sides is not enough to change the status.
    EXPECT_EQ(movementById(store, "M-TR").at("status"), json::value("pending"));
    // Neither the transfer nor the receipt M-REC of 5 sacks counts here yet, as both are pending.
    EXPECT_DOUBLE_EQ(cementAt(store, "Hotel Sud", "Curte"), 0);
    // The coordinator may act for either side and gives the personal check, so what is refused is
    // the repeated source side.
    EXPECT_EQ(refusal("confirm", R"({"id": "M-TR", "side": "source", "note": "x", "personallyVerified": true})",
                      store, "ceo"),
              Invalid::payload);

    // A destination member confirms without a personal check; the material is then at the destination.
    store = run("confirm", R"({"id": "M-TR", "side": "destination", "note": "Primit"})", std::move(store), "ruvik");
    // Confirmations and history each gain one entry for each step, in the order of the steps. The
    // confirmations say which side was settled; the history records the action and has no side.
    // Id, side and note were sent with blanks and are stored or matched trimmed.
    EXPECT_TRUE(sameJson(movementById(store, "M-TR"), R"({"id": "M-TR", "type": "transfer", "project": "Vila Nord",
        "location": "Depozit", "destinationProject": "Hotel Sud", "destinationLocation": "Curte",
        "material": "ciment", "unit": "sac", "quantity": 2, "status": "confirmed",
        "confirmations": [
            {"side": "source", "actorId": "ardessa", "actorName": "Ana Pop", "note": "Încărcat",
             "timestamp": "2024-03-10T09:15:30Z"},
            {"side": "destination", "actorId": "ruvik", "actorName": "Ana Pop", "note": "Primit",
             "timestamp": "2024-03-10T09:15:30Z"}],
        "history": [
            {"action": "confirm", "actorId": "ardessa", "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z",
             "note": "Încărcat"},
            {"action": "confirm", "actorId": "ruvik", "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z",
             "note": "Primit"}]})"));
    // The 2 sacks of the transfer have arrived; the 5 of the pending receipt still do not count.
    EXPECT_DOUBLE_EQ(cementAt(store, "Hotel Sud", "Curte"), 2);
    // Still 7 = 10 - 2 - 1: the 2 sacks were already taken off while the transfer was pending, so
    // its confirmation must not take them off again.
    EXPECT_DOUBLE_EQ(cementAt(store, "Vila Nord", "Depozit"), 7);
    // Decisions move the store's stamp just as registrations do.
    EXPECT_EQ(store["updatedAt"], json::value(kStamp));

    // The destination may confirm first; a coordinator confirms a side with a personal check.
    json::object other = run("confirm", R"({"id": "M-TR", "side": "destination", "note": "Primit"})", object(kStore),
                             "morevan");
    // "pelino" is on neither project. He may confirm the source as a coordinator, and for that the
    // personal check is required.
    other = run("confirm", R"({"id": "M-TR", "side": "source", "note": "Plecat", "personallyVerified": true})",
                std::move(other), "pelino");
    // The source came second this time and settles the transfer just the same, so the status
    // depends on both sides being present and not on which came last.
    EXPECT_EQ(movementById(other, "M-TR").at("status"), json::value("confirmed"));
}

// Movements without a second side are settled by their source confirmation. Who may give it
// depends on the type: a technician of the project for a consumption, a coordinator with a
// personal check or a project member for the others shown here.
TEST(Logistics, SingleSidedMovementsAreConfirmedAtOnce)
{
    // A technician of the project confirms a consumption; a coordinator a receipt.
    json::object store = run("confirm", R"({"id": "M-CONS", "side": "source", "note": "Folosit"})", object(kStore),
                             "luvi-murt");
    // The store of the first confirmation is passed on, so both results can be read from one
    // store.
    store = run("confirm", R"({"id": "M-REC", "side": "source", "note": "Sosit", "personallyVerified": true})",
                std::move(store), "ceo");
    // Nobody has to confirm a destination: a consumption leaves the stock and arrives nowhere.
    EXPECT_EQ(movementById(store, "M-CONS").at("status"), json::value("confirmed"));
    // A receipt has its place in "project" and "location", so its one side is called the source
    // although the material comes in.
    EXPECT_EQ(movementById(store, "M-REC").at("status"), json::value("confirmed"));
    // A receipt stores its confirmation in the same form as one side of a transfer.
    EXPECT_TRUE(sameJson(movementById(store, "M-REC").at("confirmations"), R"([{"side": "source", "actorId": "ceo",
        "actorName": "Ana Pop", "note": "Sosit", "timestamp": "2024-03-10T09:15:30Z"}])"));
    // The confirmed receipt brings 5 sacks. The 2 of the transfer are still missing because that
    // movement is pending in this store.
    EXPECT_DOUBLE_EQ(cementAt(store, "Hotel Sud", "Curte"), 5);
    // A movement without a destination project is no one's destination; one without confirmations starts them.
    json::object bare = run("confirm", R"({"id": "M", "side": "source", "note": "ok"})",
                            object(R"({"assignments": [{"project": "P", "people": ["ruvik"]}],
                                       "movements": [{"id": "M", "type": "return", "project": "P",
                                                      "status": "pending"}]})"),
                            "ruvik");
    // The record had no confirmations key; the action creates the list with this entry instead of
    // refusing. A key that is present but holds no list is refused, as the decision cases show.
    EXPECT_TRUE(sameJson(movementById(bare, "M").at("confirmations"), R"([{"side": "source", "actorId": "ruvik",
        "actorName": "Ana Pop", "note": "ok", "timestamp": "2024-03-10T09:15:30Z"}])"));
    // The project of the movement is a number, and the account is assigned to a project with an
    // empty name. The refusal guards against reading a project that is no text as an empty one,
    // which would make "ruvik" a member.
    EXPECT_EQ(refusal("reject", R"({"id": "M", "note": "x"})",
                      R"({"assignments": [{"project": "", "people": ["ruvik"]}],
                          "movements": [{"id": "M", "type": "return", "project": 5, "status": "pending"}]})",
                      "ruvik"),
              Invalid::permission);
}

// Checks stock() on its own, on a list where each quantity can be recognised in the sum, so a
// wrong total hints at the movement that was wrongly counted or left out.
TEST(Logistics, StockCountsConfirmedAndReservedMovements)
{
    // The list is copied out of a parsed object that ends with this statement. Some records must
    // not count at P / L: the pending receipt of 100, the rejected loss of 50, the pending arrival
    // of 8, the quantity sent as a text, the material "M" and the project "P " with a trailing
    // blank.
    json::array movements = object(R"({"m": [
        {"id": "o", "type": "opening", "project": "P", "location": "L", "material": "m", "unit": "u", "quantity": 10,
         "status": "confirmed"},
        {"id": "r", "type": "receipt", "project": "P", "location": "L", "material": "m", "unit": "u", "quantity": 100,
         "status": "pending"},
        {"id": "x", "type": "loss", "project": "P", "location": "L", "material": "m", "unit": "u", "quantity": 50,
         "status": "rejected"},
        {"id": "c", "type": "consume", "project": "P", "location": "L", "material": "m", "unit": "u", "quantity": 1,
         "status": "confirmed"},
        {"id": "p", "type": "return", "project": "P", "location": "L", "material": "m", "unit": "u", "quantity": 2,
         "status": "pending"},
        {"id": "in", "type": "transfer", "project": "Q", "location": "L", "destinationProject": "P",
         "destinationLocation": "L", "material": "m", "unit": "u", "quantity": 4, "status": "confirmed"},
        {"id": "wait", "type": "issue", "project": "Q", "location": "L", "destinationProject": "P",
         "destinationLocation": "L", "material": "m", "unit": "u", "quantity": 8, "status": "pending"},
        {"id": "n", "type": "opening", "project": "P", "location": "L", "material": "m", "unit": "u",
         "quantity": "7", "status": "confirmed"},
        {"id": "k", "type": "opening", "project": "P", "location": "L", "material": "M", "unit": "u", "quantity": 9,
         "status": "confirmed"},
        {"id": "s", "type": "opening", "project": "P ", "location": "L", "material": "m", "unit": "u", "quantity": 9,
         "status": "confirmed"}]})")["m"].get_array();
    // stock() compares names exactly and does not trim or change case; it relies on the register
    // having normalised the records when they were written.
    EXPECT_DOUBLE_EQ(stock(movements, "m", "u", "P", "L"), 11);              // 10 - 1 - 2 + 4
    // The sixth argument names a movement to leave out by its id.
    EXPECT_DOUBLE_EQ(stock(movements, "m", "u", "P", "L", "p"), 13);         // the pending return left out
    // With the last argument false, pending outgoing movements are not taken off: 10 - 1 + 4 = 13.
    // It equals the line above because the return is the one pending movement that leaves P.
    EXPECT_DOUBLE_EQ(stock(movements, "m", "u", "P", "L", std::nullopt, false), 13);
    // The confirmed transfer of 4 and the pending issue of 8 both leave Q, which never had an
    // opening. The result may be negative and is not cut off at 0.
    EXPECT_DOUBLE_EQ(stock(movements, "m", "u", "Q", "L"), -12);             // both leave Q
    // Without the reservations the pending issue of 8 drops out, and the confirmed transfer leaves
    // -4.
    EXPECT_DOUBLE_EQ(stock(movements, "m", "u", "Q", "L", std::nullopt, false), -4);
}

// An asset is created once and then gathers checks. Each check is appended to the asset's own list
// and sets the date of the next one.
TEST(Logistics, AssetsAndTheirChecks)
{
    // Nearly each text is sent with stray blanks to show the trimming, apart from the responsible,
    // who has to match a known account exactly.
    json::object store = run("asset", R"({"project": " Vila Nord ", "location": "Curte", "name": " Tei ",
        "category": " Plantă / arbore ", "responsible": "nivera", "nextCheck": " 2024-04-01 ", "care": " Udat ",
        "currency": " RON ", "note": " Plantat ", "documents": [)" + std::string(kDocument) + "]}",
                             object(R"({"updatedAt": "T1"})"), "pemo-general");
    // The whole store is compared, so this also fixes what is added beside the asset: an empty
    // list of movements and the new stamp. An estimated value that was not sent is stored as 0,
    // and the note goes into the history rather than into the asset.
    EXPECT_TRUE(sameJson(store, R"({"assets": [{"id": "ID-1", "project": "Vila Nord", "location": "Curte",
        "name": "Tei", "category": "Plantă / arbore", "responsible": "nivera", "nextCheck": "2024-04-01",
        "care": "Udat", "estimatedValue": 0, "currency": "RON", "documents": [)" + std::string(kDocument) + R"(],
        "history": [{"action": "asset_created", "actorId": "pemo-general", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "note": "Plantat"}], "checks": []}],
        "movements": [], "updatedAt": "2024-03-10T09:15:30Z"})"));
    // The estimated value is kept as sent.
    json::object valued = run("asset", R"({"project": "P", "location": "L", "name": "Pompă", "category": "Echipament",
        "responsible": "pelino", "nextCheck": "2024-04-01", "estimatedValue": "1200 lei"})", {});
    // A movement refuses an estimated value given as text; an asset takes it unchanged. Code that
    // reads the value of an asset therefore cannot count on a number.
    EXPECT_EQ(valued["assets"].get_array()[0].at("estimatedValue"), json::value("1200 lei"));

    // The responsible checks it although not a coordinator, and may move the next check earlier.
    store = run("assetCheck", R"({"id": "ID-1", "note": " Sănătos ", "nextCheck": "2024-03-20"})", std::move(store),
                "nivera");
    // The second check is made by a coordinator who is not the responsible, and it carries a
    // document.
    store = run("assetCheck", R"({"id": "ID-1", "note": "Tuns", "nextCheck": "2024-06-01", "documents": [)" +
                                  std::string(kDocument) + "]}",
                std::move(store), "ceo");
    // Refers into store, which is not reassigned below; the bare asset has a store of its own.
    const json::object& asset = store["assets"].get_array()[0].get_object();
    // The date sent last wins: the first check had set it to 2024-03-20.
    EXPECT_EQ(asset.at("nextCheck"), json::value("2024-06-01"));
    // Checks run from oldest to newest. A check does not record the next date it set, so earlier
    // dates cannot be read back from here.
    EXPECT_TRUE(sameJson(asset.at("checks"), R"([
        {"note": "Sănătos", "documents": [], "actorId": "nivera", "actorName": "Ana Pop",
         "timestamp": "2024-03-10T09:15:30Z"},
        {"note": "Tuns", "documents": [)" + std::string(kDocument) + R"(], "actorId": "ceo", "actorName": "Ana Pop",
         "timestamp": "2024-03-10T09:15:30Z"}])"));
    // The one entry is the creation. Checks are kept in their own list and add nothing to the
    // history.
    EXPECT_EQ(asset.at("history").get_array().size(), 1u);
    // An asset stored without checks starts them.
    json::object bare = run("assetCheck", R"({"id": "A", "note": "ok", "nextCheck": "2024-03-20"})",
                            object(R"({"assets": [{"id": "A", "responsible": "ruvik"}]})"), "ruvik");
    // The stored asset had no checks key, and the action starts the list instead of refusing it.
    EXPECT_EQ(bare["assets"].get_array()[0].at("checks").get_array().size(), 1u);
}

// Reports are appended with an id, the actor and the time; they change nothing about the stock.
TEST(Logistics, Reports)
{
    // Shared by both reports so that the second gets ID-2; a fresh context for each call would
    // give both ID-1.
    const registers::RegisterContext ids = test::context();
    json::object store = run("report", R"({"note": " Stoc verificat ", "frequency": " lunar "})", object(kStore),
                             "cofounder", ids);
    // Sent without a frequency, which is optional, unlike the note.
    store = run("report", R"({"note": "Fără abateri"})", std::move(store), "ceo", ids);
    // A frequency that was not sent is stored as an empty text, so each report has the same keys.
    EXPECT_TRUE(sameJson(store["reports"], R"([
        {"id": "ID-1", "note": "Stoc verificat", "frequency": "lunar", "timestamp": "2024-03-10T09:15:30Z",
         "actorId": "cofounder", "actorName": "Ana Pop"},
        {"id": "ID-2", "note": "Fără abateri", "frequency": "", "timestamp": "2024-03-10T09:15:30Z",
         "actorId": "ceo", "actorName": "Ana Pop"}])"));
    // The movements are compared with a freshly parsed kStore to show that a report leaves them as
    // they were.
    EXPECT_TRUE(json::equal(store["movements"], object(kStore)["movements"]));
}

// Builds a store of a given size for the cap on movements. The records have an id and nothing
// else: enough to be readable and counted, while matching no stock, opening or delivery note.
json::object storeWithMovements(std::size_t count)
{
    // Built in a list of its own and moved into the store at the end, which avoids copying
    // thousands of records.
    json::array movements;
    movements.reserve(count);
    // Ids run from M0 to M(count - 1), so each record is distinct.
    for (std::size_t i = 0; i < count; ++i)
        movements.push_back(json::object{{"id", "M" + std::to_string(i)}});
    json::object store;
    store["movements"] = std::move(movements);
    return store;
}

// The cap applies to the store as the action would leave it: 5000 movements are allowed, 5001 are
// not.
TEST(Logistics, AtMostFiveThousandMovements)
{
    // 4999 stored and one new give exactly 5000, the last size that passes.
    EXPECT_EQ(run("movement", movementPayload("receipt"), storeWithMovements(4999))["movements"].get_array().size(),
              5000u);
    // The same receipt over 5000 stored movements would make 5001 and is refused, so the two lines
    // enclose the limit from both sides.
    EXPECT_EQ(refusal("movement", movementPayload("receipt"), storeWithMovements(5000), "ceo"), Invalid::payload);
    // A store already over the cap refuses every change.
    EXPECT_EQ(refusal("report", R"({"note": "x"})", storeWithMovements(5001), "ceo"), Invalid::payload);
}

// Actions that do not work on movements leave an unreadable list alone. It is neither refused nor
// replaced with an empty one, which would lose the stored data; registering or deciding a movement
// over such a list is refused instead.
TEST(Logistics, AMovementListThatCannotBeReadIsKept)
{
    // The number 1 in the list is what makes it unreadable; the record beside it is fine.
    json::object store = run("report", R"({"note": "x"})", object(R"({"movements": [1, {"id": "M"}]})"));
    // Both elements are still there in their order, the stray number included.
    EXPECT_TRUE(sameJson(store["movements"], R"([1, {"id": "M"}])"));
    // The stamp shows that the report was really applied and the store was not just handed back.
    EXPECT_EQ(store["updatedAt"], json::value(kStamp));
}

}  // namespace
}  // namespace zel::Logistics
