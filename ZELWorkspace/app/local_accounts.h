#pragma once
// The local account file "accounts.json": a JSON array of account records, each with a salted
// PBKDF2-HMAC-SHA-256 password key. Accounts are only ever appended; nothing here changes the file.
//
// Every operation reads the file anew and takes the data folder of the run (the folder of the register files),
// so nothing is cached between calls.

#include "platform/json.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zel::app::LocalAccounts {

inline constexpr std::size_t keyLength = 32;
using Key = std::array<std::uint8_t, keyLength>;

// Round counts a stored record may carry; the program itself writes `createdRounds`.
inline constexpr std::int64_t minimumRounds = 100'000;
inline constexpr std::int64_t maximumRounds = 1'000'000;
inline constexpr std::uint32_t createdRounds = 250'000;

// "accounts.json" and the older single-account "credentials.json" in the data folder.
std::filesystem::path url(const std::filesystem::path& directory);
std::filesystem::path credentialsUrl(const std::filesystem::path& directory);

// The file as read, for callers that must tell a missing file from a damaged one (account creation appends
// only to a file it could read whole).
struct List {
    enum class Status {
        ok,          // records holds every record, each a JSON object
        missing,     // no file: an empty list
        unreadable,  // the file exists but could not be read (error says why)
        malformed,   // not JSON, or its top level is not an array of objects
    };
    Status status = Status::missing;
    json::array records;
    std::error_code error;
    std::string problem;  // what is wrong with an unreadable or malformed file, for the administrator
};
List read(const std::filesystem::path& directory);

// What keeps the accounts of a list from signing in, one text per record ("the account "maria": "iterations"
// is not a whole number"), or what keeps the file from being read at all; each names no secret.
std::vector<std::string> problems(const List& list);

// Every record of the file, in file order; empty whenever the file is missing, unreadable or malformed.
json::array all(const std::filesystem::path& directory);

// {"id", "name"} for each record whose "id" and "displayName" are both texts, in file order.
json::array publicList(const std::filesystem::path& directory);

// PBKDF2 with HMAC-SHA-256 over the password's UTF-8 bytes; nothing when the derivation fails.
std::optional<Key> derive(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t rounds);

// Checks a password against a record's "salt", "passwordHash" and "iterations": both Base64 texts must
// decode, the key must be 32 bytes and the round count an integer within [minimumRounds, maximumRounds].
// A missing or non-text salt or key counts as the empty text. The keys are compared in constant time.
bool passwordMatches(const json::object& record, std::string_view password);

// Why a record's "salt", "passwordHash" and "iterations" can match no password (the rules of passwordMatches),
// in words for the administrator; nothing when they can.
std::optional<std::string> keyProblem(const json::object& record);

// The account summary of a sign-in against this file, without "manual": nothing when no record has the
// user name, {"ok": false} when the password or the record is unusable, else {"ok": true, "accountId",
// "displayName", "role"} as stored. A record whose "id" is not a text signs nobody in ({"ok": false}).
// The first record in file order whose text "username", lower-cased, equals the cleaned typed name decides.
std::optional<json::object> authenticate(const std::filesystem::path& directory, std::string_view username,
                                         std::string_view password);
// The same against a list already read.
std::optional<json::object> authenticate(const List& list, std::string_view username, std::string_view password);

// A typed user name as compared and stored: trimmed of white space and line breaks at both ends and
// lower-cased without regard to locale.
std::string cleanUserName(std::string_view typed);

// Lower-cased without regard to locale (a stored user name is compared this way, never trimmed).
std::string lowerCased(std::string_view text);

// The role a new account is given: "Cofondator", "Administrator", "Juridic", "Manager" or "Manager Proiecte"
// for five fixed ids, "Angajat" for any other.
std::string_view roleFor(std::string_view accountId);

// Appends a new account to "accounts.json", creating the data folder (mode 0700) when it is missing. The user
// name is stored cleaned; the key is derived from a fresh 24-byte salt with `createdRounds` rounds. Refused
// (ManualChecklist::Invalid): the id "ceo", an empty id or one of more than 80 characters, an empty name or
// one of more than 100, a password of fewer than 10 or more than 128 characters, a cleaned user name outside
// [a-z0-9._-]{3,50}, "temrin" or the user name of "credentials.json", an id already stored, a user name
// already stored in any capitalisation (sign-in compares them lower-cased), a file whose top level is not an
// array of objects, and a failed random source or derivation. A file that cannot be read or written throws
// std::system_error; the file is never replaced unless every check passed. The list is read, checked and
// written under the data folder's lock (std::system_error when another copy of the program keeps it).
void create(const std::filesystem::path& directory, std::string_view id, std::string_view username,
            std::string_view name, std::string_view password);


}  // namespace zel::app::LocalAccounts
