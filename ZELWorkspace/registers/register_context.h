#pragma once
// What one change of a register takes from the world besides its inputs: the moment of the call and the
// source of new record ids. The store road passes the default (the current time, random UUIDs); tests pass
// a fixed moment and predictable ids.

#include "common/record_ids.h"
#include "registers/register_dates.h"

#include <functional>
#include <string>

namespace zel::registers {

struct RegisterContext {
    Clock::time_point now = Clock::now();
    std::function<std::string()> newId = common::newRecordId;
};

}  // namespace zel::registers
