// Legal audit tasks: saving a task with its document requests, finishing, subtasks, validation and return.

#include "legal_audit_test_support.h"

#include <utility>

namespace zel::LegalAudit {
namespace {

using namespace fixtures;

// The stored checks of T4 with `first` and `second` in their place (empty: as stored).
std::string checks(std::string_view first = "", std::string_view second = "")
{
    // The position in this list is the number in a request id: the second check, Aviz, belongs to
    // the stored request T4:1, and a request for the first one becomes T4:0. A replacement is
    // inserted as raw JSON and must be a complete object.
    return "[" +
           std::string(first.empty() ? R"({"label": "Certificat", "status": "NECESITĂ VERIFICARE"})" : first) + "," +
           std::string(second.empty() ? R"({"label": "Aviz", "status": "LIPSEȘTE", "person": "ardessa",
                "deadline": "2024-03-20", "impact": "Blochează recepția", "note": "kept"})"
                                      : second) +
           "]";
}

// A saveTask payload for the task id with the given changes (keys of the "task" object, without braces).
std::string save(std::string_view id, std::string_view changes)
{
    // The changes are inserted as they are, so a text may hold JSON escapes, and an empty string
    // sends an empty "task" object, which is a valid save without changes.
    return R"({"id": ")" + std::string(id) + R"(", "task": {)" + std::string(changes) + "}}";
}

// T4 as the page sends it back unchanged.
std::string saveT4(std::string_view changes)
{
    // The changes come last on purpose. A caller that passes its own "checks" sends that key
    // twice, and the later one has to win; otherwise the stored checks would go out and the tests
    // with changed checks would test nothing.
    return save("T4", R"("updatedAt": "T1", "status": "checking", "checks": )" + checks() +
                          (changes.empty() ? "" : ", ") + std::string(changes));
}

// T3 finished again by its owner, with everything a finishing needs.
std::string finishT3(std::string_view changes = "")
{
    // As in saveT4, later members override the earlier ones: finishT3(R"("documents": [])") leaves
    // everything valid but the documents, so a refusal can be put down to that one change.
    return save("T3", R"("updatedAt": "T2", "status": "finished", "conclusion": "Curat",
        "documents": [)" + std::string(kDocument) + R"(], "checks": [{"label": "Extras CF", "status": "EXISTĂ"}])" +
                          (changes.empty() ? "" : ", ") + std::string(changes));
}

// A store whose task T4 has `count` checks, each labelled with `length` letters.
std::string storeWithChecks(int count, std::size_t length)
{
    // Every check is EXISTĂ, a state that needs neither a person nor an impact, so that just the
    // limits on count and length are in play.
    json::array list;
    for (int i = 0; i < count; ++i)
        list.push_back(json::object{{"label", std::string(length, 'a' + i % 26)}, {"status", "EXISTĂ"}});
    return patched("tasks", "T4", R"({"checks": )" + *json::serialize(list) + "}");
}

// Sends the checks back exactly as stored. Count and labels then match the stored task, and a
// refusal can come from the size limits alone.
std::string sameChecks(const std::string& store)
{
    // T4 is the first task of the standard store, and patching it keeps its place.
    json::object task = object(store)["tasks"].get_array()[0].get_object();
    return save("T4", R"("updatedAt": "T1", "checks": )" + *json::serialize(task["checks"]));
}

// Rows end in std::nullopt where the save must succeed, often right next to a refused twin that
// differs in a single value, so that the pair marks the border of a rule.
TEST(LegalAuditTasks, SaveRefusals)
{
    // The closing brace is left out and added at each use. The state LIPSEȘTE needs a known
    // person, a real deadline and an impact, and all three are given here.
    const std::string missingCheck = R"({"label": "Certificat", "status": "LIPSEȘTE", "person": "galmin",
        "deadline": "2024-03-25", "impact": "Fără certificat")";
    // A subtask still waiting keeps its parent from being finished, while subtasks in the states
    // na and validated do not.
    const std::string subtaskOfT3 = R"({"id": "S1", "parent": "T3", "status": "waiting"})";
    // Delivered is not enough for finishing the task; the request has to be accepted.
    const std::string requestOfT3 = R"({"id": "T3:0", "task": "T3", "status": "delivered"})";
    // Both limits are reached together and still allowed, 40 checks with labels of 300 characters.
    // The next two stores each exceed one limit by one and stay well below the other.
    const std::string forty = storeWithChecks(40, 300);
    const std::string fortyOne = storeWithChecks(41, 1);
    const std::string longLabel = storeWithChecks(1, 301);
    // The copy's updatedAt is compared only if both sides have it as text: T0 against the stored
    // T1 is refused, while a missing or numeric value passes. A status that is no text falls back
    // to the stored one, which must itself be known. Saving cannot set validated, not even for the
    // cofounder. Empty or non-text deadlines pass, but a text must be a real day: 2024-02-29
    // exists, 2023-02-29 does not. Payload faults come before evidence faults, as the bad document
    // sent by the ceo shows. A delivered request keeps its person; one in progress may change
    // hands.
    expectRefusals({
        {"not privileged", "saveTask", saveT4(""), "ardessa", Invalid::permission},
        {"unknown task", "saveTask", save("T9", R"("status": "checking")"), "corvela", Invalid::permission},
        {"id compared exactly", "saveTask", save("t4", R"("status": "checking")"), "corvela", Invalid::permission},
        {"id trimmed", "saveTask", save(" T4\\n", R"("status": "checking")"), "corvela", std::nullopt},
        {"no changes", "saveTask", R"({"id": "T4"})", "corvela", Invalid::permission},
        {"changes not an object", "saveTask", R"({"id": "T4", "task": []})", "corvela", Invalid::permission},

        {"stale copy", "saveTask", save("T4", R"("updatedAt": "T0")"), "corvela", Invalid::payload},
        {"copy without updatedAt", "saveTask", save("T4", ""), "corvela", std::nullopt},
        {"updatedAt that is not text", "saveTask", save("T4", R"("updatedAt": 1)"), "corvela", std::nullopt},
        {"stored task without updatedAt", "saveTask", save("T4", R"("updatedAt": "T0")"), "corvela", std::nullopt,
         patched("tasks", "T4", R"({"updatedAt": null})")},

        {"unknown status", "saveTask", save("T4", R"("status": "done")"), "corvela", Invalid::payload},
        {"validated", "saveTask", save("T4", R"("status": "validated")"), "corvela", Invalid::payload},
        {"validated by the cofounder", "saveTask", save("T4", R"("status": "validated")"), "cofounder",
         Invalid::payload},
        {"status not a text keeps the stored one", "saveTask", save("T4", R"("status": 3)"), "corvela", std::nullopt},
        {"stored status unknown", "saveTask", save("T4", ""), "corvela", Invalid::payload,
         patched("tasks", "T4", R"({"status": "archived"})")},
        {"no status anywhere", "saveTask", save("T4", ""), "corvela", std::nullopt,
         patched("tasks", "T4", R"({"status": null})")},

        {"deadline no real day", "saveTask", save("T4", R"("deadline": "2024-02-30")"), "corvela", Invalid::payload},
        {"deadline without leading zero", "saveTask", save("T4", R"("deadline": "2024-2-28")"), "corvela",
         Invalid::payload},
        {"deadline empty", "saveTask", save("T4", R"("deadline": "")"), "corvela", std::nullopt},
        {"deadline not a text", "saveTask", save("T4", R"("deadline": 20240301)"), "corvela", std::nullopt},
        {"nextReview no real day", "saveTask", save("T4", R"("nextReview": "2023-02-29")"), "corvela",
         Invalid::payload},
        {"nextReview leap day", "saveTask", save("T4", R"("nextReview": "2024-02-29")"), "corvela", std::nullopt},
        {"stored nextReview is checked too", "saveTask", save("T4", ""), "corvela", Invalid::payload,
         patched("tasks", "T4", R"({"nextReview": "soon"})")},

        {"a check removed", "saveTask", save("T4", R"("checks": [{"label": "Certificat", "status": "EXISTĂ"}])"),
         "corvela", Invalid::payload},
        {"a check added", "saveTask",
         save("T4", R"("checks": )" + checks().substr(0, checks().size() - 1) +
                        R"(, {"label": "Nou", "status": "EXISTĂ"}])"),
         "corvela", Invalid::payload},
        {"checks not a list", "saveTask", save("T4", R"("checks": "none")"), "corvela", Invalid::payload},
        {"a check relabelled", "saveTask",
         save("T4", R"("checks": )" + checks(R"({"label": "Certificat nou", "status": "EXISTĂ"})")), "corvela",
         Invalid::payload},
        {"a label dropped", "saveTask", save("T4", R"("checks": )" + checks(R"({"status": "EXISTĂ"})")), "corvela",
         Invalid::payload},
        {"labels missing on both sides", "saveTask", save("T4", R"("checks": [{"status": "EXISTĂ"}])"), "corvela",
         std::nullopt, patched("tasks", "T4", R"({"checks": [{"status": "EXPIRAT"}]})")},
        {"labels that are not texts", "saveTask", save("T4", R"("checks": [{"label": 1, "status": "EXISTĂ"}])"),
         "corvela", Invalid::payload, patched("tasks", "T4", R"({"checks": [{"label": 1, "status": "EXPIRAT"}]})")},
        {"40 checks of 300 characters", "saveTask", sameChecks(forty), "corvela", std::nullopt, forty},
        {"41 checks", "saveTask", sameChecks(fortyOne), "corvela", Invalid::payload, fortyOne},
        {"a label of 301 characters", "saveTask", sameChecks(longLabel), "corvela", Invalid::payload, longLabel},
        {"an unknown check state", "saveTask",
         save("T4", R"("checks": )" + checks(R"({"label": "Certificat", "status": "LIPSESTE"})")), "corvela",
         Invalid::payload},
        {"a check state that is not text", "saveTask",
         save("T4", R"("checks": )" + checks(R"({"label": "Certificat"})")), "corvela", Invalid::payload},
        {"not applicable without impact", "saveTask",
         save("T4", R"("checks": )" + checks(R"({"label": "Certificat", "status": "NU SE APLICĂ"})")), "corvela",
         Invalid::payload},
        {"not applicable with an empty impact", "saveTask",
         save("T4", R"("checks": )" + checks(R"({"label": "Certificat", "status": "NU SE APLICĂ", "impact": ""})")),
         "corvela", Invalid::payload},
        {"not applicable with an impact of blanks", "saveTask",
         save("T4", R"("checks": )" + checks(R"({"label": "Certificat", "status": "NU SE APLICĂ", "impact": " "})")),
         "corvela", std::nullopt},

        {"a bad document", "saveTask", save("T4", R"("documents": [{"name": "a.pdf", "data": "QUJD"}])"), "corvela",
         Invalid::payload},
        {"documents that are not a list", "saveTask", save("T4", R"("documents": "none")"), "corvela",
         Invalid::payload},
        {"documents with a stray element", "saveTask",
         save("T4", R"("documents": [{"name": "a.pdf", "data": "data:,QUJD"}, "x"])"), "corvela", Invalid::payload},

        {"finished by its owner", "saveTask", finishT3(), "corvela", std::nullopt},
        {"finished by the ceo", "saveTask", finishT3(), "ceo", Invalid::evidence},
        {"finished without conclusion", "saveTask", finishT3(R"("conclusion": " \n")"), "corvela",
         Invalid::evidence},
        {"finished with a conclusion that is not text", "saveTask", finishT3(R"("conclusion": ["Curat"])"),
         "corvela", Invalid::evidence},
        {"finished without documents", "saveTask", finishT3(R"("documents": [])"), "corvela", Invalid::evidence},
        {"finished with a check in progress", "saveTask",
         finishT3(R"("checks": [{"label": "Extras CF", "status": "ÎN CURS"}])"), "corvela", Invalid::evidence},
        {"finished with a check not applicable", "saveTask",
         finishT3(R"("checks": [{"label": "Extras CF", "status": "NU SE APLICĂ", "impact": "x"}])"), "corvela",
         std::nullopt},
        {"finished with a subtask at work", "saveTask", finishT3(), "corvela", Invalid::evidence,
         appended("tasks", subtaskOfT3)},
        {"finished with its subtasks done", "saveTask", finishT3(), "corvela", std::nullopt,
         appended("tasks", R"({"id": "S1", "parent": "T3", "status": "na"})",
                  appended("tasks", R"({"id": "S2", "parent": "T3", "status": "validated"})"))},
        {"finished with a request not accepted", "saveTask", finishT3(), "corvela", Invalid::evidence,
         appended("requests", requestOfT3)},
        {"finished with its requests accepted", "saveTask", finishT3(), "corvela", std::nullopt,
         appended("requests", R"({"id": "T3:0", "task": "T3", "status": "accepted"})")},
        {"finished with a bad document is a payload fault first", "saveTask",
         finishT3(R"("documents": [{"name": "", "data": "data:,QUJD"}])"), "ceo", Invalid::payload},
        {"not applicable without reason", "saveTask", save("T4", R"("status": "na")"), "corvela", Invalid::evidence},
        {"not applicable with an empty reason", "saveTask", save("T4", R"("status": "na", "naReason": "")"),
         "corvela", Invalid::evidence},
        {"not applicable with a reason", "saveTask", save("T4", R"("status": "na", "naReason": " ")"), "ceo",
         std::nullopt},

        {"missing without person", "saveTask",
         saveT4(R"("checks": )" + checks(R"({"label": "Certificat", "status": "LIPSEȘTE", "deadline": "2024-03-25",
            "impact": "x"})")),
         "corvela", Invalid::payload},
        {"missing with an unknown person", "saveTask",
         saveT4(R"("checks": )" + checks(R"({"label": "Certificat", "status": "LIPSEȘTE", "person": "Galmin",
            "deadline": "2024-03-25", "impact": "x"})")),
         "corvela", Invalid::payload},
        {"missing with a bad deadline", "saveTask",
         saveT4(R"("checks": )" + checks(R"({"label": "Certificat", "status": "LIPSEȘTE", "person": "galmin",
            "deadline": "2024-13-01", "impact": "x"})")),
         "corvela", Invalid::payload},
        {"missing without deadline", "saveTask",
         saveT4(R"("checks": )" + checks(R"({"label": "Certificat", "status": "LIPSEȘTE", "person": "galmin",
            "impact": "x"})")),
         "corvela", Invalid::payload},
        {"missing without impact", "saveTask",
         saveT4(R"("checks": )" + checks(R"({"label": "Certificat", "status": "LIPSEȘTE", "person": "galmin",
            "deadline": "2024-03-25", "impact": ""})")),
         "corvela", Invalid::payload},
        {"missing, complete", "saveTask", saveT4(R"("checks": )" + checks(missingCheck + "}")), "corvela",
         std::nullopt},
        {"another person for a delivered request", "saveTask",
         saveT4(R"("checks": )" + checks("", R"({"label": "Aviz", "status": "LIPSEȘTE", "person": "galmin",
            "deadline": "2024-03-20", "impact": "Blochează recepția"})")),
         "corvela", Invalid::payload},
        {"another person for a request in progress", "saveTask",
         saveT4(R"("checks": )" + checks("", R"({"label": "Aviz", "status": "LIPSEȘTE", "person": "galmin",
            "deadline": "2024-03-20", "impact": "Blochează recepția"})")),
         "corvela", std::nullopt, patched("requests", "T4:1", R"({"status": "in_progress"})")},
        {"a later check refuses the requests made for earlier ones", "saveTask",
         saveT4(R"("checks": )" + checks(missingCheck + "}", R"({"label": "Aviz", "status": "LIPSEȘTE"})")),
         "corvela", Invalid::payload},

        {"a task history that cannot be read", "saveTask", save("T4", ""), "corvela", Invalid::payload,
         patched("tasks", "T4", R"({"history": {"action": "create"}})")},
        {"5,000 requests at most", "saveTask", saveT4(R"("checks": )" + checks(missingCheck + "}")), "corvela",
         Invalid::payload, [] {
             // The lambda is called on the spot, so the row gets the finished store text. It makes
             // a store that is exactly full.
             json::object store = object(kStore);
             json::array& requests = store["requests"].get_array();
             // The standard store already has one request, so 4,999 more make 5,000. The missing
             // Certificat would need a request of its own, the 5,001st, and the save is refused.
             for (int i = 0; i < 4999; ++i)
                 requests.push_back(json::object{{"id", "R" + std::to_string(i)}});
             return *json::serialize(store);
         }()},
    });
}

// Covers the two effects of a save in one go: which keys of the payload reach the task, and the
// request that arises for a check that has just become missing.
TEST(LegalAuditTasks, SaveCopiesTheEditableKeysAndRequestsMissingDocuments)
{
    // The key "extra" is unknown to the rules but is expected back in the task, so checks are
    // stored as sent and not rebuilt from known keys.
    const std::string newChecks = checks(R"({"label": "Certificat", "status": "LIPSEȘTE", "person": "galmin",
        "deadline": "2024-03-25", "impact": "Fără certificat", "extra": 1})");
    // Title, owner and history are sent along with the permitted keys and must have no effect. An
    // empty conclusion, on the other hand, is a real change and replaces "old".
    json::object next = run("saveTask", save("T4", R"("updatedAt": "T1", "status": "waiting",
        "deadline": "2024-04-15", "conclusion": "", "issues": ["a"], "critical": true, "title": "ignored",
        "owner": "ceo", "history": [], "checks": )" + newChecks),
                            kStore, "ceo");
    // The title is still Urbanism, the owner still corvela, and the history holds just the entry
    // written by the save, not the empty list that was sent. That entry keeps the checks and the
    // conclusion from before, and names the ceo, who saved, not the owner.
    EXPECT_TRUE(sameJson(record(next, "tasks", "T4"), R"({
        "id": "T4", "project": "P1", "category": 4, "title": "Urbanism", "owner": "corvela", "assignedAt": "T0",
        "status": "waiting", "priority": "normal", "deadline": "2024-04-15", "nextReview": "2024-04-01",
        "checks": )" + newChecks + R"(, "documents": [], "conclusion": "", "issues": ["a"], "critical": true,
        "solvartaReview": null, "corvelaConfirmation": null, "updatedAt": "2024-03-10T09:15:30Z",
        "history": [)" + entry("task_updated", R"({"previousStatus": "checking", "previousChecks": )" + checks() +
                                                   R"(, "previousConclusion": "old"})",
                                "ceo") +
                                            "]}"));
    // The new request for the first check; the request of the second, which did not change, stays as it was.
    const json::array& requests = next["requests"].get_array();
    // A failure here ends the test before the elements are read. The count is the stored request
    // plus one for Certificat.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(json::equal(requests[0], object(kStore)["requests"].get_array()[0]));
    // The id joins the task id and the position of the check, here 0. The project name is looked
    // up through the task's project and copied in, and the request starts as pending with no
    // documents.
    EXPECT_TRUE(sameJson(requests[1], R"({
        "id": "T4:0", "task": "T4", "project": "P1", "projectName": "Vila Nord", "label": "Certificat",
        "person": "galmin", "deadline": "2024-03-25", "impact": "Fără certificat", "status": "pending",
        "documents": [], "createdAt": "2024-03-10T09:15:30Z", "updatedAt": "2024-03-10T09:15:30Z",
        "history": [)" + entry("requested", "", "ceo") + "]}"));
    EXPECT_EQ(next["updatedAt"], json::value(kStamp));
    // Keys of the store that the action knows nothing about have to survive a save.
    EXPECT_EQ(next["other"], json::value("kept"));
    EXPECT_TRUE(json::equal(next["projects"], object(kStore)["projects"]));
}

// Gaps in the task do not stop a request from being made: the project's name and the label become
// empty texts, and the project id is taken over even though no project has it.
TEST(LegalAuditTasks, ARequestTakesWhatTheTaskHolds)
{
    // A task of an unknown project, without a label on its check: the request keeps what there is.
    const std::string store = patched(
        "tasks", "T4", R"({"project": "P9", "checks": [{"status": "EXPIRAT"}]})");
    // The payload leaves out the label just as the stored check does. Adding one on either side
    // alone would count as a relabelled check and be refused.
    json::object next = run("saveTask", save("T4", R"("checks": [{"status": "LIPSEȘTE", "person": "ardessa",
        "deadline": "2024-03-25", "impact": "x"}])"),
                            store);
    const json::object& request = record(next, "requests", "T4:0");
    EXPECT_EQ(request.at("project"), json::value("P9"));
    // The key must exist and hold an empty text; a missing key would make at() fail.
    EXPECT_EQ(request.at("projectName"), json::value(""));
    EXPECT_EQ(request.at("label"), json::value(""));
}

// A save brings person, deadline and impact of a request into line with its check, but leaves its
// status and documents alone. A check that is sent unchanged, or is no longer missing, leaves the
// request as it was.
TEST(LegalAuditTasks, ExistingRequestsFollowTheirCheck)
{
    const std::string aviz = R"({"label": "Aviz", "status": "LIPSEȘTE", "person": "ardessa",
        "deadline": "2024-03-20", "impact": "Blochează recepția"})";
    const std::string storedRequest = *json::serialize(object(kStore)["requests"].get_array()[0]);
    // Holds one save of T4 in which the first check stays as stored and the second varies.
    struct Case {
        std::string label;
        std::string second;  // the check at position 1 as sent
        std::string store;
        // When filled, this is the status T4:1 has in the store. It is expected as previousStatus
        // in the history and stays the request's status after the save.
        std::string request;  // T4:1 afterwards (empty: unchanged)
    };
    // Needed for the change of person, since a request already delivered refuses another person,
    // as the refusal rows show.
    const std::string inProgress = patched("requests", "T4:1", R"({"status": "in_progress"})");
    const std::string accepted = patched("requests", "T4:1", R"({"status": "accepted"})");
    // Moving the check to EXISTĂ by hand neither closes nor removes the request. An accepted
    // request still takes over a new impact and stays accepted, so it is not opened again by the
    // edit.
    const Case cases[] = {
        {"sent again unchanged", "", std::string(kStore), ""},
        {"moved to another state", R"({"label": "Aviz", "status": "EXISTĂ"})", std::string(kStore), ""},
        {"a new deadline", R"({"label": "Aviz", "status": "LIPSEȘTE", "person": "ardessa",
            "deadline": "2024-03-22", "impact": "Blochează recepția"})",
         std::string(kStore), "delivered"},
        {"a new impact on an accepted request", R"({"label": "Aviz", "status": "LIPSEȘTE", "person": "ardessa",
            "deadline": "2024-03-20", "impact": "Amânare"})",
         accepted, "accepted"},
        {"another person while in progress", R"({"label": "Aviz", "status": "LIPSEȘTE", "person": "galmin",
            "deadline": "2024-03-20", "impact": "Blochează recepția"})",
         inProgress, "in_progress"},
    };
    for (const Case& c : cases) {
        json::object stored = object(c.store);
        // The varied checks follow the stored ones in the payload and replace them, as the helper
        // intends.
        json::object next = run("saveTask", saveT4(R"("checks": )" + checks("", c.second)), c.store);
        const json::object& before = record(stored, "requests", "T4:1");
        const json::object& after = record(next, "requests", "T4:1");
        // An existing request must be updated in place. A second one for the same check would
        // raise the count to 2.
        ASSERT_EQ(next["requests"].get_array().size(), 1u) << c.label;
        // No difference at all is allowed in this case, neither a new updatedAt nor a history
        // entry.
        if (c.request.empty()) {
            EXPECT_TRUE(json::equal(after, before)) << c.label;
            continue;
        }
        const json::object sent = object(c.second);
        // Starts from the stored request, so that status and documents are tested to be unchanged,
        // and takes from the sent check the three values that follow it.
        json::object expected = before;
        expected["person"] = sent.at("person");
        expected["deadline"] = sent.at("deadline");
        expected["impact"] = sent.at("impact");
        expected["updatedAt"] = kStamp;
        // The previous values are those of the standard store in each case, because the cases
        // patch nothing but the status. With the person changed to galmin, previousResponsible is
        // still ardessa.
        expected["history"] = json::array{object(entry("request_updated", R"({"previousStatus": ")" + c.request +
                                                                             R"(", "previousDeadline": "2024-03-20",
            "previousResponsible": "ardessa", "previousImpact": "Blochează recepția"})"))};
        EXPECT_TRUE(json::equal(after, expected)) << c.label << "\n" << test::show(after);
    }
}

// The confirmation belongs to one finished state and goes with it, while completedAt remembers the
// last time the task was finished.
TEST(LegalAuditTasks, FinishingRecordsTheOwnersConfirmationUntilTheNextSave)
{
    // The review is tried from two sides: an old one in the store, which finishing must clear, and
    // one in the payload, which must not be taken over.
    json::object finished = run("saveTask", finishT3(R"("solvartaReview": "ignored")"),
                                patched("tasks", "T3", R"({"solvartaReview": {"note": "old"}})"));
    const json::object& task = record(finished, "tasks", "T3");
    // The confirmation has actor and time but no note, in contrast to the cofounder's review,
    // which must have one.
    EXPECT_TRUE(sameJson(task.at("corvelaConfirmation"),
                         R"({"actorId": "corvela", "actorName": "Cora Vela", "timestamp": "2024-03-10T09:15:30Z"})"));
    EXPECT_EQ(task.at("completedAt"), json::value(kStamp));
    EXPECT_TRUE(task.at("solvartaReview").is_null());
    EXPECT_EQ(task.at("status"), json::value("finished"));

    // Saved again to another status, the confirmation goes; the last finishing day stays.
    json::object reopened =
        run("saveTask", save("T3", R"("status": "remediation")"), *json::serialize(finished), "cofounder");
    // Any account with the right to save may reopen, here the cofounder, and the task then needs a
    // new confirmation by its owner before it can be validated.
    EXPECT_TRUE(record(reopened, "tasks", "T3").at("corvelaConfirmation").is_null());
    EXPECT_EQ(record(reopened, "tasks", "T3").at("completedAt"), json::value(kStamp));
    // One entry comes from finishing and one from reopening, so the second save adds to the
    // history and does not replace it.
    EXPECT_EQ(record(reopened, "tasks", "T3").at("history").get_array().size(), 2u);
}

// The title is inserted without escaping, so " \\n " reaches the parser as blanks around a line
// break and counts as empty once trimmed.
std::string subtask(std::string_view id, std::string_view title)
{
    return R"({"id": ")" + std::string(id) + R"(", "title": ")" + std::string(title) + R"("})";
}

// As with claims, a wrong account is reported as a payload fault here, not as a permission fault.
TEST(LegalAuditTasks, SubtaskRefusals)
{
    // Category 4 of the standard task and category 8 may be split, category 3 may not. The
    // category must be a number, so the text "4" is refused, but 8.0 counts as 8. Titles may have
    // 150 characters and no more.
    expectRefusals({
        {"not privileged", "addSubtask", subtask("T4", "Aviz ISU"), "ardessa", Invalid::payload},
        {"unknown parent", "addSubtask", subtask("T9", "Aviz ISU"), "ceo", Invalid::payload},
        {"category 3", "addSubtask", subtask("T3", "Aviz ISU"), "ceo", Invalid::payload},
        {"category as text", "addSubtask", subtask("T4", "Aviz ISU"), "ceo", Invalid::payload,
         patched("tasks", "T4", R"({"category": "4"})")},
        {"category 8 written 8.0", "addSubtask", subtask("T4", "Aviz ISU"), "ceo", std::nullopt,
         patched("tasks", "T4", R"({"category": 8.0})")},
        {"title of blanks", "addSubtask", subtask("T4", " \\n "), "ceo", Invalid::payload},
        {"no title", "addSubtask", R"({"id": "T4"})", "ceo", Invalid::payload},
        {"title of 150", "addSubtask", subtask("T4", std::string(150, 't')), "ceo", std::nullopt},
        {"title of 151", "addSubtask", subtask("T4", std::string(151, 't')), "ceo", Invalid::payload},
        {"3,000 tasks at most", "addSubtask", subtask("T4", "Aviz ISU"), "ceo", Invalid::payload, [] {
             // Fills the store to its limit, so that the one subtask to be added is the one too
             // many.
             json::object store = object(kStore);
             json::array& tasks = store["tasks"].get_array();
             // T4 and T3 are there already, and 2 + 2,998 = 3,000.
             for (int i = 0; i < 2998; ++i)
                 tasks.push_back(json::object{{"id", "X" + std::to_string(i)}});
             return *json::serialize(store);
         }()},
    });
}

// The subtask is a copy of the parent minus certain keys, not a new record built from a fixed
// list, which is why a key unknown to the action is passed on.
TEST(LegalAuditTasks, SubtaskCopiesTheParentWithoutItsOutcome)
{
    // Sets a value for what must not be handed down, such as review, issues, solution,
    // completedAt, deadline and documents, since a parent without them would prove nothing. The
    // key "custom" stands for any key the action does not know.
    const std::string parent = patched("tasks", "T4", R"({"solvartaReview": {"note": "x"}, "issues": "i",
        "impact": "m", "solution": "s", "nextAction": "n", "critical": true, "completedAt": "T2", "naReason": "r",
        "corvelaConfirmation": null, "deadline": "2024-05-01", "documents": [{"name": "a"}], "status": "waiting",
        "history": [{"action": "create"}], "custom": {"kept": 1}})");
    json::object next = run("addSubtask", subtask(" T4 ", " Aviz ISU "), parent, "ceo");
    const json::array& tasks = next["tasks"].get_array();
    ASSERT_EQ(tasks.size(), 3u);
    // The checks keep their labels, but the state goes back to NECESITĂ VERIFICARE, and person,
    // deadline, impact and note are gone. The deadline is emptied although the parent has one,
    // whereas nextReview, naReason and "custom" are carried over. The exact comparison also proves
    // that keys such as issues and completedAt are absent and not just null.
    EXPECT_TRUE(sameJson(tasks[2], R"({
        "id": "ID-1", "parent": "T4", "project": "P1", "category": 4, "title": "Aviz ISU", "owner": "corvela",
        "assignedAt": "2024-03-10T09:15:30Z", "status": "not_started", "priority": "normal", "deadline": "",
        "nextReview": "2024-04-01", "naReason": "r", "custom": {"kept": 1},
        "checks": [{"label": "Certificat", "status": "NECESITĂ VERIFICARE"},
                   {"label": "Aviz", "status": "NECESITĂ VERIFICARE"}],
        "documents": [], "history": [)" + entry("subtask_created", "", "ceo") + R"(],
        "updatedAt": "2024-03-10T09:15:30Z"})"));
    // Splitting reads the parent but writes nothing to it, not even a history entry.
    EXPECT_TRUE(json::equal(tasks[0], object(parent)["tasks"].get_array()[0]));

    // A subtask of a subtask inherits the category and may be split again.
    json::object deeper = run("addSubtask", subtask("ID-1", "Etapa 2"), *json::serialize(next), "corvela");
    // The parent is the subtask itself and not T4 at the top, so deeper levels form a chain.
    EXPECT_EQ(deeper["tasks"].get_array().back().at("parent"), json::value("ID-1"));
    EXPECT_EQ(deeper["tasks"].get_array().back().at("category"), json::value(4));
}

// Payload for validate and returnTask. The text is inserted raw, so a line break has to be written
// as "\\n" to stay valid JSON.
std::string note(std::string_view id, std::string_view text)
{
    return R"({"id": ")" + std::string(id) + R"(", "note": ")" + std::string(text) + R"("})";
}

// Validating and returning share the same conditions: the cofounder acts, the task is finished, it
// has a confirmation that is an object, and there is a note.
TEST(LegalAuditTasks, ReviewRefusals)
{
    for (std::string_view action : {"validate", "returnTask"}) {
        // The labels are joined with +, which needs a std::string on one side.
        const std::string a(action);
        // T3 is finished and confirmed in the standard store, so each row breaks a single
        // condition of a call that would otherwise succeed. All refusals are permission faults,
        // even for an unknown task, and the owner cannot pass the verdict on their own work.
        expectRefusals({
            {a + " by the owner", a, note("T3", "Ok"), "corvela", Invalid::permission},
            {a + " by the ceo", a, note("T3", "Ok"), "ceo", Invalid::permission},
            {a + " of an unknown task", a, note("T9", "Ok"), "cofounder", Invalid::permission},
            {a + " of a task at work", a, note("T4", "Ok"), "cofounder", Invalid::permission},
            {a + " without confirmation", a, note("T3", "Ok"), "cofounder", Invalid::permission,
             patched("tasks", "T3", R"({"corvelaConfirmation": null})")},
            {a + " with a confirmation that is not an object", a, note("T3", "Ok"), "cofounder", Invalid::permission,
             patched("tasks", "T3", R"({"corvelaConfirmation": "T2"})")},
            {a + " without note", a, note("T3", " "), "cofounder", Invalid::permission},
            {a + " already validated", a, note("T3", "Ok"), "cofounder", Invalid::permission,
             patched("tasks", "T3", R"({"status": "validated"})")},
        });
    }
}

TEST(LegalAuditTasks, TheCofounderValidatesOrReturnsAFinishedTask)
{
    // Both actions record the same state from before, so the entry is shared and just its action
    // name differs.
    const std::string previous = R"({"previousStatus": "finished", "previousChecks": [{"label": "Extras CF",
        "status": "EXISTĂ"}], "previousConclusion": "Curat"})";
    // Returning sends the task to clarify and not back to checking, which is where the acceptance
    // of a document puts it.
    for (auto [action, status] : {std::pair{"validate", "validated"}, std::pair{"returnTask", "clarify"}}) {
        json::object next = run(action, note("T3", " Corect \\n"), kStore, "cofounder");
        // T3 is the second task of the store. The confirmation is not touched below, so it must
        // still be there after either verdict, even when the task is returned.
        json::object expected = object(kStore)["tasks"].get_array()[1].get_object();
        expected["status"] = status;
        // The note was sent as " Corect \\n" and is stored without the blanks and the line break.
        // The fixtures give every account here the same display name, so actorId is what tells who
        // acted.
        expected["solvartaReview"] = object(R"({"actorId": "cofounder", "actorName": "Cora Vela",
            "timestamp": "2024-03-10T09:15:30Z", "note": "Corect"})");
        // The history entry takes the name of the action itself, validate or returnTask, unlike a
        // save, which is recorded as task_updated.
        expected["history"] = json::array{object(entry(action, previous, "cofounder"))};
        expected["updatedAt"] = kStamp;
        EXPECT_TRUE(json::equal(record(next, "tasks", "T3"), expected)) << action << "\n"
                                                                       << test::show(record(next, "tasks", "T3"));
    }
}

}  // namespace
}  // namespace zel::LegalAudit
