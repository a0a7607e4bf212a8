#pragma once
// The self-updater: checks the release manifest at 08:00 and 20:00 Bucharest time (and on the page's request),
// keeps its progress in the user defaults, and on the page's request downloads the offered release, checks
// its SHA-256 and its Ed25519 signature, unpacks it and hands over to a relaunch script that swaps the bundle
// folders once this process has ended. Every change of state reaches the page as a status object.
//
// Everything runs on the main context. Work in flight (the manifest request, the download) belongs to the
// updater: destroying it cancels that work, and no callback comes afterwards.

#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/timers.h"
#include "platform/url.h"
#include "platform/user_defaults.h"
#include "updates/app_release.h"
#include "updates/app_update_schedule.h"
#include "platform/exit_lock.h"
#include "updates/owned_task.h"
#include "updates/package_unpacker.h"
#include "updates/release_signature.h"
#include "updates/scheduled_app_updates.h"
#include "updates/sleep_wake_watch.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zel {

// What the updater needs of the machine and the user interface; tests replace any of it.
struct UpdaterEnvironment {
    std::shared_ptr<http::Client> http;           // the manifest and the package
    std::filesystem::path bundle;                 // the running application's bundle, the one an update replaces
    std::filesystem::path temporaryFolder;        // where the package goes (the work folder goes beside the bundle)
    std::filesystem::path updatingLock;           // held shared while updating (update_names.h); none: not taken
    std::string architecture;                     // of this build: "x86_64" or "arm64"
    std::function<Date()> now;
    // Arms a one-shot timer; the timer stops when the returned handle is destroyed.
    std::function<std::unique_ptr<Timer>(std::chrono::milliseconds delay, std::function<void()> fire)> startTimer;
    // Calls back after each wake from sleep until the returned handle is destroyed; null: no wake watch.
    std::function<std::unique_ptr<SleepWakeWatch>(std::function<void()> onWake)> watchWake;
    std::function<void(const std::string& address)> openUri;   // the default browser
    std::function<void(const std::vector<std::string>& command)> startDetached;  // the relaunch script
    std::function<void()> quit;                   // ends the program through its normal quit path
    std::chrono::milliseconds quitDelay{300};
    UnpackLimits unpackLimits;                    // the total is further bounded by the package's own size

    // This process: libsoup, the running bundle, the temporary directory, the system clock, GLib timers,
    // logind on the system bus, GLib's spawn.
    static UpdaterEnvironment system(std::function<void(const std::string&)> openUri, std::function<void()> quit);
};

class ScheduledAppUpdater final : public ScheduledAppUpdates {
public:
    // Nothing unless "enabled" is true, "manifestURL" is an https address with a host and without user or
    // password, and the running version is a version. Building sends nothing and arms nothing.
    static std::unique_ptr<ScheduledAppUpdater> create(const json::object& configuration,
                                                       const std::string& currentVersion, UserDefaults& defaults,
                                                       UpdateStatusCallback onStatus, UpdaterEnvironment environment);
    ~ScheduledAppUpdater() override;

    void start() override;
    void publish() override;
    void checkNow() override { checkIfDue(true); }
    void openDownload() override;
    void startUpdate() override;
    void cancelUpdate() override;

    // A manifest check when one is owed, or always when forced and nothing else runs.
    void checkIfDue(bool force);
    // Verifies, unpacks and hands over a downloaded package. The hashing and the unpacking run on a thread of
    // their own, so the window goes on meanwhile; the stages reach the page as they are reached.
    void processDownloadedPackage(const std::filesystem::path& package, const AppRelease& release,
                                  const std::filesystem::path& target);
    // Whether the file's SHA-256 is `expected` (compared lower-cased); false when it cannot be read.
    static bool verifyFileSHA256(const std::filesystem::path& file, const std::string& expected);

    json::object status() const;
    const std::string& defaultsKey() const { return key_; }
    const std::set<std::string>& hosts() const { return hosts_; }

private:
    ScheduledAppUpdater(Url endpoint, std::string current, std::set<std::string> hosts, UserDefaults& defaults,
                        std::string key, UpdateStatusCallback onStatus, std::optional<SigningKey> signingKey,
                        UpdaterEnvironment environment);
    void restore();
    void persist();
    void arm();
    void finishCheck(Date slot, Outcome<http::Response> outcome);
    void downloadProgress(std::uint64_t written, std::optional<std::uint64_t> expected);
    void finishDownload(Outcome<http::DownloadResult> outcome, const std::filesystem::path& package,
                        const AppRelease& release, const std::filesystem::path& target);
    void verified(bool digestMatches, const std::filesystem::path& package, const AppRelease& release,
                  const std::filesystem::path& target);
    void unpacked(Outcome<std::filesystem::path> bundle, const std::filesystem::path& package,
                  const std::filesystem::path& target);
    // Ends an installation that failed after its work folder was made: the work folder and the package go.
    void failInstallation(std::string error, const std::filesystem::path& package);
    void failUpdate(std::string error);
    bool offerUsable() const;
    // The stored dates as far as they can be believed now: a last success later than now (the clock went
    // back, or the stored state is damaged) counts as none, and so does a retry date beyond one retry pause.
    std::optional<Date> believedLastSuccess(Date now) const;
    std::optional<Date> believedRetryAfter(Date now) const;

    const Url endpoint_;
    const std::string current_;
    const std::set<std::string> hosts_;
    UserDefaults& defaults_;
    const std::string key_;
    const UpdateStatusCallback onStatus_;
    const std::optional<SigningKey> signingKey_;
    UpdaterEnvironment environment_;

    std::unique_ptr<Timer> timer_;
    std::unique_ptr<SleepWakeWatch> wakeObserver_;
    bool inFlight_ = false;
    bool checkFailed_ = false;
    std::optional<Date> lastSuccess_;
    std::optional<Date> retryAfter_;
    std::optional<AppRelease> release_;
    OwnedTask<http::Response> check_;

    bool isUpdating_ = false;
    std::string updateStage_ = "idle";
    double updateProgress_ = 0;
    std::optional<std::string> updateError_;
    int lastPercent_ = -1;
    std::filesystem::path package_;  // the package file of the running download
    OwnedTask<http::DownloadResult> download_;
    OwnedTask<bool> verifying_;                     // the package's digest, on a thread of its own
    OwnedTask<std::filesystem::path> unpacking_;    // the new bundle, unpacked and flushed on a thread of its own
    std::filesystem::path work_;                    // the work folder of the running installation
    std::unique_ptr<ExitLock> updating_;            // the updating lock, shared, while an update runs
    std::unique_ptr<Timer> quitTimer_;
    bool handedOver_ = false;  // the relaunch script runs: nothing more is installed or checked in this run
};

}  // namespace zel
