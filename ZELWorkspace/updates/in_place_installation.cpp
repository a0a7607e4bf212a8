// The in-place update: download, SHA-256 and signature, unpacking, hand-over to the relaunch script.

#include "updates/scheduled_app_updater.h"

#include "platform/file_writer.h"
#include "platform/folders.h"
#include "common/hex_digest.h"
#include "updates/own_thread.h"
#include "updates/relaunch_script.h"
#include "updates/update_names.h"
#include "updates/update_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

namespace zel {
namespace {

void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// The first folder named "*.app" in the unpacked package, by name, when it holds an executable that can run:
// the script starts it after the old bundle is gone, and one that cannot run would leave no program at all.
std::filesystem::path startableBundle(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    for (const auto& path : names) {
        if (path.extension() != ".app" || std::filesystem::symlink_status(path).type() != std::filesystem::file_type::directory)
            continue;
        const auto executable = std::filesystem::status(path / bundleExecutable);
        if (!std::filesystem::is_regular_file(executable) ||
            (executable.permissions() & std::filesystem::perms::owner_exec) == std::filesystem::perms::none)
            throw UpdateError(UpdateError::executableMissing);
        return path;
    }
    throw UpdateError(UpdateError::noApplication);
}

constexpr const char* integrityFailed = "Integritatea pachetului a eșuat (SHA-256 diferit de cel publicat pe server).";

// A package address the download may be sent on to: https as written, one of the release's hosts, no user.
bool allowedPackageAddress(const std::string& address, const std::set<std::string>& hosts) {
    const auto url = Url::parse(address);
    if (!url || !httpsAsWritten(*url) || url->hasUserInfo) return false;
    std::string host = url->host;
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hosts.contains(host);
}

// A bundle that is a mount of its own, or a work folder elsewhere, could only be moved by copying.
void requireSameFileSystem(const std::filesystem::path& work, const std::filesystem::path& target) {
    struct stat workInfo{};
    struct stat targetInfo{};
    if (::stat(work.c_str(), &workInfo) != 0)
        throw std::filesystem::filesystem_error("Cannot read", work, std::error_code(errno, std::generic_category()));
    if (::lstat(target.c_str(), &targetInfo) == 0 && targetInfo.st_dev != workInfo.st_dev)
        throw std::filesystem::filesystem_error("Cannot replace the application in place", target, work,
                                                std::make_error_code(std::errc::cross_device_link));
}

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

ScheduledAppUpdater::~ScheduledAppUpdater() {
    // A finished download not yet handed over is the updater's to remove; an unfinished one removes itself.
    if (download_.running()) {
        download_.reset();
        removeQuietly(package_);
    }
    // Hashing or unpacking: the thread is stopped and waited for, then its files go.
    if (verifying_.running() || unpacking_.running()) {
        verifying_.reset();
        unpacking_.reset();
        if (!work_.empty()) removeQuietly(work_);
        removeQuietly(package_);
    }
}

void ScheduledAppUpdater::startUpdate() {
    // One hand-over per run: a second relaunch script would race the first over the same bundle and backup.
    if (isUpdating_ || inFlight_ || handedOver_) return;
    if (!offerUsable()) return publish();
    const std::filesystem::path target = environment_.bundle;
    const std::filesystem::path folder = target.parent_path();
    if (::access(folder.c_str(), W_OK) != 0) {
        return failUpdate("Nu aveți permisiuni de scriere în folderul aplicației (" + folder.string() +
                          "). Puteți descărca manual fișierul.");
    }
    // From here until this update ends (or, once handed over, until the program does) no copy of the program
    // takes its files for leftovers. Where no lock can be made, none can be taken to sweep either.
    if (!environment_.updatingLock.empty()) {
        try {
            files::createFolders(environment_.updatingLock.parent_path());
            updating_ = std::make_unique<ExitLock>(environment_.updatingLock, ExitLock::Kind::shared);
        } catch (const std::exception&) {
        }
    }
    isUpdating_ = true;
    updateStage_ = "downloading";
    updateProgress_ = 0;
    updateError_.reset();
    publish();
    lastPercent_ = -1;
    try {
        package_ = environment_.temporaryFolder / newPackageName();
        http::DownloadRequest request;
        request.url = release_->url;
        request.file = package_;
        // Redirects stay on https and on the release's own hosts, and no more is taken than the release's size.
        request.followRedirects = true;
        request.allowRedirect = [hosts = hosts_](const std::string& next) { return allowedPackageAddress(next, hosts); };
        request.maxBytes = static_cast<std::uint64_t>(release_->size);
        request.onProgress = [this](std::uint64_t written, std::optional<std::uint64_t> expected) {
            downloadProgress(written, expected);
        };
        download_ = OwnedTask<http::DownloadResult>(
            environment_.http->download(std::move(request)),
            [this, package = package_, release = *release_, target](Outcome<http::DownloadResult> outcome) {
                finishDownload(std::move(outcome), package, release, target);
            });
    } catch (...) {
        failUpdate("Descărcarea a eșuat: " + describe(std::current_exception()));
    }
}

void ScheduledAppUpdater::downloadProgress(std::uint64_t written, std::optional<std::uint64_t> expected) {
    if (!isUpdating_ || !expected || *expected < 1) return;
    const double fraction = std::clamp(static_cast<double>(written) / static_cast<double>(*expected), 0.0, 1.0);
    const int percent = static_cast<int>(std::floor(fraction * 100));
    if (percent == lastPercent_ || (percent < 100 && percent % 2 != 0)) return;
    lastPercent_ = percent;
    updateProgress_ = fraction;
    publish();
}

void ScheduledAppUpdater::cancelUpdate() {
    // Only the download can be stopped: from "verifying" on, the installation is past turning back.
    if (!isUpdating_ || updateStage_ != "downloading") return;
    if (download_.running()) {
        download_.reset();  // stops the transfer; a partial file removes itself
        removeQuietly(package_);
    }
    updating_.reset();
    isUpdating_ = false;
    updateStage_ = "idle";
    updateProgress_ = 0;
    updateError_.reset();
    publish();
}

void ScheduledAppUpdater::finishDownload(Outcome<http::DownloadResult> outcome, const std::filesystem::path& package,
                                         const AppRelease& release, const std::filesystem::path& target) {
    if (!isUpdating_) return;
    std::uint64_t received = 0;
    try {
        received = outcome.take().bytes;  // the status is not judged: an error page fails the size or the digest
    } catch (const GLibError& error) {
        if (!error.matches(G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE))
            return failUpdate("Descărcarea a eșuat: " + std::string(error.what()));
        received = std::numeric_limits<std::uint64_t>::max();  // more than the release announced
    } catch (...) {
        return failUpdate("Descărcarea a eșuat: " + describe(std::current_exception()));
    }
    if (received != static_cast<std::uint64_t>(release.size)) {
        removeQuietly(package);
        return failUpdate(integrityFailed);
    }
    processDownloadedPackage(package, release, target);
}

bool ScheduledAppUpdater::verifyFileSHA256(const std::filesystem::path& file, const std::string& expected) {
    std::string lower = expected;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    try {
        return common::lowercaseHexDigestOfFile(file) == lower;
    } catch (...) {
        return false;
    }
}

void ScheduledAppUpdater::processDownloadedPackage(const std::filesystem::path& package, const AppRelease& release,
                                                   const std::filesystem::path& target) {
    updateStage_ = "verifying";
    updateProgress_ = 1;
    publish();
    verifying_ = OwnedTask<bool>(
        onOwnThread<bool>([package, expected = release.sha256](std::stop_token) {
            return verifyFileSHA256(package, expected);
        }),
        [this, package, release, target](Outcome<bool> outcome) {
            bool matches = false;
            try {
                matches = outcome.take();
            } catch (...) {
                // No thread for the work: the package is not known to be the release's.
            }
            verified(matches, package, release, target);
        });
}

void ScheduledAppUpdater::verified(bool digestMatches, const std::filesystem::path& package, const AppRelease& release,
                                   const std::filesystem::path& target) {
    // Nothing of the package is unpacked before both its digest and the release's signature hold.
    if (!digestMatches) {
        removeQuietly(package);
        return failUpdate(integrityFailed);
    }
    if (!signatureMatches(release, signingKey_)) {
        removeQuietly(package);
        return failUpdate(UpdateError(UpdateError::signatureInvalid).what());
    }

    updateStage_ = "extracting";
    publish();
    try {
        // Beside the bundle, on its file system: the script's swap is then one exchange, never a copy.
        work_ = target.parent_path() / newWorkFolderName();
        files::createFreshFolder(work_);
        requireSameFileSystem(work_, target);
        UnpackLimits limits = environment_.unpackLimits;
        limits.maxTotalBytes = std::min(limits.maxTotalBytes, unpackedBytesAllowed(static_cast<std::uint64_t>(release.size)));
        unpacking_ = OwnedTask<std::filesystem::path>(
            onOwnThread<std::filesystem::path>([package, work = work_, limits](std::stop_token stop) {
                try {
                    unpackPackage(package, work, limits, stop);
                } catch (...) {
                    removeQuietly(package);
                    throw;
                }
                removeQuietly(package);
                return startableBundle(work);
            }),
            [this, package, target](Outcome<std::filesystem::path> bundle) { unpacked(std::move(bundle), package, target); });
    } catch (...) {
        failInstallation(describe(std::current_exception()), package);
    }
}

void ScheduledAppUpdater::unpacked(Outcome<std::filesystem::path> unpackedBundle, const std::filesystem::path& package,
                                   const std::filesystem::path& target) {
    try {
        const std::filesystem::path bundle = unpackedBundle.take();
        updateStage_ = "restarting";
        publish();
        const auto script = work_ / "relaunch.sh";
        files::writeAtomically(script, relaunchScriptText(), files::Folders::mustExist);
        std::filesystem::permissions(script, static_cast<std::filesystem::perms>(0755));
        const auto lockFile = work_ / "running.lock";
        ExitLock running(lockFile);
        environment_.startDetached(relaunchCommand(script.string(), lockFile.string(), bundle.string(),
                                                   target.string(), work_.string(),
                                                   environment_.updatingLock.string()));
        running.keepUntilExit();
        if (updating_) updating_->keepUntilExit();
        handedOver_ = true;
    } catch (...) {
        return failInstallation(describe(std::current_exception()), package);
    }
    // isUpdating stays true and the stage "restarting" until the program ends.
    quitTimer_ = Timer::once(environment_.quitDelay, [this] {
        if (environment_.quit) environment_.quit();
    });
}

void ScheduledAppUpdater::failInstallation(std::string error, const std::filesystem::path& package) {
    if (!work_.empty()) removeQuietly(work_);
    work_.clear();
    removeQuietly(package);
    failUpdate(std::move(error));
}

void ScheduledAppUpdater::failUpdate(std::string error) {
    updating_.reset();
    isUpdating_ = false;
    updateStage_ = "error";
    updateError_ = std::move(error);
    publish();
}

}  // namespace zel
