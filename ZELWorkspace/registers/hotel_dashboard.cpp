/*
 * Applies changes to a hotel's capacity, occupancy, receipts and events, and reduces the stored
 * object to what an account may see. apply finds the action in a table and runs one of four save
 * functions, giving them the call together with the current day. Each save function compares the
 * revision sent with the stored one, lets store::record prepare the next version and only then
 * assigns the new values. Capacity and occupancy depend on each other, so both of their save
 * functions keep today's occupied rooms within the number of rooms. The generic work is done by
 * RevisionCheckedStore, steered by the rules constant, and its refusals are translated into this
 * module's Invalid.
 */
#include "registers/hotel_dashboard.h"

#include "registers/record_lookup.h"
#include "registers/register_dates.h"
#include "common/json_reads.h"
#include "registers/revision_checked_store.h"
#include "registers/stored_lists.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace zel::HotelDashboard {
namespace {

using namespace registers;
using namespace common;
namespace store = RevisionCheckedStore;
using store::ListCap;
using store::Refusal;

// Rights. The lists are a handful of ids: a scan of a constant array is the fastest set.
constexpr std::array<std::string_view, 4> management{"ceo", "cofounder", "dravotemrin", "dravo-temrin"};
constexpr std::array<std::string_view, 1> viewersBesideManagement{"pemo-general"};  // reads only
constexpr std::array<std::string_view, 3> defaultMembers{"ruvik", "ilmarenta", "chef-quilo"};

constexpr std::array<std::string_view, 3> statuses{"offer", "confirmed", "cancelled"};
constexpr std::array<std::string_view, 2> currencies{"RON", "EUR"};

constexpr std::int64_t initialRooms = 24;
constexpr int receiptBackfillDays = 14;

// Whole quantities are doubles here too, because store::number takes its limit in that form. Rooms
// and people pass true as its last argument and are then cast to an integer; money passes false
// and is rounded to hundredths.
constexpr double maxRooms = 1'000;
constexpr double maxReceipt = 1'000'000'000;
constexpr double maxPeople = 100'000;
constexpr double maxValue = 1'000'000'000'000;
constexpr std::size_t maxNotes = 4'000;
// Ten characters hold a day as YYYY-MM-DD and five hold a time as HH:MM; validDay and validTime
// then judge the content.
constexpr std::size_t maxDayText = 10;
constexpr std::size_t maxTimeText = 5;
constexpr std::size_t maxEventId = 80;
constexpr std::size_t maxName = 160;
constexpr std::size_t maxClient = 160;
constexpr std::size_t maxType = 80;

constexpr std::array<ListCap, 3> listCaps{{{"events", 20'000}, {"occupancy", 10'000}, {"receipts", 10'000}}};

// Used by initial, settingsOf and filtered, which have to agree: a page shown revision 0 for
// missing settings sends that back, and saveSettings compares it with the record built here.
json::object initialSettings()
{
    json::object settings;
    settings["totalRooms"] = initialRooms;
    settings["revision"] = 0;
    settings["history"] = json::array();
    return settings;
}

// The values are matched by position with the fields of store::Rules, so their order has to follow
// that type.
constexpr store::Rules rules{
    initial,
    defaultMembers,
    management,
    1'000'000'000,
    listCaps,
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Half away from zero, as std::round does.
double roundedToHundredths(double amount)
{
    // 0.125 becomes 12.5, is rounded to 13 and gives 0.13; 12.344 becomes 12.34.
    return std::round(amount * 100) / 100;
}

// ^([01][0-9]|2[0-3]):[0-5][0-9]$
bool validTime(std::string_view time)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length is tested first, which makes the indexing below valid. The tens of the minutes
    // are left out here because the last line limits them to 0 to 5.
    if (time.size() != 5 || time[2] != ':' || !digit(time[0]) || !digit(time[1]) || !digit(time[4]))
        return false;
    // The first character is known to be a digit, so `<= '1'` means 0 or 1 and allows any second
    // digit; after a 2 only 0 to 3 may follow. 23:59 passes, 24:00 does not.
    const bool hour = time[0] <= '1' || (time[0] == '2' && time[1] <= '3');
    return hour && time[3] >= '0' && time[3] <= '5';
}

// Replaces the record with the same "id" in place, or appends it.
void put(json::array& list, std::optional<std::size_t> index, json::object record)
{
    // The index was found before the record was edited, so nothing may be added to or removed from
    // the list in between.
    if (index)
        list[*index] = std::move(record);
    else
        list.emplace_back(std::move(record));
}

// One change: the register's call and its day in Bucharest, taken once.
struct Call : registers::Call {
    // Serves as the id of today's occupancy record and as the last day a receipt may have. apply
    // fills it by position after the copied base.
    std::string today;
};

// The settings record, the initial one when missing. A present value of another kind cannot be read for its
// rooms and would be overwritten: refused instead.
json::object settingsOf(const json::object& state)
{
    const json::value* settings = member(state, "settings");
    if (settings == nullptr)
        return initialSettings();
    if (!settings->is_object())
        throw Refusal::storage;
    // Returns a copy: callers can change it freely, and the state keeps its settings until they
    // are assigned back.
    return settings->get_object();
}

std::int64_t roomsOf(const json::object& settings)
{
    // Unreadable rooms count as 0, so saveOccupancy then accepts nothing above 0 occupied rooms.
    return integer(member(settings, "totalRooms")).value_or(0);
}

// Changes the number of rooms, unless today's recorded occupancy would no longer fit.
void saveSettings(json::object& state, const Call& call)
{
    json::object settings = settingsOf(state);
    store::checkRevision(call.payload, settings, rules);
    const auto rooms = static_cast<std::int64_t>(store::number(member(call.payload, "totalRooms"), maxRooms, true));

    // A missing list means there is nothing to compare. One of another kind is refused, because
    // the code below reads its entries as objects.
    const json::value* occupancy = member(state, "occupancy");
    if (occupancy != nullptr && !isObjectList(*occupancy))
        throw Refusal::storage;
    if (occupancy != nullptr) {
        const json::array& days = occupancy->get_array();
        // Only today's record limits the change. With 22 rooms occupied today, a capacity of 20 is
        // refused; 22 occupied on an earlier day does not matter, since that day carries its own
        // totalRooms.
        if (std::optional<std::size_t> today = indexOfRecord(days, call.today)) {
            const auto occupied = integer(member(days[*today].get_object(), "occupied")).value_or(0);
            if (occupied > rooms)
                throw Invalid::capacity;
        }
    }

    // store::record is handed the settings with the old number of rooms still in them, so the
    // earlier version can go into the history. Assigning the new number first would lose the old
    // one.
    settings = store::record(std::move(settings), call.actor, call.name, call.stamp, "capacity_saved");
    settings["totalRooms"] = rooms;
    state["settings"] = std::move(settings);
}

// Writes today's occupancy; the payload has no say in the day. A second save on the same day edits
// the first record.
void saveOccupancy(json::object& state, const Call& call)
{
    const std::int64_t rooms = roomsOf(settingsOf(state));
    json::array days = store::takeList(state, "occupancy");
    const std::optional<std::size_t> index = indexOfRecord(days, call.today);
    // Moves the record out, leaving an emptied entry in the list until put fills it again. On the
    // first save of a day the work starts from an empty object.
    json::object day = index ? std::move(days[*index].get_object()) : json::object();

    store::checkRevision(call.payload, day, rules);
    const auto occupied = static_cast<std::int64_t>(store::number(member(call.payload, "occupied"), maxRooms, true));
    if (occupied > rooms)
        throw Invalid::capacity;

    day = store::record(std::move(day), call.actor, call.name, call.stamp, "occupancy_saved");
    // The day is the record's id, which is how later saves and saveSettings find it.
    day["id"] = call.today;
    day["occupied"] = occupied;
    // Keeps the capacity that applied on this day, so a later change of the settings does not
    // alter past records.
    day["totalRooms"] = rooms;
    day["notes"] = store::text(call.payload, "notes", maxNotes, false);
    put(days, index, std::move(day));
    state["occupancy"] = std::move(days);
}

// Writes one day's receipts, using the day as the record's id so that a later save for that day
// edits it.
void saveReceipts(json::object& state, const Call& call)
{
    json::array receipts = store::takeList(state, "receipts");
    // A payload without a day means today. One that has the key must give a usable text, even if
    // that is meant to be today.
    const std::string day =
        call.payload.contains("day") ? store::text(call.payload, "day", maxDayText, true) : call.today;
    if (!validDay(day))
        throw Invalid::payload;
    // Comparing the texts compares the days, because they are written year first with fixed
    // widths; that is why validDay runs before. Both ends are allowed: when today is the 20th, the
    // 6th is accepted and the 5th refused.
    if (day > call.today || day < receiptEarliest(call.context.now))
        throw Invalid::payload;

    const std::optional<std::size_t> index = indexOfRecord(receipts, day);
    json::object receipt = index ? std::move(receipts[*index].get_object()) : json::object();
    store::checkRevision(call.payload, receipt, rules);

    receipt = store::record(std::move(receipt), call.actor, call.name, call.stamp, "receipts_saved");
    receipt["id"] = day;
    receipt["hotel"] = roundedToHundredths(store::number(member(call.payload, "hotel"), maxReceipt, false));
    receipt["restaurant"] = roundedToHundredths(store::number(member(call.payload, "restaurant"), maxReceipt, false));
    receipt["notes"] = store::text(call.payload, "notes", maxNotes, false);
    put(receipts, index, std::move(receipt));
    state["receipts"] = std::move(receipts);
}

void saveEvent(json::object& state, const Call& call)
{
    const json::value* sent = member(call.payload, "event");
    if (sent == nullptr || !sent->is_object())
        throw Invalid::payload;
    const json::object& event = sent->get_object();
    json::array events = store::takeList(state, "events");

    const std::string id = store::text(event, "id", maxEventId, false);
    std::optional<std::size_t> index;
    // An empty or missing id asks for a new event. An id that is sent must exist already: an
    // unknown one is refused, not created.
    if (!id.empty()) {
        index = indexOfRecord(events, id);
        if (!index)
            throw Invalid::payload;
    }
    json::object found = index ? std::move(events[*index].get_object()) : json::object();
    // The revision is read from the event itself, where the other three save functions read it
    // from the payload's top level.
    store::checkRevision(event, found, rules);

    const std::string date = store::text(event, "date", maxDayText, true);
    const std::string time = store::text(event, "time", maxTimeText, false);
    if (!validDay(date) || (!time.empty() && !validTime(time)))
        throw Invalid::payload;
    // These are views into the payload, not into the stored event, so moving that event below does
    // not disturb them.
    const std::optional<std::string_view> status = common::text(event, "status");
    const std::optional<std::string_view> currency = common::text(event, "currency");
    if (!status || !listed(statuses, *status) || !currency || !listed(currencies, *currency))
        throw Invalid::payload;

    json::object saved = store::record(std::move(found), call.actor, call.name, call.stamp, "event_saved");
    // Only a new event draws an id; an edited one relies on store::record to carry its old id
    // along.
    if (!index)
        saved["id"] = call.context.newId();
    saved["date"] = date;
    saved["time"] = time;
    saved["name"] = store::text(event, "name", maxName, true);
    saved["client"] = store::text(event, "client", maxClient, true);
    saved["type"] = store::text(event, "type", maxType, true);
    saved["people"] = static_cast<std::int64_t>(store::number(member(event, "people"), maxPeople, true));
    saved["status"] = *status;
    saved["currency"] = *currency;
    saved["value"] = roundedToHundredths(store::number(member(event, "value"), maxValue, false));
    saved["notes"] = store::text(event, "notes", maxNotes, false);
    put(events, index, std::move(saved));
    state["events"] = std::move(events);
}

using Action = void (*)(json::object&, const Call&);
struct NamedAction {
    std::string_view name;
    Action run;
};
// The names are those sent as the call's action. syncMembers has no entry, so it has to be dealt
// with before the lookup in apply, which refuses unknown names.
constexpr std::array<NamedAction, 4> actions{{
    {"settings", saveSettings},
    {"occupancy", saveOccupancy},
    {"receipts", saveReceipts},
    {"event", saveEvent},
}};

// A list the view shows, taken out of the store; an empty one when the store has none.
json::value shownList(json::object& store, std::string_view key)
{
    return store.contains(key) ? take(store, key) : json::value(json::array());
}

}  // namespace

std::string_view failureText(Invalid reason)
{
    // There is no default: the storage case leaves the switch and shares the general text below
    // with a value outside the enum.
    switch (reason) {
    case Invalid::permission: return "Contul nu are drept de acces sau modificare în modulul Hotel.";
    case Invalid::payload: return "Verifică numerele întregi, data, ora, valoarea și câmpurile obligatorii.";
    case Invalid::conflict:
        return "Înregistrarea a fost modificată între timp. Reîncarcă datele și redeschide formularul înainte de a "
               "salva.";
    case Invalid::capacity:
        return "Camerele ocupate nu pot depăși capacitatea totală. Verifică ocuparea de azi și numărul de camere.";
    case Invalid::storage: break;
    }
    return storageText;
}

json::object initial()
{
    json::object store;
    store["schemaVersion"] = 1;
    store["members"] = json::array(defaultMembers.begin(), defaultMembers.end());
    store["settings"] = initialSettings();
    store["occupancy"] = json::array();
    store["events"] = json::array();
    store["receipts"] = json::array();
    return store;
}

json::object readStore(const std::filesystem::path& file)
{
    // The shared store code has its own refusals, while callers of this module are promised
    // Invalid; each call into it that may refuse therefore goes through a translation.
    return store::translated<Invalid>([&] { return store::readStore(file, rules); });
}

void writeStore(const json::object& store, const std::filesystem::path& file)
{
    store::translated<Invalid>([&] { store::writeStore(store, file); });
}

json::array members(const json::object& store)
{
    return store::members(store, rules);
}

bool canWrite(std::string_view actor, const json::object& store)
{
    // The management is tested against the constant list first, so no content of the stored member
    // list can take its right away.
    return listed(management, actor) || store::isMember(store, actor, rules);
}

bool canRead(std::string_view actor, const json::object& store)
{
    return listed(viewersBesideManagement, actor) || canWrite(actor, store);
}

void filtered(json::object& store, std::string_view actor)
{
    // The reader's right depends on the stored members, so it is tested while the store is still
    // complete.
    if (!canRead(actor, store))
        return store.clear();
    // Everything shown is worked out or taken before clear(): the member list and the writer's
    // right are both read from the store. What is not picked here, such as schemaVersion, does not
    // reach the page.
    json::array shownMembers = members(store);
    const bool writer = canWrite(actor, store);
    json::value settings = take(store, "settings", json::value(initialSettings()));
    json::value occupancy = shownList(store, "occupancy");
    json::value events = shownList(store, "events");
    json::value receipts = shownList(store, "receipts");
    // initial() writes no updatedAt, so an unchanged store shows an empty text.
    json::value updatedAt = take(store, "updatedAt", json::value(""));
    store.clear();
    store.emplace("members", std::move(shownMembers));
    store.emplace("canWrite", writer);
    store.emplace("settings", std::move(settings));
    store.emplace("occupancy", std::move(occupancy));
    store.emplace("events", std::move(events));
    store.emplace("receipts", std::move(receipts));
    store.emplace("updatedAt", std::move(updatedAt));
}

std::string receiptEarliest(registers::Clock::time_point now)
{
    // Calendar days back from today's Bucharest date: the wall-clock time does not matter for the day.
    const std::string today = day(now);
    // Cuts YYYY-MM-DD at fixed positions: 0 to 3, 5 to 6 and 8 to 9. stoi reads in base 10, so a
    // leading zero as in "08" does no harm.
    const std::chrono::year_month_day date{
        std::chrono::year(std::stoi(today.substr(0, 4))),
        std::chrono::month(static_cast<unsigned>(std::stoi(today.substr(5, 2)))),
        std::chrono::day(static_cast<unsigned>(std::stoi(today.substr(8, 2)))),
    };
    // Subtracting on sys_days carries over month and year ends: 14 days before 5 March is 19
    // February in a common year.
    const std::chrono::year_month_day earliest{std::chrono::sys_days(date) - std::chrono::days(receiptBackfillDays)};
    char text[16];
    // The zero padding is needed by saveReceipts, which compares this text with others character
    // by character.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(earliest.year()),
                  static_cast<unsigned>(earliest.month()), static_cast<unsigned>(earliest.day()));
    return text;
}

void apply(json::object& state, const registers::Call& call)
{
    store::apply<Invalid>(state, call, rules, canWrite, [&] {
        const auto found = std::find_if(actions.begin(), actions.end(),
                                        [&](const NamedAction& known) { return known.name == call.action; });
        if (found == actions.end())
            throw Invalid::payload;
        // The day is worked out once for the whole action, so its tests and the record it writes
        // cannot fall on different sides of midnight.
        found->run(state, Call{call, day(call.context.now)});
    });
}

}  // namespace zel::HotelDashboard
