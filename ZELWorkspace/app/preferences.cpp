// "preferences": the page's widget state (theme and current view), kept in the user defaults.

#include "app/app_delegate.h"

#include <array>

namespace zel {
namespace {

constexpr std::array<std::string_view, 12> acceptedViews{
    "home", "leadership", "resources", "proceduresHub", "partners", "documents",
    "approvals", "reports", "projects", "org", "tasks", "login"};

const json::string* text(const json::object& body, std::string_view key) {
    auto found = body.find(key);
    return found != body.end() && found->value().is_string() ? &found->value().get_string() : nullptr;
}

}  // namespace

void AppDelegate::handlePreferences(const json::object& body) {
    json::object state;
    if (const auto* theme = text(body, "theme"); theme && (*theme == "dark" || *theme == "light")) {
        state["theme"] = *theme;
        if (ui_) ui_->setAppearance(*theme == "light" ? Appearance::light : Appearance::dark);
    }
    if (const auto* view = text(body, "view");
        view && std::find(acceptedViews.begin(), acceptedViews.end(), std::string_view(*view)) != acceptedViews.end()) {
        state["view"] = *view;
    }
    defaults_.set(preferencesKey_, state);  // replaces the stored state whole
}

}  // namespace zel
