#pragma once
// The store road: how the page's register messages read a register file, ask the register for the account's
// view or for the next store, write that store back and answer. One table row per register.

#include "app/page_handlers.h"
#include "app/store_locations.h"
#include "platform/bundle.h"
#include "platform/json.h"
#include "registers/register_call.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zel {

// Inputs a register takes besides its own file (only those its row asks for are gathered).
struct RoadInputs {
    std::set<std::string> known;
    std::set<std::string> technicians;
    json::array assignments;
    json::object manifest;
    json::object manual;
};

enum RoadInput : unsigned {
    noInputs = 0,
    knownAccountsInput = 1u << 0,
    techniciansInput = 1u << 1,
    assignmentsInput = 1u << 2,
    governanceInputs = 1u << 3,  // the document manifest and the manual, for every request
};

// Why a change was not stored, besides a refusal of the register.
enum class RoadFailure {
    oversize,    // the next store is larger than the size cap
    unwritable,  // the file cannot be read as a store, the next store cannot be written as JSON, or the write failed
    unexpected,  // anything else that went wrong: a fault of the program, logged on standard error
};

// A register the road serves: its handler (with its file and page object) and its operations. Both operations
// work on the store in place: the view turns it into what the account may see, and the change into the next
// store, or gives the register's refusal as the answer the page gets.
struct RoadRegister {
    const handlers::PageHandler& handler;
    unsigned inputs;  // gathered for a change (for governance: for every request)
    void (*view)(json::object& store, const registers::Call& call);
    std::optional<json::object> (*change)(json::object& store, const registers::Call& call);
    // The answer of a change that could not be stored; empty for the registers that answer {}.
    json::object (*failure)(RoadFailure reason);
};

// Where the road reads and writes, and how it answers.
struct RoadContext {
    const StoreLocations& stores;
    const Bundle& bundle;
    std::string_view actor;
    std::string_view name;
    // The reply lives in the request's arena: it is read during the call and never kept.
    std::function<void(const json::array& reply, std::string_view pageCall)> reply;
};

// The row of a register served by the road, or nothing.
const RoadRegister* roadRegister(const handlers::PageHandler& handler);

// Serves one register message whose gates have passed ("id" and "action" texts, an account signed in), and
// answers it exactly once, whatever happens on the way. The view is made before anything is written, so a change
// is never stored unanswered.
void moduleStoreRoundTrip(const RoadRegister& road, const std::string& id, const json::object& body,
                          const RoadContext& context);

// The project list's variant: assembled from the catalogue, the stored file and older records; answered
// exactly once.
void projectRegistryRoundTrip(const std::string& id, const json::object& body, const RoadContext& context);

// Writes a store: compact JSON, atomically, folders 0700 and the file 0600. Returns false on any failure.
bool saveStore(std::string_view bytes, const std::filesystem::path& file);

}  // namespace zel
