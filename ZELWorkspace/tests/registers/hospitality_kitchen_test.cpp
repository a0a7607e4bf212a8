// Hospitality: recipes, ingredient batches with their movements, kitchen checks and reports.

#include "hospitality_fixture.h"

#include <gtest/gtest.h>

namespace zel::Hospitality {
namespace {

using namespace test;

// Exercises the kitchen side of the register: recipes, ingredient batches, the movements that use
// them up, and dated kitchen records. Recipes are replaced by id and gather a history, while
// batches, movements and kitchen records are appended. What is left in a batch is not stored in
// it: it follows from the batch quantity minus the movements that name it, so the movement tests
// feed each resulting store into the next call. Refusal tables start from payloads that pass and
// change a few keys or the store.
constexpr std::string_view kRecipe = R"({"name": " Ciorbă de văcuță ", "currency": "RON",
    "ingredients": "carne, legume", "netPrice": 25, "ingredientCost": 8.5})";

// The unpatched recipe passes for chef-quilo. Packaging, platform, promotion and other are left
// out of the base, so a patch can test each of them separately.
json::object recipe(std::string_view patch = "{}")
{
    return patched(kRecipe, patch);
}

// Each refusal of a recipe, including that of a wrong author, is Invalid::payload.
TEST(HospitalityRecipe, Refusals)
{
    // The net price must be a number above 0, while the costs may be missing. A cost sent as text
    // counts as not given, so promotion "-5" passes although the number -0.5 for packaging is
    // refused. The row with a broken history sends id R to reach the stored recipe of that id.
    expectRefusals({
        {"commercial staff", "recipe", recipe(), "{}", "ruvik", Invalid::payload},
        {"account on no list", "recipe", recipe(), "{}", "galmin", Invalid::payload},
        {"the chef", "recipe", recipe(), "{}", "chef-quilo", std::nullopt},
        {"name blank", "recipe", recipe(R"({"name": "\t"})"), "{}", "chef-quilo", Invalid::payload},
        {"no net price", "recipe", recipe(R"({"netPrice": null})"), "{}", "chef-quilo", Invalid::payload},
        {"net price 0", "recipe", recipe(R"({"netPrice": 0})"), "{}", "chef-quilo", Invalid::payload},
        {"net price as text", "recipe", recipe(R"({"netPrice": "25"})"), "{}", "chef-quilo", Invalid::payload},
        {"negative ingredient cost", "recipe", recipe(R"({"ingredientCost": -1})"), "{}", "chef-quilo",
         Invalid::payload},
        {"no ingredient cost", "recipe", recipe(R"({"ingredientCost": null})"), "{}", "chef-quilo", std::nullopt},
        {"currency unknown", "recipe", recipe(R"({"currency": "lei"})"), "{}", "chef-quilo", Invalid::payload},
        {"negative packaging", "recipe", recipe(R"({"packaging": -0.5})"), "{}", "chef-quilo", Invalid::payload},
        {"promotion as text", "recipe", recipe(R"({"promotion": "-5"})"), "{}", "chef-quilo", std::nullopt},
        {"ingredients blank", "recipe", recipe(R"({"ingredients": " "})"), "{}", "chef-quilo", Invalid::payload},
        {"bad document", "recipe", recipe(R"({"documents": [{"name": "a"}]})"), "{}", "chef-quilo",
         Invalid::payload},
        {"stored recipes unreadable", "recipe", recipe(), R"({"recipes": [null]})", "chef-quilo", Invalid::payload},
        {"stored history unreadable", "recipe", recipe(R"({"id": "R"})"),
         R"({"recipes": [{"id": "R", "history": [1]}]})", "chef-quilo", Invalid::payload},
    });
}

// An update by id must keep the recipe's place in the list and extend its history, whichever
// kitchen account sends it.
TEST(HospitalityRecipe, SavedThenUpdatedInPlace)
{
    // Platform is a text on purpose, to show what gets stored for it; R0 stands in the list to
    // show that a save leaves other recipes alone.
    json::object first = run("recipe", recipe(R"({"platform": "x", "other": 1.5})"),
                             object(R"({"recipes": [{"id": "R0"}]})"), "chef-quilo");
    // Costs that are missing or not numbers become 0, unlike the daily figures, which become null:
    // packaging and promotion were not sent, and platform "x" ends the same way.
    EXPECT_TRUE(sameJson(first, R"({"recipes": [{"id": "R0"}, {
        "id": "ID-1", "name": "Ciorbă de văcuță", "currency": "RON", "ingredients": "carne, legume",
        "allergens": "", "documents": [], "timestamp": "2024-03-10T09:15:30Z", "actorId": "chef-quilo",
        "actorName": "Ana Pop", "ingredientCost": 8.5, "netPrice": 25, "packaging": 0, "platform": 0,
        "promotion": 0, "other": 1.5,
        "history": [{"action": "recipe_saved", "actorId": "chef-quilo", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "note": ""}]}],
        "updatedAt": "2024-03-10T09:15:30Z"})"));

    // The patch starts from kRecipe again, so the cost other, 1.5 in the first save, is not sent
    // this time.
    json::object second = run("recipe", recipe(R"({"id": "ID-1", "allergens": "gluten", "netPrice": 27})"), first,
                              "ilmarenta");
    // The count stays at 2 and the recipe is still at index 1, so it was neither appended again
    // nor moved.
    ASSERT_EQ(second["recipes"].get_array().size(), 2u);
    const json::object& updated = second["recipes"].get_array()[1].get_object();
    EXPECT_EQ(updated.at("id"), json::value("ID-1"));
    EXPECT_EQ(updated.at("allergens"), json::value("gluten"));
    EXPECT_TRUE(sameJson(updated.at("netPrice"), "27"));
    // Back to 0 instead of the earlier 1.5: an update replaces the costs and does not merge them
    // with the stored ones.
    EXPECT_TRUE(sameJson(updated.at("other"), "0"));
    // The record names whoever saved it last; the earlier author remains in the first history
    // entry.
    EXPECT_EQ(updated.at("actorId"), json::value("ilmarenta"));
    ASSERT_EQ(updated.at("history").get_array().size(), 2u);
    EXPECT_EQ(updated.at("history").get_array()[1].at("actorId"), json::value("ilmarenta"));
}

// The expiry is before the fixed day of 10 March 2024 and the batch is still accepted, so the date
// has to be a real day but is not compared with today. A document is part of the base because a
// batch is refused without one.
constexpr std::string_view kLot = R"({"ingredient": " Făină ", "supplier": "Moara", "reference": "F-12",
    "quantity": 10, "unit": "kg", "expiry": "2024-01-01",
    "documents": [{"name": "aviz.pdf", "data": "data:application/pdf;base64,QUJD"}]})";

// The unpatched batch passes for chef-quilo, and no id is sent because a batch gets a generated
// one.
json::object lot(std::string_view patch = "{}")
{
    return patched(kLot, patch);
}

// Covers the refusals first, then the full record written for a batch that passes.
TEST(HospitalityLot, Refusals)
{
    // Null and empty documents are treated alike and give Invalid::evidence; the other refusals
    // give Invalid::payload. The order of checks shows when both apply: quantity 0 without
    // documents gives payload, so the fields are checked before the evidence. A document that is
    // present but malformed is a payload error too.
    expectRefusals({
        {"commercial staff", "lot", lot(), "{}", "ruvik", Invalid::payload},
        {"oversight", "lot", lot(), "{}", "cofounder", std::nullopt},
        {"ingredient blank", "lot", lot(R"({"ingredient": ""})"), "{}", "chef-quilo", Invalid::payload},
        {"no supplier", "lot", lot(R"({"supplier": null})"), "{}", "chef-quilo", Invalid::payload},
        {"reference blank", "lot", lot(R"({"reference": " "})"), "{}", "chef-quilo", Invalid::payload},
        {"no unit", "lot", lot(R"({"unit": null})"), "{}", "chef-quilo", Invalid::payload},
        {"quantity 0", "lot", lot(R"({"quantity": 0})"), "{}", "chef-quilo", Invalid::payload},
        {"quantity negative", "lot", lot(R"({"quantity": -3})"), "{}", "chef-quilo", Invalid::payload},
        {"quantity as text", "lot", lot(R"({"quantity": "10"})"), "{}", "chef-quilo", Invalid::payload},
        {"expiry not a day", "lot", lot(R"({"expiry": "2024-02-30"})"), "{}", "chef-quilo", Invalid::payload},
        {"expiry in the future", "lot", lot(R"({"expiry": "2030-12-31"})"), "{}", "chef-quilo", std::nullopt},
        {"no documents", "lot", lot(R"({"documents": null})"), "{}", "chef-quilo", Invalid::evidence},
        {"empty documents", "lot", lot(R"({"documents": []})"), "{}", "chef-quilo", Invalid::evidence},
        {"bad quantity before missing documents", "lot", lot(R"({"quantity": 0, "documents": null})"), "{}",
         "chef-quilo", Invalid::payload},
        {"bad document", "lot", lot(R"({"documents": [{"name": "a", "data": "QUJD"}]})"), "{}", "chef-quilo",
         Invalid::payload},
        {"stored batches unreadable", "lot", lot(), R"({"lots": 3})", "chef-quilo", Invalid::payload},
    });

    // The quantity may have decimals, as units such as kg need.
    json::object next = run("lot", lot(R"({"quantity": 2.5})"), {}, "chef-quilo");
    // A batch has no history and no remaining amount: the quantity here is what was received, and
    // later use is recorded in lotMovements.
    EXPECT_TRUE(sameJson(next, R"({"lots": [{
        "id": "ID-1", "ingredient": "Făină", "supplier": "Moara", "reference": "F-12", "quantity": 2.5,
        "unit": "kg", "expiry": "2024-01-01",
        "documents": [{"name": "aviz.pdf", "data": "data:application/pdf;base64,QUJD"}],
        "actorId": "chef-quilo", "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z"}],
        "updatedAt": "2024-03-10T09:15:30Z"})"));
}

// Three batches for three situations: B1 is untouched with 10, B2 has its quantity as text, and B3
// has 5 - 4 = 1 left. A stored movement names its batch in the key lot, while the payload of the
// action names it in id.
constexpr std::string_view kBatches = R"({"lots": [{"id": "B1", "quantity": 10}, {"id": "B2", "quantity": "10"},
    {"id": "B3", "quantity": 5}], "lotMovements": [{"lot": "B3", "quantity": 4}]})";

// Takes 4 from B1, which holds 10 in kBatches, so the unpatched movement passes with room to
// spare.
json::object movement(std::string_view patch = "{}")
{
    return patched(R"({"id": "B1", "type": "consume", "note": "prânz", "quantity": 4})", patch);
}

// The limits are tested from both sides: exactly what is left passes, and anything above it is
// refused.
TEST(HospitalityLotMovement, Refusals)
{
    // A std::string, because the store field of a table row is one and a string_view does not
    // convert to it implicitly.
    const std::string store(kBatches);
    // On B1, 10 passes and 10.5 does not. On B3 one unit is left, so 1 passes and 1.5 is refused,
    // even as a return. B2 refuses a mere 0.1, since a text quantity gives no amount to draw on.
    // In the row with unreadable batches B1 itself is good and could cover the 4, so the refusal
    // is due to the stray entry after it: the whole list must be readable.
    expectRefusals({
        {"commercial staff", "lotMovement", movement(), store, "ruvik", Invalid::payload},
        {"ilmarenta", "lotMovement", movement(), store, "ilmarenta", std::nullopt},
        {"unknown type", "lotMovement", movement(R"({"type": "sale"})"), store, "chef-quilo", Invalid::payload},
        {"note blank", "lotMovement", movement(R"({"note": " "})"), store, "chef-quilo", Invalid::payload},
        {"quantity 0", "lotMovement", movement(R"({"quantity": 0})"), store, "chef-quilo", Invalid::payload},
        {"quantity negative", "lotMovement", movement(R"({"quantity": -1})"), store, "chef-quilo",
         Invalid::payload},
        {"no quantity", "lotMovement", movement(R"({"quantity": null})"), store, "chef-quilo", Invalid::payload},
        {"unknown batch", "lotMovement", movement(R"({"id": "B9"})"), store, "chef-quilo", Invalid::payload},
        {"no batch id", "lotMovement", movement(R"({"id": null})"), store, "chef-quilo", Invalid::payload},
        {"no batches at all", "lotMovement", movement(), "{}", "chef-quilo", Invalid::payload},
        {"batch quantity not a number", "lotMovement", movement(R"({"id": "B2", "quantity": 0.1})"), store,
         "chef-quilo", Invalid::payload},
        {"more than a fresh batch holds", "lotMovement", movement(R"({"quantity": 10.5})"), store, "chef-quilo",
         Invalid::payload},
        {"a fresh batch used up", "lotMovement", movement(R"({"quantity": 10})"), store, "chef-quilo",
         std::nullopt},
        {"more than is left", "lotMovement", movement(R"({"id": "B3", "type": "return", "quantity": 1.5})"), store,
         "chef-quilo", Invalid::payload},
        {"what is left", "lotMovement", movement(R"({"id": "B3", "quantity": 1})"), store, "chef-quilo",
         std::nullopt},
        {"stored batches unreadable", "lotMovement", movement(), R"({"lots": [{"id": "B1", "quantity": 10}, 1]})",
         "chef-quilo", Invalid::payload},
        {"stored movements unreadable", "lotMovement", movement(),
         R"({"lots": [{"id": "B1", "quantity": 10}], "lotMovements": [{"lot": "B1", "quantity": 9}, "x"]})",
         "chef-quilo", Invalid::payload},
    });
}

// Consume, loss and return all reduce the batch. Following B1: 10 - 4 - 6 = 0, after which even a
// return of 0.5 is refused.
TEST(HospitalityLotMovement, EveryTypeTakesFromTheBatchUntilItIsEmpty)
{
    // The patched note has outer blanks, which the stored movement below must not have.
    json::object store = run("lotMovement", movement(R"({"note": " prânz "})"), object(kBatches), "chef-quilo");
    // The new movement follows the one of B3, and the payload's id B1 has become its lot, while id
    // is the movement's own generated one.
    EXPECT_TRUE(sameJson(store["lotMovements"], R"([{"lot": "B3", "quantity": 4},
        {"id": "ID-1", "lot": "B1", "quantity": 4, "type": "consume", "note": "prânz", "actorId": "chef-quilo",
         "actorName": "Ana Pop", "timestamp": "2024-03-10T09:15:30Z"}])"));
    // Uses exactly the 6 that are left. Each call builds a new default context, so generated ids
    // start over; the remaining amount depends on lot and quantity, not on the movement's id.
    store = run("lotMovement", movement(R"({"type": "loss", "quantity": 6})"), store, "chef-quilo");
    // The store is turned back into text because refusal takes its store as text and parses it
    // anew for the call.
    EXPECT_EQ(refusal("lotMovement", movement(R"({"type": "return", "quantity": 0.5})"), text(store), "chef-quilo"),
              Invalid::payload);
    // Batches are never changed by their movements.
    EXPECT_TRUE(sameJson(store["lots"], R"([{"id": "B1", "quantity": 10}, {"id": "B2", "quantity": "10"},
        {"id": "B3", "quantity": 5}])"));

    // A hand-edited movement without a number quantity takes nothing.
    json::object edited = object(R"({"lots": [{"id": "B1", "quantity": 1}],
        "lotMovements": [{"lot": "B1", "quantity": "1"}, {"lot": "b1", "quantity": 1}]})");
    // The second stored movement names "b1", and batch ids are compared exactly, so it does not
    // count against B1 either. The full quantity of 1 is still available.
    EXPECT_EQ(refusal("lotMovement", movement(R"({"quantity": 1})"), text(edited), "chef-quilo"), std::nullopt);
}

// Plain subtraction of doubles would fail here as well: 0.3 - 0.1 gives 0.19999999999999998, which
// is less than the 0.2 asked for next.
TEST(HospitalityLotMovement, DecimalPartsUseUpABatchExactly)
{
    // In binary 0.1 + 0.2 is 0.30000000000000004: the parts must still fit a batch of 0.3, and nothing more.
    json::object store = object(R"({"lots": [{"id": "B1", "quantity": 0.3}]})");
    // Leaves 0.2 in the batch, which the next call takes in full.
    store = run("lotMovement", movement(R"({"quantity": 0.1})"), store, "chef-quilo");
    store = run("lotMovement", movement(R"({"quantity": 0.2})"), store, "chef-quilo");
    // Both parts were recorded, so the second one was not turned away by a rounding difference.
    EXPECT_EQ(store["lotMovements"].as_array().size(), 2u);
    // Guards the other side: whatever margin absorbs the rounding must be smaller than 0.01, or an
    // empty batch could still be drawn from.
    EXPECT_EQ(refusal("lotMovement", movement(R"({"quantity": 0.01})"), text(store), "chef-quilo"),
              Invalid::payload);
}

// Has no documents, which a kitchen record does not need, unlike a batch. The temperature is free
// text with its unit, not a number, and is trimmed like the note.
constexpr std::string_view kKitchenRecord = R"({"date": "2024-03-10", "note": " Temperaturi în regulă ",
    "temperature": " 4°C ", "nextAction": "Verificare vineri"})";

// Serves both kitchen actions, since they take the same payload.
json::object kitchenRecord(std::string_view patch = "{}")
{
    return patched(kKitchenRecord, patch);
}

// Author, note and date problems give Invalid::permission here, as for the daily figures, while a
// bad document or an unreadable stored list gives Invalid::payload.
TEST(HospitalityKitchenRecords, Refusals)
{
    // One table runs for both actions, so a rule changed for one of them alone shows up as a
    // failure.
    for (std::string_view action : {"kitchenCheck", "kitchenReport"}) {
        // Makes a std::string of the action, since the labels are joined with + and start with it,
        // which tells the two passes apart in failure messages.
        const std::string a(action);
        // The row with a broken store must damage the list that the action itself uses, and the
        // two actions have separate ones.
        const std::string list = action == "kitchenCheck" ? "kitchenChecks" : "kitchenReports";
        // The last row assembles its store from pieces: for kitchenCheck the result is
        // {"kitchenChecks": [[]]}, a list whose single entry is a list and not an object. Dates
        // must be real days in year-month-day form, up to and including today: 9 March passes,
        // while 11 March and "10.03.2024" do not.
        expectRefusals({
            {a + " by commercial staff", a, kitchenRecord(), "{}", "ruvik", Invalid::permission},
            {a + " by the chef", a, kitchenRecord(), "{}", "chef-quilo", std::nullopt},
            {a + " note blank", a, kitchenRecord(R"({"note": "\n"})"), "{}", "ilmarenta", Invalid::permission},
            {a + " no date", a, kitchenRecord(R"({"date": null})"), "{}", "ilmarenta", Invalid::permission},
            {a + " not a day", a, kitchenRecord(R"({"date": "10.03.2024"})"), "{}", "ilmarenta",
             Invalid::permission},
            {a + " tomorrow", a, kitchenRecord(R"({"date": "2024-03-11"})"), "{}", "ilmarenta",
             Invalid::permission},
            {a + " yesterday", a, kitchenRecord(R"({"date": "2024-03-09"})"), "{}", "ilmarenta", std::nullopt},
            {a + " bad document", a, kitchenRecord(R"({"documents": [{"name": "a", "data": "data:,Q"}]})"), "{}",
             "ilmarenta", Invalid::payload},
            {a + " stored list unreadable", a, kitchenRecord(), R"({")" + list + R"(": [[]]})", "ilmarenta",
             Invalid::payload},
        });
    }
}

// The two actions write records of the same shape and differ in the list that receives them.
TEST(HospitalityKitchenRecords, EachActionAppendsToItsOwnList)
{
    // Shared by both expectations. Texts that were not sent, such as storage or hygiene, are
    // stored as empty strings, and missing documents as an empty list.
    const std::string record = R"({"id": "ID-1", "date": "2024-03-10", "note": "Temperaturi în regulă",
        "frequency": "", "documents": [], "actorId": "ilmarenta", "actorName": "Ana Pop",
        "timestamp": "2024-03-10T09:15:30Z", "temperature": "4°C", "storage": "", "hygiene": "", "allergens": "",
        "traceability": "", "nonconformities": "", "nextAction": "Verificare vineri"})";
    // The existing check K0 keeps its place and the new record goes after it.
    EXPECT_TRUE(sameJson(run("kitchenCheck", kitchenRecord(), object(R"({"kitchenChecks": [{"id": "K0"}]})"),
                             "ilmarenta"),
                         R"({"kitchenChecks": [{"id": "K0"}, )" + record + R"(], "updatedAt": "2024-03-10T09:15:30Z"})"));
    // The store holds checks but no reports: the report list is created, and the checks must come
    // through unchanged.
    EXPECT_TRUE(sameJson(run("kitchenReport", kitchenRecord(), object(R"({"kitchenChecks": [{"id": "K0"}]})"),
                             "ilmarenta"),
                         R"({"kitchenChecks": [{"id": "K0"}], "kitchenReports": [)" + record +
                             R"(], "updatedAt": "2024-03-10T09:15:30Z"})"));
}

}  // namespace
}  // namespace zel::Hospitality
