/*
 * Builds a purchase-sheets store of made-up data, large enough for a benchmark. Sheets come one at
 * a time from a single seeded random engine, and each is serialized once just to measure it, until
 * the running size reaches the minimum. The array joins the store only after that, so the growing
 * store is not serialized again for every sheet.
 */
#include "benchmarks/purchase_sheets_store.h"

#include <random>
#include <string>

namespace zel::benchmarks {
namespace {

json::object sheet(std::mt19937_64& random, int index) {
    std::uniform_real_distribution<double> price(1.0, 5000.0);
    json::array items;
    for (int item = 0; item < 12; ++item) {
        // Braced lists are evaluated left to right, so the quantity (1 to 400) is drawn before the
        // price; another order of draws would change the data.
        items.push_back(json::object{{"name", "Material de construcție " + std::to_string(item)},
                                     {"qty", static_cast<std::int64_t>(random() % 400 + 1)},
                                     {"unit", "buc"}, {"price", price(random)}});
    }
    json::array history;
    for (int entry = 0; entry < 3; ++entry) {
        history.push_back(json::object{{"action", "edited"}, {"actorId", "ceo"}, {"actorName", "Temrin"},
                                       {"timestamp", "2026-03-04T10:11:12Z"}, {"previousStatus", "draft"}});
    }
    // The sum has twelve digits for any index from 0 up (7 gives 100000000007), so ids keep one
    // length.
    return {{"id", "5E1B7A9C-0000-4000-8000-" + std::to_string(100000000000 + index)},
            {"number", "ACH-2026-" + std::to_string(index)}, {"createdAt", "2026-03-04T10:11:12Z"},
            {"day", "2026-03-04"}, {"authorId", "ceo"}, {"authorName", "Temrin"}, {"project", "Vila Nord"},
            {"supplier", "Furnizor de materiale SRL"}, {"notes", "Livrare pe șantier, intrarea din spate."},
            {"neededBy", "2026-04-01"}, {"status", "ordered"}, {"currency", "RON"}, {"items", std::move(items)},
            {"total", price(random) * 40}, {"history", std::move(history)}, {"updatedAt", "2026-03-04T10:11:12Z"}};
}

}  // namespace

json::object purchaseSheetsStore(std::size_t minimumBytes) {
    std::mt19937_64 random(7);
    json::array sheets;
    json::object store{{"members", json::array{"galmin"}}, {"sequence", 0}, {"updatedAt", "2026-03-04T10:11:12Z"},
                       {"sheets", json::array()}};
    // The text grows by each sheet's own text and a comma between sheets.
    std::size_t size = json::serialize(store)->size();
    int count = 0;
    while (size < minimumBytes) {
        json::object next = sheet(random, count);
        size += json::serialize(next)->size() + (count > 0 ? 1 : 0);
        sheets.push_back(std::move(next));
        ++count;
    }
    store["sheets"] = std::move(sheets);
    // Measured above as the single digit 0, so a longer count only adds bytes: 250 sheets add two.
    store["sequence"] = count;
    return store;
}

}  // namespace zel::benchmarks
