#pragma once
// The record lists of a store: the one a change writes to, and the records a view takes out of one.

#include "platform/json.h"
#include "common/json_reads.h"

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

// The records of the list under key that keep(record) accepts, moved out of the store, which is the caller's
// own copy; none when the list is missing or is not a list of objects.
template <class Keep>
json::array takeRecords(json::object& store, std::string_view key, Keep keep)
{
    json::array taken(store.storage());  // in the store's own storage, so the records move rather than copy
    if (common::objectList(store, key) == nullptr)
        return taken;
    for (json::value& record : store[key].get_array())
        if (keep(record.get_object()))
            taken.push_back(std::move(record));
    return taken;
}

// takeRecords of the records whose "person" is the account.
json::array ownRecords(json::object& store, std::string_view key, std::string_view account);

}  // namespace zel::registers
