// Local sign-in and sign-out through the page's "authentication" messages.

#include "app/app_delegate.h"
#include "app/page_handlers.h"

#include "app/local_authentication.h"
#include "app/manual_access.h"
#include "crm/crm_bridge.h"
#include "platform/task.h"

namespace zel {

void AppDelegate::handleAuthentication(const json::object& body) {
    namespace auth = app::LocalAuthentication;
    const auth::Context context{environment_.places.dataFolder, selfTest_,
                                selfTest_ ? environment_.variable(auth::testPasswordVariable) : std::nullopt};
    auto outcome = auth::handle(body, context, {authenticatedAccountId_, authenticatedAccountName_});

    for (const auto& line : outcome.fileProblems) report(line);
    authenticatedAccountId_ = outcome.account.id;
    authenticatedAccountName_ = outcome.account.displayName;
    if (outcome.reply) sendReply(*outcome.reply, handlers::pageCall(handlers::authentication));

    // Signing out of the workspace also ends that account's CRM session; the self-test never touches it.
    if (outcome.crmSignOut && !selfTest_) {
        if (auto bridge = crmBridge(*outcome.crmSignOut)) {
            spawn([](std::shared_ptr<CrmBridge> client) -> Task<void> { co_await client->logout(); }(bridge));
        }
    }
}

}  // namespace zel
