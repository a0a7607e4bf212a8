#pragma once
// The program's own page origin on WebKitGTK: the address scheme of platform/page_origin.h, answered for each
// web view from the page folder it was given.

#include <webkit/webkit.h>

#include <filesystem>

namespace zel::gtk {

// Answers the page scheme for `view` from `folder` from now on (replacing an earlier folder). The scheme is
// registered with WebKit's default context on first use, as a secure origin like the local files it replaces.
void servePageFolder(WebKitWebView* view, const std::filesystem::path& folder);

// Answers nothing more for `view`; called before the view goes away.
void stopServingPageFolder(WebKitWebView* view) noexcept;

}  // namespace zel::gtk
