#pragma once
// Record history, review stamps and the stale-edit test shared by the registers.

#include "platform/json.h"

#include <optional>
#include <string_view>
#include <utility>

namespace zel::registers {

// One entry of a record's "history": "action", "actorId", "actorName" and "timestamp". The caller adds what
// its register keeps of the record before the change ("previous", "previous…" keys or a "note").
json::object historyEntry(std::string_view action, std::string_view actorId, std::string_view actorName,
                          std::string_view stamp);

// historyEntry followed by the change's "note".
json::object notedHistoryEntry(std::string_view action, std::string_view actorId, std::string_view actorName,
                               std::string_view stamp, std::string_view note);

// A copy of the record without its own "history": the "previous" value of an entry.
json::object withoutHistory(const json::object& record);

// Appends entry to the record's "history"; a record without one starts an empty list. Returns false and
// changes nothing when the record holds a "history" that is not a list of objects, whose entries would
// otherwise be lost: the register refuses the change instead.
[[nodiscard]] bool appendHistory(json::object& record, json::object entry);

// appendHistory that throws refusal (the register's payload case) when the stored history cannot be read.
template <class Refusal>
void appendHistory(json::object& record, json::object entry, Refusal refusal)
{
    if (!appendHistory(record, std::move(entry)))
        throw refusal;
}

// A record rebuilt whole in place of a stored one takes over the stored "history", moved and whatever it
// holds; nothing for a new record (nullptr) or a stored record without one.
void takeHistory(json::object& record, json::object* stored);

// Who confirmed a step: "actorId", "actorName", "note" and "timestamp", all texts. A register that keeps no
// name or no note passes nothing for it and the key is left out.
json::object reviewStamp(std::string_view actorId, std::optional<std::string_view> actorName,
                         std::optional<std::string_view> note, std::string_view stamp);

// The stale-edit test: the page's copy was made from an older version of the stored record when their
// "updatedAt" differ, each read as text or absent (missing or not a string).
bool isStaleEdit(const json::object& sent, const json::object& stored);

}  // namespace zel::registers
