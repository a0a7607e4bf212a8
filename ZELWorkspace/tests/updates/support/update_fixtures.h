#pragma once
// What the updater tests build at run time: zip archives (libarchive's writer), Ed25519 keys and signed
// releases, an in-memory user-defaults store, Bucharest dates, and a harness that runs an updater against
// the fake HTTPS server with a fixed clock and recorded timers.

#include "platform/user_defaults.h"
#include "tests/support/fake_https_server.h"
#include "updates/app_release.h"
#include "updates/scheduled_app_updater.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zel::test {

// ---- Zip archives

struct ZipEntry {
    enum class Kind { file, folder, link, characterDevice };
    std::string name;
    std::string data;  // a file's bytes, a link's target
    Kind kind = Kind::file;
    int permissions = 0644;

    static ZipEntry file(std::string name, std::string data, int permissions = 0644) {
        return {std::move(name), std::move(data), Kind::file, permissions};
    }
    static ZipEntry folder(std::string name) { return {std::move(name), {}, Kind::folder, 0755}; }
    static ZipEntry link(std::string name, std::string target) {
        return {std::move(name), std::move(target), Kind::link, 0777};
    }
    static ZipEntry device(std::string name) { return {std::move(name), "x", Kind::characterDevice, 0644}; }
};

// The bytes of a zip archive holding the entries in order, names marked as UTF-8.
std::string makeZip(const std::vector<ZipEntry>& entries);

// A release package: "<name>/Contents/MacOS/DozorurevavZEL" (a shell script that writes "started" into
// "<folder holding the bundle>/started") and "<name>/Contents/Resources/version.txt" holding `version`.
std::vector<ZipEntry> bundleEntries(const std::string& name, const std::string& version);

// ---- Keys and releases

class SigningKeyPair {
public:
    SigningKeyPair();
    ~SigningKeyPair();
    SigningKeyPair(const SigningKeyPair&) = delete;
    SigningKeyPair& operator=(const SigningKeyPair&) = delete;

    std::string publicKeyBase64() const;
    std::string signBase64(const std::string& text) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

// A release of `package` at `url`, signed by `signer` (architecture of this build, platform "linux").
AppRelease signedRelease(const SigningKeyPair& signer, const std::string& version, const std::string& url,
                         const std::string& package);

std::string releaseJson(const AppRelease& release);

// ---- Places, clock, defaults

class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The instant of a Bucharest wall-clock time.
Date bucharest(int year, int month, int day, int hour, int minute = 0, int second = 0);

class MemoryDefaults final : public UserDefaults {
public:
    std::optional<json::value> get(std::string_view key) const override;
    bool set(std::string_view key, const json::value& value) override;
    bool remove(std::string_view key) override;
    json::object values;
};

std::string architectureOfThisBuild();

// Puts the program's folder exchange tool, as built, into `bundle`'s Contents/MacOS.
void installExchangeTool(const std::filesystem::path& bundle);

// ---- The updater against the fake server

struct UpdaterHarness {
    struct ArmedTimer {
        std::chrono::milliseconds delay;
        std::function<void()> fire;
    };

    FakeHttpsServer server;
    TemporaryFolder folder;              // holds "apps/Dozorurevav ZEL.app" (the running bundle), "tmp" and "run"
    MemoryDefaults defaults;
    UserDefaults* userDefaults = nullptr;  // used in place of `defaults` when set (a file of the test's own)
    Date now = bucharest(2024, 5, 10, 9, 0);
    std::vector<json::object> statuses;
    std::function<void(const json::object&)> onPublish;  // runs inside each publish, after it is recorded
    std::vector<ArmedTimer> timers;
    std::function<void()> wake;          // set by start()
    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> started;
    int quits = 0;
    UnpackLimits limits;
    std::optional<std::filesystem::path> bundleOverride;

    UpdaterHarness();

    std::string base() const;  // "https://127.0.0.1:<port>"
    std::filesystem::path bundle() const;
    std::filesystem::path temporary() const;
    std::filesystem::path updatingLock() const;  // "run/zel-updating.lock" in `folder`
    // {"enabled": true, "manifestURL": base() + "/manifest.json"} with `extra` members added.
    json::object configuration(const json::object& extra = {}) const;
    std::unique_ptr<ScheduledAppUpdater> make(const json::object& configuration, const std::string& version = "1.2.3");

    const json::object& lastStatus() const { return statuses.back(); }
    // Runs the main loop until the updater is no longer checking (or 10 s).
    bool settleCheck();
    std::vector<std::string> temporaryEntries() const;
    // What the folder holding the bundle holds besides the bundle.
    std::vector<std::string> besideBundle() const;
};

}  // namespace zel::test
