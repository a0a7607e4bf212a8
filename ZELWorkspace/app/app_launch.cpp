// The launch: menus, appearance, bridge script, web view and window; loading the page and what follows
// each finished load.

#include "app/app_delegate.h"


#include "app/json_files.h"
#include "app/leftover_sweep.h"
#include "app/local_accounts.h"
#include "app/manual_access.h"
#include "app/main_menu.h"
#include "app/page_handlers.h"
#include "app/page_bridge_script.h"
#include "crm/crm_bridge.h"
#include "platform/file_reader.h"
#include "platform/page_origin.h"
#include "updates/update_leftovers.h"
#include "updates/update_names.h"

#include <glib.h>

#include <cstdio>
#include <system_error>

namespace zel {
namespace {

constexpr auto selfTestDeadline = std::chrono::seconds(25);
constexpr auto reloadInterval = std::chrono::seconds(1);

}  // namespace

const std::vector<std::string>& AppDelegate::messageHandlers() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const handlers::PageHandler* handler : handlers::registered) all.emplace_back(handler->name);
        return all;
    }();
    return names;
}

Size AppDelegate::windowContentSize(std::optional<Size> visibleScreen) {
    const Size visible = visibleScreen.value_or(Size{1440, 1000});
    return {std::min(visible.width - 60, 1440), std::min(visible.height - 60, 1000)};
}

std::filesystem::path AppDelegate::chooseDocument() const {
    if (developmentReload_) {
        auto development = environment_.bundle.containingFolder() / "native" / "index.html";
        std::error_code error;
        if (std::filesystem::exists(development, error)) return development;
    }
    return environment_.bundle.resources() / "index.html";
}

json::object AppDelegate::storedAppearance() const {
    if (selfTest_ || serverStaging_ || serverLive()) return {};
    auto stored = defaults_.get(preferencesKey_);
    return stored && stored->is_object() ? stored->as_object() : json::object{};
}

std::string AppDelegate::bridgeScript(const json::object& appearance) const {
    const bool local = !serverStaging_ && !serverLive();
    app::PageBridgeValues values;
    values.serverLive = serverLive();
    values.liveReviewMode = liveReviewCheck_;
    values.crmConfigured = CrmBridge::validBase(crmBaseURL());
    values.activeAccounts = local ? json::value(localAccountsList()) : json::value(json::array());
    values.manualData = local && !selfTest_ ? json::value(visitorManual()) : json::value(json::object());
    values.profiles = local ? json::value(readObjectFile(stores_.profilesFile)) : json::value(json::object());
    values.widgetState = appearance;
    return app::pageBridgeScript(values);
}

json::array AppDelegate::localAccountsList() const {
    return app::LocalAccounts::publicList(environment_.places.dataFolder);
}

json::object AppDelegate::visitorManual() const {
    return app::ManualAccess::filtered(app::ManualAccess::load(environment_.places.dataFolder), std::nullopt);
}

void AppDelegate::applicationDidFinishLaunching(UserInterface& ui) {
    ui_ = &ui;
    for (const auto& line : startupProblems_) report(line);
    // The test modes may run beside the user's own program, whose files are not theirs to tidy.
    if (!selfTest_ && !liveReviewCheck_) {
        app::removeLeftovers(stores_, environment_.places);
        removeUpdateLeftovers(environment_.bundle.root, environment_.places.temporaryFolder, updatingLockFile());
    }
    running_ = app::holdRunningLock(environment_.places);
    ui.setMenuBar(mainMenu(), [alive = std::weak_ptr<bool>(alive_), this](MenuAction action) {
        if (action == MenuAction::reload && !alive.expired()) reloadFromMenu();
    });

    pageFile_ = chooseDocument();

    const json::object appearance = storedAppearance();
    const auto theme = appearance.find("theme");
    const bool light = theme != appearance.end() && theme->value().is_string() && theme->value().get_string() == "light";
    ui.setAppearance(light ? Appearance::light : Appearance::dark);

    const bool staging = serverStaging_;
    MainWindowSpec window;
    window.title = staging ? "ZEL — TEST SERVER · Proiecte și Achiziții" : "Dozorurevav ZEL";
    window.autosaveName = staging ? serverStagingWindowName : selfTest_ ? selfTestWindowName : mainWindowName;
    window.contentSize = windowContentSize(ui.visibleScreenSize());
    window.minimumSize = {680, 600};
    webView_ = &ui.createMainWindow(window, {messageHandlers(), bridgeScript(appearance)}, *this);

    // The page is asked for before the window shows, so that the web engine starts its process while the window
    // is realised. The page sees nothing of it: the load ends on the main loop, after this launch has returned.
    // A page file that cannot be read is told once the window shows, as before.
    const std::optional<std::string> pageFailure = loadPage();
    if (!liveReviewCheck_) ui.showMainWindow(!selfTest_);
    if (auto icon = environment_.bundle.resource("ZEL", "png")) ui.setIcon(*icon);
    if (pageFailure) showReloadFailure(*pageFailure);

    if (selfTest_) {
        selfTestDeadline_ = Timer::once(selfTestDeadline, [this] { fail("FAIL: native interface timed out"); });
        return;
    }
    if (!staging) startScheduledUpdates();
    if (developmentReload_ && !staging && !serverLive()) {
        watcher_ = Timer::repeating(reloadInterval, [this] { checkForInterfaceUpdate(); });
    }
}

void AppDelegate::startScheduledUpdates() {
    if (!factories_.scheduledUpdates) return;
    auto resource = environment_.bundle.resource("deployment", "json");
    if (!resource) return;
    auto settings = readObjectFile(*resource);
    auto updates = settings.find("updates");
    if (updates == settings.end() || !updates->value().is_object()) return;
    const std::string version = environment_.bundle.shortVersion.value_or("0.1.0");
    scheduledUpdates_ = factories_.scheduledUpdates(
        updates->value().as_object(), version, defaults_,
        [alive = std::weak_ptr<bool>(alive_), this](const json::object& status) {
            if (!alive.expired()) forwardUpdateStatus(status);
        });
    if (scheduledUpdates_) scheduledUpdates_->start();
}

void AppDelegate::forwardUpdateStatus(const json::object& status) {
    auto text = json::serialize(status);
    if (!text || !webView_) return;
    webView_->evaluate("window.dispatchEvent(new CustomEvent('zel:updates',{detail:" + *text + "}))");
}

void AppDelegate::reloadInterface() {
    // A modal alert holds the program until it is closed: no reload, from the watcher or the menu, meanwhile.
    if (reloadFailureShown_) return;
    if (const auto failure = loadPage()) showReloadFailure(*failure);
}

std::optional<std::string> AppDelegate::loadPage() {
    if (!pageFile_ || !webView_) return std::nullopt;
    const auto& path = *pageFile_;
    const std::filesystem::path folder = path.parent_path();
    const std::string name = path.filename().string();
    std::string failure;
    // Read as the page origin serves it, so a page it would refuse shows the alert instead of an empty view.
    auto file = readPageFile(folder, name);
    std::error_code error;
    auto modified = std::filesystem::last_write_time(path, error);
    if (file.status == files::ReadResult::Status::missing) {
        failure = std::make_error_code(std::errc::no_such_file_or_directory).message();
    } else if (file.status == files::ReadResult::Status::unreadable) {
        failure = file.error.message();
    } else if (!g_utf8_validate(file.bytes.data(), static_cast<gssize>(file.bytes.size()), nullptr)) {
        failure = "The file is not UTF-8 text.";
    } else if (error) {
        failure = error.message();
    }
    if (!failure.empty()) return failure;
    lastModified_ = modified;
    // The page is loaded by its address at its own origin, so it comes with the origin's policy, and its folder
    // answers its relative resources.
    webView_->servePageFolder(folder);
    webView_->load(pageAddress(name));
    return std::nullopt;
}

void AppDelegate::showReloadFailure(const std::string& reason) {
    if (!ui_) return;
    reloadFailureShown_ = true;
    ui_->runAlert("Interfața ZEL nu a putut fi încărcată", reason, [alive = std::weak_ptr<bool>(alive_), this] {
        if (!alive.expired()) reloadFailureShown_ = false;
    });
}

void AppDelegate::checkForInterfaceUpdate() {
    // The watcher waits while the failure alert is shown; the next tick after it closes looks again.
    if (!pageFile_ || !webView_ || reloadFailureShown_) return;
    std::error_code error;
    auto modified = std::filesystem::last_write_time(*pageFile_, error);
    if (error || (lastModified_ && modified == *lastModified_)) return;
    webView_->evaluate("Boolean(document.querySelector('dialog[open]'))",
                       [alive = std::weak_ptr<bool>(alive_), this](ScriptResult result) {
                           if (alive.expired()) return;
                           const bool dialogOpen = result.ok && result.value.is_bool() && result.value.as_bool();
                           if (!dialogOpen) reloadInterface();
                       });
}

void AppDelegate::didFinishNavigation() noexcept {
    try {
        if (liveReviewCheck_ && !liveReviewStarted_) {
            liveReviewStarted_ = true;
            return runLiveReview();
        }
        if (scheduledUpdates_) scheduledUpdates_->publish();
        if (selfTest_) runSelfTest();
    } catch (...) {
        // Nothing of a finished load may reach the main loop.
    }
}

void AppDelegate::runOpenPanel(const FileChooserRequest& request,
                               std::function<void(std::vector<std::string>)> done) noexcept {
    try {
        if (!ui_) return done({});
        OpenPanel panel;
        panel.allowMultiple = request.allowMultiple;
        panel.filters = {{"Imagini și PDF", {"image/*", "image/png", "image/jpeg", "application/pdf"}, {}}};
        ui_->chooseFiles(panel, std::move(done));
    } catch (...) {
    }
}

void AppDelegate::fail(std::string_view line) { finish(stderr, line, 1); }

}  // namespace zel
