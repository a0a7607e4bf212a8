#pragma once
// A store of one secret text (a session token, or a remembered login as JSON text).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

class WorkspaceSessionVault {
public:
    virtual ~WorkspaceSessionVault() = default;
    // The stored text, or nothing when none is stored. A failing store throws RemoteWorkspace::Failure (storage).
    virtual std::optional<std::string> read() = 0;
    // Stores `value` in place of any earlier one. Throws like read().
    virtual void save(std::string_view value) = 0;
    // Removes the stored text; clearing an empty vault succeeds. Throws like read().
    virtual void clear() = 0;
};

// A vault in memory only, empty when created; used by the review build and the self-test. Never fails.
class ReviewWorkspaceSession final : public WorkspaceSessionVault {
public:
    std::optional<std::string> read() override { return token_; }
    void save(std::string_view value) override { token_ = std::string(value); }
    void clear() override { token_.reset(); }

private:
    std::optional<std::string> token_;
};

}  // namespace zel
