/*
 * Decides one sign-in or sign-out message and returns the resulting account and reply as a value
 * for the caller to keep and send. handle sorts the message by its keys and passes a password
 * sign-in to authenticate, which asks the test accounts, the account list and the older
 * credentials file in that order and stops at the first that decides. One Credentials value then
 * serves both the problem lines and the password check. No state is shared between calls.
 */
#include "app/local_authentication.h"

#include "common/json_kind.h"
#include "common/json_reads.h"

#include "app/json_files.h"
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

// The single record of "credentials.json" when the file holds one with all six keys of their types; otherwise
// what keeps it from being one ("missing" for no file).
struct Credentials {
    // Set only after all six keys passed their type checks, so later code uses at() and
    // get_string() on it without testing again.
    std::optional<json::object> record;
    std::string problem;
    bool missing = false;
};

// Stops at the first fault, so the text names one key even when several are wrong. Only types are
// checked here: "iterations" of 5 passes, and the round limits are left to
// LocalAccounts::keyProblem.
Credentials readCredentials(const std::filesystem::path& directory) {
    auto file = readJsonFile(LocalAccounts::credentialsUrl(directory));
    if (file.missing) return {std::nullopt, {}, true};
    if (!file.value) return {std::nullopt, file.problem};
    if (!file.value->is_object())
        return {std::nullopt, "holds " + std::string(common::kindOf(*file.value)) + ", not one JSON object"};
    auto& record = file.value->get_object();
    for (const auto* key : {"username", "displayName", "role", "salt", "passwordHash", "iterations"}) {
        const auto* value = record.if_contains(key);
        const bool iterations = std::string_view(key) == "iterations";
        if (!value) return {std::nullopt, "\"" + std::string(key) + "\" is missing"};
        if (iterations ? !common::integer(value) : !value->is_string())
            return {std::nullopt, "\"" + std::string(key) + "\" is " + std::string(common::kindOf(*value)) +
                                      (iterations ? ", not a whole number" : ", not a text")};
    }
    return {std::move(record), {}};
}

// What keeps the older file's account from signing in anyone, in words for the administrator.
std::optional<std::string> credentialsProblem(const Credentials& credentials) {
    if (!credentials.record) return credentials.problem;
    const auto& username = credentials.record->at("username").get_string();
    // The typed name is trimmed before the comparison but the stored one is not: a stored " Maria"
    // becomes " maria", while the typed name can only arrive as "maria".
    if (LocalAccounts::cleanUserName(username) != LocalAccounts::lowerCased(username))
        return "\"username\" begins or ends with white space, so it matches no sign-in";
    return LocalAccounts::keyProblem(*credentials.record);
}

}  // namespace

json::object authenticate(const std::filesystem::path& directory, std::string_view username,
                          std::string_view password, const std::optional<std::string>& fixturePassword,
                          std::vector<std::string>* problems) {
    const std::string name = LocalAccounts::cleanUserName(username);

    // With the right password but an unlisted name, control falls through to the files. A typed "
    // Temrin " is cleaned to "temrin" and yields the account id "ceo".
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
    const auto list = LocalAccounts::read(directory);
    if (problems) {
        const bool unread = !list.problem.empty();
        for (const auto& problem : LocalAccounts::problems(list))
            problems->push_back(fileProblemLine(LocalAccounts::url(directory), problem,
                                                unread ? "it is read as holding no accounts"
                                                       : "the other accounts are not affected"));
    }
    // {"ok": false} is a value too and returns here, so a wrong password is not tried against the
    // older file; only an empty optional, an unknown user name, goes on.
    if (auto summary = LocalAccounts::authenticate(list, username, password)) return std::move(*summary);

    const auto credentials = readCredentials(directory);
    if (problems) {
        // Tested first because a missing file has an empty problem text, which credentialsProblem
        // would hand back as if it were a problem.
        if (credentials.missing) {
            problems->push_back(fileProblemLine(LocalAccounts::credentialsUrl(directory),
                                                "missing, and no account of accounts.json has the user name given",
                                                "the sign-in was refused"));
        } else if (auto problem = credentialsProblem(credentials)) {
            problems->push_back(fileProblemLine(LocalAccounts::credentialsUrl(directory), *problem,
                                                "its account cannot sign in"));
        }
    }
    const auto& record = credentials.record;
    // The first test guards the dereferences after it, and the name is compared before a key
    // derivation is paid for. All three cases give the same answer.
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

    // Sign-out wins over anything else in the body, needs no "id" and gets no reply. Only a JSON
    // true counts; 1 or "true" is passed over.
    if (const auto* logout = body.if_contains("logout"); logout && logout->is_bool() && logout->get_bool()) {
        outcome.signedOut = true;
        outcome.crmSignOut = current.id;
        outcome.account = SignedInAccount{};
        return outcome;
    }

    const auto* id = body.if_contains("id");
    // Without a text id the message is dropped before any sign-in is tried, and the account stays
    // as it was.
    if (!id || !id->is_string()) return outcome;

    json::object answer = failure(refusalText);
    if (isText(body, "challenge") && isText(body, "code")) {
        // A second factor is never asked for, so any code is refused and nobody is signed out.
    } else if (isText(body, "identifier") && isText(body, "password")) {
        // Cleared before the check, so a failed attempt leaves nobody signed in, even if someone
        // was before.
        outcome.account.id.reset();
        const auto fixturePassword = context.selfTest ? context.testPassword : std::nullopt;
        // The self-test signs in from its own accounts and never uses the account files.
        answer = authenticate(context.directory, body.at("identifier").get_string(),
                              body.at("password").get_string(), fixturePassword,
                              context.selfTest ? nullptr : &outcome.fileProblems);
    }

    if (const auto* ok = answer.if_contains("ok"); ok && ok->is_bool() && ok->get_bool()) {
        const auto* accountId = answer.if_contains("accountId");
        const auto* displayName = answer.if_contains("displayName");
        outcome.account.id = accountId && accountId->is_string()
                                 ? std::optional<std::string>(accountId->get_string())
                                 : std::nullopt;
        // The default stands in only in the kept account; the reply still carries the display name
        // as stored.
        outcome.account.displayName = displayName && displayName->is_string()
                                          ? std::string(displayName->get_string())
                                          : std::string(defaultDisplayName);
        // Must follow the assignment of the id above, because the filter is given the account just
        // signed in.
        answer["manual"] = ManualAccess::filtered(ManualAccess::load(context.directory), outcome.account.id);
    }

    outcome.reply = json::array{*id, std::move(answer)};
    return outcome;
}

}  // namespace zel::app::LocalAuthentication
