#pragma once
// The hotel dashboard ("hotel-dashboard.json", page object zelHotelDashboard): the number of rooms, today's
// occupancy, the daily receipts of the hotel and of the restaurant, and the events (offers and bookings) with
// client, head count, status and value.
//
// Actions: "syncMembers" (which accounts besides the management may write), "settings" (the number of rooms),
// "occupancy" (today's occupied rooms, never above the rooms), "receipts" (one day's receipts, from 14 days
// back up to today) and "event" (create or edit one event). Every record carries a revision that the page must
// send back unchanged, and a history keeping each previous version. The register reads and replaces its own
// file.

#include "platform/json.h"
#include "registers/register_call.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace zel::HotelDashboard {

// A refused change or an unusable file; the file is left as it was.
enum class Invalid { permission, payload, conflict, capacity, storage };

// The page's {"error": text} for each refusal; storageText also for every other failure (a file that cannot be
// read, parsed or written).
std::string_view failureText(Invalid reason);
inline constexpr std::string_view storageText =
    "Registrul Hotel nu a putut fi citit sau salvat. Fișierul existent nu a fost înlocuit.";

// The store of a missing file: 24 rooms, the default members, no records.
json::object initial();

// The file's store (initial() when the file is missing). Invalid::storage when it holds JSON that is not an
// object; a file that cannot be read throws std::system_error, text that is not JSON DataFormatError.
json::object readStore(const std::filesystem::path& file);

// Replaces the file whole. Invalid::payload when the store's compact JSON would exceed 31,457,280 bytes or
// cannot be written; a failing file system throws std::system_error. Either way the old file is untouched.
void writeStore(const json::object& store, const std::filesystem::path& file);

// The accounts besides the management that may write: the store's "members" when it is a list of texts (even
// an empty one), else "ruvik", "ilmarenta" and "chef-quilo".
json::array members(const json::object& store);

bool canRead(std::string_view actor, const json::object& store);
bool canWrite(std::string_view actor, const json::object& store);

// Turns the store into what the account may see: {"members", "canWrite", "settings", "occupancy", "events",
// "receipts", "updatedAt"} to a reader, {} to anyone else.
void filtered(json::object& store, std::string_view actor);

// The earliest day a receipt may be written for: the Bucharest day 14 calendar days before now.
std::string receiptEarliest(registers::Clock::time_point now);

// Runs the call's action on the store (a "syncMembers" that changes nothing leaves it as it is). Throws Invalid,
// leaving the store part-changed: the caller then drops it. The size cap is writeStore's.
void apply(json::object& store, const registers::Call& call);

}  // namespace zel::HotelDashboard
