#pragma once
// Purchase sheets: the company's purchase orders ("purchase-sheets.json", page object zelPurchaseSheets).
//
// Actions: "syncMembers" (which accounts besides the management may write sheets) and "save" (create or
// edit one sheet). New sheets are numbered "ACH-<year>-<counter>", totals are rounded to cents, a delivered
// sheet can be reopened, a cancelled one is frozen, and an edit of an out-of-date copy is a conflict.

#include "platform/json.h"
#include "registers/register_call.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zel::PurchaseSheets {

// A refused change; the store is left as it was.
enum class Invalid { permission, payload, conflict };

// What the store road answers, as {"error": text}, for each refusal and for any other failure of a change
// or of its write.
std::string_view failureText(Invalid reason);
inline constexpr std::string_view sessionEndedText = "Sesiunea nu mai este activă. Autentifică-te din nou.";
inline constexpr std::string_view localFileText =
    "Fișierul local de achiziții nu a putut fi salvat. Verifică spațiul liber și drepturile de acces ale "
    "aplicației.";

// The accounts besides the management that may save sheets: the store's "members" when it is a list of
// texts (even an empty one), else the default members.
json::array members(const json::object& store);

bool canWrite(std::string_view account, const json::object& store);
bool canRead(std::string_view account, const json::object& store);

// The status a delivered sheet returns to.
std::string_view reopenStatus(const json::object& sheet);

// Turns the store into what the account may see: {"sheets", "members", "canWrite", "updatedAt"} to a reader, {}
// to anyone else.
void filtered(json::object& store, std::string_view actor);

// The trimmed text of key in the sheet; Invalid::payload when longer than max characters, or empty while
// required.
std::string text(const json::object& sheet, std::string_view key, std::size_t max, bool required);

// Runs the call's action on the store. Throws Invalid, leaving the store part-changed: the caller then drops it.
// The store road measures the next store against the size cap on the bytes it writes, and refuses an oversized
// one as Invalid::payload.
void apply(json::object& store, const registers::Call& call);

}  // namespace zel::PurchaseSheets
