#pragma once
// Items of the desktop's secret service (libsecret), one secret per (service, account) pair.
//
// The items carry the schema "ro.zel.workspace.Session" with the string attributes "service" and "account",
// and live in the default collection. Every call is synchronous. When no secret service answers, the call
// fails: nothing ever falls back to a file.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zel::secrets {

// A failed call of the secret service, with the error code it reported (never the secret).
class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The stored bytes as they are, or nothing when no item matches. Throws Error.
std::optional<std::string> lookup(std::string_view service, std::string_view account);

// Creates the item or replaces the data of the existing one; `label` is what keyring managers show. Throws Error.
void store(std::string_view service, std::string_view account, std::string_view label, std::string_view data);

// Removes the item; removing an item that does not exist succeeds. Throws Error.
void remove(std::string_view service, std::string_view account);

}  // namespace zel::secrets
