/*
 * Works out the checklist map to store from the one submitted. `normalize` starts from a copy of
 * the stored map and replaces only the entries that differ: each passes `checkRecord` and the
 * check on who may change it, then becomes either an edit of the items or a review of them. Both
 * paths extend the stored history and stamp the acting account and time themselves, whatever the
 * submitted record says in those fields. A broken rule throws from `require`, which abandons the
 * local copy and leaves both input maps as they were.
 */
#include "app/manual_checklist.h"

#include "common/json_reads.h"
#include "common/text_length.h"
#include "common/trimmed_text.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace zel::app::ManualChecklist {
namespace {

// An absent value is in no table, so a missing field fails the same `require` as an unknown word.
template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& table, std::optional<std::string_view> value) {
    return value && std::find(table.begin(), table.end(), *value) != table.end();
}

void require(bool condition) {
    if (!condition) throw Invalid();
}

const json::value null;

void checkItem(const json::object& item) {
    const auto status = common::text(item, "status");
    require(oneOf(checklistItemStatuses, status));
    const auto label = common::text(item, "label");
    require(label && !label->empty() && common::withinLength(*label, maxLabelLength));
    const auto note = common::text(item, "note");
    // The note must be there as text for every status. It may be empty for "done" or "pending",
    // while "na" with a note of blanks is refused by the next check.
    require(note && common::withinLength(*note, maxItemNoteLength));
    if (oneOf(checklistReasonStatuses, status)) require(!common::trimmed(*note).empty());
}

// Owner, day, key and items: the rules every changed entry must pass whoever sends it.
const json::array& checkRecord(std::string_view key, const json::value& value, std::string_view today) {
    require(value.is_object());
    const auto& record = value.get_object();
    const auto owner = common::text(record, "owner");
    require(oneOf(checklistOwners, owner));
    const auto date = common::text(record, "date");
    // Both texts are yyyy-MM-dd, so comparing them as texts compares the days.
    require(date && registers::validDay(*date) && *date <= today);
    // The size is compared first, which keeps the index of the colon in range and leaves no room
    // for extra characters. For "ursem" the key has 5 + 1 + 10 = 16 characters, with the colon at
    // index 5.
    require(key.size() == owner->size() + 1 + date->size() && key.starts_with(*owner) &&
            key[owner->size()] == ':' && key.ends_with(*date));

    const json::array* items = common::objectList(record, "items");
    require(items != nullptr && items->size() == (*owner == "ursem" ? 8u : 12u));
    for (const auto& item : *items) checkItem(item.get_object());
    // This list is part of `value`, not a copy, so it lives only as long as the submitted map.
    return *items;
}

void checkReview(const json::object& review, const json::array& items) {
    const auto status = common::text(review, "status");
    require(oneOf(checklistReviewStatuses, status));
    const auto note = common::text(review, "note");
    require(note && !common::trimmed(*note).empty() && common::withinLength(*note, maxReviewNoteLength));
    // Pending items rule out "verified" only; "needs_changes" may be given while some are still
    // open.
    if (*status == "verified") {
        for (const auto& item : items) require(common::textOrEmpty(item.get_object(), "status") != "pending");
    }
}

bool isReviewer(std::string_view accountId) { return oneOf(checklistReviewers, accountId); }

// Holds views and a reference into the arguments and locals of `normalize`, so it must not be kept
// beyond that call. All entries changed in one save share the same stamp.
struct Actor {
    std::string_view id;
    std::string_view name;
    const std::string& stamp;
};

// Takes the submitted record as the base and then overwrites the actor, time, revision, review and
// history, so values sent for those are discarded.
json::value editOfItems(const json::object& sent, const json::object& stored, json::array history,
                        const json::array& items, const Actor& actor) {
    // A checklist with no stored revision counts as 0: its first edit gets revision 1, and an edit
    // of revision 4 gets 5. The check has to come before the addition, because signed overflow is
    // undefined.
    const auto storedRevision = common::integer(stored.if_contains("revision")).value_or(0);
    require(storedRevision < std::numeric_limits<std::int64_t>::max());
    const std::int64_t revision = storedRevision + 1;

    json::object record = sent;
    record["actorId"] = actor.id;
    record["actorName"] = actor.name;
    record["updatedAt"] = actor.stamp;
    record["revision"] = revision;
    // A review applies to the items it was made on, so an edit clears it and the checklist has to
    // be reviewed again.
    record["review"] = nullptr;
    history.push_back(json::object{{"action", "update"},
                                   {"actorId", actor.id},
                                   {"actorName", actor.name},
                                   {"timestamp", actor.stamp},
                                   {"revision", revision},
                                   {"items", items}});
    record["history"] = std::move(history);
    return record;
}

json::value reviewOfItems(const json::object& sentReview, const json::object& stored, json::array history,
                          const json::array& items, const Actor& actor) {
    // `normalize` also lets owners through for their own checklist; this check keeps them from
    // reviewing it.
    require(isReviewer(actor.id));
    checkReview(sentReview, items);
    json::object review = sentReview;
    review["actorId"] = actor.id;
    review["actorName"] = actor.name;
    review["timestamp"] = actor.stamp;

    const auto* storedRevision = stored.if_contains("revision");
    history.push_back(json::object{{"action", "review"},
                                   {"actorId", actor.id},
                                   {"actorName", actor.name},
                                   {"timestamp", actor.stamp},
                                   {"revision", storedRevision ? *storedRevision : json::value(1)},
                                   {"items", items},
                                   {"review", review}});
    // Only the review changes: the items, revision and last edit stay as stored.
    json::object record = stored;
    record["review"] = std::move(review);
    record["history"] = std::move(history);
    return record;
}

}  // namespace

json::object normalize(const json::object& submitted, const json::object& previous, std::string_view accountId,
                       std::string_view accountName, registers::Clock::time_point now) {
    require(submitted.size() <= maxChecklists);
    // No checklist can be removed.
    for (const auto& entry : previous) require(submitted.contains(entry.key()));

    const std::string today = registers::day(now);
    const std::string stamp = registers::stamp(now);
    const Actor actor{accountId, accountName, stamp};

    json::object result = previous;
    for (const auto& entry : submitted) {
        const std::string_view key = entry.key();
        const json::value& value = entry.value();
        const auto* storedValue = previous.if_contains(key);
        // Sent back as stored: kept without checking it again (the result already holds it).
        if (storedValue && equal(&value, storedValue)) continue;

        const json::array& items = checkRecord(key, value, today);
        const auto& sent = value.get_object();
        static const json::object empty;
        // A new entry, or a stored one that is not an object, is treated as having nothing stored:
        // it starts with an empty history and can only be an edit. The empty object is static so
        // that this reference stays valid.
        const json::object& stored = storedValue && storedValue->is_object() ? storedValue->get_object() : empty;

        // `at` finds a text here because `checkRecord` has already required one.
        const std::string_view owner = sent.at("owner").get_string();
        require(accountId == owner || isReviewer(accountId));

        // The history continues from the stored one; a "history" in the submitted record is never
        // read.
        const json::array* storedHistory = common::objectList(stored, "history");
        json::array history = storedHistory ? *storedHistory : json::array();
        // Strictly less, because one entry is about to be added: 499 stored entries grow to 500,
        // and a checklist that already has 500 accepts no further change.
        require(history.size() < maxHistory);

        const auto* sentReview = sent.if_contains("review");
        // It is a review only when the items match the stored ones and the review is an object
        // that differs from the stored one. If items and review both change, it is an edit and the
        // sent review is dropped. Other fields sent along with a review are ignored, since
        // `reviewOfItems` builds on the stored record.
        const bool review = !stored.empty() && equal(sent.if_contains("items"), stored.if_contains("items")) &&
                            sentReview && sentReview->is_object() &&
                            !equal(sentReview, stored.if_contains("review"));
        result[key] = review ? reviewOfItems(sentReview->get_object(), stored, std::move(history), items, actor)
                             : editOfItems(sent, stored, std::move(history), items, actor);
    }
    return result;
}

bool equal(const json::value* a, const json::value* b) {
    // Sorted keys make {"a":1,"b":2} equal to {"b":2,"a":1}, so a page that returns members in
    // another order has changed nothing. The order of array elements still counts.
    const auto left = json::serializeSorted(a ? *a : null);
    const auto right = json::serializeSorted(b ? *b : null);
    if (!left || !right) return !left && !right;
    return *left == *right;
}

bool equal(const json::value& a, const json::value& b) { return equal(&a, &b); }

}  // namespace zel::app::ManualChecklist
