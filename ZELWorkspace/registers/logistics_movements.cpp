// Material movements: registration, the side confirmations and the stock they add up to.

#include "registers/documents.h"
#include "common/locale_text.h"
#include "registers/logistics_actions.h"
#include "registers/quantities.h"
#include "registers/record_lookup.h"
#include "registers/register_dates.h"
#include "registers/register_history.h"
#include "common/json_reads.h"
#include "registers/stored_lists.h"
#include "common/trimmed_text.h"

#include <cmath>

namespace zel::Logistics {
namespace detail {
namespace {

using namespace registers;
using namespace common;

// Keeps a ledger of material movements and derives stock from it rather than holding a balance.
// movement() validates a payload and appends a pending record to the store's "movements" list,
// decide() later turns that record into a confirmed or rejected one, and stock() adds the list up
// for one material, unit, project and location. The type table steers all three: the flow gives
// the sign of a quantity, and the destination flag tells whether one side or two must confirm.
// movement() also asks stock() whether an outgoing quantity is covered before it appends anything.
enum class Flow { incoming, outgoing };

struct MovementType {
    std::string_view name;
    Flow flow;
    bool destination;  // moves the material to another project and location, confirmed by both sides
};

// Names are matched exactly, so "Issue" is not a type. A type with the destination flag is
// outgoing at its source, and stock() adds the same quantity at its destination once the movement
// is confirmed.
constexpr std::array<MovementType, 7> movementTypes{{
    {"opening", Flow::incoming, false},
    {"receipt", Flow::incoming, false},
    {"issue", Flow::outgoing, true},
    {"transfer", Flow::outgoing, true},
    {"consume", Flow::outgoing, false},
    {"return", Flow::outgoing, false},
    {"loss", Flow::outgoing, false},
}};

// Kept as sent when the payload holds them, in this order, after the movement's own keys.
constexpr std::array<std::string_view, 16> sentKeys{
    "destinationProject", "destinationLocation", "recipient", "subcontractor", "work", "supplier",
    "orderReference", "documentReference", "orderedQuantity", "estimatedValue", "currency", "cause",
    "involved", "prevention", "nextAction", "date"};

// What a stock may fall short of a quantity by and still cover it, against rounding of decimal quantities.
constexpr double stockTolerance = 0.000001;

// Returns a pointer into the constant table, so it stays valid for the whole run; an unknown name
// gives nullptr, which callers must test for.
const MovementType* movementType(std::string_view name)
{
    for (const MovementType& type : movementTypes)
        if (type.name == name)
            return &type;
    return nullptr;
}

// A movement without a status text counts as not rejected, so it still blocks a duplicate.
bool notRejected(const json::object& movement)
{
    return text(movement, "status") != "rejected";
}

// Zero, negative numbers, infinity and NaN all fail, as does a value that is not a number. After a
// true result the caller may dereference number(value) without another test.
bool positive(const json::value* value)
{
    std::optional<double> n = number(value);
    return n && *n > 0 && std::isfinite(*n);
}

// Member of the project a movement names under key; a movement without that text matches nobody.
bool belongs(const json::object& movement, std::string_view key, const std::set<std::string, std::less<>>& mine)
{
    std::optional<std::string_view> project = text(movement, key);
    return project && mine.contains(*project);
}

// The fields a movement type needs besides the common ones, checked in the order of the rules.
void checkTypeFields(const MovementType& type, const json::object& payload)
{
    // Blank text counts as missing, because the comparison is made after trimming.
    auto missing = [&](std::initializer_list<std::string_view> keys) {
        for (std::string_view key : keys)
            if (trimmedText(payload, key).empty())
                return true;
        return false;
    };
    if (type.name == "issue" && missing({"recipient", "subcontractor", "work"}))
        throw Invalid::evidence;
    // A receipt also needs the quantity that was ordered, kept apart from the quantity that moved;
    // an ordered quantity of 0 is refused like a missing one.
    if (type.name == "receipt" &&
        (missing({"supplier", "orderReference", "documentReference"}) ||
         !positive(member(payload, "orderedQuantity"))))
        throw Invalid::evidence;
    if (type.name == "loss" && missing({"cause", "prevention"}))
        throw Invalid::evidence;
}

}  // namespace

// Runs every check before the record is built, so a refused movement is never appended. The order
// of the checks decides which Invalid case the caller gets when several things are wrong at once.
void movement(json::object& store, const Call& call)
{
    const json::object& payload = call.payload;
    std::string project = trimmedText(payload, "project");
    const bool coordinates = coordinator(call.actor);
    // A coordinator may register for any project, others only for projects they belong to. An
    // empty project from a coordinator passes here and is refused with the other blank fields
    // below.
    if (!coordinates && !projects(store, call.actor).contains(project))
        throw Invalid::payload;
    std::string typeName = trimmedText(payload, "type");
    const MovementType* type = movementType(typeName);
    if (type == nullptr)
        throw Invalid::payload;
    std::string location = trimmedText(payload, "location");
    // Material and unit are lower-cased because stock() compares them exactly: "Cement" and
    // "cement" must land in the same balance. Project and location keep their case.
    std::string material = lowerCased(trimmedText(payload, "material"), "");
    std::string unit = lowerCased(trimmedText(payload, "unit"), "");
    if (project.empty() || location.empty() || material.empty() || unit.empty())
        throw Invalid::payload;
    // The pointer is kept because the record stores the quantity as it was sent, while the stock
    // check uses its numeric value.
    const json::value* quantity = member(payload, "quantity");
    if (!positive(quantity))
        throw Invalid::payload;
    std::string note = trimmedText(payload, "note");
    if (note.empty() || !validDay(trimmedText(payload, "date")))
        throw Invalid::payload;
    std::optional<double> estimatedValue = number(member(payload, "estimatedValue"));
    // Unlike the quantity, an estimate of 0 is accepted. Writing the test as !(value >= 0) refuses
    // NaN as well, since every comparison with NaN is false.
    if (!estimatedValue || !(*estimatedValue >= 0) || !std::isfinite(*estimatedValue))
        throw Invalid::payload;
    json::array documents = checkedFiles(member(payload, "documents"), Invalid::payload);
    if (documents.empty())
        throw Invalid::evidence;
    // An opening creates stock without a delivery behind it, so project membership is not enough
    // and only a coordinator may register one.
    if (type->name == "opening" && !coordinates)
        throw Invalid::permission;
    std::string destinationProject = trimmedText(payload, "destinationProject");
    std::string destinationLocation = trimmedText(payload, "destinationLocation");
    // Only the pair of project and location has to differ: moving from one location to another
    // inside the same project is allowed, moving to the very same place is not.
    if (type->destination && (destinationProject.empty() || destinationLocation.empty() ||
                              (destinationProject == project && destinationLocation == location)))
        throw Invalid::payload;

    json::array& movements = writableList(store, "movements", Invalid::payload);
    // One opening per material, unit, project and location. A pending opening blocks a second one
    // just as a confirmed one does; only a rejected one makes room for a new attempt.
    if (type->name == "opening") {
        for (const json::value& element : movements) {
            const json::object& stored = element.get_object();
            if (text(stored, "type") == "opening" && text(stored, "material") == material &&
                text(stored, "unit") == unit && text(stored, "project") == project &&
                text(stored, "location") == location && notRejected(stored))
                throw Invalid::payload;
        }
    }
    if (type->name == "receipt") {
        // Stored references are compared trimmed too: a copy sent with stray blanks is still the same
        // delivery note of the same supplier.
        std::string supplier = trimmedText(payload, "supplier");
        std::string reference = trimmedText(payload, "documentReference");
        for (const json::value& element : movements) {
            const json::object& stored = element.get_object();
            // The unit is left out of this comparison on purpose of the rule: one delivery note of
            // a supplier counts once per material and project, even if the second copy states
            // another unit.
            if (text(stored, "type") == "receipt" && text(stored, "material") == material &&
                text(stored, "project") == project && trimmedText(stored, "documentReference") == reference &&
                trimmedText(stored, "supplier") == supplier && notRejected(stored))
                throw Invalid::payload;
        }
    }
    // Runs after the duplicate search, so a repeated receipt that also lacks its ordered quantity
    // is answered as payload, not as evidence.
    checkTypeFields(*type, payload);
    // Example of the tolerance: an opening of 1 less a consumption of 0.9 leaves
    // 0.09999999999999998 in binary, which must still cover an issue of 0.1.
    if (type->flow == Flow::outgoing &&
        !quantityCovers(stock(movements, material, unit, project, location), *number(quantity), stockTolerance))
        throw Invalid::stock;

    json::object record;
    // Fifteen keys are written by name below and at most sixteen are copied from sentKeys; the
    // destination assignments only overwrite copied ones.
    record.reserve(15 + sentKeys.size());
    record.emplace("id", call.context.newId());
    record.emplace("type", typeName);
    record.emplace("project", project);
    record.emplace("location", location);
    record.emplace("material", material);
    record.emplace("unit", unit);
    record.emplace("quantity", *quantity);
    // While pending, an incoming movement adds nothing to stock(), and an outgoing one lowers it
    // only when the reserved flag is set.
    record.emplace("status", "pending");
    record.emplace("documents", std::move(documents));
    record.emplace("note", note);
    record.emplace("createdAt", call.stamp);
    record.emplace("actorId", call.actor);
    record.emplace("actorName", call.name);
    record.emplace("history", json::array{entry("movement_registered", call)});
    record.emplace("confirmations", json::array());
    for (std::string_view key : sentKeys)
        if (const json::value* sent = member(payload, key))
            record.emplace(key, *sent);
    // The destination is kept as it was checked: the stock and the view match it exactly, so stray blanks
    // would strand the material where no one can draw on it.
    if (type->destination) {
        // Assignment is needed here because the loop above has already put the untrimmed values
        // under these keys.
        record["destinationProject"] = destinationProject;
        record["destinationLocation"] = destinationLocation;
    }
    movements.push_back(std::move(record));
}

// Settles a pending movement. One rejection by a coordinator or a member of either project ends
// it, even after one side has confirmed; a confirmation is recorded per side and changes the
// status only when the set is complete.
void decide(json::object& store, const Call& call, bool confirm)
{
    std::optional<std::size_t> found = indexOfPayloadRecord(store, "movements", call.payload);
    if (!found)
        throw Invalid::payload;
    const auto mine = projects(store, call.actor);
    json::object& movement = store["movements"].get_array()[*found].get_object();
    // Confirmed and rejected are final states: neither can be decided again, so a counted movement
    // is not reversed here.
    if (text(movement, "status") != "pending")
        throw Invalid::payload;
    std::string note = trimmedText(call.payload, "note");
    // Both outcomes need a note, and a blank one is refused.
    if (note.empty())
        throw Invalid::payload;
    const bool coordinates = coordinator(call.actor);
    const bool ofSource = belongs(movement, "project", mine);
    const bool ofDestination = belongs(movement, "destinationProject", mine);
    if (!coordinates && !ofSource && !ofDestination)
        throw Invalid::permission;

    if (confirm) {
        // A coordinator must state personal verification even when also a member of one of the
        // projects.
        if (coordinates && !isTrue(member(call.payload, "personallyVerified")))
            throw Invalid::evidence;
        std::string_view typeName = textOrEmpty(movement, "type");
        const MovementType* type = movementType(typeName);
        // Consumption is confirmed by a technician of the source project. Being a coordinator does
        // not replace either condition.
        if (typeName == "consume" && !(ofSource && isTechnician(call, call.actor)))
            throw Invalid::permission;
        std::string side = trimmedText(call.payload, "side");
        // A type without a destination can only be confirmed for "source". Any other side text
        // matches neither branch and ends as a permission refusal.
        const bool mayConfirm =
            (side == "source" && (coordinates || ofSource)) ||
            (side == "destination" && type != nullptr && type->destination && (coordinates || ofDestination));
        if (!mayConfirm)
            throw Invalid::permission;

        // Each side confirms once; a second confirmation for the same side is refused rather than
        // replacing the first.
        json::array& sides = writableList(movement, "confirmations", Invalid::payload);
        for (const json::value& confirmation : sides)
            if (text(confirmation.get_object(), "side") == side)
                throw Invalid::payload;
        json::object confirmation = reviewStamp(call.actor, call.name, note, call.stamp);
        confirmation.emplace("side", side);
        sides.push_back(std::move(confirmation));

        // For a type without a destination the confirmation just added is enough. A transfer
        // confirmed by its source alone has source true and destination false, so it stays pending
        // until the other side confirms. A stored confirmation with any other side also keeps it
        // pending.
        bool complete = true;
        if (type != nullptr && type->destination) {
            bool source = false;
            bool destination = false;
            for (const json::value& element : sides) {
                std::optional<std::string_view> confirmed = text(element.get_object(), "side");
                source = source || confirmed == "source";
                destination = destination || confirmed == "destination";
                complete = complete && (confirmed == "source" || confirmed == "destination");
            }
            complete = complete && source && destination;
        }
        if (complete)
            movement["status"] = "confirmed";
    } else {
        movement["status"] = "rejected";
    }
    appendHistory(movement, entry(confirm ? "confirm" : "reject", call), Invalid::payload);
}

}  // namespace detail

// Replays the whole list for one place. With a confirmed receipt of 100 at the source and a
// pending transfer of 30, the source holds 100, or 70 when reserved is set, and the destination 0.
// Once the transfer is confirmed they hold 70 and 30. The result is not clamped and can be
// negative.
double stock(const json::array& movements, std::string_view material, std::string_view unit,
             std::string_view project, std::string_view location, std::optional<std::string_view> excluding,
             bool reserved)
{
    using namespace registers;
    using namespace common;
    double onHand = 0;
    for (const json::value& element : movements) {
        const json::object* movement = element.if_object();
        if (movement == nullptr)
            continue;
        // Lets a caller see the balance as if one movement, named by its id, were not in the list.
        if (excluding && text(*movement, "id") == *excluding)
            continue;
        if (text(*movement, "material") != material || text(*movement, "unit") != unit)
            continue;
        const detail::MovementType* type = detail::movementType(textOrEmpty(*movement, "type"));
        if (type == nullptr)
            continue;
        // A missing or non-numeric quantity counts as 0, so such a movement leaves the balance
        // unchanged.
        const double quantity = number(member(*movement, "quantity")).value_or(0);
        std::optional<std::string_view> status = text(*movement, "status");
        const bool confirmed = status == "confirmed";
        const bool atSource = text(*movement, "project") == project && text(*movement, "location") == location;
        if (type->flow == detail::Flow::incoming && confirmed && atSource)
            onHand += quantity;
        // Reserving takes pending outgoing quantities off at the source, so the same material is
        // not promised twice; pending arrivals are not counted in return.
        if (type->flow == detail::Flow::outgoing && atSource && (confirmed || (reserved && status == "pending")))
            onHand -= quantity;
        if (type->destination && confirmed && text(*movement, "destinationProject") == project &&
            text(*movement, "destinationLocation") == location)
            onHand += quantity;
    }
    return onHand;
}

}  // namespace zel::Logistics
