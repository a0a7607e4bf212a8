// Hospitality: daily figures of the two branches, commercial leads and commercial reports.

#include "hospitality_fixture.h"

#include <gtest/gtest.h>

namespace zel::Hospitality {
namespace {

using namespace test;

// Drives the daily, lead and commercialReport actions through the fixture's refusal and run
// helpers, which apply one action to a JSON store at a chosen moment. The tests start from a
// payload that passes, change a few keys, and compare either the refusal code or the resulting
// store. Where runs are chained, the store returned by one is the input of the next, so their
// order matters. Codes depend on the action: a wrong author gives Invalid::permission for daily
// figures and commercial reports, but Invalid::payload for leads.
constexpr std::string_view kHotel = R"({"branch": "hotel", "date": "2024-03-10", "currency": "RON",
    "occupied": 12, "available": 30, "reservations": 5, "cancelled": 1, "hotelRevenue": 4500.5,
    "contactedCompanies": 3, "offersSent": 2, "ownReservations": 4})";

// Carries no hotel figures such as occupied, and no costs: a restaurant day passes without them.
// Zero counts as a given figure, so eventRevenue 0 is accepted while a null hallRevenue is
// refused.
constexpr std::string_view kRestaurant = R"({"branch": "restaurant", "date": "2024-03-10", "currency": "EUR",
    "hallRevenue": 100, "eventRevenue": 0, "deliveryRevenue": 50.5, "cateringRevenue": 0, "confirmedEvents": 1,
    "deliveryOrders": 7, "contactedCompanies": 0, "offersSent": 0})";

// With the default patch the payload passes when ruvik saves it, so a refusal in a table row comes
// from the patched key, the actor or the store of that row.
json::object hotel(std::string_view patch = "{}")
{
    return patched(kHotel, patch);
}

// The restaurant counterpart: its accepted author is ilmarenta, and a row sent by anyone else
// tests the author rule first.
json::object restaurant(std::string_view patch = "{}")
{
    return patched(kRestaurant, patch);
}

// Pins the code as well as the refusal: author, branch, date and currency problems give
// Invalid::permission, while figures, documents and an unreadable store give Invalid::payload.
TEST(HospitalityDaily, Refusals)
{
    // Copied into a std::string because the rows below join it to raw literals with +, which a
    // string_view does not offer for literals.
    const std::string doc(kDocument);
    // The id is the branch and date of the unpatched hotel payload, so saving meets this record.
    // Its history is a text instead of a list, and the save must be refused rather than overwrite
    // it.
    const std::string existing = R"({"daily": [{"id": "hotel:2024-03-10", "history": "lost?"}]})";
    // The author check comes before the figures: occupied -1 sent by ilmarenta gives permission,
    // not payload. Counts must be whole by value, so 3.0 passes and 3.5 does not, while revenue
    // may have decimals. A figure of the other branch may be absent but is still checked when
    // sent, hence the refusal of a restaurant with occupied 2.5. An optional cost sent as text
    // counts as not given, so wasteCost "-1" passes where the number -1 is refused.
    expectRefusals({
        {"hotel by ruvik", "daily", hotel(), "{}", "ruvik", std::nullopt},
        {"restaurant by ilmarenta", "daily", restaurant(), "{}", "ilmarenta", std::nullopt},
        {"hotel by ilmarenta", "daily", hotel(), "{}", "ilmarenta", Invalid::permission},
        {"restaurant by ruvik", "daily", restaurant(), "{}", "ruvik", Invalid::permission},
        {"hotel by ceo", "daily", hotel(), "{}", "ceo", Invalid::permission},
        {"restaurant by ceo", "daily", restaurant(), "{}", "ceo", Invalid::permission},
        {"unknown branch", "daily", hotel(R"({"branch": "bar"})"), "{}", "ruvik", Invalid::permission},
        {"branch is trimmed", "daily", hotel(R"({"branch": " hotel\n"})"), "{}", "ruvik", std::nullopt},
        {"branch compared exactly", "daily", hotel(R"({"branch": "Hotel"})"), "{}", "ruvik", Invalid::permission},
        {"wrong author before bad figures", "daily", hotel(R"({"occupied": -1})"), "{}", "ilmarenta",
         Invalid::permission},

        {"no date", "daily", hotel(R"({"date": null})"), "{}", "ruvik", Invalid::permission},
        {"no real day", "daily", hotel(R"({"date": "2023-02-29"})"), "{}", "ruvik", Invalid::permission},
        {"date without leading zero", "daily", hotel(R"({"date": "2024-3-01"})"), "{}", "ruvik",
         Invalid::permission},
        {"tomorrow", "daily", hotel(R"({"date": "2024-03-11"})"), "{}", "ruvik", Invalid::permission},
        {"an earlier day", "daily", hotel(R"({"date": "2024-02-29"})"), "{}", "ruvik", std::nullopt},
        {"currency unknown", "daily", hotel(R"({"currency": "USD"})"), "{}", "ruvik", Invalid::permission},
        {"currency missing", "daily", hotel(R"({"currency": null})"), "{}", "ruvik", Invalid::permission},
        {"currency is trimmed", "daily", hotel(R"({"currency": " EUR "})"), "{}", "ruvik", std::nullopt},

        {"hotel without occupied", "daily", hotel(R"({"occupied": null})"), "{}", "ruvik", Invalid::payload},
        {"hotel with occupied as text", "daily", hotel(R"({"occupied": "12"})"), "{}", "ruvik", Invalid::payload},
        {"hotel with offersSent as Boolean", "daily", hotel(R"({"offersSent": true})"), "{}", "ruvik",
         Invalid::payload},
        {"restaurant without hallRevenue", "daily", restaurant(R"({"hallRevenue": null})"), "{}", "ilmarenta",
         Invalid::payload},
        {"restaurant without deliveryOrders", "daily", restaurant(R"({"deliveryOrders": null})"), "{}",
         "ilmarenta", Invalid::payload},
        {"occupied 3.5", "daily", hotel(R"({"occupied": 3.5})"), "{}", "ruvik", Invalid::payload},
        {"occupied 3.0", "daily", hotel(R"({"occupied": 3.0})"), "{}", "ruvik", std::nullopt},
        {"hotelRevenue 3.5", "daily", hotel(R"({"hotelRevenue": 3.5})"), "{}", "ruvik", std::nullopt},
        {"restaurant with occupied 2.5", "daily", restaurant(R"({"occupied": 2.5})"), "{}", "ilmarenta",
         Invalid::payload},
        {"hotel with deliveryOrders 0.5", "daily", hotel(R"({"deliveryOrders": 0.5})"), "{}", "ruvik",
         Invalid::payload},
        {"wasteCost -1", "daily", hotel(R"({"wasteCost": -1})"), "{}", "ruvik", Invalid::payload},
        {"wasteCost as text", "daily", hotel(R"({"wasteCost": "-1"})"), "{}", "ruvik", std::nullopt},
        {"negative count", "daily", restaurant(R"({"confirmedEvents": -2})"), "{}", "ilmarenta", Invalid::payload},
        {"negative revenue", "daily", hotel(R"({"hotelRevenue": -0.01})"), "{}", "ruvik", Invalid::payload},

        {"bad document", "daily", hotel(R"({"documents": [{"name": "", "data": "data:,QUJD"}]})"), "{}", "ruvik",
         Invalid::payload},
        {"a document", "daily", hotel(R"({"documents": [)" + doc + "]}"), "{}", "ruvik", std::nullopt},
        {"stored figures unreadable", "daily", hotel(), R"({"daily": [1]})", "ruvik", Invalid::payload},
        {"stored history unreadable", "daily", hotel(), existing, "ruvik", Invalid::payload},
    });
}

// The latest allowed date follows local time, not UTC. Both calls send the same payload and differ
// in the moment alone.
TEST(HospitalityDaily, DateIsTheBucharestDay)
{
    // 22:30 UTC on 10 March is already 11 March in Bucharest; 21:59 UTC is not.
    const json::object tomorrow = hotel(R"({"date": "2024-03-11"})");
    // Bucharest is two hours ahead of UTC on this date, so 22:30 becomes 00:30 on 11 March and the
    // payload's date is today.
    EXPECT_EQ(refusal("daily", tomorrow, "{}", "ruvik", zel::test::context(zel::test::at(2024, 3, 10, 22, 30))),
              std::nullopt);
    // 21:59 becomes 23:59 on 10 March, so the same date is still tomorrow and is refused.
    EXPECT_EQ(refusal("daily", tomorrow, "{}", "ruvik", zel::test::context(zel::test::at(2024, 3, 10, 21, 59))),
              Invalid::permission);
}

// A daily record is identified by branch and date together. The second save must therefore find
// the first one, replace its figures and move the old ones into the history.
TEST(HospitalityDaily, SavingADayAgainReplacesItsRecordAndKeepsTheOldValues)
{
    // Same day but the other branch: it must stay untouched and keep its place at index 0, which
    // shows that the date alone does not select a record.
    const std::string other = R"({"id": "restaurant:2024-03-10", "branch": "restaurant"})";
    // Covers the clean-up on saving: the note loses its outer blanks and wasteCost "x" is stored
    // as null. The unrelated key custom must survive at the top level of the store.
    json::object first = run("daily", hotel(R"({"note": " ok ", "wasteCost": "x"})"),
                             object(R"({"daily": [)" + other + R"(], "custom": true})"), "ruvik");
    // Figures that were not sent are stored as null, not 0, so a missing value stays distinct from
    // a real zero. The text is reused below as the expected previousValues of the second save.
    const std::string firstValues = R"({"occupied": 12, "available": 30, "reservations": 5, "cancelled": 1,
        "hotelRevenue": 4500.5, "hallRevenue": null, "eventRevenue": null, "deliveryRevenue": null,
        "cateringRevenue": null, "confirmedEvents": null, "deliveryOrders": null, "contactedCompanies": 3,
        "offersSent": 2, "ownReservations": 4, "ingredientCost": null, "packagingCost": null, "platformCost": null,
        "staffCost": null, "utilitiesCost": null, "otherCost": null, "wasteCost": null})";
    // The first save already writes a history entry, with an empty previousValues because there
    // was no earlier record to copy.
    EXPECT_TRUE(sameJson(first, R"({"daily": [)" + other + R"(,
        {"id": "hotel:2024-03-10", "branch": "hotel", "date": "2024-03-10", "currency": "RON",
         "values": )" + firstValues + R"(, "note": "ok", "documents": [], "actorId": "ruvik", "actorName": "Ana Pop",
         "timestamp": "2024-03-10T09:15:30Z",
         "history": [{"action": "daily_saved", "actorId": "ruvik", "actorName": "Ana Pop",
                      "timestamp": "2024-03-10T09:15:30Z", "note": "ok", "previousValues": {}}]}],
        "custom": true, "updatedAt": "2024-03-10T09:15:30Z"})"));

    // The patch applies to the kHotel base, not to the stored record, so the note and wasteCost of
    // the first save are not sent again. The moment is later on the same day, which makes the two
    // timestamps distinguishable.
    json::object second = run("daily", hotel(R"({"occupied": 13, "currency": "EUR", "staffCost": 250.25})"), first,
                              "ruvik", zel::test::context(zel::test::at(2024, 3, 10, 18)));
    const json::array& records = second["daily"].get_array();
    // Two records, not three: the day was replaced, not appended. ASSERT stops the test here,
    // since the next line indexes the second record.
    ASSERT_EQ(records.size(), 2u);
    const json::object& record = records[1].get_object();
    EXPECT_EQ(record.at("currency"), json::value("EUR"));
    // The record is rebuilt from the new payload rather than merged with the old one, so the
    // earlier note "ok" does not carry over.
    EXPECT_EQ(record.at("note"), json::value(""));
    EXPECT_EQ(record.at("timestamp"), json::value("2024-03-10T18:15:30Z"));
    EXPECT_TRUE(sameJson(record.at("values").at("occupied"), "13"));
    EXPECT_TRUE(sameJson(record.at("values").at("staffCost"), "250.25"));
    const json::array& history = record.at("history").get_array();
    // The entry of the first save has to remain, with the new one after it.
    ASSERT_EQ(history.size(), 2u);
    // The entry holds the figures as they were before this save: occupied is 12 here while the
    // record's values now say 13.
    EXPECT_TRUE(sameJson(history[1].at("previousValues"), firstValues));
    // The entry carries the moment of the replacement, not that of the figures it preserves.
    EXPECT_EQ(history[1].at("timestamp"), json::value("2024-03-10T18:15:30Z"));
}

// The next date lies after the fixed day of 10 March, which is normal for a lead. The person is
// galmin, a known account that may be named in a lead although it may not save one.
constexpr std::string_view kLead = R"({"company": " Firma SRL ", "person": "galmin", "contactDate": "2024-03-01",
    "nextDate": "2024-03-20", "nextAction": "Sună", "status": "offer"})";

// Without an id in the patch the payload describes a new lead; the update tests add the id of a
// stored one.
json::object lead(std::string_view patch = "{}")
{
    return patched(kLead, patch);
}

// Unlike the daily figures, an unauthorised author gives Invalid::payload here. Invalid::evidence
// is kept for a confirmed lead that lacks its result or its documents.
TEST(HospitalityLead, Refusals)
{
    const std::string doc(kDocument);
    // The data part has three characters where the one in kDocument has four; base64 text is made
    // of groups of four.
    const std::string badDoc = R"({"name": "a", "data": "data:,QUJ"})";
    // The person must be in the fixture's known() set, but the actor need not be: nivera is absent
    // from it and still passes. A confirmed lead needs both a result and documents; with one of
    // them missing the code is evidence, and with both given but a bad document it is payload. One
    // bad document refuses the whole list even after a good one. The row with a broken history
    // sends id L, so that the stored lead is the one being updated.
    expectRefusals({
        {"account on no list", "lead", lead(), "{}", "galmin", Invalid::payload},
        {"the chef", "lead", lead(), "{}", "chef-quilo", Invalid::payload},
        {"ruvik", "lead", lead(), "{}", "ruvik", std::nullopt},
        {"oversight", "lead", lead(), "{}", "nivera", std::nullopt},

        {"company blank", "lead", lead(R"({"company": " \n"})"), "{}", "ruvik", Invalid::payload},
        {"person missing", "lead", lead(R"({"person": null})"), "{}", "ruvik", Invalid::payload},
        {"person unknown", "lead", lead(R"({"person": "nobody"})"), "{}", "ruvik", Invalid::payload},
        {"person is trimmed", "lead", lead(R"({"person": " galmin "})"), "{}", "ruvik", std::nullopt},
        {"contact date not a day", "lead", lead(R"({"contactDate": "2024-13-01"})"), "{}", "ruvik",
         Invalid::payload},
        {"next date missing", "lead", lead(R"({"nextDate": null})"), "{}", "ruvik", Invalid::payload},
        {"next date far ahead", "lead", lead(R"({"nextDate": "2030-01-01"})"), "{}", "ruvik", std::nullopt},
        {"next action blank", "lead", lead(R"({"nextAction": " "})"), "{}", "ruvik", Invalid::payload},
        {"status unknown", "lead", lead(R"({"status": "won"})"), "{}", "ruvik", Invalid::payload},
        {"status compared exactly", "lead", lead(R"({"status": "Confirmed"})"), "{}", "ruvik", Invalid::payload},

        {"confirmed without result", "lead", lead(R"({"status": "confirmed", "documents": [)" + doc + "]}"), "{}",
         "ruvik", Invalid::evidence},
        {"confirmed without documents", "lead", lead(R"({"status": "confirmed", "result": "Semnat"})"), "{}",
         "ruvik", Invalid::evidence},
        {"confirmed with result and documents", "lead",
         lead(R"({"status": "confirmed", "result": "Semnat", "documents": [)" + doc + "]}"), "{}", "ruvik",
         std::nullopt},
        {"confirmed with a bad document", "lead",
         lead(R"({"status": "confirmed", "result": "Semnat", "documents": [)" + badDoc + "]}"), "{}", "ruvik",
         Invalid::payload},
        {"bad document", "lead", lead(R"({"documents": [)" + doc + "," + badDoc + "]}"), "{}", "ruvik",
         Invalid::payload},
        {"stored leads unreadable", "lead", lead(), R"({"leads": {"id": "L"}})", "ruvik", Invalid::payload},
        {"stored history unreadable", "lead", lead(R"({"id": "L"})"), R"({"leads": [{"id": "L", "history": 1}]})",
         "ruvik", Invalid::payload},
    });
}

// Three runs in sequence: create a lead, update it by its id, then send an id that matches
// nothing.
TEST(HospitalityLead, NewLeadAndItsUpdate)
{
    // The empty store shows that the list is created when needed. A phone sent as the number 721
    // is stored as an empty text, not converted.
    json::object first = run("lead", lead(R"({"city": " Iași ", "note": "primul contact", "phone": 721})"), {},
                             "falerina");
    // The note appears in the history entry and not as a field of the lead, while text fields that
    // were not sent are stored as empty strings.
    EXPECT_TRUE(sameJson(first, R"({"leads": [{
        "id": "ID-1", "createdAt": "2024-03-10T09:15:30Z", "updatedAt": "2024-03-10T09:15:30Z",
        "company": "Firma SRL", "industry": "", "city": "Iași", "contact": "", "phone": "", "email": "",
        "offerType": "", "contactDate": "2024-03-01", "response": "", "offer": "", "nextAction": "Sună",
        "nextDate": "2024-03-20", "person": "galmin", "status": "offer", "result": "", "documents": [],
        "history": [{"action": "lead_updated", "actorId": "falerina", "actorName": "Ana Pop",
                     "timestamp": "2024-03-10T09:15:30Z", "note": "primul contact"}]}],
        "updatedAt": "2024-03-10T09:15:30Z"})"));

    const std::string doc(kDocument);
    // Sends the id given in the first run, with the result and documents that the confirmed status
    // requires, two days later and by another actor.
    json::object second = run("lead",
                              lead(R"({"id": "ID-1", "status": "confirmed", "result": "Contract",
                                       "documents": [)" + doc + "]}"),
                              first, "ruvik", zel::test::context(zel::test::at(2024, 3, 12)));
    // Still one lead: a matching id updates in place.
    ASSERT_EQ(second["leads"].get_array().size(), 1u);
    const json::object& updated = second["leads"].get_array()[0].get_object();
    EXPECT_EQ(updated.at("id"), json::value("ID-1"));
    // The creation moment survives the update although the other fields are rewritten; only
    // updatedAt moves to 12 March.
    EXPECT_EQ(updated.at("createdAt"), json::value(kStamp));
    EXPECT_EQ(updated.at("updatedAt"), json::value("2024-03-12T09:15:30Z"));
    // The payload has no city this time, so the stored "Iași" is replaced by an empty text: a
    // caller has to send all the fields it wants to keep.
    EXPECT_EQ(updated.at("city"), json::value(""));
    EXPECT_EQ(updated.at("result"), json::value("Contract"));
    EXPECT_TRUE(sameJson(updated.at("documents"), "[" + doc + "]"));
    const json::array& history = updated.at("history").get_array();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_TRUE(sameJson(history[1], R"({"action": "lead_updated", "actorId": "ruvik", "actorName": "Ana Pop",
                                         "timestamp": "2024-03-12T09:15:30Z", "note": ""})"));

    // An id that names no stored lead makes a new one.
    json::object third = run("lead", lead(R"({"id": "GONE"})"), second, "ruvik");
    // The lead is appended, and the id from the payload is dropped in favour of a generated one.
    ASSERT_EQ(third["leads"].get_array().size(), 2u);
    EXPECT_EQ(third["leads"].get_array()[1].at("id"), json::value("ID-1"));  // the context's first id
}

// Even ceo and ruvik, who may act elsewhere in the register, are refused here, and a bad note
// gives the same Invalid::permission as a wrong author.
TEST(HospitalityCommercialReport, OnlyFalerinaWithANote)
{
    // A numeric note is refused, not turned into text. Only the unreadable stored list gives
    // Invalid::payload; its row uses the right author and a good note so that the check is
    // reached.
    expectRefusals({
        {"oversight", "commercialReport", object(R"({"note": "x"})"), "{}", "ceo", Invalid::permission},
        {"commercial staff", "commercialReport", object(R"({"note": "x"})"), "{}", "ruvik", Invalid::permission},
        {"blank note", "commercialReport", object(R"({"note": " \n"})"), "{}", "falerina", Invalid::permission},
        {"note not a text", "commercialReport", object(R"({"note": 5})"), "{}", "falerina", Invalid::permission},
        {"stored reports unreadable", "commercialReport", object(R"({"note": "x"})"),
         R"({"commercialReports": "x"})", "falerina", Invalid::payload},
    });

    // An empty dedicatedTime is accepted, so the note is the one text that must have content.
    json::object next = run("commercialReport", object(R"({"note": " Vizite: 3 ", "dedicatedTime": ""})"),
                            object(R"({"commercialReports": [{"id": "OLD"}]})"), "falerina");
    // The new report goes after the stored one, which stays as it was even though it has nothing
    // but an id.
    EXPECT_TRUE(sameJson(next, R"({"commercialReports": [{"id": "OLD"},
        {"id": "ID-1", "note": "Vizite: 3", "dedicatedTime": "", "timestamp": "2024-03-10T09:15:30Z",
         "actorId": "falerina", "actorName": "Ana Pop"}], "updatedAt": "2024-03-10T09:15:30Z"})"));
}

}  // namespace
}  // namespace zel::Hospitality
