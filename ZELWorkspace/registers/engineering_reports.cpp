// Field reports and issues, their reviews and resolutions, and the weekly evaluations of the engineers.

#include "registers/engineering_actions.h"

#include "registers/documents.h"
#include "registers/record_lookup.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/text_length.h"
#include "common/trimmed_text.h"

#include <chrono>
#include <optional>
#include <utility>

namespace zel::Engineering::detail {

using namespace registers;
using namespace common;

// The payload is checked before the list is touched, so a refused report or issue adds nothing.
// The new record starts as submitted, the one status from which reportReview accepts an
// operational or returned decision.
void report(json::object& store, const Call& call, std::string_view word)
{
    std::string date = ownRecordDay(call);
    std::string note = trimmedText(call.payload, "note");
    if (note.empty() || !withinLength(note, maxReportNote))
        throw Invalid::permission;
    json::array documents = checkedFiles(member(call.payload, "documents"), Invalid::payload);
    std::string frequency = trimmedText(call.payload, "frequency");
    // An issue skips both tests: it may come without documents, and its frequency is stored
    // trimmed even when it is not in frequencies.
    if (word == "report" && (documents.empty() || !listed(frequencies, frequency)))
        throw Invalid::evidence;

    json::array& records = writableList(store, word == "report" ? "reports" : "issues", Invalid::payload);
    json::object record;
    record.reserve(12 + reportFields.size());
    record.emplace("id", call.context.newId());
    record.emplace("person", call.person);
    record.emplace("project", call.project);
    record.emplace("date", std::move(date));
    record.emplace("note", std::move(note));
    record.emplace("frequency", std::move(frequency));
    record.emplace("documents", std::move(documents));
    record.emplace("actorId", call.actor);
    record.emplace("actorName", call.name);
    record.emplace("timestamp", call.stamp);
    record.emplace("history", json::array{call.event(word)});
    record.emplace("status", "submitted");
    // A key the page left out stays absent. None of these names matches a key set above, and
    // emplace does not overwrite, so the payload cannot replace the status or the author.
    for (std::string_view key : reportFields)
        if (const json::value* value = member(call.payload, key))
            record.emplace(key, *value);
    records.push_back(std::move(record));
}

namespace {

// A non-empty text as stored, not trimmed.
bool filledText(const json::object& record, std::string_view key)
{
    return !textOrEmpty(record, key).empty();
}

}  // namespace

// Moves a report along in two stages: from submitted to operational or returned, decided by the
// operations manager, then from operational to financial, decided by the finance manager. A
// returned or financial report fits neither status test, so no further decision is accepted on it.
void reportReview(json::object& store, const Call& call)
{
    json::array& reports = writableList(store, "reports", Invalid::payload);
    std::optional<std::size_t> found = indexOfPayloadRecord(reports, call.payload);
    if (!found)
        throw Invalid::payload;
    std::string note = trimmedText(call.payload, "note");
    if (note.empty())
        throw Invalid::payload;
    json::object& report = reports[*found].get_object();
    std::string decision = trimmedText(call.payload, "decision");
    std::string_view status = textOrEmpty(report, "status");

    if (decision == "operational" || decision == "returned") {
        if (call.actor != operationsManager || status != "submitted")
            throw Invalid::permission;
        appendHistory(report, call.event(decision), Invalid::payload);
        report["status"] = decision;
        report["operationalReview"] = reviewStamp(call.actor, call.name, note, call.stamp);
    } else {
        // Any other decision word also ends here and is refused as permission. report stores
        // contractReference and measuredQuantities only if they were sent, so this is where a
        // weekly report is made to have them.
        if (call.actor != financeManager || decision != "financial" || status != "operational" ||
            textOrEmpty(report, "frequency") != weeklyFrequency || !filledText(report, "contractReference") ||
            !filledText(report, "measuredQuantities"))
            throw Invalid::permission;
        appendHistory(report, call.event(decision), Invalid::payload);
        report["status"] = decision;
        report["financialReview"] = reviewStamp(call.actor, call.name, note, call.stamp);
    }
}

void resolveIssue(json::object& store, const Call& call)
{
    // Any of the three managers may resolve an issue, unlike a report review, where each stage is
    // tied to one manager. The note is required because it goes into the resolution.
    if (!manager(call.actor))
        throw Invalid::permission;
    std::string note = trimmedText(call.payload, "note");
    if (note.empty())
        throw Invalid::permission;
    json::array& issues = writableList(store, "issues", Invalid::payload);
    std::optional<std::size_t> found = indexOfPayloadRecord(issues, call.payload);
    if (!found)
        throw Invalid::payload;
    json::object& issue = issues[*found].get_object();
    appendHistory(issue, call.event("resolved"), Invalid::payload);
    issue["status"] = "resolved";
    issue["resolution"] = reviewStamp(call.actor, call.name, note, call.stamp);
}

namespace {

// Whether a valid yyyy-MM-dd day is a Monday. A civil day keeps its weekday in every time zone, Bucharest's
// included.
bool isMonday(std::string_view day)
{
    // Reads digits without checking them, so the day must already have passed validDayUpTo, as it
    // has in evaluate. For 2024-01-08 the three calls give 2024, 1 and 8, which is a Monday.
    auto field = [day](std::size_t from, std::size_t length) {
        int value = 0;
        for (char c : day.substr(from, length))
            value = value * 10 + (c - '0');
        return value;
    };
    std::chrono::year_month_day date{std::chrono::year(field(0, 4)),
                                     std::chrono::month(static_cast<unsigned>(field(5, 2))),
                                     std::chrono::day(static_cast<unsigned>(field(8, 2)))};
    return std::chrono::weekday(std::chrono::sys_days(date)) == std::chrono::Monday;
}

// One score per criterion, no other key, each an object of texts with a known grade and a note.
bool validScores(const json::value* scores)
{
    if (scores == nullptr || !scores->is_object())
        return false;
    const json::object& byCriterion = scores->get_object();
    // Object keys are unique, so five entries that are all listed in criteria must be the five
    // criteria, each once. Four entries, or six, fail here.
    if (byCriterion.size() != criteria.size())
        return false;
    for (const auto& [criterion, value] : byCriterion) {
        if (!listed(criteria, criterion) || !value.is_object())
            return false;
        const json::object& score = value.get_object();
        // evaluate copies the whole scores object into the record, so extra fields are let through
        // only as texts.
        for (const auto& [key, field] : score)
            if (!field.is_string())
                return false;
        std::optional<std::string_view> grade = text(score, "grade");
        if (!grade || !listed(grades, *grade) || trimmed(textOrEmpty(score, "note")).empty())
            return false;
    }
    return true;
}

}  // namespace

void evaluate(json::object& store, const Call& call)
{
    if (call.actor != operationsManager)
        throw Invalid::permission;
    // The person needs at least one assigned project, but the evaluation itself is not tied to a
    // project.
    if (!call.isEngineer(call.person) || call.personProjects.empty())
        throw Invalid::permission;
    std::string week = trimmedText(call.payload, "week");
    if (!validDayUpTo(week, call.today) || !isMonday(week))
        throw Invalid::permission;
    const json::value* scores = member(call.payload, "scores");
    if (!validScores(scores))
        throw Invalid::permission;
    std::string actions = trimmedText(call.payload, "actions");
    std::string followUp = trimmedText(call.payload, "followUp");
    // The follow-up day may lie in the future, so it is not held to today as week is.
    if (actions.empty() || !validDay(followUp))
        throw Invalid::permission;

    json::array& evaluations = writableList(store, "evaluations", Invalid::payload);
    // An evaluation is added, never replaced. The revision is one more than the number already
    // stored for that person and week: two earlier ones give 3.
    std::int64_t revision = 1;
    for (const json::value& element : evaluations) {
        const json::object& evaluation = element.get_object();
        if (text(evaluation, "person") == call.person && text(evaluation, "week") == week)
            ++revision;
    }
    json::object record;
    record.reserve(10);
    record.emplace("id", call.context.newId());
    record.emplace("person", call.person);
    record.emplace("week", std::move(week));
    record.emplace("scores", *scores);
    record.emplace("actions", std::move(actions));
    record.emplace("followUp", std::move(followUp));
    record.emplace("revision", revision);
    record.emplace("actorId", call.actor);
    record.emplace("actorName", call.name);
    record.emplace("timestamp", call.stamp);
    evaluations.push_back(std::move(record));
}

}  // namespace zel::Engineering::detail
