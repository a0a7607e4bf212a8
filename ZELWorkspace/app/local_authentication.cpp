#include "app/local_authentication.h"

#include "common/json_reads.h"

#include "app/local_accounts.h"
#include "app/manual_access.h"
#include "platform/file_reader.h"

namespace zel::app::LocalAuthentication {
namespace {

bool isText(const json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    return value && value->is_string();
}

json::object failure(std::string_view error) { return {{"ok", false}, {"error", error}}; }

// The single record of "credentials.json", when the file holds one with all six keys of their types.
std::optional<json::object> readCredentials(const std::filesystem::path& directory) {
    const auto file = files::read(LocalAccounts::credentialsUrl(directory));
    if (file.status != files::ReadResult::Status::ok) return std::nullopt;
    auto parsed = json::parse(file.bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto& record = parsed->get_object();
    for (const auto* key : {"username", "displayName", "role", "salt", "passwordHash"})
        if (!isText(record, key)) return std::nullopt;
    const auto* iterations = record.if_contains("iterations");
    if (!iterations || !common::integer(iterations)) return std::nullopt;
    return std::move(record);
}

}  // namespace

json::object authenticate(const std::filesystem::path& directory, std::string_view username,
                          std::string_view password, const std::optional<std::string>& fixturePassword) {
    const std::string name = LocalAccounts::cleanUserName(username);

    if (fixturePassword && !fixturePassword->empty() && *fixturePassword == password) {
        for (const auto& account : testAccounts) {
            if (account.username == name)
                return {{"ok", true},
                        {"accountId", account.accountId},
                        {"displayName", account.displayName},
                        {"role", account.role}};
        }
    }

    // A user name the account file holds is decided there alone, success or failure.
    if (auto summary = LocalAccounts::authenticate(directory, username, password)) return std::move(*summary);

    const auto record = readCredentials(directory);
    if (!record || LocalAccounts::lowerCased(record->at("username").get_string()) != name ||
        !LocalAccounts::passwordMatches(*record, password))
        return failure(wrongCredentialsText);
    return {{"ok", true},
            {"accountId", credentialsAccountId},
            {"displayName", record->at("displayName")},
            {"role", record->at("role")}};
}

Outcome handle(const json::object& body, const Context& context, const SignedInAccount& current) {
    Outcome outcome{current, std::nullopt, false, std::nullopt};

    if (const auto* logout = body.if_contains("logout"); logout && logout->is_bool() && logout->get_bool()) {
        outcome.signedOut = true;
        outcome.crmSignOut = current.id;
        outcome.account = SignedInAccount{};
        return outcome;
    }

    const auto* id = body.if_contains("id");
    if (!id || !id->is_string()) return outcome;

    json::object answer = failure(refusalText);
    if (isText(body, "challenge") && isText(body, "code")) {
        // A second factor is never asked for, so any code is refused and nobody is signed out.
    } else if (isText(body, "identifier") && isText(body, "password")) {
        outcome.account.id.reset();
        const auto fixturePassword = context.selfTest ? context.testPassword : std::nullopt;
        answer = authenticate(context.directory, body.at("identifier").get_string(),
                              body.at("password").get_string(), fixturePassword);
    }

    if (const auto* ok = answer.if_contains("ok"); ok && ok->is_bool() && ok->get_bool()) {
        const auto* accountId = answer.if_contains("accountId");
        const auto* displayName = answer.if_contains("displayName");
        outcome.account.id = accountId && accountId->is_string()
                                 ? std::optional<std::string>(accountId->get_string())
                                 : std::nullopt;
        outcome.account.displayName = displayName && displayName->is_string()
                                          ? std::string(displayName->get_string())
                                          : std::string(defaultDisplayName);
        answer["manual"] = ManualAccess::filtered(ManualAccess::load(context.directory), outcome.account.id);
    }

    outcome.reply = json::array{*id, std::move(answer)};
    return outcome;
}

}  // namespace zel::app::LocalAuthentication
