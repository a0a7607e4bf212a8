// Process entry: one application delegate for the whole run, then the platform's main loop.

#include "app/app_delegate.h"
#include "app/second_start.h"
#include "crm/crm_bridge.h"
#include "platform/application.h"
#include "platform/freed_memory.h"
#include "remote/keychain_workspace_session.h"
#include "remote/remote_workspace.h"
#include "updates/scheduled_app_updater.h"

#include <algorithm>

// Builds the launch environment, options and client factories, hands them to one AppDelegate and
// runs the platform loop until it returns. The factories are stored callables that take ownership
// of the session vaults passed to them and create clients only when called. Two static pointers,
// to the delegate and the user interface, let callbacks without captures reach objects made later.
// Order matters: whatever reads the environment must come before it is moved into the delegate,
// and background work is finished only after the loop has returned.
int main(int argc, char** argv) {
    using namespace zel;
    memory::keepFreedBlocks();
    LaunchEnvironment environment = LaunchEnvironment::current(argc, argv);
    FileUserDefaults defaults(environment.places.defaultsFile);

    const auto& arguments = environment.arguments;
    // Whole arguments are compared, so "--self-test" counts but "--self-test=1" does not.
    const bool testRun = std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument == "--self-test" || argument == "--live-review-check";
    });
    ApplicationOptions options{environment.bundle.identifier, !testRun};
    options.name = "Dozorurevav ZEL";
    options.version = environment.bundle.shortVersion.value_or("");
    options.arguments = arguments;
    // Captures a copy of the argument list, since the reference points into the environment that
    // is moved away below.
    options.onSecondStart = [running = arguments](const std::vector<std::string>& started) {
        return app::secondStartNotice(running, started);
    };

    ClientFactories factories;
    factories.keychainVault = [](const std::string& service) -> std::unique_ptr<WorkspaceSessionVault> {
        return std::make_unique<KeychainWorkspaceSession>(service);
    };
    // An absent port stays absent; a given one, say 8080, is widened from int to the 64-bit type
    // passed on.
    factories.remoteWorkspace = [](const Url& base, const std::set<std::string>& allowedHosts,
                                   std::unique_ptr<WorkspaceSessionVault> vault,
                                   std::unique_ptr<WorkspaceSessionVault> remembered, std::optional<int> proxyPort) {
        return RemoteWorkspace::create(base.text, allowedHosts, std::move(vault), std::move(remembered), nullptr,
                                       proxyPort ? std::optional<std::int64_t>(*proxyPort) : std::nullopt);
    };

    factories.crmBridge = [](const std::optional<Url>& base, std::unique_ptr<WorkspaceSessionVault> vault,
                             std::unique_ptr<WorkspaceSessionVault> remembered) {
        return CrmBridge::create(base, std::move(vault), std::move(remembered));
    };

    // The updater opens addresses and quits through the user interface, which exists once launching has finished.
    static UserInterface* userInterface = nullptr;
    factories.scheduledUpdates = [](const json::object& configuration, const std::string& version,
                                    UserDefaults& userDefaults,
                                    UpdateStatusCallback onStatus) -> std::unique_ptr<ScheduledAppUpdates> {
        return ScheduledAppUpdater::create(configuration, version, userDefaults, std::move(onStatus),
                                           UpdaterEnvironment::system(
                                               [](const std::string& uri) {
                                                   // The pointer is null until the launch callback
                                                   // below sets it, so an earlier request is dropped
                                                   // instead of dereferencing null.
                                                   if (userInterface) userInterface->openUri(uri);
                                               },
                                               [] {
                                                   if (userInterface) userInterface->quit();
                                               }));
    };

    static AppDelegate* delegate = nullptr;  // lives for the whole run, never released
    delegate = new AppDelegate(std::move(environment), defaults, std::move(factories));
    delegate->serveRegistersInBackground();
    // The interface pointer is set before the delegate is told of the launch, so an updater used
    // from there can already open addresses and quit.
    const int status = runApplication(argv[0], options, [](UserInterface& ui) {
        userInterface = &ui;
        delegate->applicationDidFinishLaunching(ui);
    });
    delegate->finishBackgroundWork();  // a change under way is written before the process ends
    return status;
}
