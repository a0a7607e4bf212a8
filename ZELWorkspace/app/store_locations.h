#pragma once
// Where each local register file lies: all in the program's data folder.

#include <filesystem>
#include <vector>

namespace zel {

struct StoreLocations {
    std::filesystem::path profilesURL;
    std::filesystem::path manualURL;
    std::filesystem::path governanceURL;
    std::filesystem::path workflowsURL;
    std::filesystem::path financeURL;
    std::filesystem::path hospitalityURL;
    std::filesystem::path internalServicesURL;
    std::filesystem::path engineeringURL;
    std::filesystem::path logisticsURL;
    std::filesystem::path procurementURL;
    std::filesystem::path hotelDashboardURL;
    std::filesystem::path legalDocumentsURL;
    std::filesystem::path legalDocumentsRoot;  // a folder: the legal documents' stored files
    std::filesystem::path projectRegistryURL;
    std::filesystem::path purchaseSheetsURL;
    std::filesystem::path operationsURL;
    std::filesystem::path legalURL;

    explicit StoreLocations(const std::filesystem::path& folder)
        : profilesURL(folder / "profiles.json"),
          manualURL(folder / "manual.json"),
          governanceURL(folder / "governance.json"),
          workflowsURL(folder / "workflows.json"),
          financeURL(folder / "finance.json"),
          hospitalityURL(folder / "hospitality.json"),
          internalServicesURL(folder / "internal-services.json"),
          engineeringURL(folder / "engineering.json"),
          logisticsURL(folder / "logistics.json"),
          procurementURL(folder / "procurement.json"),
          hotelDashboardURL(folder / "hotel-dashboard.json"),
          legalDocumentsURL(folder / "legal-documents.json"),
          legalDocumentsRoot(folder / "legal-documents-files"),
          projectRegistryURL(folder / "projects.json"),
          purchaseSheetsURL(folder / "purchase-sheets.json"),
          operationsURL(folder / "project-operations.json"),
          legalURL(folder / "legal-audit.json") {}

    // Every file above (the legal documents' folder is not one).
    std::vector<std::filesystem::path> files() const {
        return {profilesURL,       manualURL,         governanceURL,      workflowsURL,       financeURL,
                hospitalityURL,    internalServicesURL, engineeringURL,   logisticsURL,       procurementURL,
                hotelDashboardURL, legalDocumentsURL, projectRegistryURL, purchaseSheetsURL, operationsURL,
                legalURL};
    }
};

}  // namespace zel
