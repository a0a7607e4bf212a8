/*
 * Builds the inputs of the updater tests and wires an updater to a harness that records its
 * effects. Zip bytes from makeZip() go into signedRelease(), which hashes and signs them, and
 * releaseJson() turns the result into a manifest a server can answer with. UpdaterHarness::make()
 * hands the updater callbacks that write into the harness's own fields, so the harness must
 * outlive the updater. The bundle override, limits and choice of defaults are read when make()
 * runs and must be set before it; the clock and the publish hook are read at each use.
 */
#include "tests/updates/support/update_fixtures.h"

#include "common/base64.h"
#include "platform/soup_http_client.h"
#include "common/hex_digest.h"
#include "tests/support/main_loop.h"
#include "tests/support/test_certificates.h"
#include "updates/release_signature.h"
#include "updates/update_names.h"
#include "updates/utf8_locale.h"

#include <archive.h>
#include <archive_entry.h>
#include <glib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstring>
#include <stdexcept>

namespace zel::test {

// ---- Zip archives

namespace {

// libarchive's write callback: data is the std::string given to archive_write_open(). Returning
// the full length tells libarchive that the whole block was taken.
la_ssize_t appendBytes(archive*, void* data, const void* buffer, size_t length) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

// Zip numbers are little-endian: the bytes 2c 01 give 0x012c, which is 300. The casts to unsigned
// char keep bytes from 0x80 up from being sign-extended into the result.
std::uint16_t read16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// libarchive does not write devices into a zip; the entry is written as a file and its type in the central
// directory's external attributes (the upper 16 bits hold the Unix mode) is changed afterwards.
void markAsDevice(std::string& zip, const std::string& name) {
    // Walks the central directory headers by their signature. In such a header the name's length
    // is at offset 28, the external attributes are at 38 to 41, and the name follows the fixed
    // part of 46 bytes.
    for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
        const std::uint16_t nameLength = read16(zip, at + 28);
        if (zip.compare(at + 46, nameLength, name) != 0) continue;
        // S_IFCHR | 0644 is 0x21a4, so byte 40 becomes a4 and byte 41 becomes 21, the low byte
        // first.
        const std::uint32_t mode = S_IFCHR | 0644;
        zip[at + 40] = static_cast<char>(mode & 0xff);
        zip[at + 41] = static_cast<char>((mode >> 8) & 0xff);
        return;
    }
    throw std::runtime_error("device entry not found in the archive");
}

}  // namespace

std::string makeZip(const std::vector<ZipEntry>& entries) {
    // Declared first so that it lives through all the libarchive calls below, name conversion
    // included.
    const Utf8Locale utf8;
    std::string zip;
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    // Names in UTF-8, marked as such, as the archivers of every system write them.
    archive_write_set_options(writer, "hdrcharset=UTF-8");
    if (archive_write_open(writer, &zip, nullptr, appendBytes, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer));
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, item.name.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(item.permissions));
        switch (item.kind) {
            case ZipEntry::Kind::folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case ZipEntry::Kind::link:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink_utf8(entry, item.data.c_str());
                break;
            case ZipEntry::Kind::file:
            case ZipEntry::Kind::characterDevice:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size goes into the header, so it must be set before archive_write_header();
                // archive_write_data() does not store bytes beyond it.
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
                break;
        }
        if (archive_write_header(writer, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer));
        if (item.kind != ZipEntry::Kind::folder && item.kind != ZipEntry::Kind::link && !item.data.empty())
            archive_write_data(writer, item.data.data(), item.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    // The central directory is written when the archive is closed, so the device entries can be
    // patched only now. The first header with the name is the one changed, so a device should not
    // share its name with an earlier entry.
    for (const auto& item : entries) {
        if (item.kind == ZipEntry::Kind::characterDevice) markAsDevice(zip, item.name);
    }
    return zip;
}

std::vector<ZipEntry> bundleEntries(const std::string& name, const std::string& version) {
    return {ZipEntry::folder(name + "/"),
            ZipEntry::folder(name + "/Contents/"),
            ZipEntry::folder(name + "/Contents/MacOS/"),
            ZipEntry::file(name + "/Contents/MacOS/DozorurevavZEL",
                           "#!/bin/sh\necho started > \"$(dirname \"$0\")/../../../started\"\n", 0755),
            ZipEntry::file(name + "/Contents/Resources/version.txt", version)};
}

// ---- Keys and releases

struct SigningKeyPair::Key {
    // EVP_PKEY_free() accepts null, so the destructor also works when key generation failed and
    // the constructor threw.
    EVP_PKEY* key = nullptr;
    ~Key() { EVP_PKEY_free(key); }
};

SigningKeyPair::SigningKeyPair() : key_(std::make_unique<Key>()) {
    key_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key_->key) throw std::runtime_error("Ed25519 key generation failed");
}

// Defined here because destroying the unique_ptr needs the complete Key, which the header only
// declares.
SigningKeyPair::~SigningKeyPair() = default;

std::string SigningKeyPair::publicKeyBase64() const {
    // A raw Ed25519 public key is 32 bytes, which makes 44 characters of Base64.
    std::vector<std::uint8_t> raw(32);
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_->key, raw.data(), &length) != 1) throw std::runtime_error("no public key");
    return common::base64::encode(raw);
}

// Signs the text's bytes as they are and returns the 64-byte Ed25519 signature as 88 characters of
// Base64.
std::string SigningKeyPair::signBase64(const std::string& text) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL offers it only
    // through the one-shot EVP_DigestSign(), not through update calls.
    const bool signedOk = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_->key) == 1 &&
                          EVP_DigestSign(context, signature.data(), &length,
                                         reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    // Freed before the result is examined, so the throw below does not leak the context.
    EVP_MD_CTX_free(context);
    if (!signedOk) throw std::runtime_error("signing failed");
    return common::base64::encode(signature);
}

AppRelease signedRelease(const SigningKeyPair& signer, const std::string& version, const std::string& url,
                         const std::string& package) {
    AppRelease release;
    release.version = version;
    release.platform = std::string(releasePlatform);
    release.architecture = architectureOfThisBuild();
    release.url = url;
    release.sha256 = common::lowercaseHexDigest(package);
    release.notes = "Îmbunătățiri";
    // An empty package is given size 1, so the release never states a size of zero; "bytes" gives
    // 5.
    release.size = static_cast<std::int64_t>(std::max<std::size_t>(package.size(), 1));
    // Signed last, because the signed text is built from the fields set above. A test that changes
    // a field afterwards keeps the old signature unless it signs again.
    release.signature = signer.signBase64(signedReleaseText(release));
    return release;
}

std::string releaseJson(const AppRelease& release) { return *json::serialize(release.toJson()); }

// ---- Places, clock, defaults

TemporaryFolder::TemporaryFolder() {
    // GLib replaces the XXXXXX with random characters and creates the folder under the system's
    // temporary directory. The returned string is the caller's to free.
    char* made = g_dir_make_tmp("zel-updates-test-XXXXXX", nullptr);
    if (!made) throw std::runtime_error("no temporary folder");
    path_ = made;
    g_free(made);
}

TemporaryFolder::~TemporaryFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Lets the time zone data apply the offset of that day: 2024-05-10 09:00 is summer time, UTC+3,
// and so gives 06:00 UTC, while a January date is at UTC+2. The arguments must form a real
// calendar date and time.
Date bucharest(int year, int month, int day, int hour, int minute, int second) {
    GTimeZone* zone = g_time_zone_new_identifier("Europe/Bucharest");
    GDateTime* local = g_date_time_new(zone, year, month, day, hour, minute, second);
    const Date date{std::chrono::seconds(g_date_time_to_unix(local))};
    g_date_time_unref(local);
    g_time_zone_unref(zone);
    return date;
}

std::optional<json::value> MemoryDefaults::get(std::string_view key) const {
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->value();
}

// Replaces any earlier value and always reports success; a test that needs a store that fails sets
// the harness's userDefaults instead.
bool MemoryDefaults::set(std::string_view key, const json::value& value) {
    values[key] = value;
    return true;
}

bool MemoryDefaults::remove(std::string_view key) { return values.erase(key) > 0; }

std::string architectureOfThisBuild() {
#if defined(__aarch64__)
    return "arm64";
#else
    return "x86_64";
#endif
}

// ---- The updater against the fake server

void installExchangeTool(const std::filesystem::path& bundle) {
    const auto folder = bundle / "Contents" / "MacOS";
    std::filesystem::create_directories(folder);
    // ZEL_EXCHANGE_TOOL is a path supplied by the build. Overwriting lets a test install the tool
    // again into the same bundle.
    std::filesystem::copy_file(ZEL_EXCHANGE_TOOL, folder / exchangeToolName,
                               std::filesystem::copy_options::overwrite_existing);
}

// No bundleOverride is set yet, so this makes the default bundle. The "run" folder of the updating
// lock is not created here.
UpdaterHarness::UpdaterHarness() {
    std::filesystem::create_directories(bundle() / "Contents" / "MacOS");
    std::filesystem::create_directories(temporary());
}

std::string UpdaterHarness::base() const { return "https://127.0.0.1:" + std::to_string(server.port()); }

std::filesystem::path UpdaterHarness::bundle() const {
    return bundleOverride.value_or(folder.path() / "apps" / "Dozorurevav ZEL.app");
}

std::filesystem::path UpdaterHarness::temporary() const { return folder.path() / "tmp"; }

std::filesystem::path UpdaterHarness::updatingLock() const { return folder.path() / "run" / "zel-updating.lock"; }

json::object UpdaterHarness::configuration(const json::object& extra) const {
    json::object configuration{{"enabled", true}, {"manifestURL", base() + "/manifest.json"}};
    // A member of extra replaces a default of the same name, so a test can also override "enabled"
    // or "manifestURL".
    for (const auto& member : extra) configuration[member.key()] = member.value();
    return configuration;
}

std::unique_ptr<ScheduledAppUpdater> UpdaterHarness::make(const json::object& configuration,
                                                          const std::string& version) {
    UpdaterEnvironment environment;
    http::SoupClientOptions options;
    // The client has to trust the test authority for the fake server's certificate to be accepted.
    options.trustedAuthoritiesFile = TestAuthority::shared().authorityFile();
    environment.http = http::makeSoupClient(options);
    environment.bundle = bundle();
    environment.temporaryFolder = temporary();
    environment.updatingLock = updatingLock();
    environment.architecture = architectureOfThisBuild();
    // Reads the field at each call, so a test moves the updater's clock by assigning to now.
    environment.now = [this] { return now; };
    // Nothing fires by itself: the delay and callback are recorded, and a test calls fire() after
    // setting now to the time it wants.
    environment.startTimer = [this](std::chrono::milliseconds delay, std::function<void()> fire) {
        timers.push_back({delay, std::move(fire)});
        return Timer::once(std::chrono::hours(24), [] {});  // a handle only; the test fires `timers`
    };
    environment.watchWake = [this](std::function<void()> onWake) -> std::unique_ptr<SleepWakeWatch> {
        // Keeps the callback for the test to call as wake(). A later updater that watches for
        // waking replaces it.
        wake = std::move(onWake);
        return nullptr;
    };
    environment.openUri = [this](const std::string& address) { opened.push_back(address); };
    environment.startDetached = [this](const std::vector<std::string>& command) { started.push_back(command); };
    environment.quit = [this] { ++quits; };
    environment.quitDelay = std::chrono::milliseconds(0);
    environment.unpackLimits = limits;
    // The store is passed by reference, so what the updater saves shows up in defaults, or in the
    // test's own store, and carries over to the next updater made from this harness.
    return ScheduledAppUpdater::create(configuration, version, userDefaults ? *userDefaults : defaults,
                                       [this](const json::object& status) {
                                           statuses.push_back(status);
                                           if (auto hook = onPublish) hook(status);  // the hook may clear itself
                                       },
                                       std::move(environment));
}

// Looks at the last status alone, so a status already saying "checking": false ends the wait at
// once. Returns false when the loop gave up first.
bool UpdaterHarness::settleCheck() {
    return runMainLoopUntil([this] {
        return !statuses.empty() && statuses.back().at("checking") == json::value(false);
    });
}

std::vector<std::string> UpdaterHarness::temporaryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temporary())) names.push_back(entry.path().filename());
    return names;
}

std::vector<std::string> UpdaterHarness::besideBundle() const {
    std::vector<std::string> names;
    std::error_code missing;
    // With the error code, a missing parent folder gives the end iterator and so an empty list
    // instead of an exception.
    for (std::filesystem::directory_iterator it(bundle().parent_path(), missing), end; it != end; ++it) {
        if (it->path() != bundle()) names.push_back(it->path().filename());
    }
    return names;
}

}  // namespace zel::test
