#pragma once
// Inside the hospitality register: what every action reads of one call, and the actions themselves, grouped
// by topic (tasks in hospitality.cpp, figures and commercial work in hospitality_figures.cpp, kitchen records
// in hospitality_kitchen.cpp).

#include "registers/constant_lists.h"
#include "registers/hospitality.h"

#include <array>
#include <string>
#include <string_view>

namespace zel::Hospitality::actions {

using registers::listed;

// Prices and figures are kept in one of these.
inline constexpr std::array<std::string_view, 2> currencies{"RON", "EUR"};

using registers::Call;

// The payload text of key trimmed of white space; "" when missing or not a string.
std::string payloadText(const Call& call, std::string_view key);
// The payload number of key; 0 when missing or not a number.
double payloadNumber(const Call& call, std::string_view key);
// The payload's "documents" after the document test; Invalid::payload when one of them fails.
json::array payloadFiles(const Call& call);
// This register's history entry: who, when, and the payload's trimmed top-level "note".
json::object noteEntry(const Call& call, std::string_view action);
bool isKnown(const Call& call, std::string_view account);
// A real day (yyyy-MM-dd) that is not after the call's day (Europe/Bucharest).
bool pastDay(const Call& call, std::string_view date);

void initTasks(json::object& store, const Call& call);
void taskSave(json::object& store, const Call& call);
void daily(json::object& store, const Call& call);
void lead(json::object& store, const Call& call);
void commercialReport(json::object& store, const Call& call);
void recipe(json::object& store, const Call& call);
void lot(json::object& store, const Call& call);
void lotMovement(json::object& store, const Call& call);
void kitchenRecord(json::object& store, const Call& call, std::string_view list);

}  // namespace zel::Hospitality::actions
