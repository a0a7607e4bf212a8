/*
 * Builds the history entries and review records of stored records, and decides whether an edit was
 * based on an old copy. An editor typically tests isStaleEdit(), copies the record with
 * withoutHistory() into an entry, and appends that before overwriting fields.
 */
#include "registers/register_history.h"

#include "common/json_reads.h"

namespace zel::registers {

json::object historyEntry(std::string_view action, std::string_view actorId, std::string_view actorName,
                          std::string_view stamp)
{
    return json::object{
        {"action", action},
        {"actorId", actorId},
        {"actorName", actorName},
        {"timestamp", stamp},
    };
}

json::object notedHistoryEntry(std::string_view action, std::string_view actorId, std::string_view actorName,
                               std::string_view stamp, std::string_view note)
{
    json::object entry = historyEntry(action, actorId, actorName, stamp);
    entry.emplace("note", note);
    return entry;
}

json::object withoutHistory(const json::object& record)
{
    json::object copy = record;
    copy.erase("history");
    return copy;
}

// Returns false and leaves the record unchanged when "history" is present but is not a list of
// objects; a missing one is created with this entry.
bool appendHistory(json::object& record, json::object entry)
{
    json::value* history = record.if_contains("history");
    if (history == nullptr) {
        record["history"] = json::array{std::move(entry)};
        return true;
    }
    if (!common::isObjectList(*history))
        return false;
    history->get_array().push_back(std::move(entry));
    return true;
}

void takeHistory(json::object& record, json::object* stored)
{
    if (stored == nullptr)
        return;
    // emplace does not replace a "history" the record already has. The value is moved, so stored
    // should not be read for it afterwards.
    if (json::value* history = stored->if_contains("history"))
        record.emplace("history", std::move(*history));
}

json::object reviewStamp(std::string_view actorId, std::optional<std::string_view> actorName,
                         std::optional<std::string_view> note, std::string_view stamp)
{
    json::object review{{"actorId", actorId}};
    // An absent name or note leaves its key out, while an empty text is still written.
    if (actorName)
        review["actorName"] = *actorName;
    if (note)
        review["note"] = *note;
    review["timestamp"] = stamp;
    return review;
}

bool isStaleEdit(const json::object& sent, const json::object& stored)
{
    // Two missing stamps count as equal; one missing on a single side makes the edit stale.
    return common::text(sent, "updatedAt") != common::text(stored, "updatedAt");
}

}  // namespace zel::registers
