#pragma once
// The actions of the logistics register and what they share; used only by logistics*.cpp.

#include "registers/logistics.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace zel::Logistics::detail {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// One call of apply: its inputs and the stamp it writes everywhere.
struct Call {
    const json::object& payload;
    std::string_view actor;
    std::string_view name;
    const std::string& stamp;
    const std::set<std::string>& known;
    const std::set<std::string>& technicians;
    const registers::RegisterContext& context;

    bool isKnown(std::string_view account) const { return known.contains(std::string(account)); }
    bool isTechnician(std::string_view account) const { return technicians.contains(std::string(account)); }
};

// A history entry of this register: the actor, the stamp and the payload's trimmed "note".
json::object entry(std::string_view action, const Call& call);

// The list under key, ready to be added to: created when missing; a present list that cannot be read is
// refused rather than replaced by one holding only the new record.
json::array& writableList(json::object& store, std::string_view key);

// Appends entry to the record's history; a history that cannot be read is refused, never dropped.
void appendEntry(json::object& record, json::object entry);

void movement(json::object& store, const Call& call);
void decide(json::object& store, const Call& call, bool confirm);
void asset(json::object& store, const Call& call);
void assetCheck(json::object& store, const Call& call);
void report(json::object& store, const Call& call);

}  // namespace zel::Logistics::detail
