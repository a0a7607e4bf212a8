/*
 * Takes values out of a store and narrows lists and objects to what a view may show, moving values
 * instead of copying them. A taken key remains in the store with a moved-from value until the
 * caller clears or refills it.
 */
#include "registers/stored_lists.h"

#include <utility>
#include <vector>

namespace zel::registers {

json::value take(json::object& store, std::string_view key)
{
    json::value* found = store.if_contains(key);
    // The null is made on the store's own storage, so it too can be moved back in.
    return found != nullptr ? std::move(*found) : json::value(store.storage());
}

json::value take(json::object& store, std::string_view key, json::value fallback)
{
    json::value* found = store.if_contains(key);
    return found != nullptr ? std::move(*found) : std::move(fallback);
}

void keepOwnRecords(json::value& list, std::string_view account)
{
    keepRecords(list, [account](const json::object& record) { return common::text(record, "person") == account; });
}

void keepMembers(json::object& object, std::span<const std::string_view> keys)
{
    // Values are set aside first because clear would destroy them; absent keys are skipped.
    std::vector<std::pair<std::string_view, json::value>> kept;
    kept.reserve(keys.size());
    for (std::string_view key : keys)
        if (json::value* value = object.if_contains(key))
            kept.emplace_back(key, std::move(*value));
    object.clear();
    for (auto& [key, value] : kept)
        object.emplace(key, std::move(value));
}

}  // namespace zel::registers
