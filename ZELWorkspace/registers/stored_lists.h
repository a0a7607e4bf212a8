#pragma once
// The record lists of a store: the one a change writes to, and the records a view keeps of one.

#include "platform/json.h"
#include "common/json_reads.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace zel::registers {

// The list under key, ready to be added to or changed in place; a missing one starts empty. A key that holds
// anything but a list of objects throws refusal (the register's payload case) rather than have its records
// replaced by a list of only the change. The reference lasts until the next key is added to the store.
template <class Refusal>
json::array& writableList(json::object& store, std::string_view key, Refusal refusal)
{
    if (common::malformedList(store, key))
        throw refusal;
    json::value& list = store[key];
    if (!list.is_array())
        list = json::array();
    return list.get_array();
}

// A view is made from the store in place: what it keeps is taken out of the store, the store emptied, and the
// kept values put back in the view's own order. A value taken out keeps the store's storage, so it moves back
// without being copied, whatever the store's storage is.

// The value under key, taken out of the store; null when there is none.
json::value take(json::object& store, std::string_view key);

// The value under key, taken out of the store; `fallback` when there is none.
json::value take(json::object& store, std::string_view key, json::value fallback);

// Keeps in `list` the records keep(record) accepts, in their order, moved within the list itself; anything but a
// list of objects becomes an empty list.
template <class Keep>
void keepRecords(json::value& list, Keep keep)
{
    if (!common::isObjectList(list)) {
        list.emplace_array();
        return;
    }
    json::array& records = list.get_array();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!keep(records[i].get_object()))
            continue;
        if (kept != i)
            records[kept] = std::move(records[i]);
        ++kept;
    }
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
}

// keepRecords of the records whose "person" is the account.
void keepOwnRecords(json::value& list, std::string_view account);

// Keeps of the object only the values under `keys`, in the order of `keys`.
void keepMembers(json::object& object, std::span<const std::string_view> keys);

}  // namespace zel::registers
