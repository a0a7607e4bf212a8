#pragma once
// One action of the page on a register, as every register's change takes it: the action and its payload, the
// account that acts, what else some registers decide by, and the moment and new ids of the call. The change
// works on the store in place: `apply(json::object& store, const Call& call)`.

#include "platform/json.h"
#include "registers/register_context.h"
#include "registers/register_dates.h"

#include <set>
#include <string>
#include <string_view>

namespace zel::registers {

// A set of account ids.
using Accounts = std::set<std::string>;

inline const Accounts noAccounts;
inline const json::array noRecords;
inline const json::object noObject;

struct Call {
    std::string_view action;
    const json::object& payload;  // empty when the message has none
    std::string_view actor;       // the signed-in account
    std::string_view name;        // its display name
    // What some registers take besides their store; empty for the others.
    const Accounts& known = noAccounts;          // the known accounts
    const Accounts& technicians = noAccounts;    // the technicians, who are the engineering register's engineers
    const json::array& assignments = noRecords;  // the logistics register's project assignments
    const json::object& manifest = noObject;     // the governance document manifest
    const json::object& manual = noObject;       // the company manual
    RegisterContext context = {};                // the moment of the call and the source of new record ids
    // The one stamp of the call: every stamp a change writes is this text.
    std::string stamp = registers::stamp(context.now);
};

}  // namespace zel::registers
