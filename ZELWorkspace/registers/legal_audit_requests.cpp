// The legal audit's document requests and claims: the person named by a request delivers its documents or
// reports a delay, the legal coordinator accepts the delivery (the check becomes present on its task) or returns
// it, and the privileged accounts register debt-recovery claims.

#include "registers/legal_audit_actions.h"

#include "registers/documents.h"
#include "registers/record_lookup.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace zel::LegalAudit::detail {
namespace {

using namespace registers;
using namespace common;

constexpr std::array<std::string_view, 2> currencies{"RON", "EUR"};

// The check a request stands for: the decimal number after the last ":" of its id (the whole id when it has
// none), with an optional sign as a number may be written.
std::optional<std::int64_t> checkPosition(std::string_view requestId)
{
    std::size_t colon = requestId.rfind(':');
    std::string_view digits = colon == std::string_view::npos ? requestId : requestId.substr(colon + 1);
    if (digits.starts_with('+') && !digits.substr(1).starts_with('-'))
        digits.remove_prefix(1);
    std::int64_t position = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), position);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return position;
}

// An accepted delivery marks its check present, adds its documents to the task and reopens a closed task, which
// must then be finished and validated again. A request that names no check of an existing task changes no task.
void markCheckPresent(Audit& audit, const Call& call, const json::object& request)
{
    std::optional<std::string_view> taskId = text(request, "task");
    std::optional<std::size_t> index = taskId ? indexOfRecord(audit.tasks, *taskId) : std::nullopt;
    std::optional<std::int64_t> position = checkPosition(payloadText(call, "id"));
    if (!index || !position)
        return;
    json::object& task = audit.tasks[*index].get_object();
    json::value* checks = task.if_contains("checks");
    if (checks == nullptr || !isObjectList(*checks) || *position < 0 ||
        static_cast<std::uint64_t>(*position) >= checks->get_array().size())
        return;
    json::object entry = changeEntry(call, "document_verified", task);
    checks->get_array()[*position].get_object()["status"] = present;
    // The task's documents grow by the delivery; a stored list that cannot be read is never replaced by it.
    json::array& documents = writableList(task, "documents", Invalid::payload);
    if (const json::array* delivered = objectList(request, "documents"))
        documents.insert(documents.end(), delivered->begin(), delivered->end());
    task["solvartaReview"] = nullptr;
    task["corvelaConfirmation"] = nullptr;
    std::optional<std::string_view> status = text(task, "status");
    if (status == "validated" || status == "finished")
        task["status"] = "checking";
    task["updatedAt"] = call.stamp;
    appendHistory(task, std::move(entry), Invalid::payload);
}

}  // namespace

void answerRequest(Audit& audit, const Call& call, std::string_view action)
{
    std::optional<std::size_t> index = indexOfPayloadRecord(audit.requests, call.payload);
    if (!index)
        throw Invalid::payload;
    json::object& request = audit.requests[*index].get_object();
    const std::string note = payloadText(call, "note");
    json::object entry;
    if (action == "deliver") {
        if (text(request, "person") != call.actor || text(request, "status") == "accepted" || note.empty())
            throw Invalid::permission;
        json::array documents = checkedFiles(member(call.payload, "documents"), Invalid::payload);
        if (documents.empty())
            throw Invalid::evidence;
        entry = changeEntry(call, action, request);
        request["documents"] = std::move(documents);
        request["status"] = "delivered";
        request["deliveredAt"] = call.stamp;
        request["delayReason"] = payloadText(call, "delayReason");
    } else {
        if (call.actor != coordinator || text(request, "status") != "delivered" || note.empty())
            throw Invalid::permission;
        entry = changeEntry(call, action, request);
        request["status"] = action == "accept" ? "accepted" : "needs_revision";
        request["verification"] = reviewStamp(call.actor, call.name, note, call.stamp);
        if (action == "accept")
            markCheckPresent(audit, call, request);
    }
    request["note"] = note;
    request["updatedAt"] = call.stamp;
    appendHistory(request, std::move(entry), Invalid::payload);
}

void delay(Audit& audit, const Call& call)
{
    std::optional<std::size_t> index = indexOfPayloadRecord(audit.requests, call.payload);
    if (!index)
        throw Invalid::permission;
    json::object& request = audit.requests[*index].get_object();
    const std::string reason = payloadText(call, "note");
    if (text(request, "person") != call.actor || reason.empty() || text(request, "status") == "accepted")
        throw Invalid::permission;
    json::object entry = changeEntry(call, "delay_reported", request);
    request["delayReason"] = reason;
    request["status"] = "in_progress";
    request["updatedAt"] = call.stamp;
    appendHistory(request, std::move(entry), Invalid::payload);
}

void saveClaim(Audit& audit, const Call& call)
{
    const std::string project = payloadText(call, "project");
    if (!privileged(call.actor) || !indexOfRecord(audit.projects, project))
        throw Invalid::payload;
    const std::string debtor = payloadText(call, "debtor");
    const std::string basis = payloadText(call, "basis");
    const std::string document = payloadText(call, "document");
    if (debtor.empty() || basis.empty() || document.empty())
        throw Invalid::payload;
    const json::value* amountValue = member(call.payload, "amount");
    const json::value* collectedValue = member(call.payload, "collected");
    std::optional<double> amount = number(amountValue);
    std::optional<double> collected = number(collectedValue);
    if (!amount || !collected || !(*amount > 0) || !(*collected >= 0) || *amount < *collected)
        throw Invalid::payload;
    const std::string currency = payloadText(call, "currency");
    const std::string deadline = payloadText(call, "deadline");
    if (!listed(currencies, currency) || !validDay(deadline))
        throw Invalid::payload;
    // Claims are only ever added: a stored list that cannot be read is never replaced by the new claim alone.
    json::array& claims = writableList(audit.store, "claims", Invalid::payload);

    json::object claim;
    claim.reserve(12);
    claim.emplace("id", call.context.newId());
    claim.emplace("project", project);
    claim.emplace("debtor", debtor);
    claim.emplace("basis", basis);
    claim.emplace("document", document);
    claim.emplace("amount", *amountValue);
    claim.emplace("collected", *collectedValue);
    claim.emplace("currency", currency);
    claim.emplace("deadline", deadline);
    claim.emplace("nextAction", payloadText(call, "nextAction"));
    claim.emplace("history", json::array{changeEntry(call, "claim_registered", {})});
    claim.emplace("updatedAt", call.stamp);
    claims.push_back(std::move(claim));
}

}  // namespace zel::LegalAudit::detail
