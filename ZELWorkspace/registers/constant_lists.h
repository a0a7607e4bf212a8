#pragma once
// Membership in a register's constant lists: its accounts, statuses, currencies and other fixed words. A list
// holds a handful of entries, so a scan is the fastest set.

#include <algorithm>
#include <span>
#include <string_view>

namespace zel::registers {

inline bool listed(std::span<const std::string_view> list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace zel::registers
