#include "app/leftover_sweep.h"

#include "app/json_files.h"
#include "platform/file_writer.h"
#include "platform/preview_folders.h"
#include "registers/legal_documents.h"

namespace zel::app {

void removeLeftovers(const StoreLocations& stores, const Places& places) noexcept {
    try {
        removeLeftoverPreviewFolders(places.temporaryFolder);  // a killed run's open previews
        files::removeLeftoverTemporaryFiles(places.dataFolder);
        files::removeLeftoverTemporaryFiles(places.defaultsFile.parent_path());
        const StoredObject legal = readStoredObject(stores.legalDocumentsURL);
        if (legal.status == StoredObject::Status::ok)
            LegalDocuments::removeUnreferencedFiles(legal.object, stores.legalDocumentsRoot);
    } catch (...) {
        // Out of memory while reading the register: the leftovers wait for the next start.
    }
}

}  // namespace zel::app
