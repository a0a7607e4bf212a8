/*
 * Turns the process's start-up facts into a running delegate: arguments, environment, bundle and
 * places are gathered first, then the constructor derives the modes and deployment settings from
 * them. Those modes steer what follows: whether the run counts as live, which address and session
 * names the server client gets, and whether sessions come from the keychain at all. The server
 * client and the CRM bridges are built on demand through the injected factories and then shared by
 * later callers. The signed-in account is held beside an authentication version, and delayed work
 * compares both before it goes on.
 */
#include "app/app_delegate.h"

#include "app/deployment_settings.h"
#include "app/diagnostics_line.h"
#include "platform/background_queue.h"
#include "crm/crm_bridge.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace zel {
namespace {

// The workspace server's test instance: the only host the server client may reach, in both server modes.
constexpr std::string_view testInstanceAddress = "https://workspace-test.zel.ro";
constexpr std::string_view reviewBundleIdentifier = "ro.zel.workspace.live-review";

// The result of the parse is dereferenced unchecked, so the constant address must stay one that
// Url::parse accepts.
std::set<std::string> serverHosts() { return {Url::parse(testInstanceAddress)->host}; }

bool hasArgument(const std::vector<std::string>& arguments, std::string_view flag) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

// A decimal integer with an optional leading "+" or "-", the whole text.
std::optional<int> parseProxyPort(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::string_view digits = *text;
    bool negative = false;
    // std::from_chars does not accept a leading "+", so the sign is taken off first and applied
    // after the parse.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Both conditions are needed: "8080x" parses without an error but stops before the "x", and a
    // number too long for long long reports an error.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // "8080" gives 8080 and "-5" gives -5, while "99999999999" is clamped to 1000000.
    value = negative ? -value : value;
    // Out-of-range ports are refused by the client itself; keep them out of int overflow here.
    return static_cast<int>(std::clamp<long long>(value, -1'000'000, 1'000'000));
}

}  // namespace

LaunchEnvironment LaunchEnvironment::current(int argc, char** argv) {
    LaunchEnvironment environment;
    for (int i = 1; i < argc; ++i) environment.arguments.emplace_back(argv[i]);
    // A variable that is set but empty yields an empty string; only an unset one yields nothing.
    environment.variable = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    // The bundle comes first because the places are worked out from its identifier.
    environment.bundle = Bundle::load(Bundle::locateRunning());
    environment.places = Places::current(environment.bundle.identifier);
    return environment;
}

// stores_ reads the data folder from the environment_ member, since the parameter has already been
// moved from. This relies on environment_ being declared before stores_ in the class.
AppDelegate::AppDelegate(LaunchEnvironment environment, UserDefaults& defaults, ClientFactories factories)
    : environment_(std::move(environment)),
      defaults_(defaults),
      factories_(std::move(factories)),
      stores_(environment_.places.dataFolder) {
    const auto& arguments = environment_.arguments;
    // Either the argument or the bundle's own setting turns staging on. It is settled before the
    // deployment check below, which receives it.
    serverStaging_ = hasArgument(arguments, "--server-staging") || environment_.bundle.serverStaging.value_or(false);
    const auto deploymentFile = environment_.bundle.resources() / "deployment.json";
    auto deployment = app::readDeploymentSettings(deploymentFile);
    deployment_ = std::move(deployment.values);
    startupProblems_ = std::move(deployment.lines);
    const auto problems = app::deploymentProblems(
        deployment_, {deploymentFile, serverStaging_, serverHosts(),
                      environment_.variable("ZEL_CRM_BASE_URL"), environment_.bundle.root / "Contents" / "Info.plist",
                      environment_.bundle.shortVersion});
    startupProblems_.insert(startupProblems_.end(), problems.begin(), problems.end());
    developmentReload_ = hasArgument(arguments, "--dev-reload");
    // The argument alone is not enough: the bundle must also carry the review identifier.
    liveReviewCheck_ = hasArgument(arguments, "--live-review-check") &&
                       environment_.bundle.identifier == reviewBundleIdentifier;
    selfTest_ = hasArgument(arguments, "--self-test");
}

AppDelegate::~AppDelegate() { *alive_ = false; }

void AppDelegate::report(const std::string& line) {
    if (!reported_.insert(line).second) return;
    // The line quotes what people wrote in files by hand (user names, settings): kept to one line, with no
    // control character reaching the terminal.
    const std::string written = app::standardErrorLine("", line);
    std::fwrite(written.data(), 1, written.size(), stderr);
    std::fflush(stderr);
}

// Staging wins over the deployment file, and a missing or non-text "dataMode" means the run is not
// live.
bool AppDelegate::serverLive() const {
    auto mode = deployment_.find("dataMode");
    return !serverStaging_ && mode != deployment_.end() && mode->value().is_string() &&
           mode->value().get_string() == "server";
}

// The authentication version is not touched here or in signOut; it moves only through
// advanceAuthenticationVersion.
void AppDelegate::signIn(std::string accountId, std::string displayName) {
    authenticatedAccountId_ = std::move(accountId);
    authenticatedAccountName_ = std::move(displayName);
}

std::function<bool()> AppDelegate::stillSignedIn(std::string account) const {
    return [this, alive = std::weak_ptr<bool>(alive_), account = std::move(account),
            version = authenticationVersion_] {
        // The expiry test must come first, because the members after it belong to a delegate that
        // may be gone.
        return !alive.expired() && authenticatedAccountId_ == account && authenticationVersion_ == version;
    };
}

void AppDelegate::signOut() {
    authenticatedAccountId_.reset();
    authenticatedAccountName_.clear();
}

std::unique_ptr<WorkspaceSessionVault> AppDelegate::sessionVault(const std::string& service) const {
    // The review build and the self-test never touch a stored session.
    if (environment_.bundle.identifier == reviewBundleIdentifier || selfTest_ || !factories_.keychainVault) {
        return std::make_unique<ReviewWorkspaceSession>();
    }
    return factories_.keychainVault(service);
}

std::shared_ptr<RemoteWorkspace> AppDelegate::remoteWorkspace() {
    if (remoteWorkspaceBuilt_) return remoteWorkspace_;
    // Set before the early return below, so a failed attempt also counts and later calls get the
    // same null client.
    remoteWorkspaceBuilt_ = true;  // one attempt per run, whatever its outcome

    std::string address(testInstanceAddress);
    // A live run without a text "apiBaseURL" ends up with an empty address, not with the test
    // instance.
    if (serverLive()) {
        auto configured = deployment_.find("apiBaseURL");
        address = configured != deployment_.end() && configured->value().is_string()
                      ? std::string(configured->value().get_string())
                      : std::string();
    }
    auto base = Url::parse(address);
    if (!base || !factories_.remoteWorkspace) return nullptr;

    const std::set<std::string> allowedHosts = serverHosts();
    // Separate names keep live and staging sessions apart in the vault.
    const std::string service =
        serverLive() ? "ro.zel.workspace.server-production" : "ro.zel.workspace.server-staging";
    const auto proxyPort =
        serverStaging_ ? parseProxyPort(environment_.variable("ZEL_STAGING_PROXY_PORT")) : std::nullopt;
    try {
        auto vault = sessionVault(service);
        auto remembered = sessionVault(service + ".remembered");
        remoteWorkspace_ = factories_.remoteWorkspace(*base, allowedHosts, std::move(vault), std::move(remembered),
                                                      proxyPort);
    } catch (...) {
        remoteWorkspace_ = nullptr;  // a refused configuration: no client for this run
    }
    return remoteWorkspace_;
}

std::optional<Url> AppDelegate::crmBaseURL() const {
    auto configured = deployment_.find("crmBaseURL");
    // A text setting decides alone: if it does not parse, the result is empty and the environment
    // variable is not consulted.
    if (configured != deployment_.end() && configured->value().is_string()) {
        return Url::parse(configured->value().get_string());
    }
    auto variable = environment_.variable("ZEL_CRM_BASE_URL");
    return variable ? Url::parse(*variable) : std::nullopt;
}

std::shared_ptr<CrmBridge> AppDelegate::crmBridge(const std::string& accountId) {
    // Checked before the id becomes part of a vault service name.
    if (!CrmBridge::validAccount(accountId)) return nullptr;
    if (auto kept = crmBridges_.find(accountId); kept != crmBridges_.end()) return kept->second;
    if (!factories_.crmBridge) return nullptr;
    const std::string service = "ro.zel.workspace.crm-session." + accountId;
    auto vault = sessionVault(service);
    auto remembered = sessionVault(service + ".remembered");
    auto bridge = factories_.crmBridge(crmBaseURL(), std::move(vault), std::move(remembered));
    if (bridge) crmBridges_.emplace(accountId, bridge);  // none is not kept: a later call tries again
    return bridge;
}

}  // namespace zel
