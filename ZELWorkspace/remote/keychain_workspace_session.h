#pragma once
// A session vault kept as one item of the desktop's secret service: service = the given name,
// account = "session", data = the stored text as UTF-8.

#include "remote/workspace_session_vault.h"

#include <string>

namespace zel {

class KeychainWorkspaceSession final : public WorkspaceSessionVault {
public:
    explicit KeychainWorkspaceSession(std::string service) : service_(std::move(service)) {}

    const std::string& service() const noexcept { return service_; }

    // Item data that is not valid UTF-8 is a storage failure, not an empty vault.
    std::optional<std::string> read() override;
    // A failed store writes one line with the secret service's error code to the system log (never the value).
    void save(std::string_view value) override;
    void clear() override;

private:
    std::string service_;
};

}  // namespace zel
