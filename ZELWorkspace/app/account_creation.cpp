// "accountCreate": an administrator creates a local account for one of a fixed set of ids or for a member of
// the company manual. The page is answered with the public list of accounts as it stands after the attempt.

#include "app/app_delegate.h"
#include "app/page_handlers.h"

#include "app/local_accounts.h"
#include "app/manual_access.h"
#include "app/register_inputs.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zel {
namespace {

// The ids that may be given an account without being members of the manual.
constexpr std::array<std::string_view, 18> creatableAccountIds{
    "cofounder", "falerina", "ursem",        "wilena", "ovelia", "corvela", "pemo",      "luvi-murt",  "morevan",
    "pemo-general", "pelino", "galmin", "nivera", "ardessa", "ilmarenta", "ruvik", "chef-quilo", "dravotemrin",
};

bool isManualMember(const json::object& manual, std::string_view id) {
    const auto members = RegisterInputs::manualMemberIds(manual);
    return std::find(members.begin(), members.end(), id) != members.end();
}

// An object of texts only, holding the four the creation needs.
bool wellShaped(const json::object& account) {
    for (const auto& entry : account)
        if (!entry.value().is_string()) return false;
    for (auto key : {"id", "username", "name", "password"})
        if (!account.contains(key)) return false;
    return true;
}

}  // namespace

void AppDelegate::handleAccountCreate(const json::object& body, const std::string& id) {
    const auto& folder = environment_.places.dataFolder;
    auto created = [&] {
        if (!app::isAccountAdministrator(authenticatedAccountId_.value_or("")) || selfTest_) return false;
        const auto* value = body.if_contains("account");
        if (!value || !value->is_object() || !wellShaped(value->get_object())) return false;
        const auto& account = value->get_object();
        auto text = [&](std::string_view key) { return std::string_view(account.at(key).get_string()); };

        const std::string_view accountId = text("id");
        const bool creatable =
            std::find(creatableAccountIds.begin(), creatableAccountIds.end(), accountId) != creatableAccountIds.end();
        if (!creatable && !isManualMember(app::ManualAccess::load(folder), accountId)) return false;
        try {
            app::LocalAccounts::create(folder, accountId, text("username"), text("name"), text("password"));
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }();
    sendReply({json::value(id), created, localAccountsList()}, handlers::pageCall(handlers::accountCreate));
}

}  // namespace zel
