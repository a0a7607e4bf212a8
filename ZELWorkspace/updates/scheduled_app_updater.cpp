/*
 * Decides when to ask for the release manifest, keeps the result and reports it as a status
 * object. create builds the updater and restores its stored state; start then begins the cycle.
 * checkIfDue either arms a timer for the next useful moment or sends a request, whose answer goes
 * to finishCheck, which stores, publishes and arms again. The timer and the wake watch both lead
 * back to checkIfDue, and the in-flight flag keeps requests from overlapping.
 */
#include "updates/scheduled_app_updater.h"

#include "platform/bundle.h"
#include "platform/soup_http_client.h"
#include "common/json_reads.h"
#include "updates/manifest_check.h"
#include "updates/relaunch_script.h"
#include "updates/update_names.h"
#include "updates/update_settings.h"

#include <glib.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>

namespace zel {
namespace {

using namespace std::chrono_literals;

constexpr auto retryPause = 1800s;
constexpr std::string_view stateKeyPrefix = "zel.updates.v1.";

// Changes only A to Z, whatever the locale, and leaves the bytes of UTF-8 sequences alone. Host
// names are compared without regard to case, so the allowed hosts are stored in this form.
std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return lower;
}

// Chosen at compile time, so it describes the build and not the processor it happens to run on;
// only other architectures ask the kernel.
std::string buildArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#else
    utsname machine{};
    return ::uname(&machine) == 0 ? machine.machine : "unknown";
#endif
}

// Fractional seconds, the same unit storedDate reads back.
double secondsSince1970(Date date) { return std::chrono::duration<double>(date.time_since_epoch()).count(); }

std::optional<Date> storedDate(const json::object& state, std::string_view key) {
    auto seconds = common::number(common::member(state, key));
    // Far beyond any real date the conversion would overflow; such a value is not a stored date.
    if (!seconds || !std::isfinite(*seconds) || std::fabs(*seconds) > 1e12) return std::nullopt;
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(*seconds)));
}

}  // namespace

// Binds each hook to the real system; only opening an address and quitting come from the caller,
// since they belong to the user interface.
UpdaterEnvironment UpdaterEnvironment::system(std::function<void(const std::string&)> openUri,
                                              std::function<void()> quit) {
    UpdaterEnvironment environment;
    environment.http = http::makeSoupClient();
    environment.bundle = Bundle::locateRunning();
    environment.temporaryFolder = g_get_tmp_dir();
    environment.updatingLock = updatingLockFile();
    environment.architecture = buildArchitecture();
    environment.now = [] { return std::chrono::system_clock::now(); };
    environment.startTimer = [](std::chrono::milliseconds delay, std::function<void()> fire) {
        return Timer::once(delay, std::move(fire));
    };
    environment.watchWake = [](std::function<void()> onWake) { return SleepWakeWatch::start(std::move(onWake)); };
    environment.openUri = std::move(openUri);
    environment.startDetached = [](const std::vector<std::string>& command) { zel::startDetached(command); };
    environment.quit = std::move(quit);
    return environment;
}

std::unique_ptr<ScheduledAppUpdater> ScheduledAppUpdater::create(const json::object& configuration,
                                                                 const std::string& currentVersion,
                                                                 UserDefaults& defaults, UpdateStatusCallback onStatus,
                                                                 UpdaterEnvironment environment) {
    auto endpoint = readUpdateSettings(configuration).endpoint;
    if (!endpoint || !AppUpdateSchedule::version(currentVersion)) return nullptr;

    std::set<std::string> hosts;
    const auto* allowed = common::member(configuration, "allowedDownloadHosts");
    if (allowed && common::isTextList(*allowed)) {
        for (const auto& host : allowed->as_array()) hosts.insert(lowerAscii(host.as_string()));
    } else {
        // Without a usable list, downloads are limited to the host that serves the manifest.
        hosts.insert(lowerAscii(endpoint->host));
    }
    // A new endpoint, version or architecture gets a key of its own, so state saved under the old
    // one is not read. This has to be computed before endpoint and environment are moved from
    // below.
    std::string key = std::string(stateKeyPrefix) + endpoint->text + "." + currentVersion + "." +
                      environment.architecture;

    std::unique_ptr<ScheduledAppUpdater> updater(
        new ScheduledAppUpdater(std::move(*endpoint), currentVersion, std::move(hosts), defaults, std::move(key),
                                std::move(onStatus), signingKey(configuration), std::move(environment)));
    updater->restore();
    return updater;
}

ScheduledAppUpdater::ScheduledAppUpdater(Url endpoint, std::string current, std::set<std::string> hosts,
                                         UserDefaults& defaults, std::string key, UpdateStatusCallback onStatus,
                                         std::optional<SigningKey> signingKey, UpdaterEnvironment environment)
    : endpoint_(std::move(endpoint)),
      current_(std::move(current)),
      hosts_(std::move(hosts)),
      defaults_(defaults),
      key_(std::move(key)),
      onStatus_(std::move(onStatus)),
      signingKey_(signingKey),
      environment_(std::move(environment)) {}

// Missing or malformed state leaves the members empty, as on a first run.
void ScheduledAppUpdater::restore() {
    const auto stored = defaults_.get(key_);
    if (!stored || !stored->is_object()) return;
    const auto& state = stored->as_object();
    lastSuccess_ = storedDate(state, "lastSuccess");
    retryAfter_ = storedDate(state, "retryAfter");
    if (auto text = common::text(state, "release")) {
        auto release = AppRelease::decode(*text);
        // The stored offer is checked again because the allowed hosts may have changed since it
        // was saved; one that no longer passes is dropped.
        if (release && release->valid(environment_.architecture, hosts_) &&
            AppUpdateSchedule::newer(release->version, current_))
            release_ = std::move(release);
    }
}

void ScheduledAppUpdater::persist() {
    json::object state;
    if (lastSuccess_) state["lastSuccess"] = secondsSince1970(*lastSuccess_);
    if (retryAfter_) state["retryAfter"] = secondsSince1970(*retryAfter_);
    // The release is kept as its JSON text, the form it arrived in.
    if (release_) {
        if (auto text = json::serialize(release_->toJson())) state["release"] = *text;
    }
    defaults_.set(key_, state);  // a failed write keeps the older state; the next check writes again
}

json::object ScheduledAppUpdater::status() const {
    json::object status{{"enabled", true},
                        {"platform", releasePlatform},
                        {"currentVersion", current_},
                        {"checking", inFlight_},
                        {"checkFailed", checkFailed_},
                        {"available", release_.has_value()},
                        {"timezone", AppUpdateSchedule::timeZone},
                        {"hours", json::array(AppUpdateSchedule::hours.begin(), AppUpdateSchedule::hours.end())},
                        {"isUpdating", isUpdating_},
                        {"stage", updateStage_},
                        {"progress", updateProgress_}};
    // The error, and the version, notes and size below, appear only when there is something to
    // report, so a reader must expect these keys to be absent.
    if (updateError_) status["error"] = *updateError_;
    if (release_) {
        status["version"] = release_->version;
        status["notes"] = release_->notes;
        status["size"] = release_->size;
    }
    return status;
}

void ScheduledAppUpdater::publish() {
    if (onStatus_) onStatus_(status());
}

void ScheduledAppUpdater::start() {
    // A sleep can carry the clock past a slot while the armed timer stands still, so each wake
    // looks again.
    if (environment_.watchWake) wakeObserver_ = environment_.watchWake([this] { checkIfDue(false); });
    publish();
    checkIfDue(false);
}

std::optional<Date> ScheduledAppUpdater::believedLastSuccess(Date now) const {
    // A date in the future would otherwise make the coming slots look done and hold back checks
    // until the clock caught up.
    if (lastSuccess_ && *lastSuccess_ > now) return std::nullopt;
    return lastSuccess_;
}

std::optional<Date> ScheduledAppUpdater::believedRetryAfter(Date now) const {
    // finishCheck sets the retry date one pause ahead, so an honest one is never further away. At
    // 10:00, a date of 10:20 is kept and one of 10:45 is dropped.
    if (retryAfter_ && *retryAfter_ > now + retryPause) return std::nullopt;
    return retryAfter_;
}

void ScheduledAppUpdater::arm() {
    // Dropping the old handle stops its timer, so at most one is armed.
    timer_.reset();
    const Date now = environment_.now();
    const auto lastSuccess = believedLastSuccess(now);
    Date fire;
    if (!lastSuccess || AppUpdateSchedule::latestSlot(now) > *lastSuccess) {
        // The current slot is still owed: soon, unless a pending retry (or the next slot) comes first.
        const Date owed = std::min(AppUpdateSchedule::nextSlot(now), believedRetryAfter(now).value_or(now));
        // At least a second ahead, so an overdue check does not spin. With 08:00 done and no retry
        // pending, arming at 20:05:00 fires at 20:05:01; with a retry date of 20:35 it fires at
        // 20:35.
        fire = std::max<Date>(now + 1s, owed);
    } else {
        fire = AppUpdateSchedule::nextSlot(now);
    }
    // Rounded up, since a truncated delay could fire just before the intended moment and find
    // nothing due.
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(fire - now);
    timer_ = environment_.startTimer(delay, [this] { checkIfDue(false); });
}

void ScheduledAppUpdater::checkIfDue(bool force) {
    // Forcing skips the schedule but not this guard. A call during a running check needs no timer,
    // because finishCheck arms one.
    if (inFlight_ || isUpdating_ || handedOver_) return;
    const Date now = environment_.now();
    if (!force && !AppUpdateSchedule::due(now, believedLastSuccess(now), believedRetryAfter(now))) {
        arm();
        return;
    }
    auto address = manifestRequestAddress(endpoint_.text, environment_.architecture, current_);
    if (!address) return;
    // Set before publish, so the status shows the check as running and a call made from the status
    // callback is turned away.
    inFlight_ = true;
    checkFailed_ = false;
    publish();
    // Fixed at the start of the request: a check begun at 19:59 and answered at 20:01 counts for
    // 08:00, so the 20:00 slot is still owed.
    const Date slot = AppUpdateSchedule::latestSlot(now);
    // The callback may capture this because the task belongs to the updater and is cancelled with
    // it.
    check_ = OwnedTask<http::Response>(fetchManifest(environment_.http, std::move(*address)),
                                       [this, slot](Outcome<http::Response> outcome) {
                                           finishCheck(slot, std::move(outcome));
                                       });
}

void ScheduledAppUpdater::finishCheck(Date slot, Outcome<http::Response> outcome) {
    inFlight_ = false;
    ManifestOutcome answer;
    try {
        answer = readManifestAnswer(outcome.take(), endpoint_, environment_.architecture, hosts_, current_);
    } catch (...) {
        // A transport failure is a failed check like any other.
    }
    if (answer.succeeded) {
        checkFailed_ = false;
        // A successful answer without a release clears the earlier offer, whereas a failed check
        // leaves it standing.
        release_ = std::move(answer.release);
        lastSuccess_ = slot;
        retryAfter_.reset();
    } else {
        checkFailed_ = true;
        // Counted from the end of the failed check, not from its start. lastSuccess_ stays as it
        // was, so the slot remains owed.
        retryAfter_ = environment_.now() + retryPause;
    }
    persist();
    publish();
    // Last, because the delay is worked out from the dates just set.
    arm();
}

// Validates the offer again at the moment of use, and also requires that its address parses.
bool ScheduledAppUpdater::offerUsable() const {
    return release_ && release_->valid(environment_.architecture, hosts_) && Url::parse(release_->url);
}

void ScheduledAppUpdater::openDownload() {
    // Does nothing when there is no usable offer or no opener, so a stray request from the page
    // has no effect.
    if (offerUsable() && environment_.openUri) environment_.openUri(release_->url);
}

}  // namespace zel
