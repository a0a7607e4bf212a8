/*
 * Checks and applies changes to the purchase sheets, and cuts the store down to what an account
 * may see. apply() sends a call to syncMembers() or save(), then finish() stamps the store and
 * tests its size. Rights come from the constant lists together with the store's own "members", so
 * a member sync changes who can save next. Changes are made in place and refusals are thrown as
 * Invalid, sometimes after part of the store has been written. filtered() is the reading side and
 * replaces the store's content with the reader's view.
 */
#include "registers/purchase_sheets.h"

#include "common/ascii_pattern.h"
#include "registers/constant_lists.h"
#include "registers/record_lookup.h"
#include "registers/register_history.h"
#include "registers/stored_lists.h"
#include "common/json_reads.h"
#include "common/text_length.h"
#include "common/trimmed_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace zel::PurchaseSheets {
namespace {

using namespace registers;
using namespace common;

// Rights. The lists are a handful of ids: a scan of a constant array is the fastest set.
constexpr std::array<std::string_view, 4> management{"ceo", "cofounder", "dravotemrin", "dravo-temrin"};
// May read without being a member; writing still needs a place in "members".
constexpr std::array<std::string_view, 1> viewersBesideManagement{"pemo-general"};
constexpr std::array<std::string_view, 1> defaultMembers{"galmin"};

constexpr std::array<std::string_view, 4> statuses{"draft", "ordered", "delivered", "cancelled"};
constexpr std::array<std::string_view, 2> currencies{"RON", "EUR"};

constexpr std::size_t maxMembers = 50;
constexpr AsciiSet accountIdCharacters("a-z0-9-");
constexpr std::size_t maxAccountIdLength = 40;

constexpr std::size_t maxProject = 120;
constexpr std::size_t maxSupplier = 160;
constexpr std::size_t maxNotes = 2000;
// The length of yyyy-MM-dd; validDay() then tests the content.
constexpr std::size_t maxNeededBy = 10;
constexpr std::size_t maxLines = 200;
constexpr std::size_t maxLineName = 200;
constexpr std::size_t maxUnit = 20;
constexpr double maxQuantity = 1'000'000'000;
constexpr double maxPrice = 1'000'000'000;
constexpr std::size_t maxSheets = 20'000;

constexpr std::string_view reopenedStatus = "ordered";

// Follows the same rule as members(): a stored text list counts even when empty, and then nobody
// is a member. The defaults apply only when the list is missing or is not a list of texts.
bool isMember(std::string_view account, const json::object& store)
{
    const json::value* stored = member(store, "members");
    if (stored == nullptr || !isTextList(*stored))
        return listed(defaultMembers, account);
    return textListHolds(stored, account);
}

// Half away from zero, as std::round does.
double roundedToCents(double amount)
{
    return std::round(amount * 100) / 100;
}

// The rebuilt lines, ready to store, and the sheet total that belongs to them.
struct Lines {
    json::array items;
    double total = 0;
};

// The sent lines rebuilt with exactly the keys a stored line has.
Lines readLines(const json::object& sheet)
{
    const json::value* sent = member(sheet, "items");
    if (sent == nullptr || !isObjectList(*sent) || sent->get_array().empty() ||
        sent->get_array().size() > maxLines)
        throw Invalid::payload;
    Lines lines;
    double sum = 0;
    for (const json::value& element : sent->get_array()) {
        const json::object& line = element.get_object();
        std::string name = trimmedText(line, "name");
        std::string unit = trimmedText(line, "unit");
        if (name.empty() || !withinLength(name, maxLineName) || !withinLength(unit, maxUnit))
            throw Invalid::payload;
        const json::value* qty = member(line, "qty");
        const json::value* price = member(line, "price");
        std::optional<double> q = number(qty);
        std::optional<double> p = number(price);
        // The comparisons are negated so that a NaN, for which each comparison is false, is
        // refused as well. A price of 0 passes, a quantity of 0 does not.
        if (!q || !p || !(*q > 0) || *q > maxQuantity || !(*p >= 0) || *p > maxPrice)
            throw Invalid::payload;
        // Each line is rounded before it is summed, so the sheet total agrees with the line totals
        // stored beside it. Three lines of 0.5 at 0.25 make 0.125 each, stored as 0.13, and total
        // 0.39; rounding only the sum 0.375 would give 0.38.
        double total = roundedToCents(*q * *p);
        sum += total;
        // qty and price keep the JSON value that was sent, while name and unit are stored trimmed.
        // Other keys of the sent line are not carried over.
        lines.items.push_back(json::object{
            {"name", name},
            {"qty", *qty},
            {"unit", unit},
            {"price", *price},
            {"total", total},
        });
    }
    // Removes the binary residue of the summing: 0.1 + 0.2 becomes 0.3.
    lines.total = roundedToCents(sum);
    return lines;
}

// "ACH-", the year of the creation day, "-", the counter with at least four digits.
std::string sheetNumber(std::string_view today, std::int64_t sequence)
{
    // Room for the 19 digits of the largest 64-bit counter. The counter is padded, not cut: 7
    // gives "0007" and 12345 stays "12345".
    char counter[32];
    std::snprintf(counter, sizeof counter, "%04lld", static_cast<long long>(sequence));
    return "ACH-" + std::string(today.substr(0, 4)) + "-" + counter;
}

// Returns the store's list, putting an empty one in place of a missing or non-array value. Callers
// test malformedList() first, since a damaged list would otherwise be replaced here. The reference
// points into the store, so fetch it again after adding keys to the store.
json::array& sheetList(json::object& store)
{
    json::value& sheets = store["sheets"];
    if (!sheets.is_array())
        sheets = json::array();
    return sheets.get_array();
}

// Replaces the whole member list; nothing is merged with the old one. The limit of 50 counts the
// ids as sent, before duplicates are removed, and an empty list is refused.
void syncMembers(json::object& store, const Call& call)
{
    if (!listed(management, call.actor))
        throw Invalid::permission;
    const json::value* sent = member(call.payload, "members");
    if (sent == nullptr || !isTextList(*sent) || sent->get_array().empty() ||
        sent->get_array().size() > maxMembers)
        throw Invalid::permission;
    std::vector<std::string_view> ids;
    for (const json::value& id : sent->get_array()) {
        std::string_view text = id.get_string();
        if (!matchesRun(text, accountIdCharacters, 1, maxAccountIdLength))
            throw Invalid::permission;
        ids.push_back(text);
    }
    // Only the members change here, but finish() calls sheetList() afterwards, which would put an
    // empty list in place of a "sheets" value that is not an array.
    if (malformedList(store, "sheets"))
        throw Invalid::payload;
    // std::unique drops only neighbouring duplicates, so the sort must come first: b, a, b becomes
    // a, b.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    store["members"] = json::array(ids.begin(), ids.end());
}

// Creates a sheet when the sent one has no "id" text, else edits the stored one. The sent fields
// are validated before the store is touched; then each branch prepares its record and leaves its
// position in index, and the shared block at the end writes the fields common to both.
void save(json::object& store, const Call& call)
{
    if (!canWrite(call.actor, store))
        throw Invalid::permission;
    const json::value* sentSheet = member(call.payload, "sheet");
    if (sentSheet == nullptr || !sentSheet->is_object())
        throw Invalid::permission;
    const json::object& sheet = sentSheet->get_object();
    if (malformedList(store, "sheets"))
        throw Invalid::payload;

    std::string project = text(sheet, "project", maxProject, true);
    std::string supplier = text(sheet, "supplier", maxSupplier, true);
    std::string notes = text(sheet, "notes", maxNotes, false);
    std::string neededBy = text(sheet, "neededBy", maxNeededBy, false);
    // Qualified because this namespace has its own text(), which hides the one in common.
    std::optional<std::string_view> status = common::text(sheet, "status");
    std::optional<std::string_view> currency = common::text(sheet, "currency");
    if (!status || !listed(statuses, *status) || !currency || !listed(currencies, *currency))
        throw Invalid::payload;
    if (!neededBy.empty() && !validDay(neededBy))
        throw Invalid::payload;
    Lines lines = readLines(sheet);
    std::string_view id = common::text(sheet, "id").value_or(std::string_view());

    std::size_t index = 0;
    if (!id.empty()) {
        json::array& sheets = sheetList(store);
        std::optional<std::size_t> found = indexOfRecord(sheets, id);
        if (!found)
            throw Invalid::payload;
        json::object& stored = sheets[*found].get_object();
        // Tested before the status rules, so an outdated copy is answered as a conflict even if
        // the sheet has been cancelled since.
        if (isStaleEdit(sheet, stored))
            throw Invalid::conflict;
        if (common::text(stored, "status") == "cancelled")
            throw Invalid::permission;
        // A sheet that has left "draft" cannot return to it.
        if (*status == "draft" && common::text(stored, "status") != "draft")
            throw Invalid::payload;
        // The old fields must be copied before the block below overwrites them. The copy leaves
        // out the sheet's history, otherwise each entry would contain all the earlier ones.
        json::object entry = historyEntry("edited", call.actor, call.name, call.stamp);
        entry["previous"] = withoutHistory(stored);
        if (!appendHistory(stored, std::move(entry)))
            throw Invalid::payload;
        index = *found;
    } else {
        if (*status == "draft")
            throw Invalid::payload;
        // A stored counter that is not a whole number from 0 up would restart the numbers (and repeat them) or
        // write a negative one; it is refused rather than read as 0.
        std::int64_t sequence = 0;
        if (const json::value* stored = member(store, "sequence")) {
            // The largest value is refused too, because the increment below would overflow. A
            // missing counter starts at 0, so the first sheet gets 0001. The counter does not
            // restart with a new year.
            std::optional<std::int64_t> counted = integer(stored);
            if (!counted || *counted < 0 || *counted == std::numeric_limits<std::int64_t>::max())
                throw Invalid::payload;
            sequence = *counted;
        }
        ++sequence;
        store["sequence"] = sequence;
        // The number's year and "day" follow Bucharest while createdAt is in UTC: a sheet created
        // at 2024-12-31T22:30:00Z has the day 2025-01-01 and a number starting "ACH-2025-".
        std::string today = day(call.context.now);
        std::string newId = call.context.newId();
        json::array& sheets = sheetList(store);
        sheets.push_back(json::object{
            {"id", newId},
            {"number", sheetNumber(today, sequence)},
            {"createdAt", call.stamp},
            {"day", today},
            {"authorId", call.actor},
            {"authorName", call.name},
            {"history", json::array()},
        });
        index = sheets.size() - 1;
    }

    json::object& written = sheetList(store)[index].get_object();
    written["project"] = project;
    written["supplier"] = supplier;
    written["notes"] = notes;
    written["neededBy"] = neededBy;
    // The field exists only while the sheet is delivered, so an edit to another status must remove
    // it.
    if (*status == "delivered")
        written["reopenStatus"] = reopenedStatus;
    else
        written.erase("reopenStatus");
    written["status"] = *status;
    written["currency"] = *currency;
    written["items"] = std::move(lines.items);
    written["total"] = lines.total;
    // The next edit has to send this value back, or isStaleEdit() reports a conflict.
    written["updatedAt"] = call.stamp;
}

// Runs after either action. The size is tested on the changed store: 20,000 sheets pass and 20,001
// are refused.
void finish(json::object& store, const std::string& stamp)
{
    std::size_t count = sheetList(store).size();
    store["updatedAt"] = stamp;
    if (count > maxSheets)
        throw Invalid::payload;
}

}  // namespace

std::string_view failureText(Invalid reason)
{
    switch (reason) {
        case Invalid::permission: return "Contul autentificat nu are dreptul de a modifica această foaie.";
        case Invalid::payload:
            return "Verifică proiectul, furnizorul și pozițiile: denumire completată, cantitate pozitivă și preț "
                   "valid.";
        case Invalid::conflict:
            return "Foaia a fost modificată între timp. Închide formularul și redeschide foaia pentru versiunea "
                   "actuală.";
    }
    // Reached only by a value outside the enumerators, since each named reason returns above.
    return localFileText;
}

json::array members(const json::object& store)
{
    const json::value* stored = member(store, "members");
    if (stored != nullptr && isTextList(*stored))
        return stored->get_array();
    return json::array(defaultMembers.begin(), defaultMembers.end());
}

// Management is tested apart from the member list, so no member sync can take away its right to
// write.
bool canWrite(std::string_view account, const json::object& store)
{
    return listed(management, account) || isMember(account, store);
}

bool canRead(std::string_view account, const json::object& store)
{
    return listed(viewersBesideManagement, account) || canWrite(account, store);
}

std::string_view reopenStatus(const json::object&)
{
    return reopenedStatus;
}

// Works by moving the wanted parts out, clearing the store and putting them back, so other keys
// such as "sequence" do not reach the page.
void filtered(json::object& store, std::string_view actor)
{
    if (!canRead(actor, store))
        return store.clear();
    json::value sheets = take(store, "sheets");
    // A missing or damaged list is shown to the reader as an empty one.
    if (!isObjectList(sheets))
        sheets.emplace_array();
    for (json::value& element : sheets.get_array()) {
        json::object& sheet = element.get_object();
        // Set afresh on each read, so a delivered sheet stored without the field still gets it and
        // a leftover on another sheet is dropped.
        if (common::text(sheet, "status") == "delivered")
            sheet["reopenStatus"] = reopenStatus(sheet);
        else
            sheet.erase("reopenStatus");
    }
    // The members and the write right are both read from the store, so they must be worked out
    // before clear().
    json::array shownMembers = members(store);
    const bool writer = canWrite(actor, store);
    json::value updatedAt = take(store, "updatedAt", json::value(""));
    store.clear();
    store.reserve(4);
    store.emplace("sheets", std::move(sheets));
    store.emplace("members", std::move(shownMembers));
    store.emplace("canWrite", writer);
    store.emplace("updatedAt", std::move(updatedAt));
}

std::string text(const json::object& sheet, std::string_view key, std::size_t max, bool required)
{
    std::string value = trimmedText(sheet, key);
    if (!withinLength(value, max) || (required && value.empty()))
        throw Invalid::payload;
    return value;
}

// An unknown action throws before finish(), so it leaves the store without a new stamp.
void apply(json::object& store, const Call& call)
{
    if (call.action == "syncMembers")
        syncMembers(store, call);
    else if (call.action == "save")
        save(store, call);
    else
        throw Invalid::payload;
    finish(store, call.stamp);
}

}  // namespace zel::PurchaseSheets
