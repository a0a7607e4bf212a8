#pragma once
// The actions of the logistics register and what they share; used only by logistics*.cpp.

#include "registers/constant_lists.h"
#include "registers/logistics.h"

#include <array>
#include <string>
#include <string_view>

namespace zel::Logistics::detail {

using registers::listed;

using registers::Call;

inline bool isKnown(const Call& call, std::string_view account) { return call.known.contains(std::string(account)); }
inline bool isTechnician(const Call& call, std::string_view account)
{
    return call.technicians.contains(std::string(account));
}

// A history entry of this register: the actor, the stamp and the payload's trimmed "note".
json::object entry(std::string_view action, const Call& call);

void movement(json::object& store, const Call& call);
void decide(json::object& store, const Call& call, bool confirm);
void asset(json::object& store, const Call& call);
void assetCheck(json::object& store, const Call& call);
void report(json::object& store, const Call& call);

}  // namespace zel::Logistics::detail
