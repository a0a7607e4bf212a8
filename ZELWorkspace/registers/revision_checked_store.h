#pragma once
// The store of the registers that keep their own file and compare a record "revision" instead of "updatedAt"
// (the hotel dashboard and the legal documents).
//
// What they share: reading and replacing their file, the members list with its "syncMembers" action, the
// revision test, the stamping of a changed record (revision, author, last actor, a history entry keeping the
// whole previous record), the field readers and the final check of every change.
//
// A refusal is thrown as a Refusal; each register turns it into its own Invalid case of the same name with
// `translated` (both registers' Invalid hold permission, payload, conflict and storage). Errors of the
// platform (a file that cannot be read or written: std::system_error; text that is not JSON:
// DataFormatError) pass through unchanged; the page is shown the register's storage text for them.

#include "platform/json.h"
#include "registers/register_call.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zel::RevisionCheckedStore {

enum class Refusal { permission, payload, conflict, storage };

// The register's own Invalid case named like the refusal.
template <class Invalid>
constexpr Invalid as(Refusal refusal)
{
    switch (refusal) {
    case Refusal::permission: return Invalid::permission;
    case Refusal::payload: return Invalid::payload;
    case Refusal::conflict: return Invalid::conflict;
    case Refusal::storage: break;
    }
    return Invalid::storage;
}

// Runs step, rethrowing a Refusal as the register's Invalid; everything else passes through.
template <class Invalid, class Step>
decltype(auto) translated(Step&& step)
{
    try {
        return std::forward<Step>(step)();
    } catch (Refusal refusal) {
        throw as<Invalid>(refusal);
    }
}

// A list of the store with the most records it may hold (the cap itself is allowed).
struct ListCap {
    std::string_view key;
    std::size_t max;
};

// What sets one register's store apart from the other's.
struct Rules {
    json::object (*initial)();                          // the store of a missing file
    std::span<const std::string_view> defaultMembers;   // members when the store holds no readable list
    std::span<const std::string_view> syncAccounts;     // who may replace the members
    std::optional<std::int64_t> maxRevision;            // largest "revision" the page may send; none: no bound
    std::span<const ListCap> listCaps;                  // checked by the final check
};

inline constexpr std::size_t maxMembers = 1'000;

// The file's store. A missing file is rules.initial() (nothing is written); a top value that is not an object
// is Refusal::storage. A file that cannot be read throws std::system_error, text that is not JSON
// DataFormatError.
json::object readStore(const std::filesystem::path& file, const Rules& rules);

// Replaces the file as a whole (exclusive temporary file of mode 0600 in the same folder, flushed and renamed
// over the old one; missing folders made with mode 0700). Refusal::payload when the store cannot be written as
// JSON or its compact JSON exceeds 31,457,280 bytes; the old file is then untouched. A failing file system
// throws std::system_error, also with the old file untouched.
void writeStore(const json::object& store, const std::filesystem::path& file);

// The state a change starts from, in place: the store as it is, or rules.initial() when it is an empty object.
void startingState(json::object& store, const Rules& rules);

// The store's "members" when it is a list of texts (an empty list included), else the default members.
json::array members(const json::object& store, const Rules& rules);
bool isMember(const json::object& store, std::string_view account, const Rules& rules);

// Action "syncMembers" with payload {"members": [...]}: Refusal::permission unless the actor is one of
// rules.syncAccounts; Refusal::payload unless "members" is a list of at most 1,000 texts each matching
// ^[a-z0-9-]{1,40}$. Stores the distinct ids in ascending order and returns true; returns false and leaves the
// state untouched when they name the same set as members(state). After true the caller runs finalCheck.
bool syncMembers(json::object& state, const json::object& payload, std::string_view actor, const Rules& rules);

// The revision test: sent["revision"] must be a whole number from 0 to rules.maxRevision (Refusal::payload)
// and equal the stored record's "revision" (an integer, else 0; a new record is {}), else Refusal::conflict.
void checkRevision(const json::object& sent, const json::object& stored, const Rules& rules);

// The stored record (or {} for a new one) stamped for a change: "revision" + 1, a history entry
// {"action", "actorId", "actorName", "timestamp", "previous": the record without "history"}, "createdAt",
// "authorId" and "authorName" kept when present (any type) else set, "updatedAt", "actorId" and "actorName"
// set. The caller then writes the new field values. Refusal::storage when the stored "history" is not a list
// of objects (its entries would be lost); Refusal::payload when the stored revision cannot be increased.
json::object record(json::object stored, std::string_view actor, std::string_view name, std::string_view stamp,
                    std::string_view action);

// The trimmed text under key ("" when absent). Refusal::payload when the value is not a text, is longer than
// max user-perceived characters, or is empty while required.
std::string text(const json::object& object, std::string_view key, std::size_t max, bool required);

// A number (never a Boolean) that is finite, from 0 to maximum, and whole when integer is set
// (negative zero reads as 0). Refusal::payload otherwise, or when value is nullptr.
double number(const json::value* value, double maximum, bool integer);

// The list under key moved out of the state ([] when missing), to be changed and put back.
// Refusal::storage when the key holds anything but a list of objects: the stored records are kept rather
// than replaced by a list of only the new one.
json::array takeList(json::object& state, std::string_view key);

// The closing step of every change: "schemaVersion" 1 and "updatedAt" stamp; Refusal::payload when a capped
// list holds more records than its cap (a missing or mistyped list counts as empty). The size cap is
// writeStore's, which measures exactly the bytes it writes.
void finalCheck(json::object& state, std::string_view stamp, const Rules& rules);

// One change of either register, in place: the state it starts from; for "syncMembers" the members replaced;
// for any other action Refusal::permission unless `canWrite`, then `change`; the final check after a change.
// Refusals come out as the register's Invalid.
template <class Invalid, class Change>
void apply(json::object& state, const registers::Call& call, const Rules& rules,
           bool (*canWrite)(std::string_view actor, const json::object& state), Change&& change)
{
    translated<Invalid>([&] {
        startingState(state, rules);
        if (call.action == "syncMembers") {
            if (syncMembers(state, call.payload, call.actor, rules))
                finalCheck(state, call.stamp, rules);
            return;
        }
        if (!canWrite(call.actor, state))
            throw Refusal::permission;
        std::forward<Change>(change)();
        finalCheck(state, call.stamp, rules);
    });
}

}  // namespace zel::RevisionCheckedStore
