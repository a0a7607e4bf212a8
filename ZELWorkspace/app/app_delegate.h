#pragma once
// The application delegate: the one object that lives for the whole run. It fixes the run's mode, holds the
// signed-in account, builds the window with the page, and receives every page message.

#include "app/store_locations.h"
#include "platform/bundle.h"
#include "platform/exit_lock.h"
#include "platform/json.h"
#include "platform/places.h"
#include "platform/timers.h"
#include "platform/url.h"
#include "platform/user_defaults.h"
#include "platform/user_interface.h"
#include "platform/web_view.h"
#include "remote/workspace_session_vault.h"
#include "updates/scheduled_app_updates.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

class BackgroundQueue;
class CrmBridge;
struct RoadContext;
class RemoteWorkspace;
namespace handlers {
struct PageHandler;
}

// What the process was started with.
struct LaunchEnvironment {
    std::vector<std::string> arguments;  // argv without argv[0]
    std::function<std::optional<std::string>(const std::string&)> variable;  // the process environment
    Bundle bundle;
    Places places;

    static LaunchEnvironment current(int argc, char** argv);
};

// How the delegate builds the clients of the other subsystems. A factory that is not set builds nothing.
struct ClientFactories {
    std::function<std::unique_ptr<WorkspaceSessionVault>(const std::string& service)> keychainVault;
    std::function<std::shared_ptr<RemoteWorkspace>(const Url& base, const std::set<std::string>& allowedHosts,
                                                   std::unique_ptr<WorkspaceSessionVault> vault,
                                                   std::unique_ptr<WorkspaceSessionVault> remembered,
                                                   std::optional<int> testProxyPort)>
        remoteWorkspace;
    std::function<std::shared_ptr<CrmBridge>(const std::optional<Url>& base,
                                             std::unique_ptr<WorkspaceSessionVault> vault,
                                             std::unique_ptr<WorkspaceSessionVault> remembered)>
        crmBridge;
    std::function<std::unique_ptr<ScheduledAppUpdates>(const json::object& configuration,
                                                       const std::string& currentVersion, UserDefaults& defaults,
                                                       UpdateStatusCallback onStatus)>
        scheduledUpdates;
};

// The names under which the main window's size is remembered, one for each kind of run.
inline constexpr std::string_view mainWindowName = "WorkspaceMainWindow";
inline constexpr std::string_view serverStagingWindowName = "WorkspaceServerStaging";
inline constexpr std::string_view selfTestWindowName = "WorkspaceSelfTest";

class AppDelegate final : public WebViewDelegate {
public:
    AppDelegate(LaunchEnvironment environment, UserDefaults& defaults, ClientFactories factories = {});
    ~AppDelegate() override;

    // Modes, fixed for the run.
    bool serverStaging() const { return serverStaging_; }
    bool serverLive() const;
    bool selfTest() const { return selfTest_; }
    bool developmentReload() const { return developmentReload_; }
    bool liveReviewCheck() const { return liveReviewCheck_; }
    const StoreLocations& stores() const { return stores_; }
    const LaunchEnvironment& environment() const { return environment_; }

    // The signed-in account.
    const std::optional<std::string>& authenticatedAccountId() const { return authenticatedAccountId_; }
    const std::string& authenticatedAccountName() const { return authenticatedAccountName_; }
    std::int64_t authenticationVersion() const { return authenticationVersion_; }
    void signIn(std::string accountId, std::string displayName);
    void signOut();
    void clearAccountId() { authenticatedAccountId_.reset(); }
    void advanceAuthenticationVersion() { ++authenticationVersion_; }
    // For what can stay open for minutes (a panel, a preview): true while the program runs and `account` is
    // still the one signed in, with no sign-out or sign-in since.
    std::function<bool()> stillSignedIn(std::string account) const;

    // Clients of the other subsystems.
    std::unique_ptr<WorkspaceSessionVault> sessionVault(const std::string& service) const;
    std::shared_ptr<RemoteWorkspace> remoteWorkspace();
    std::optional<Url> crmBaseURL() const;
    std::shared_ptr<CrmBridge> crmBridge(const std::string& accountId);
    ScheduledAppUpdates* scheduledUpdates() const { return scheduledUpdates_.get(); }

    // Launch and page.
    void applicationDidFinishLaunching(UserInterface& ui);
    void reloadInterface();
    void reloadFromMenu() { reloadInterface(); }
    const std::optional<std::filesystem::path>& pageFile() const { return pageFile_; }
    // The page file: "native/index.html" beside the application with development reload when it exists,
    // otherwise the bundle's own page.
    std::filesystem::path chooseDocument() const;
    // The stored appearance the launch applies and the bridge script carries.
    json::object storedAppearance() const;
    std::string bridgeScript(const json::object& appearance) const;
    static Size windowContentSize(std::optional<Size> visibleScreen);

    // Replies: the reply array spread into the page function `pageCall`.
    void sendReply(const json::array& reply, std::string_view pageCall);
    // The same for the server roads: window.<pageObject>?.resolveResponse(...reply), nothing when the page has
    // no such object.
    void sendOptionalReply(const json::array& reply, std::string_view pageObject);
    // Whether a large request has set the release of the memory it freed for when the program is idle.
    bool freedMemoryReleaseArmed() const { return releaseIdleMemory_ != nullptr; }


    // What is wrong with the deployment settings, found at start-up; the launch writes it to standard error.
    const std::vector<std::string>& startupProblems() const { return startupProblems_; }
    // Writes a line about a problem of the program's files or settings to standard error, once per run.
    void report(const std::string& line);

    // WebViewDelegate.
    void didReceiveScriptMessage(std::string_view handler, std::optional<json::value> body) noexcept override;
    void didFinishNavigation() noexcept override;
    bool decidePolicy(const NavigationAction& action) noexcept override;
    void runOpenPanel(const FileChooserRequest& request,
                      std::function<void(std::vector<std::string> paths)> done) noexcept override;

    // The handler names the page posts to, in the order they are registered.
    static const std::vector<std::string>& messageHandlers();

    // From now on register requests over large files are served on a thread of their own, so that a large store
    // does not hold the window up; until then (and in tests that do not ask for it), and for small files, they
    // are served on the spot.
    void serveRegistersInBackground();
    // Waits until the register requests under way are written and answered (the program is ending).
    void finishBackgroundWork();

private:
    // Page messages: routing, the local handlers and the roads of the other subsystems.
    void take(std::string_view handler, const json::object& body);
    void dispatch(std::string_view name, const json::object& body);
    // A register request: served on the queue's thread when the program runs one and its files are large,
    // otherwise on the spot.
    void serveRoad(bool large, std::function<void(const RoadContext&)> serve);
    static bool largeStore(std::initializer_list<std::filesystem::path> files);
    void takeHeldMessages();
    void dispatchLocal(const handlers::PageHandler& handler, const json::object& body);
    RoadContext roadContext();
    void handleAuthentication(const json::object& body);
    void handleAccountCreate(const json::object& body, const std::string& id);
    void handleManualSave(const json::object& body, const std::string& id);
    void handleProfileSave(const json::object& body, const std::string& id);
    void handlePreferences(const json::object& body);
    void handleAttachmentOpen(const json::object& body);
    void handleDiagnostics(const json::object& body);
    void handleAppUpdates(const json::object& body);
    void handleHotelDashboard(const json::object& body, const std::string& id);
    void handleLegalDocuments(const json::object& body, const std::string& id);
    void handleCrm(const json::object& body);
    void handleServerStaging(std::string_view name, const json::object& body);
    void releaseFreedMemoryWhenIdle();

    // Launch and page.
    void startScheduledUpdates();
    void forwardUpdateStatus(const json::object& status);
    // Loads the page file into the web view; why it could not, or nothing.
    std::optional<std::string> loadPage();
    void checkForInterfaceUpdate();
    void showReloadFailure(const std::string& reason);
    json::array localAccountsList() const;
    json::object visitorManual() const;

    // Test runs.
    void runSelfTest();
    void runLiveReview();
    void fail(std::string_view line);
    // Writes the run's result line and ends the process with `status`.
    [[noreturn]] void finish(std::FILE* stream, std::string_view line, int status);

    // What the process was started with, and how the clients of the other subsystems are built.
    LaunchEnvironment environment_;
    UserDefaults& defaults_;
    ClientFactories factories_;

    // The run's modes and settings, fixed when the delegate is made.
    bool serverStaging_ = false;
    bool developmentReload_ = false;
    bool liveReviewCheck_ = false;
    bool selfTest_ = false;
    json::object deployment_;
    StoreLocations stores_;
    const std::string preferencesKey_ = "workspaceAppearance";
    // Problems of the settings found at start-up, and every problem line written so far (each is written once).
    std::vector<std::string> startupProblems_;
    std::set<std::string> reported_;

    // The signed-in account.
    std::int64_t authenticationVersion_ = 0;
    std::optional<std::string> authenticatedAccountId_;
    std::string authenticatedAccountName_;

    // Clients of the other subsystems, each built on its first use.
    bool remoteWorkspaceBuilt_ = false;
    std::shared_ptr<RemoteWorkspace> remoteWorkspace_;
    std::map<std::string, std::shared_ptr<CrmBridge>> crmBridges_;
    std::unique_ptr<ScheduledAppUpdates> scheduledUpdates_;

    // The window and the page.
    UserInterface* ui_ = nullptr;
    WebView* webView_ = nullptr;
    std::optional<std::filesystem::path> pageFile_;
    std::optional<std::filesystem::file_time_type> lastModified_;
    std::unique_ptr<Timer> watcher_;
    // The alert of a page file that could not be loaded is on screen: nothing reloads until it is closed.
    bool reloadFailureShown_ = false;
    std::unique_ptr<Timer> releaseIdleMemory_;

    // Held while the program runs: no other copy's start-up sweep takes this copy's previews for leftovers.
    std::unique_ptr<ExitLock> running_;

    // Test runs.
    std::unique_ptr<Timer> selfTestDeadline_;
    bool liveReviewStarted_ = false;

    // Expires with the delegate: what runs later (a timer, a task, a panel) checks it first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // A register request is being served off the main thread; the messages that came meanwhile, in order.
    struct HeldMessage {
        std::string handler;
        json::value body;
    };
    bool roadBusy_ = false;
    std::deque<HeldMessage> heldMessages_;
    // Last, so that it goes first: its thread finishes its work while everything it reads still exists.
    std::unique_ptr<BackgroundQueue> roadQueue_;
};

}  // namespace zel
