#pragma once
// A memory vault that fails the operations a test names, as a secret service that does not answer would.

#include "remote/remote_workspace_failure.h"
#include "remote/workspace_session_vault.h"

#include <optional>
#include <string>
#include <string_view>

namespace zel::test {

class FailingVault final : public WorkspaceSessionVault {
public:
    std::optional<std::string> stored;
    bool failRead = false, failSave = false, failClear = false;

    std::optional<std::string> read() override {
        if (failRead) throw RemoteWorkspaceFailure::storage();
        return stored;
    }
    void save(std::string_view value) override {
        if (failSave) throw RemoteWorkspaceFailure::storage();
        stored = std::string(value);
    }
    void clear() override {
        if (failClear) throw RemoteWorkspaceFailure::storage();
        stored.reset();
    }
};

}  // namespace zel::test
