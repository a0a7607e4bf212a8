/*
 * Converts a login to JSON text and back, with the vault as the only storage. Reading checks the
 * shape step by step before it builds a login, so a caller gets a complete one, nothing, or an
 * exception.
 */
#include "remote/remembered_login.h"

#include "platform/data_format_error.h"
#include "platform/json.h"
#include "remote/remote_workspace_failure.h"

namespace zel {
namespace {

std::string member(const json::object& object, std::string_view key) {
    // An absent key and a non-string value, null included, are refused alike; an empty string is
    // accepted.
    const json::value* found = object.if_contains(key);
    if (!found || !found->is_string()) throw DataFormatError::unreadable();
    return std::string(found->get_string());
}

}  // namespace

std::optional<RememberedLogin> RememberedLogin::read(WorkspaceSessionVault* vault) {
    if (!vault) return std::nullopt;
    const std::optional<std::string> text = vault->read();
    if (!text) return std::nullopt;
    const std::optional<json::value> parsed = json::parse(*text);
    // Text such as [] parses but is no object, so it must be stopped before get_object().
    if (!parsed || !parsed->is_object()) throw DataFormatError::unreadable();
    const json::object& object = parsed->get_object();
    return RememberedLogin{member(object, "identifier"), member(object, "password"), member(object, "account")};
}

void RememberedLogin::save(WorkspaceSessionVault* vault) const {
    if (!vault) throw RemoteWorkspaceFailure::storage();
    json::object object;
    object["identifier"] = identifier;
    object["password"] = password;
    object["account"] = account;
    const std::optional<std::string> text = json::serialize(object);
    // Checked before the vault is touched, so a failed serialization leaves the earlier entry in
    // place.
    if (!text) throw DataFormatError::unwritable();
    vault->save(*text);
}

}  // namespace zel
