#include "app/leftover_sweep.h"

#include "app/app_delegate.h"
#include "app/json_files.h"
#include "app/local_accounts.h"
#include "platform/file_writer.h"
#include "platform/folder_lock.h"
#include "platform/folders.h"
#include "platform/preview_folders.h"
#include "registers/legal_documents.h"

#include <chrono>
#include <string>
#include <vector>

namespace zel::app {
namespace {

// The files the program keeps in the data folder, by name (older versions' temporary names carry them).
std::vector<std::string> dataFileNames(const StoreLocations& stores, const std::filesystem::path& dataFolder) {
    std::vector<std::string> names{LocalAccounts::url(dataFolder).filename().string()};
    for (const auto& file : stores.files()) names.push_back(file.filename().string());
    return names;
}

// The files the program keeps in the settings folder, by name.
std::vector<std::string> settingsFileNames(const std::filesystem::path& defaultsFile) {
    std::vector<std::string> names{defaultsFile.filename().string()};
    for (std::string_view window : {mainWindowName, serverStagingWindowName, selfTestWindowName})
        names.push_back(windowStateFileName(window));
    return names;
}

}  // namespace

void removeLeftovers(const StoreLocations& stores, const Places& places) noexcept {
    using files::Folders;
    constexpr std::chrono::milliseconds noWait{0};
    try {
        // A killed run's open previews; those of a copy still running are open still.
        const ExitLock noneRunning(places.runningLock, ExitLock::Kind::exclusive);
        removeLeftoverPreviewFolders(places.temporaryFolder);
    } catch (...) {
        // Another copy runs, or no lock can be made to tell: the previews wait for a later start.
    }
    try {
        const files::FolderLock lock(places.dataFolder, Folders::mustExist, noWait);
        files::removeLeftoverTemporaryFiles(places.dataFolder, dataFileNames(stores, places.dataFolder));
        const StoredObject legal = readStoredObject(stores.legalDocumentsFile);
        if (legal.status == StoredObject::Status::ok)
            LegalDocuments::removeUnreferencedFiles(legal.object, stores.legalDocumentsFolder);
    } catch (...) {
        // No data folder yet, another copy busy in it, or out of memory while reading the register: the
        // leftovers wait for the next start.
    }
    try {
        const auto settings = places.defaultsFile.parent_path();
        const files::FolderLock lock(settings, Folders::mustExist, noWait);
        files::removeLeftoverTemporaryFiles(settings, settingsFileNames(places.defaultsFile));
    } catch (...) {
    }
}

std::unique_ptr<ExitLock> holdRunningLock(const Places& places) noexcept {
    try {
        files::createFolders(places.runningLock.parent_path());
        return std::make_unique<ExitLock>(places.runningLock, ExitLock::Kind::shared);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace zel::app
