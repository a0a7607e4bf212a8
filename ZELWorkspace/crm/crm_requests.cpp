// The checked requests: the paths, query keys and payloads the client sends, and the operations that send them.
// A request that fails a check is refused before any token is read or any byte is sent.

#include "crm/crm_bridge.h"

#include "crm/crm_text.h"
#include "platform/json.h"
#include "common/ascii_pattern.h"
#include "common/json_reads.h"
#include "common/trimmed_text.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace zel {
namespace {

using common::AsciiSet;
using common::matchesRun;

constexpr std::string_view clientsPrefix = "crm/clients/";
constexpr std::size_t maxQueryValue = 200;

// Names that get() accepts; any other name refuses the request instead of being dropped. The last
// five also have a form of their own, checked by validQueryValue.
constexpr std::array<std::string_view, 13> allowedQuery = {"search", "status", "project", "source", "list",
                                                           "page",   "per_page", "refresh", "from", "to",
                                                           "user",   "category", "account"};
constexpr std::array<std::string_view, 6> taskFields = {"title",       "description", "assigned_to_id",
                                                        "priority",    "deadline_at", "urgent"};
constexpr std::array<std::string_view, 3> taskPriorities = {"low", "medium", "high"};
constexpr std::array<std::string_view, 5> followupFields = {"action", "days", "date", "outcome_status", "note"};
constexpr std::array<std::string_view, 3> followupActions = {"no_answer", "reschedule", "complete"};
// All three must be present and nothing else may be.
constexpr std::array<std::string_view, 3> imobiliareImportFields = {"account", "list_id", "ids"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// [A-Za-z0-9][A-Za-z0-9:._-]{0,199}
bool clientSegment(std::string_view text) {
    static constexpr AsciiSet first("A-Za-z0-9");
    static constexpr AsciiSet rest("A-Za-z0-9:._-");
    // The first character is tested apart, which makes the total 1 to 200 characters and rules out
    // "." and "..". A slash is in neither set, so a segment cannot add a level to the path.
    return !text.empty() && first.contains(text.front()) && matchesRun(text.substr(1), rest, 0, 199);
}

// [a-z0-9][a-z0-9-]{0,63}
bool accountForm(std::string_view text) {
    static constexpr AsciiSet first("a-z0-9");
    static constexpr AsciiSet rest("a-z0-9-");
    // One leading character and up to 63 more. Capitals and a leading hyphen are refused.
    return !text.empty() && first.contains(text.front()) && matchesRun(text.substr(1), rest, 0, 63);
}

// crm/clients/<segment>/<tail>
bool clientPath(std::string_view path, std::string_view tail) {
    if (!path.starts_with(clientsPrefix)) return false;
    path.remove_prefix(clientsPrefix.size());
    // Splits at the first slash after the prefix: "ab12/notes" gives "ab12" and "notes". In
    // "ab12/x/notes" the rest is "x/notes", which differs from the tail, so deeper paths fail.
    const std::size_t slash = path.find('/');
    return slash != std::string_view::npos && clientSegment(path.substr(0, slash)) &&
           path.substr(slash + 1) == tail;
}

// yyyy-MM-ddTHH:mm
bool minuteForm(std::string_view text) {
    // The length is tested first, which keeps the fixed positions in range. In "2031-05-07T09:30",
    // position 10 holds the T and position 13 the colon.
    return text.size() == 16 && crm::dateForm(text.substr(0, 10)) && text[10] == 'T' && text[13] == ':' &&
           crm::digitsOnly(text.substr(11, 2), 2, 2) && crm::digitsOnly(text.substr(14, 2), 2, 2);
}

[[noreturn]] void refuse() { throw CrmFailure::invalidRequest(); }

// The returned view points into the payload, which must outlive it. A field without a text refuses
// the whole request.
std::string_view requiredText(const json::object& payload, std::string_view key) {
    std::optional<std::string_view> text = common::text(payload, key);
    if (!text) refuse();
    return *text;
}

// The query value's text: a string as it stands, an integer in decimal, another number in its shortest form,
// a Boolean as 1 or 0. Null, lists and objects have no text.
std::optional<std::string> queryText(const json::value& value) {
    if (value.is_string()) return std::string(value.get_string());
    if (value.is_bool()) return value.get_bool() ? "1" : "0";
    // Whole numbers are tried before the general case, so that 25 becomes "25" in plain decimal.
    if (std::optional<std::int64_t> whole = common::integer(&value)) return std::to_string(*whole);
    if (value.is_number()) return json::serialize(value);
    return std::nullopt;
}

// Refuses unknown members, then builds a new object from checked values. Title, assignee and
// priority are required; the other three are copied only if present.
json::object taskBody(const json::object& task) {
    for (const auto& member : task)
        if (!oneOf(taskFields, member.key())) refuse();
    const std::string_view title = requiredText(task, "title");
    const std::optional<std::int64_t> assignee = common::integer(task.if_contains("assigned_to_id"));
    if (!assignee || *assignee <= 0) refuse();
    const std::string_view priority = requiredText(task, "priority");
    if (!oneOf(taskPriorities, priority)) refuse();
    // The title is measured and sent in its trimmed form, so spaces around it do not count toward
    // the 255 characters.
    const std::string trimmedTitle = common::trimmed(title);
    if (trimmedTitle.empty() || !crm::withinCharacters(trimmedTitle, 255)) refuse();

    json::object body;
    body["title"] = trimmedTitle;
    body["assigned_to_id"] = *assignee;
    body["priority"] = priority;
    // An absent description is simply left out, but one present as null is refused because it is
    // not a string. The deadline and urgent fields below follow the same rule.
    if (const json::value* description = task.if_contains("description")) {
        if (!description->is_string() || !crm::withinCharacters(description->get_string(), 4000)) refuse();
        body["description"] = *description;
    }
    if (const json::value* deadline = task.if_contains("deadline_at")) {
        if (!deadline->is_string() || !minuteForm(deadline->get_string())) refuse();
        body["deadline_at"] = *deadline;
    }
    if (const json::value* urgent = task.if_contains("urgent")) {
        if (!urgent->is_bool()) refuse();
        body["urgent"] = *urgent;
    }
    return body;
}

// Works like taskBody, but only the action is required. Each other field is checked by itself;
// whether it suits the chosen action is not judged here.
json::object followupBody(const json::object& followup) {
    for (const auto& member : followup)
        if (!oneOf(followupFields, member.key())) refuse();
    const std::string_view action = requiredText(followup, "action");
    if (!oneOf(followupActions, action)) refuse();

    json::object body;
    body["action"] = action;
    if (const json::value* daysValue = followup.if_contains("days")) {
        const std::optional<std::int64_t> days = common::integer(daysValue);
        // Both ends are allowed: 1 and 60 pass, 0 and 61 do not.
        if (!days || *days < 1 || *days > 60) refuse();
        body["days"] = *days;
    }
    if (const json::value* date = followup.if_contains("date")) {
        if (!date->is_string() || !crm::dateForm(date->get_string())) refuse();
        body["date"] = *date;
    }
    if (const json::value* outcome = followup.if_contains("outcome_status")) {
        if (!outcome->is_string()) refuse();
        // The outcome is sent trimmed, whereas the note below is measured and sent as it was
        // written.
        const std::string trimmed = common::trimmed(outcome->get_string());
        if (trimmed.empty() || !crm::withinCharacters(trimmed, 80)) refuse();
        body["outcome_status"] = trimmed;
    }
    if (const json::value* note = followup.if_contains("note")) {
        if (!note->is_string() || !crm::withinCharacters(note->get_string(), 1000)) refuse();
        body["note"] = *note;
    }
    return body;
}

// Unlike the task and follow-up bodies, unknown members do not refuse the request. They are left
// behind, because only the fields named here are copied.
json::object importBody(const json::object& payload) {
    const std::string_view file = requiredText(payload, "file_base64");
    const std::string_view fileName = requiredText(payload, "file_name");
    const std::string_view defaultStatus = requiredText(payload, "default_status");
    const std::string_view listName = requiredText(payload, "import_list_name");
    if (file.empty() || fileName.empty()) refuse();
    if (defaultStatus.empty() || !crm::withinCharacters(defaultStatus, 100)) refuse();
    // Trimming serves only to detect a blank name; the name itself is measured and sent untrimmed.
    if (common::trimmed(listName).empty() || !crm::withinCharacters(listName, 255)) refuse();
    // Has its own failure so the user learns that size is the problem. It comes after the other
    // checks, so a request that is also malformed is reported as invalid.
    if (!crm::withinCharacters(file, CrmBridge::maxImportFileCharacters)) throw CrmFailure::tooLarge();

    json::object body;
    body["file_base64"] = file;
    body["file_name"] = fileName;
    body["default_status"] = defaultStatus;
    body["import_list_name"] = listName;
    std::optional<std::string_view> source = common::text(payload, "default_source");
    // An overlong source is cut to 255 characters instead of refused, and an empty one is left
    // out.
    if (source && !source->empty()) body["default_source"] = crm::firstCharacters(*source, 255);
    return body;
}

}  // namespace

// Paths that get() may read: two exact ones, and four families with at most one segment after
// them. "crm/clients" and "crm/clients/ab12" pass. "crm/clients/" fails on its empty segment, and
// "crm/clients/ab12/notes" on the second slash.
bool CrmBridge::allowedPath(std::string_view path) {
    if (path == "crm/activity" || path == "crm/imobiliare") return true;
    if (!path.starts_with("crm/")) return false;
    path.remove_prefix(4);
    const std::size_t slash = path.find('/');
    const std::string_view family = path.substr(0, slash);
    if (family != "lists" && family != "clients" && family != "export" && family != "followups") return false;
    return slash == std::string_view::npos || clientSegment(path.substr(slash + 1));
}

// These four differ only in the tail, so a path meant for one operation is refused by the others.
bool CrmBridge::allowedNotePath(std::string_view path) { return clientPath(path, "notes"); }
bool CrmBridge::allowedTaskPath(std::string_view path) { return clientPath(path, "tasks"); }
bool CrmBridge::allowedStatusPath(std::string_view path) { return clientPath(path, "status"); }
bool CrmBridge::allowedFollowupPath(std::string_view path) { return clientPath(path, "followup"); }

bool CrmBridge::allowedNoteAttachmentPath(std::string_view path) {
    static constexpr std::string_view middle = "/note-attachments/";
    if (!path.starts_with(clientsPrefix)) return false;
    path.remove_prefix(clientsPrefix.size());
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos || !clientSegment(path.substr(0, slash))) return false;
    // The slash stays in the path because the middle part begins with one.
    path.remove_prefix(slash);
    if (!path.starts_with(middle)) return false;
    path.remove_prefix(middle.size());
    // digitsOnly demands at least one digit, so front() has a character to read. "57" passes; "0"
    // and "057" do not.
    return crm::digitsOnly(path, 1, 19) && path.front() != '0';
}

// Judges values, not names: a key without a rule here is accepted, so get() must check the name
// against allowedQuery first.
bool CrmBridge::validQueryValue(std::string_view key, std::string_view value) {
    if (key == "from" || key == "to") return crm::dateForm(value);
    if (key == "user") return crm::digitsOnly(value, 1, 9);
    if (key == "category") return matchesRun(value, AsciiSet("a-z"), 2, 20);
    if (key == "account") return accountForm(value);
    return true;
}

// importImobiliare sends this payload on unchanged, so every member has to be checked here.
bool CrmBridge::validImobiliareImport(const json::object& payload) {
    // Equal size plus the presence of each key proves there is no extra member.
    if (payload.size() != imobiliareImportFields.size()) return false;
    for (std::string_view key : imobiliareImportFields)
        if (!payload.contains(key)) return false;
    const std::optional<std::string_view> account = common::text(payload, "account");
    if (!account || !accountForm(*account)) return false;
    const std::optional<std::int64_t> list = common::integer(payload.if_contains("list_id"));
    if (!list || *list <= 0) return false;
    const json::value& ids = payload.at("ids");
    if (!ids.is_array() || ids.get_array().empty() || ids.get_array().size() > 100) return false;
    std::set<std::int64_t> seen;
    for (const json::value& element : ids.get_array()) {
        const std::optional<std::int64_t> id = common::integer(&element);
        // insert reports false for an id already seen: 7, 9, 7 is refused at the third element.
        if (!id || *id <= 0 || !seen.insert(*id).second) return false;
    }
    return true;
}

// The arguments are taken by value, so the coroutine owns them across its waits. A single bad
// query entry refuses the whole request.
Task<json::object> CrmBridge::get(std::string path, json::object query) {
    const auto keep = shared_from_this();
    if (!allowedPath(path)) refuse();
    Query cleaned;
    for (const auto& member : query) {
        if (!oneOf(allowedQuery, member.key())) refuse();
        std::optional<std::string> text = queryText(member.value());
        // The length is counted on the text form, so numbers and Booleans go through the same
        // checks as strings.
        if (!text || !crm::withinCharacters(*text, maxQueryValue) || !validQueryValue(member.key(), *text)) refuse();
        cleaned.emplace(member.key(), std::move(*text));
    }
    co_return co_await authenticated(std::move(path), std::move(cleaned), "GET", std::nullopt);
}

Task<json::object> CrmBridge::addTask(std::string path, json::object task) {
    const auto keep = shared_from_this();
    if (!allowedTaskPath(path)) refuse();
    json::object body = taskBody(task);
    co_return co_await authenticated(std::move(path), {}, "POST", std::move(body));
}

Task<json::object> CrmBridge::updateStatus(std::string path, std::string status) {
    const auto keep = shared_from_this();
    if (!allowedStatusPath(path)) refuse();
    std::string trimmed = common::trimmed(status);
    // Checked after trimming, so a status made of spaces is refused as empty.
    if (trimmed.empty() || !crm::withinCharacters(trimmed, 80)) refuse();
    json::object body;
    body["status"] = std::move(trimmed);
    co_return co_await authenticated(std::move(path), {}, "POST", std::move(body));
}

Task<json::object> CrmBridge::applyFollowup(std::string path, json::object followup) {
    const auto keep = shared_from_this();
    if (!allowedFollowupPath(path)) refuse();
    json::object body = followupBody(followup);
    co_return co_await authenticated(std::move(path), {}, "POST", std::move(body));
}

Task<json::object> CrmBridge::importImobiliare(json::object payload) {
    const auto keep = shared_from_this();
    if (!validImobiliareImport(payload)) refuse();
    // This fixed path is not one that allowedPath accepts, so get() cannot reach it.
    co_return co_await authenticated("crm/imobiliare/import", {}, "POST", std::move(payload));
}

Task<json::object> CrmBridge::importClients(json::object payload) {
    const auto keep = shared_from_this();
    // The body is a new object; the received payload itself is not sent.
    json::object body = importBody(payload);
    co_return co_await authenticated("crm/import", {}, "POST", std::move(body));
}

}  // namespace zel
