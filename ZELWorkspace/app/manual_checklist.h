#pragma once
// The daily checklists of the company manual ("checklists": owner id, ":" and the day, to a checklist record).
// Every manual save passes the whole map through `normalize`, which checks each changed entry, decides
// whether it edits the items or reviews them, stamps it and extends its history.

#include "platform/json.h"
#include "registers/register_dates.h"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace zel::app::ManualChecklist {

// The accounts that keep a checklist: "ursem" one of 8 items, the others one of 12.
inline constexpr std::array<std::string_view, 3> checklistOwners{"ursem", "wilena", "ovelia"};
// They may change any owner's checklist, and only they may review one.
inline constexpr std::array<std::string_view, 3> checklistReviewers{"ceo", "cofounder", "falerina"};
inline constexpr std::array<std::string_view, 4> checklistItemStatuses{"pending", "done", "na", "not_done"};
// An item in one of these needs a note that is not blank.
inline constexpr std::array<std::string_view, 2> checklistReasonStatuses{"na", "not_done"};
inline constexpr std::array<std::string_view, 2> checklistReviewStatuses{"verified", "needs_changes"};

inline constexpr std::size_t maxChecklists = 5000;
inline constexpr std::size_t maxHistory = 500;
inline constexpr std::size_t maxLabelLength = 1500;
inline constexpr std::size_t maxItemNoteLength = 1000;
inline constexpr std::size_t maxReviewNoteLength = 2000;

// Every refusal of a checklist map (and of a new local account).
struct Invalid : std::runtime_error {
    Invalid() : std::runtime_error("invalid payload") {}
};

// The checklist map to store, from the submitted map (every stored key must still be there) and the stored
// one, for the acting account at `now`. An entry equal to its stored value is kept as stored without being
// checked again, so one stored entry that no longer passes (a day that lies ahead after a clock change, a
// hand-edited file) does not block every later save; every other entry is checked fully. Throws Invalid on
// the first refusal; nothing is partly applied.
json::object normalize(const json::object& submitted, const json::object& previous, std::string_view accountId,
                       std::string_view accountName, registers::Clock::time_point now = registers::Clock::now());

// Two JSON values are equal when their serialisations with sorted keys are byte-identical; an absent value
// (nullptr) is JSON null. Two values that both cannot be written count as equal, one against a writable one
// as unequal.
bool equal(const json::value* a, const json::value* b);
bool equal(const json::value& a, const json::value& b);

}  // namespace zel::app::ManualChecklist
