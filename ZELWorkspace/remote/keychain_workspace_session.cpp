/*
 * Keeps one text per service name in the desktop keyring, through one secret-store call per
 * operation. Each operation turns secrets::Error into the storage failure, so callers meet the
 * same failure type whichever call went wrong.
 */
#include "remote/keychain_workspace_session.h"

#include "platform/secret_store.h"
#include "remote/remote_workspace_failure.h"

#include <glib.h>
#include <syslog.h>

namespace zel {
namespace {

constexpr std::string_view account = "session";

}  // namespace

std::optional<std::string> KeychainWorkspaceSession::read() {
    std::optional<std::string> data;
    try {
        data = secrets::lookup(service_, account);
    } catch (const secrets::Error&) {
        throw RemoteWorkspaceFailure::storage();
    }
    // A missing item skips the check and comes back as nullopt; an empty text passes it. GLib's
    // length-bound validation also rejects embedded NUL bytes.
    if (data && !g_utf8_validate_len(data->data(), data->size(), nullptr)) throw RemoteWorkspaceFailure::storage();
    return data;
}

void KeychainWorkspaceSession::save(std::string_view value) {
    try {
        // The secret service replaces an existing item's data in one call.
        secrets::store(service_, account, service_, value);
    } catch (const secrets::Error& error) {
        // The failure thrown next carries only a fixed text, so the code would be lost if it were
        // not logged here.
        syslog(LOG_ERR, "ZEL keyring save failed: %d", error.code());
        throw RemoteWorkspaceFailure::storage();
    }
}

void KeychainWorkspaceSession::clear() {
    try {
        secrets::remove(service_, account);
    } catch (const secrets::Error&) {
        throw RemoteWorkspaceFailure::storage();
    }
}

}  // namespace zel
