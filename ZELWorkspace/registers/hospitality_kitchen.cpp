// The hospitality register's kitchen: recipes with their prices and costs, ingredient batches and the
// movements that take quantities out of them, and dated kitchen checks and reports.

#include "registers/hospitality_actions.h"
#include "registers/quantities.h"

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

// A recipe's amounts in the order of its record.
constexpr std::array<std::string_view, 6> recipeAmounts{"ingredientCost", "netPrice", "packaging",
                                                        "platform",       "promotion", "other"};

constexpr std::array<std::string_view, 3> movementTypes{"consume", "loss", "return"};

// A kitchen record's inspection texts, after its common fields.
constexpr std::array<std::string_view, 7> inspectionTexts{"temperature",   "storage",         "hygiene",   "allergens",
                                                          "traceability", "nonconformities", "nextAction"};

// Only plus infinity needs the second test: zero, negatives and NaN already fail `> 0`.
bool positiveFinite(double value)
{
    return value > 0 && std::isfinite(value);
}

// Shared by batches, movements and kitchen records. emplace leaves an existing key alone, so a
// record must arrive here without these three.
void signRecord(json::object& record, const Call& call)
{
    record.emplace("actorId", call.actor);
    record.emplace("actorName", call.name);
    record.emplace("timestamp", call.stamp);
}

}  // namespace

// Saves a recipe whole: when the payload names a stored one it is rebuilt from the payload and
// replaced, otherwise a new one is added.
void recipe(json::object& store, const Call& call)
{
    if (!kitchen(call.actor))
        throw Invalid::payload;
    const std::string name = payloadText(call, "name");
    // The comparisons are negated so that NaN is refused too: `> 0` and `>= 0` are both false for
    // it, while a plain `<= 0` would let it pass. A net price of 0 is refused, an ingredient cost
    // of 0 is accepted.
    if (name.empty() || !(payloadNumber(call, "netPrice") > 0) || !(payloadNumber(call, "ingredientCost") >= 0))
        throw Invalid::payload;
    const std::string currency = payloadText(call, "currency");
    if (!listed(currencies, currency))
        throw Invalid::payload;
    // An amount that does not read as a number is passed over here and stored as 0 below. One that
    // does must be finite and not negative: a packaging of -1 refuses the recipe, a missing
    // packaging becomes 0.
    for (std::string_view key : recipeAmounts) {
        std::optional<double> amount = number(member(call.payload, key));
        if (amount && !(std::isfinite(*amount) && *amount >= 0))
            throw Invalid::payload;
    }
    const std::string ingredients = payloadText(call, "ingredients");
    if (ingredients.empty())
        throw Invalid::payload;

    json::array& recipes = writableList(store, "recipes", Invalid::payload);
    std::optional<std::size_t> found = indexOfPayloadRecord(recipes, call.payload);
    // Points into the list, so the list must not grow while this is in use. The push at the end
    // runs only when the pointer is null.
    json::object* stored = found ? &recipes[*found].get_object() : nullptr;
    json::array documents = payloadFiles(call);

    json::object record;
    record.reserve(16);
    // An edit keeps the id under which the recipe was found; a fresh id is drawn only for a new
    // recipe.
    record.emplace("id", stored != nullptr ? stored->at("id") : json::value(call.context.newId()));
    record.emplace("name", name);
    record.emplace("currency", currency);
    record.emplace("ingredients", ingredients);
    record.emplace("allergens", payloadText(call, "allergens"));
    record.emplace("documents", std::move(documents));
    record.emplace("timestamp", call.stamp);
    record.emplace("actorId", call.actor);
    record.emplace("actorName", call.name);
    for (std::string_view key : recipeAmounts) {
        const json::value* amount = member(call.payload, key);
        // Copies the JSON value instead of the double read from it, so a whole number sent as 12
        // stays a whole number in the store.
        record.emplace(key, number(amount) ? *amount : json::value(0));
    }
    // Must come before the stored recipe is overwritten below: what is not carried into the new
    // record by then is lost with the old one.
    takeHistory(record, stored);
    appendHistory(record, noteEntry(call, "recipe_saved"), Invalid::payload);

    if (stored != nullptr)
        *stored = std::move(record);
    else
        recipes.push_back(std::move(record));
}

// Adds a new batch on each call. Its quantity is the amount booked in and is not lowered by
// lotMovement, which works out the rest from the movements.
void lot(json::object& store, const Call& call)
{
    if (!kitchen(call.actor))
        throw Invalid::payload;
    const std::string ingredient = payloadText(call, "ingredient");
    const std::string supplier = payloadText(call, "supplier");
    const std::string reference = payloadText(call, "reference");
    const std::string unit = payloadText(call, "unit");
    if (ingredient.empty() || supplier.empty() || reference.empty() || unit.empty())
        throw Invalid::payload;
    if (!positiveFinite(payloadNumber(call, "quantity")))
        throw Invalid::payload;
    const std::string expiry = payloadText(call, "expiry");
    if (!validDay(expiry))
        throw Invalid::payload;
    json::array documents = payloadFiles(call);
    // A batch needs at least one document, while recipe and kitchenRecord store their list without
    // this test.
    if (documents.empty())
        throw Invalid::evidence;

    json::object batch;
    batch.reserve(11);
    batch.emplace("id", call.context.newId());
    batch.emplace("ingredient", ingredient);
    batch.emplace("supplier", supplier);
    batch.emplace("reference", reference);
    batch.emplace("quantity", call.payload.at("quantity"));
    batch.emplace("unit", unit);
    batch.emplace("expiry", expiry);
    batch.emplace("documents", std::move(documents));
    signRecord(batch, call);
    // The store is first touched here, after the last test, so a batch refused for its fields or
    // documents leaves it unchanged.
    writableList(store, "lots", Invalid::payload).push_back(std::move(batch));
}

// Books a quantity out of one batch. The batch stays as it is; the movement is stored with the
// batch's id, and later calls add it up.
void lotMovement(json::object& store, const Call& call)
{
    if (!kitchen(call.actor))
        throw Invalid::payload;
    const std::string type = payloadText(call, "type");
    const std::string note = payloadText(call, "note");
    const double quantity = payloadNumber(call, "quantity");
    if (!listed(movementTypes, type) || note.empty() || !positiveFinite(quantity))
        throw Invalid::payload;

    // Read before the movements list is touched: adding that list to the store may move the batches.
    const json::array& lots = writableList(store, "lots", Invalid::payload);
    std::optional<std::size_t> found = indexOfPayloadRecord(lots, call.payload);
    if (!found)
        throw Invalid::payload;
    // An owned copy, because the text read from the batch is a view into the store, and that may
    // move once the movements list is added.
    const std::string batchId(*text(lots[*found].get_object(), "id"));
    // A batch without a readable quantity counts as holding 0, which leaves nothing to take.
    const double held = number(member(lots[*found].get_object(), "quantity")).value_or(0);

    // Every movement takes out of the batch, whatever its type; a batch may be used up exactly.
    json::array& movements = writableList(store, "lotMovements", Invalid::payload);
    // No running balance is stored: the sum is rebuilt from the batch's movements on each call,
    // and one without a readable quantity adds 0.
    double taken = 0;
    for (const json::value& movement : movements)
        if (text(movement.get_object(), "lot") == batchId)
            taken += number(member(movement.get_object(), "quantity")).value_or(0);
    // With 10 held and movements of 4 and 3, taken is 7: a further 3 uses the batch up exactly, a
    // further 4 would need 11 and is refused.
    if (!quantityCovers(held, taken + quantity))
        throw Invalid::payload;

    json::object record;
    record.reserve(8);
    record.emplace("id", call.context.newId());
    record.emplace("lot", batchId);
    record.emplace("quantity", call.payload.at("quantity"));
    record.emplace("type", type);
    record.emplace("note", note);
    signRecord(record, call);
    movements.push_back(std::move(record));
}

// Appends one dated record to the list the caller names. A missing note or an unacceptable date
// gets the same permission refusal as an account outside the kitchen.
void kitchenRecord(json::object& store, const Call& call, std::string_view list)
{
    if (!kitchen(call.actor))
        throw Invalid::permission;
    const std::string note = payloadText(call, "note");
    if (note.empty())
        throw Invalid::permission;
    const std::string date = payloadText(call, "date");
    if (!pastDay(call, date))
        throw Invalid::permission;
    json::array documents = payloadFiles(call);

    json::object record;
    record.reserve(15);
    record.emplace("id", call.context.newId());
    record.emplace("date", date);
    record.emplace("note", note);
    record.emplace("frequency", payloadText(call, "frequency"));
    record.emplace("documents", std::move(documents));
    signRecord(record, call);
    // Each key is written whatever its text, so the records keep one shape.
    for (std::string_view key : inspectionTexts)
        record.emplace(key, payloadText(call, key));
    writableList(store, list, Invalid::payload).push_back(std::move(record));
}

}  // namespace zel::Hospitality::actions
