// Legal audit requests and claims: delivery, delay, acceptance and return of requested documents, and the
// debt-recovery claims.

#include "legal_audit_test_support.h"

namespace zel::LegalAudit {
namespace {

using namespace fixtures;

// The texts go in without any escaping, so a note passed as "\\n" arrives as the JSON escape for a
// line break, and a quote inside a note would break the payload. `more` holds complete members
// without a leading comma: answer("T4:1", "Ok") gives {"id": "T4:1", "note": "Ok"}, and a filled
// `more` is joined after a comma.
std::string answer(std::string_view id, std::string_view note, std::string_view more = "")
{
    return R"({"id": ")" + std::string(id) + R"(", "note": ")" + std::string(note) + "\"" +
           (more.empty() ? "" : ", ") + std::string(more) + "}";
}

// No argument sends a list with the standard document. Anything else is inserted raw as the value
// of "documents", so "[]" sends an empty list and a quoted text sends something that is no list.
std::string delivery(std::string_view documents = "")
{
    return answer("T4:1", "Trimis",
                  R"("documents": )" + (documents.empty() ? "[" + std::string(kDocument) + "]" : std::string(documents)));
}

// The stored request T4:1 with its status.
std::string requestIn(std::string_view status)
{
    // Person, deadline and impact stay as stored, so a test using this varies the status alone.
    // The value is put in quotes here, which is why the row for a request without status patches a
    // null itself.
    return patched("requests", "T4:1", R"({"status": ")" + std::string(status) + R"("})");
}

// A row gives a label, the action, the payload, the account and the expected refusal, where
// std::nullopt means the call must succeed. A store at the end replaces the standard one.
TEST(LegalAuditRequests, Refusals)
{
    // In the standard store T4:1 is already delivered, which is the state accept, returnDocument
    // and a repeated delivery start from. The other states have to be patched in.
    const std::string pending = requestIn("pending");
    const std::string accepted = requestIn("accepted");
    // The refusal kind shows which rule stopped the call. A wrong account, a wrong state or a
    // blank note is a permission matter; an empty or non-list "documents" is missing evidence; an
    // unreadable document is a payload fault. An unknown request is a payload fault for deliver
    // and accept but a permission fault for delay. The name limit is tested on both sides, 200
    // characters passing and 201 failing. In the raw string of the bad document, \n is a JSON
    // escape, so the decoded data ends in a line break.
    expectRefusals({
        {"deliver of an unknown request", "deliver", answer("T4:7", "x"), "ardessa", Invalid::payload},
        {"deliver by another account", "deliver", delivery(), "galmin", Invalid::permission, pending},
        {"deliver by the coordinator", "deliver", delivery(), "corvela", Invalid::permission, pending},
        {"deliver of a request without person", "deliver", delivery(), "ardessa", Invalid::permission,
         patched("requests", "T4:1", R"({"person": null})")},
        {"deliver of an accepted request", "deliver", delivery(), "ardessa", Invalid::permission, accepted},
        {"deliver without note", "deliver", answer("T4:1", "  ", R"("documents": [)" + std::string(kDocument) + "]"),
         "ardessa", Invalid::permission, pending},
        {"deliver with a bad document", "deliver",
         delivery(R"([{"name": "a.pdf", "data": "data:application/pdf;base64,QUJD\n"}])"), "ardessa",
         Invalid::payload, pending},
        {"deliver with a document without a comma", "deliver", delivery(R"([{"name": "a.pdf", "data": "data:QUJD"}])"),
         "ardessa", Invalid::payload, pending},
        {"deliver with a name of 201 characters", "deliver",
         delivery(R"([{"name": ")" + std::string(201, 'n') + R"(", "data": "data:,QUJD"}])"), "ardessa",
         Invalid::payload, pending},
        {"deliver with a name of 200 characters", "deliver",
         delivery(R"([{"name": ")" + std::string(200, 'n') + R"(", "data": "data:,QUJD"}])"), "ardessa",
         std::nullopt, pending},
        {"deliver without documents", "deliver", delivery("[]"), "ardessa", Invalid::evidence, pending},
        {"deliver with documents that are not a list", "deliver", delivery(R"("act.pdf")"), "ardessa",
         Invalid::evidence, pending},
        {"deliver again after a delivery", "deliver", delivery(), "ardessa", std::nullopt},
        {"deliver of a request without status", "deliver", delivery(), "ardessa", std::nullopt,
         patched("requests", "T4:1", R"({"status": null})")},

        {"accept of an unknown request", "accept", answer("T4:7", "Ok"), "corvela", Invalid::payload},
        {"accept by the ceo", "accept", answer("T4:1", "Ok"), "ceo", Invalid::permission},
        {"accept of a pending request", "accept", answer("T4:1", "Ok"), "corvela", Invalid::permission, pending},
        {"accept of an accepted request", "accept", answer("T4:1", "Ok"), "corvela", Invalid::permission, accepted},
        {"accept without note", "accept", answer("T4:1", ""), "corvela", Invalid::permission},
        {"returnDocument by the cofounder", "returnDocument", answer("T4:1", "Ok"), "cofounder",
         Invalid::permission},
        {"returnDocument of a returned request", "returnDocument", answer("T4:1", "Ok"), "corvela",
         Invalid::permission, requestIn("needs_revision")},
        {"returnDocument without note", "returnDocument", answer("T4:1", " "), "corvela", Invalid::permission},

        {"delay of an unknown request", "delay", answer("T4:7", "Concediu"), "ardessa", Invalid::permission},
        {"delay by another account", "delay", answer("T4:1", "Concediu"), "galmin", Invalid::permission},
        {"delay without reason", "delay", answer("T4:1", "\\n"), "ardessa", Invalid::permission},
        {"delay of an accepted request", "delay", answer("T4:1", "Concediu"), "ardessa", Invalid::permission,
         accepted},
        {"delay of a delivered request", "delay", answer("T4:1", "Concediu"), "ardessa", std::nullopt},

        {"a request history that cannot be read", "delay", answer("T4:1", "Concediu"), "ardessa", Invalid::payload,
         patched("requests", "T4:1", R"({"history": [1]})")},
        {"task documents that cannot be read", "accept", answer("T4:1", "Ok"), "corvela", Invalid::payload,
         patched("tasks", "T4", R"({"documents": {"name": "a.pdf"}})")},
    });
}

TEST(LegalAuditRequests, AReturnedRequestIsDeliveredAgainWithNewDocuments)
{
    // The id, the note and the delay reason are sent with blanks around them; the expectations
    // below hold the trimmed texts, and the padded id must still find T4:1.
    json::object next = run("deliver",
                            answer(" T4:1 ", " Trimis ",
                                   R"("documents": [)" + std::string(kDocument) + R"(], "delayReason": " Concediu ")"),
                            requestIn("needs_revision"), "ardessa");
    // The expectation starts from the stored request and overwrites just what a delivery may
    // change. Person, deadline and impact are thereby tested to stay, since the whole record is
    // compared.
    json::object expected = object(kStore)["requests"].get_array()[0].get_object();
    expected["documents"] = object(R"({"list": [)" + std::string(kDocument) + "]}")["list"];
    expected["status"] = "delivered";
    expected["deliveredAt"] = kStamp;
    expected["delayReason"] = "Concediu";
    expected["note"] = "Trimis";
    expected["updatedAt"] = kStamp;
    // The entry describes the request before the delivery, so previousStatus is needs_revision and
    // not delivered. No previous note or delay reason is expected here, unlike in the delay test,
    // whose store sets both.
    expected["history"] = json::array{object(entry("deliver", R"({"previousStatus": "needs_revision",
        "previousDeadline": "2024-03-20", "previousResponsible": "ardessa", "previousImpact": "Blochează recepția"})",
                                                   "ardessa"))};
    EXPECT_TRUE(json::equal(record(next, "requests", "T4:1"), expected)) << test::show(record(next, "requests", "T4:1"));
    // The task waits for the coordinator's verdict.
    EXPECT_TRUE(json::equal(next["tasks"], object(kStore)["tasks"]));
    // The store carries a time of its own beside the one in each record, and a change to a single
    // request moves it too.
    EXPECT_EQ(next["updatedAt"], json::value(kStamp));
}

// The request id leads to the check: the part after the colon is a position counted from 0, so
// accepting T4:1 changes the second check of T4.
TEST(LegalAuditRequests, AnAcceptedDocumentMarksItsCheckPresent)
{
    // Without a store and an account, run works on the standard store as corvela, as the
    // verification expected below shows.
    json::object next = run("accept", answer("T4:1", "Conform"));
    json::object request = object(kStore)["requests"].get_array()[0].get_object();
    // Keeps the request as stored, because the task is expected to receive exactly these documents
    // and `request` is turned into the expected result from here on.
    const json::object previousRequest = request;
    request["status"] = "accepted";
    request["verification"] = object(R"({"actorId": "corvela", "actorName": "Cora Vela",
        "timestamp": "2024-03-10T09:15:30Z", "note": "Conform"})");
    request["note"] = "Conform";
    request["updatedAt"] = kStamp;
    // The request and its task each get a history entry of their own. This one is named after the
    // action, while the task's entry further down is called document_verified.
    request["history"] = json::array{object(entry("accept", R"({"previousStatus": "delivered",
        "previousDeadline": "2024-03-20", "previousResponsible": "ardessa", "previousImpact": "Blochează recepția"})"))};
    EXPECT_TRUE(json::equal(record(next, "requests", "T4:1"), request)) << test::show(record(next, "requests", "T4:1"));

    json::object task = object(kStore)["tasks"].get_array()[0].get_object();
    // Has to be copied before the next line overwrites the state. Taken later, the history entry
    // would expect EXISTĂ as the previous state and the comparison would fail.
    const json::value previousChecks = task["checks"];
    task["checks"].get_array()[1].get_object()["status"] = "EXISTĂ";
    // The accepted documents are appended to the task's own. T4 holds none beforehand, so the
    // result equals the request's list.
    task["documents"] = previousRequest.at("documents");
    // Both the review and the confirmation are cleared to null on every acceptance that reaches a
    // check, even though this task was still being checked. The keys stay in the record, so
    // dropping them would fail the comparison.
    task["solvartaReview"] = nullptr;
    task["corvelaConfirmation"] = nullptr;
    task["updatedAt"] = kStamp;
    json::object taskEntry = object(entry("document_verified", R"({"previousStatus": "checking",
        "previousConclusion": "old"})"));
    // Added as a value, since it is a copy of the stored list and not fixed text like the other
    // members of the entry.
    taskEntry["previousChecks"] = previousChecks;
    task["history"] = json::array{taskEntry};
    EXPECT_TRUE(json::equal(record(next, "tasks", "T4"), task)) << test::show(record(next, "tasks", "T4"));
}

// New evidence makes an earlier verdict void: the task must not stay finished or validated on the
// strength of what was known before the document came in.
TEST(LegalAuditRequests, AcceptingReopensAClosedTaskUntilItIsFinishedAndValidatedAgain)
{
    for (std::string_view status : {"validated", "finished"}) {
        // The store needs a confirmation, a review and a document of its own; otherwise the checks
        // below could not tell clearing and appending from values that were never there.
        const std::string closed = patched("tasks", "T4", R"({"status": ")" + std::string(status) + R"(",
            "corvelaConfirmation": {"actorId": "corvela"}, "solvartaReview": {"note": "ok"},
            "documents": [{"name": "cf.pdf", "data": "data:,QUJD"}]})");
        json::object next = run("accept", answer("T4:1", "Conform"), closed);
        const json::object& task = record(next, "tasks", "T4");
        EXPECT_EQ(task.at("status"), json::value("checking")) << status;
        EXPECT_TRUE(task.at("corvelaConfirmation").is_null()) << status;
        EXPECT_TRUE(task.at("solvartaReview").is_null()) << status;
        // One document was on the task and one comes with the request, so 1 + 1 = 2.
        EXPECT_EQ(task.at("documents").get_array().size(), 2u) << status;
        // The result is fed back as the store. The cofounder cannot validate it straight away,
        // because the task is back in checking and its confirmation is gone; the owner has to
        // finish it first.
        EXPECT_EQ(refusal("validate", answer("T4", "Ok"), *json::serialize(next), "cofounder"), Invalid::permission);
    }
}

TEST(LegalAuditRequests, TaskDocumentsGrowOnEveryAcceptanceWithoutRemovingDuplicates)
{
    // The same documents are put on the task before the acceptance, so that accepting them brings
    // in exact duplicates.
    const json::value delivered = object(kStore)["requests"].get_array()[0].at("documents");
    json::object next = run("accept", answer("T4:1", "Conform"),
                            patched("tasks", "T4", R"({"documents": )" + *json::serialize(delivered) + "}"));
    json::array twice = delivered.get_array();
    // The stored request has a single document, so adding its first element gives the same list as
    // appending the whole delivery.
    twice.push_back(delivered.get_array()[0]);
    EXPECT_TRUE(json::equal(record(next, "tasks", "T4").at("documents"), twice));
    // Accepted is final for the person.
    EXPECT_EQ(refusal("deliver", delivery(), *json::serialize(next), "ardessa"), Invalid::permission);
}

// An id that leads to no check is no reason to refuse the acceptance. The request is still closed;
// the task gets neither a new check state nor the documents.
TEST(LegalAuditRequests, ARequestThatNamesNoCheckChangesNoTask)
{
    struct Case {
        std::string label;
        std::string id;
        std::string store;
    };
    // Adds a delivered request beside T4:1. It carries a document so that a wrongly matched check
    // would also show in the task's documents.
    const auto withRequest = [](std::string_view id, std::string_view task = "T4") {
        return appended("requests", R"({"id": ")" + std::string(id) + R"(", "task": ")" + std::string(task) +
                                        R"(", "status": "delivered", "documents": [{"name": "x", "data": "data:,"}]})");
    };
    // T4 has two checks, at positions 0 and 1, so T4:2 is the first one past the end. The number
    // with twenty nines is beyond even an unsigned 64-bit integer, whose maximum is about 1.8
    // times 10 to the 19th, so a parser that wraps round or stops at the limit must not hit a real
    // check. The T9:0 row has a well-formed number and fails on the task instead.
    const Case cases[] = {
        {"no colon", "T4", withRequest("T4")},
        {"no number", "T4:x", withRequest("T4:x")},
        {"a number with a blank", "T4: 1", withRequest("T4: 1")},
        {"past the checks", "T4:2", withRequest("T4:2")},
        {"negative", "T4:-1", withRequest("T4:-1")},
        {"beyond any integer", "T4:99999999999999999999", withRequest("T4:99999999999999999999")},
        {"an unknown task", "T9:0", withRequest("T9:0", "T9")},
        {"a task whose checks are not a list", "T4:1", patched("tasks", "T4", R"({"checks": "none"})")},
    };
    for (const Case& c : cases) {
        json::object stored = object(c.store);
        json::object next = run("accept", object(answer(c.id, "Ok")), stored);
        EXPECT_EQ(record(next, "requests", c.id).at("status"), json::value("accepted")) << c.label;
        // Compares the whole task list, so that a changed updatedAt or an added history entry on a
        // task would be noticed as well.
        EXPECT_TRUE(json::equal(next["tasks"], stored["tasks"])) << c.label;
    }
    // The check number may carry a sign, as numbers may be written.
    json::object signedNumber = run("accept", object(answer("T4:+1", "Ok")), object(withRequest("T4:+1")));
    // "+1" is read as 1 and marks the second check, in contrast to "T4: 1" above, where the blank
    // keeps the number from being read.
    EXPECT_EQ(record(signedNumber, "tasks", "T4").at("checks").get_array()[1].at("status"), json::value("EXISTĂ"));
}

TEST(LegalAuditRequests, ReturnAndDelay)
{
    json::object returned = run("returnDocument", answer("T4:1", "Lipsește semnătura"));
    const json::object& request = record(returned, "requests", "T4:1");
    // Returning moves the request to the one state from which returnDocument is refused a second
    // time, while a new delivery remains possible.
    EXPECT_EQ(request.at("status"), json::value("needs_revision"));
    EXPECT_TRUE(sameJson(request.at("verification"), R"({"actorId": "corvela", "actorName": "Cora Vela",
        "timestamp": "2024-03-10T09:15:30Z", "note": "Lipsește semnătura"})"));
    EXPECT_EQ(request.at("note"), json::value("Lipsește semnătura"));
    EXPECT_EQ(request.at("history").get_array().back().at("action"), json::value("returnDocument"));
    // Unlike accept, a return leaves the task alone: its checks, documents and verdicts do not
    // change.
    EXPECT_TRUE(json::equal(returned["tasks"], object(kStore)["tasks"]));

    // A delay keeps the request's note and documents; the person's own view shows only their requests.
    const std::string store = appended("requests", R"({"id": "X:0", "person": "galmin"})",
                                       patched("requests", "T4:1", R"({"note": "Trimis", "delayReason": "old"})"));
    json::object delayed = run("delay", answer("T4:1", " Concediu "), store, "ardessa");
    json::object expected = record(object(store), "requests", "T4:1");
    // The note of the payload is the reason and goes to delayReason in trimmed form. The request's
    // own note "Trimis" is not touched and therefore stays in the expectation.
    expected["delayReason"] = "Concediu";
    // A delivered request goes back to in_progress when a delay is reported, although its
    // documents remain.
    expected["status"] = "in_progress";
    expected["updatedAt"] = kStamp;
    // The previous note and delay reason appear because this store sets them. The old reason would
    // otherwise be lost, since the new one overwrites it.
    expected["history"] = json::array{object(entry("delay_reported", R"({"previousStatus": "delivered",
        "previousDeadline": "2024-03-20", "previousNote": "Trimis", "previousDelayReason": "old",
        "previousResponsible": "ardessa", "previousImpact": "Blochează recepția"})",
                                                   "ardessa"))};
    EXPECT_TRUE(json::equal(record(delayed, "requests", "T4:1"), expected));
    json::object view = zel::test::viewed(filtered, delayed, "ardessa");
    // The view of this account has "requests" as its single key, so neither tasks nor projects nor
    // claims reach it.
    EXPECT_EQ(view.size(), 1u);
    // Stops the test when the list is empty, because the next line reads its first element. The
    // request X:0 of galmin must be filtered out for the size to be 1.
    ASSERT_EQ(view["requests"].get_array().size(), 1u);
    EXPECT_TRUE(json::equal(view["requests"].get_array()[0], expected));
}

// Gives a valid claim with the changes of `patch` applied. Several texts carry blanks on purpose,
// so an unchanged claim also tests the trimming.
std::string claim(std::string_view patch = "")
{
    json::object sent = object(R"({"project": " P1 ", "debtor": " SC Beta SRL ", "basis": "Contract 12",
        "document": "Factura 7", "amount": 1500.5, "collected": 0, "currency": " EUR ", "deadline": "2024-06-30",
        "nextAction": " Somație "})");
    // A null in the patch removes the key and any other value replaces it. The rows about missing
    // values rely on this, which also means that a literal null cannot be sent through this
    // helper.
    for (const auto& [key, value] : object(patch.empty() ? "{}" : patch)) {
        if (value.is_null())
            sent.erase(key);
        else
            sent[key] = value;
    }
    return *json::serialize(sent);
}

// Every refusal here is a payload fault, even the one for an account that may not register claims,
// unlike the request actions, where a wrong account is a permission fault.
TEST(LegalAuditClaims, Refusals)
{
    // The amount must be above 0 and the sum collected must lie between 0 and the amount, both
    // ends included: with 1500.5 owed, 1500.5 passes and 1500.51 does not. Numbers sent as text or
    // Boolean are not converted. The deadline must exist in the calendar, and June has no 31st.
    // Stored claims that are no list of objects stop the save instead of being replaced by a fresh
    // list.
    expectRefusals({
        {"not privileged", "saveClaim", claim(), "ardessa", Invalid::payload},
        {"unknown project", "saveClaim", claim(R"({"project": "P9"})"), "ceo", Invalid::payload},
        {"project compared exactly", "saveClaim", claim(R"({"project": "p1"})"), "ceo", Invalid::payload},
        {"debtor blank", "saveClaim", claim(R"({"debtor": " "})"), "ceo", Invalid::payload},
        {"basis missing", "saveClaim", claim(R"({"basis": null})"), "ceo", Invalid::payload},
        {"document not a text", "saveClaim", claim(R"({"document": 7})"), "ceo", Invalid::payload},
        {"amount missing", "saveClaim", claim(R"({"amount": null})"), "ceo", Invalid::payload},
        {"amount as text", "saveClaim", claim(R"({"amount": "1500"})"), "ceo", Invalid::payload},
        {"collected as Boolean", "saveClaim", claim(R"({"collected": false})"), "ceo", Invalid::payload},
        {"amount 0", "saveClaim", claim(R"({"amount": 0})"), "ceo", Invalid::payload},
        {"collected below 0", "saveClaim", claim(R"({"collected": -0.01})"), "ceo", Invalid::payload},
        {"collected above the amount", "saveClaim", claim(R"({"collected": 1500.51})"), "ceo", Invalid::payload},
        {"collected equal to the amount", "saveClaim", claim(R"({"collected": 1500.5})"), "ceo", std::nullopt},
        {"currency unknown", "saveClaim", claim(R"({"currency": "USD"})"), "ceo", Invalid::payload},
        {"currency in lower case", "saveClaim", claim(R"({"currency": "eur"})"), "ceo", Invalid::payload},
        {"deadline missing", "saveClaim", claim(R"({"deadline": null})"), "ceo", Invalid::payload},
        {"deadline no real day", "saveClaim", claim(R"({"deadline": "2024-06-31"})"), "ceo", Invalid::payload},
        {"next action may be missing", "saveClaim", claim(R"({"nextAction": null})"), "corvela", std::nullopt},
        {"stored claims that cannot be read", "saveClaim", claim(), "ceo", Invalid::payload,
         R"({"projects": [{"id": "P1"}], "claims": [{"id": "C1"}, 5]})"},
        {"stored claims that are not a list", "saveClaim", claim(), "ceo", Invalid::payload,
         R"({"projects": [{"id": "P1"}], "claims": {"id": "C1"}})"},
    });
}

TEST(LegalAuditClaims, AClaimIsAppendedWithItsTrimmedTexts)
{
    // The store has no tasks or requests, yet the expected result lists both as empty, so saving
    // also fills in the missing lists.
    json::object next = run("saveClaim", claim(), appended("claims", R"({"id": "C0"})",
                                                           R"({"projects": [{"id": "P1"}], "claims": []})"),
                            "cofounder");
    // C0 stays in front and untouched, and the new claim comes after it. The project is sent as "
    // P1 " and still matches P1, so trimming happens before the lookup; letter case is not
    // adjusted.
    EXPECT_TRUE(sameJson(next, R"({
        "projects": [{"id": "P1"}], "tasks": [], "requests": [], "updatedAt": "2024-03-10T09:15:30Z",
        "claims": [{"id": "C0"}, {
            "id": "ID-1", "project": "P1", "debtor": "SC Beta SRL", "basis": "Contract 12", "document": "Factura 7",
            "amount": 1500.5, "collected": 0, "currency": "EUR", "deadline": "2024-06-30", "nextAction": "Somație",
            "history": [)" + entry("claim_registered", "", "cofounder") + R"(],
            "updatedAt": "2024-03-10T09:15:30Z"}]})"));
    // Numbers keep the kind they were sent with.
    EXPECT_TRUE(next["claims"].get_array()[1].at("collected").is_int64());
    // The first claim of a store starts the list.
    EXPECT_EQ(run("saveClaim", claim(), R"({"projects": [{"id": "P1"}]})", "ceo")["claims"].get_array().size(), 1u);
}

}  // namespace
}  // namespace zel::LegalAudit
