#pragma once
// What the workflows' actions share: the fixed tables, the call's inputs and the actions on an existing
// task. Private to workflows*.cpp.

#include "platform/json.h"
#include "registers/constant_lists.h"
#include "registers/register_call.h"
#include "registers/workflows.h"

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zel::Workflows::detail {

constexpr std::array<std::string_view, 5> managers{"ceo", "cofounder", "pemo-general", "falerina", "corvela"};

constexpr std::array<std::string_view, 8> statuses{"new",      "allocated", "active",    "blocked",
                                                   "checking", "returned",  "validated", "cancelled"};
constexpr std::string_view createdStatus = "allocated";

constexpr std::array<std::string_view, 3> priorities{"Scăzută", "Normală", "Ridicată"};
constexpr std::array<std::string_view, 7> recurrences{"none",      "daily",  "weekly", "monthly",
                                                      "quarterly", "yearly", "event"};

constexpr std::size_t maxCommentLength = 3'000;
constexpr std::size_t maxTasks = 5'000;

using registers::listed;

using registers::Call;

// The trimmed text of a payload key.
std::string payloadText(const Call& call, std::string_view key);
// The trimmed "note": every action's history entry keeps it.
std::string callNote(const Call& call);

// The task's person, executor and verifier, each "" when missing or not a text.
struct Roles {
    std::string_view person;
    std::string_view executor;
    std::string_view verifier;

    explicit Roles(const json::object& task);
    bool includes(std::string_view account) const;
};

// A history entry of this call under the action's name, keeping the call's note.
json::object noteEntry(std::string_view action, const Call& call);

// The actions on the task at `index` of `tasks`, after the frame has admitted the actor. The frame then
// records the action in the task's history and stamps it. A transition may append the task's next
// occurrence to `tasks`, which moves the task in memory: the actions take its position, not a reference.
void attachments(json::array& tasks, std::size_t index, const Call& call);
void comment(json::array& tasks, std::size_t index, const Call& call);
void deadline(json::array& tasks, std::size_t index, const Call& call);
void transition(json::array& tasks, std::size_t index, const Call& call);

// The next occurrence of the validated task, or nothing when its recurrence repeats nothing, its date cannot
// be read or moved, or it already has one.
std::optional<json::object> nextOccurrence(const json::array& tasks, const json::object& task, const Call& call);

// The deadline one recurrence step after `date` ("yyyy-MM-dd"), the day clamped to the end of a shorter
// month; nothing for a recurrence that does not repeat, an invalid date or a result after 9999-12-31.
std::optional<std::string> nextDeadline(std::string_view date, std::string_view recurrence);

}  // namespace zel::Workflows::detail
