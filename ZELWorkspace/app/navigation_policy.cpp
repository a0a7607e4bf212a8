// Where the page may go: nowhere but its own origin. Web links open in the browser; every other navigation
// is cancelled, so remote content never shares the page's message handlers.

#include "app/app_delegate.h"

#include "platform/page_origin.h"

namespace zel {

bool AppDelegate::decidePolicy(const NavigationAction& action) noexcept {
    try {
        // WebKitGTK does not say which frame a navigation is for, so a frame is held to the same rule: the
        // page's own origin, or an empty document that carries no content.
        if (action.type == NavigationType::other) {
            return isPageOrEmptyDocument(action.url);
        }
        if (action.type == NavigationType::linkActivated && ui_) {
            auto url = Url::parse(action.url);
            if (url && (url->scheme == "https" || url->scheme == "http")) ui_->openUri(action.url);
        }
    } catch (...) {
    }
    return false;
}

}  // namespace zel
