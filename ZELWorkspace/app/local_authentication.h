#pragma once
// Local sign-in: the page's "authentication" messages in local mode. A sign-in is checked against the
// self-test accounts (self-test runs only), then "accounts.json", then the older single-account
// "credentials.json"; a sign-out clears the signed-in account. The program issues no second factor of its
// own, so a second-factor message, like the page's resume and activation requests, is refused.
//
// Everything here is a pure function of its inputs and the files of the data folder; the application
// delegate keeps the signed-in account, sends the reply and ends the CRM session of a sign-out.

#include "platform/json.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::app::LocalAuthentication {

struct TestAccount {
    std::string_view username;
    std::string_view accountId;
    std::string_view displayName;
    std::string_view role;
};

// The accounts of the self-test run; they sign in only there, and only with the self-test password.
inline constexpr std::array<TestAccount, 7> testAccounts{{
    {"wilena", "wilena", "Wilena", "Angajat"},
    {"falerina", "falerina", "Falerina", "Manager"},
    {"ilmarenta", "ilmarenta", "Ilmarenta", "Angajat"},
    {"ruvik", "ruvik", "Ruvik", "Angajat"},
    {"galmin", "galmin", "Galmin", "Angajat"},
    {"temrin", "ceo", "Temrin", "CEO"},
    {"dravotemrin", "dravo-temrin", "Dravo Temrin", "Programator"},
}};

// The account id "credentials.json" signs in; that file has no id of its own.
inline constexpr std::string_view credentialsAccountId = "ceo";

inline constexpr std::string_view refusalText = "Codul sau autentificarea nu este validă.";
inline constexpr std::string_view wrongCredentialsText = "Utilizator sau parolă incorectă.";
inline constexpr std::string_view defaultDisplayName = "Cont ZEL";

// The environment variable holding the self-test password.
inline constexpr const char* testPasswordVariable = "ZEL_TEST_PASSWORD";

// The account summary of a sign-in, without "manual". `fixturePassword` is the self-test password (given
// only in self-test runs); an empty one signs no test account in. Never throws; reads the files anew.
// `problems`, when given, receives a line for standard error for each problem of the account files this
// sign-in read (a file that cannot be read, a record whose key can match no password, a missing
// "credentials.json"); a wrong user name or password is not one.
json::object authenticate(const std::filesystem::path& directory, std::string_view username,
                          std::string_view password, const std::optional<std::string>& fixturePassword,
                          std::vector<std::string>* problems = nullptr);

// The signed-in account as the application delegate keeps it.
struct SignedInAccount {
    std::optional<std::string> id;
    std::string displayName;  // "" when none
    bool operator==(const SignedInAccount&) const = default;
};

struct Context {
    std::filesystem::path directory;          // the data folder: account files and "manual.json"
    bool selfTest = false;
    std::optional<std::string> testPassword;  // ZEL_TEST_PASSWORD; used only when selfTest
};

struct Outcome {
    // The signed-in account after the message. A sign-in attempt clears the id at once, whatever its
    // outcome; the display name changes only on success. Refused messages leave the account as it was.
    SignedInAccount account;
    // The reply [id, account summary] to send to the page's zelAuth; nothing when no answer is due.
    std::optional<json::array> reply;
    // An explicit sign-out ("logout": true).
    bool signedOut = false;
    // The account that sign-out signed out, whose CRM session must end too; nothing when none was signed in.
    std::optional<std::string> crmSignOut;
    // Lines for standard error on what is wrong with the account files a sign-in read (none in self-test).
    std::vector<std::string> fileProblems;
};

// Handles one "authentication" message body.
Outcome handle(const json::object& body, const Context& context, const SignedInAccount& current);

}  // namespace zel::app::LocalAuthentication
