#pragma once
// The login a client keeps so that it can renew an expired session without asking the user:
// stored in its own vault as the compact JSON object {"identifier", "password", "account"}.

#include "remote/workspace_session_vault.h"

#include <optional>
#include <string>

namespace zel {

struct RememberedLogin {
    std::string identifier;  // the sign-in name as typed
    std::string password;    // the password as typed
    std::string account;     // the account id the server returned for that sign-in

    // Nothing without a vault or when the vault is empty. A failing vault passes its failure on; stored text
    // that is not an object with the three string members throws DataFormatError. Other members are ignored.
    static std::optional<RememberedLogin> read(WorkspaceSessionVault* vault);

    // Without a vault throws RemoteWorkspaceFailure (storage) and stores nothing; a failing vault passes its
    // failure on.
    void save(WorkspaceSessionVault* vault) const;

    friend bool operator==(const RememberedLogin&, const RememberedLogin&) = default;
};

}  // namespace zel
