/*
 * Reads, writes and deletes single secrets through libsecret's blocking calls. Each public
 * function builds a fresh attribute table from service and account, passes it with the shared
 * schema to libsecret, and has fail() turn a reported GError into an Error exception. The
 * unique_ptr aliases own what GLib and libsecret hand back, so it is released when an exception
 * leaves too.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <memory>

namespace zel::secrets {
namespace {

const SecretSchema* schema() {
    static const SecretSchema value = {
        "ro.zel.workspace.Session",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &value;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

Attributes attributes(std::string_view service, std::string_view account) {
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    // The table frees keys as well as values with g_free, so even the constant key is duplicated.
    // A view need not end in a zero byte, hence the explicit length.
    g_hash_table_insert(table.get(), g_strdup("service"), g_strndup(service.data(), service.size()));
    g_hash_table_insert(table.get(), g_strdup("account"), g_strndup(account.data(), account.size()));
    return table;
}

[[noreturn]] void fail(GError* raw) {
    // Owned first, so the GError is freed as the exception leaves; Error has copied the message by
    // then.
    ErrorPtr error(raw);
    if (!error) throw Error(-1, "secret service call failed");
    throw Error(error->code, error->message ? error->message : "secret service call failed");
}

}  // namespace

std::optional<std::string> lookup(std::string_view service, std::string_view account) {
    GError* error = nullptr;
    ValuePtr value(secret_password_lookupv_binary_sync(schema(), attributes(service, account).get(), nullptr, &error));
    if (error) fail(error);
    // Neither value nor error: no item matched.
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes ? bytes : "", bytes ? length : 0);
}

void store(std::string_view service, std::string_view account, std::string_view label, std::string_view data) {
    ValuePtr value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
    const std::string labelText(label);
    GError* error = nullptr;
    const gboolean stored =
        secret_password_storev_binary_sync(schema(), attributes(service, account).get(), SECRET_COLLECTION_DEFAULT,
                                           labelText.c_str(), value.get(), nullptr, &error);
    // A false result without an error still throws, with code -1.
    if (!stored || error) fail(error);
}

void remove(std::string_view service, std::string_view account) {
    GError* error = nullptr;
    // The returned boolean tells whether something was removed, so only the error counts as
    // failure.
    secret_password_clearv_sync(schema(), attributes(service, account).get(), nullptr, &error);
    if (error) fail(error);
}

}  // namespace zel::secrets
