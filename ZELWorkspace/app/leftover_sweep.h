#pragma once
// What a run that ended mid-way leaves behind in the program's own folders, removed at start-up.

#include "app/store_locations.h"
#include "platform/exit_lock.h"
#include "platform/places.h"

#include <memory>

namespace zel::app {

// Removes the folders of previews that were open when a run ended (only while no other copy of the program
// runs on this machine: none holds `places.runningLock`), the writer's temporary files from the data folder and
// the settings folder, and the legal documents' files that were staged but never recorded (only when
// the legal register's file reads as an object: without it no one can tell which files are recorded). Only the
// program's own names are touched. A folder is swept only while its lock can be taken at once: another copy of
// the program in the middle of a change there is left to finish it, and its leftovers wait for a later start.
// Never fails.
void removeLeftovers(const StoreLocations& stores, const Places& places) noexcept;

// Holds `places.runningLock` shared while the result lives, so that another copy's start-up sweep leaves this
// copy's previews alone. Taken after this copy's own sweep; nothing when the lock cannot be made.
std::unique_ptr<ExitLock> holdRunningLock(const Places& places) noexcept;

}  // namespace zel::app
