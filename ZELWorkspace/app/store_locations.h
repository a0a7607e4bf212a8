/*
 * Joins one folder path with constant file names to give the paths the register stores use;
 * nothing here touches the disk, so a path may name a file that does not exist yet. The store road
 * picks its file through a pointer to a member of this struct and, for a change, locks that file's
 * parent folder, so registers that lie side by side here share one lock.
 */
#pragma once
// Where each local register file lies, and the legal documents' folder of stored files: all in the program's
// data folder.

#include <filesystem>
#include <vector>

namespace zel {

struct StoreLocations {
    std::filesystem::path profilesFile;
    // The store road hands this path's parent folder, not the file itself, to the manual's loader.
    std::filesystem::path manualFile;
    std::filesystem::path governanceFile;
    std::filesystem::path workflowsFile;
    std::filesystem::path financeFile;
    std::filesystem::path hospitalityFile;
    std::filesystem::path internalServicesFile;
    std::filesystem::path engineeringFile;
    std::filesystem::path logisticsFile;
    std::filesystem::path procurementFile;
    std::filesystem::path hotelDashboardFile;
    std::filesystem::path legalDocumentsFile;
    std::filesystem::path legalDocumentsFolder;  // a folder: the legal documents' stored files
    std::filesystem::path projectRegistryFile;
    std::filesystem::path purchaseSheetsFile;
    std::filesystem::path projectOperationsFile;
    std::filesystem::path legalAuditFile;

    // With the folder "data", profilesFile becomes "data/profiles.json". A relative folder gives
    // relative paths, which then follow the process's current directory.
    explicit StoreLocations(const std::filesystem::path& folder)
        : profilesFile(folder / "profiles.json"),
          manualFile(folder / "manual.json"),
          governanceFile(folder / "governance.json"),
          workflowsFile(folder / "workflows.json"),
          financeFile(folder / "finance.json"),
          hospitalityFile(folder / "hospitality.json"),
          internalServicesFile(folder / "internal-services.json"),
          engineeringFile(folder / "engineering.json"),
          logisticsFile(folder / "logistics.json"),
          procurementFile(folder / "procurement.json"),
          hotelDashboardFile(folder / "hotel-dashboard.json"),
          legalDocumentsFile(folder / "legal-documents.json"),
          legalDocumentsFolder(folder / "legal-documents-files"),
          projectRegistryFile(folder / "projects.json"),
          purchaseSheetsFile(folder / "purchase-sheets.json"),
          projectOperationsFile(folder / "project-operations.json"),
          legalAuditFile(folder / "legal-audit.json") {}

    // Every file above (the legal documents' folder is not one).
    std::vector<std::filesystem::path> files() const {
        // Listed by hand in the order of the fields: a new file field must be added here too, as
        // the compiler will not notice one left out.
        return {profilesFile,         manualFile,          governanceFile,     workflowsFile,
                financeFile,          hospitalityFile,     internalServicesFile, engineeringFile,
                logisticsFile,        procurementFile,     hotelDashboardFile, legalDocumentsFile,
                projectRegistryFile,  purchaseSheetsFile,  projectOperationsFile, legalAuditFile};
    }
};

}  // namespace zel
