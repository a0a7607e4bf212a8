// The hospitality register's business side: daily figures of the hotel and of the restaurant, commercial
// leads and commercial reports.

#include "registers/hospitality_actions.h"

#include "registers/record_lookup.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"

#include <array>
#include <cmath>

namespace zel::Hospitality::actions {
namespace {

using namespace registers;
using namespace common;

// Each branch's figures are saved by one account only; the oversight list included may not.
constexpr std::string_view hotelAuthor = "ruvik";
constexpr std::string_view restaurantAuthor = "ilmarenta";
// Commercial reports are written by one account.
constexpr std::string_view reportAuthor = "falerina";

// A row of the figures table. With both branch flags false the figure is optional for either
// branch. The flags say what must be sent, not what may be: a hotel record can also carry
// "hallRevenue".
struct Figure {
    std::string_view key;
    bool hotel;       // required for the hotel
    bool restaurant;  // required for the restaurant
    bool whole;       // a count: no fraction
};

// The figures in the order of a record's "values".
constexpr std::array<Figure, 21> figures{{
    {"occupied", true, false, true},
    {"available", true, false, true},
    {"reservations", true, false, true},
    {"cancelled", true, false, true},
    {"hotelRevenue", true, false, false},
    {"hallRevenue", false, true, false},
    {"eventRevenue", false, true, false},
    {"deliveryRevenue", false, true, false},
    {"cateringRevenue", false, true, false},
    {"confirmedEvents", false, true, true},
    {"deliveryOrders", false, true, true},
    {"contactedCompanies", true, true, true},
    {"offersSent", true, true, true},
    {"ownReservations", true, false, true},
    {"ingredientCost", false, false, false},
    {"packagingCost", false, false, false},
    {"platformCost", false, false, false},
    {"staffCost", false, false, false},
    {"utilitiesCost", false, false, false},
    {"otherCost", false, false, false},
    {"wasteCost", false, false, false},
}};

constexpr std::array<std::string_view, 4> leadStatuses{"new", "offer", "confirmed", "lost"};
// A lead's texts in the order of its record.
constexpr std::array<std::string_view, 15> leadTexts{
    "company", "industry", "city",     "contact", "phone",  "email",  "offerType", "contactDate",
    "response", "offer",   "nextAction", "nextDate", "person", "status", "result"};

// An unknown or empty branch matches neither pair, so daily() needs no separate test of the name.
// It relies on this when it treats a branch other than "hotel" as the restaurant.
bool mayWriteBranch(std::string_view branch, std::string_view actor)
{
    return (branch == "hotel" && actor == hotelAuthor) || (branch == "restaurant" && actor == restaurantAuthor);
}

void checkFigures(const json::object& payload, bool hotel)
{
    // Only presence as a number is tested here, so a required figure may be 0 but not left out.
    for (const Figure& figure : figures)
        if ((hotel ? figure.hotel : figure.restaurant) && !number(member(payload, figure.key)))
            throw Invalid::payload;
    // Covers optional figures too, when they are sent: 12 reservations pass and 12.5 are refused,
    // while a "hotelRevenue" of 12.5 is fine because it is not a count.
    for (const Figure& figure : figures) {
        std::optional<double> value = number(member(payload, figure.key));
        if (figure.whole && value && *value != std::floor(*value))
            throw Invalid::payload;
    }
    // Infinity equals its own floor and so gets through the test above; the finite test stops it
    // here, together with negative values such as -1.
    for (const Figure& figure : figures) {
        std::optional<double> value = number(member(payload, figure.key));
        if (value && !(std::isfinite(*value) && *value >= 0))
            throw Invalid::payload;
    }
}

// Every figure: the number as sent, or null.
json::object figureValues(const json::object& payload)
{
    json::object values;
    values.reserve(figures.size());
    for (const Figure& figure : figures) {
        // The condition asks whether a number is there, not what it is, so a sent 0 stays 0 while
        // a missing figure, or an optional one that is not a number, becomes null. The sent JSON
        // value itself is copied, not the double read from it.
        const json::value* sent = member(payload, figure.key);
        values.emplace(figure.key, number(sent) ? *sent : json::value(nullptr));
    }
    return values;
}

}  // namespace

void daily(json::object& store, const Call& call)
{
    const std::string branch = payloadText(call, "branch");
    if (!mayWriteBranch(branch, call.actor))
        throw Invalid::permission;
    const std::string date = payloadText(call, "date");
    if (!pastDay(call, date))
        throw Invalid::permission;
    const std::string currency = payloadText(call, "currency");
    if (!listed(currencies, currency))
        throw Invalid::permission;
    checkFigures(call.payload, branch == "hotel");

    // There is one record per branch and day: saving the hotel for 2024-03-05 twice gives the id
    // "hotel:2024-03-05" both times, and the second save replaces the first.
    const std::string id = branch + ":" + date;
    json::array& records = writableList(store, "daily", Invalid::payload);
    std::optional<std::size_t> found = indexOfRecord(records, id);
    // The pointer stays valid because records grows only in the branch at the end where stored is
    // null.
    json::object* stored = found ? &records[*found].get_object() : nullptr;
    json::array documents = payloadFiles(call);

    // Keeps the figures about to be replaced, so they must be copied before the stored record is
    // overwritten below. The first save of a day notes an empty object instead.
    json::object entry = noteEntry(call, "daily_saved");
    const json::value* previousValues = stored != nullptr ? member(*stored, "values") : nullptr;
    entry.emplace("previousValues", previousValues != nullptr ? *previousValues : json::object());

    json::object record;
    record.reserve(12);
    record.emplace("id", id);
    record.emplace("branch", branch);
    record.emplace("date", date);
    record.emplace("currency", currency);
    record.emplace("values", figureValues(call.payload));
    record.emplace("note", payloadText(call, "note"));
    record.emplace("documents", std::move(documents));
    record.emplace("actorId", call.actor);
    record.emplace("actorName", call.name);
    record.emplace("timestamp", call.stamp);
    // The record is built from scratch, so the earlier history has to be carried over before the
    // new entry is appended; otherwise each save would lose the entries before it.
    takeHistory(record, stored);
    appendHistory(record, std::move(entry), Invalid::payload);

    if (stored != nullptr)
        *stored = std::move(record);
    else
        records.push_back(std::move(record));
}

void lead(json::object& store, const Call& call)
{
    if (!commercial(call.actor))
        throw Invalid::payload;
    // The person must be one of the accounts in call.known. Both dates go through validDay() and
    // not pastDay(), so the next step can be planned for a day still to come.
    if (payloadText(call, "company").empty() || !isKnown(call, payloadText(call, "person")) || !validDay(payloadText(call, "contactDate")) ||
        !validDay(payloadText(call, "nextDate")) || payloadText(call, "nextAction").empty())
        throw Invalid::payload;
    const std::string status = payloadText(call, "status");
    if (!listed(leadStatuses, status))
        throw Invalid::payload;
    // A confirmed lead has to prove itself with a result text and at least one document; the other
    // statuses may be saved without either.
    const bool confirmed = status == "confirmed";
    if (confirmed && payloadText(call, "result").empty())
        throw Invalid::evidence;
    json::array documents = payloadFiles(call);
    if (confirmed && documents.empty())
        throw Invalid::evidence;

    json::array& leads = writableList(store, "leads", Invalid::payload);
    // A payload that matches no stored lead creates one under a fresh id, unlike taskSave(), which
    // refuses when it finds no task.
    std::optional<std::size_t> found = indexOfPayloadRecord(leads, call.payload);
    json::object* stored = found ? &leads[*found].get_object() : nullptr;

    json::object record;
    record.reserve(20);
    // An edit keeps the id and the creation time of the stored lead. A stored lead without
    // "createdAt" gets the stamp of this call.
    record.emplace("id", stored != nullptr ? stored->at("id") : json::value(call.context.newId()));
    const json::value* createdAt = stored != nullptr ? member(*stored, "createdAt") : nullptr;
    record.emplace("createdAt", createdAt != nullptr ? *createdAt : json::value(call.stamp));
    record.emplace("updatedAt", call.stamp);
    // All the texts are written on each save: one left out of the payload is stored as "" and not
    // kept from the old record.
    for (std::string_view key : leadTexts)
        record.emplace(key, payloadText(call, key));
    record.emplace("documents", std::move(documents));
    takeHistory(record, stored);
    appendHistory(record, noteEntry(call, "lead_updated"), Invalid::payload);

    if (stored != nullptr)
        *stored = std::move(record);
    else
        leads.push_back(std::move(record));
}

void commercialReport(json::object& store, const Call& call)
{
    if (call.actor != reportAuthor)
        throw Invalid::permission;
    std::string note = payloadText(call, "note");
    if (note.empty())
        throw Invalid::permission;
    json::object report;
    report.reserve(6);
    report.emplace("id", call.context.newId());
    report.emplace("note", std::move(note));
    report.emplace("dedicatedTime", payloadText(call, "dedicatedTime"));
    report.emplace("timestamp", call.stamp);
    report.emplace("actorId", call.actor);
    report.emplace("actorName", call.name);
    // Each accepted call adds a report with its own id and no earlier one is looked up, so sending
    // the same note twice gives two reports.
    writableList(store, "commercialReports", Invalid::payload).push_back(std::move(report));
}

}  // namespace zel::Hospitality::actions
