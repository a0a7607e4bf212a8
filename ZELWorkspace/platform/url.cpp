/*
 * Copies the parts of an address out of GLib's parser into plain strings and flags, so nothing in
 * the result points into the GUri.
 */
#include "platform/url.h"

#include <glib.h>

namespace zel {

std::optional<Url> Url::parse(std::string_view text) {
    // The parser takes a C string, so a NUL inside would leave the text after it unchecked.
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::string owned(text);
    // Percent escapes stay as written, and the user name is split from the password.
    GUri* uri = g_uri_parse(owned.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD), nullptr);
    if (!uri) return std::nullopt;
    auto field = [](const char* value) { return value ? std::string(value) : std::string(); };
    Url url;
    url.text = std::move(owned);
    url.scheme = field(g_uri_get_scheme(uri));
    url.host = field(g_uri_get_host(uri));
    url.port = g_uri_get_port(uri);
    url.user = field(g_uri_get_user(uri));
    url.hasUserInfo = g_uri_get_userinfo(uri) != nullptr;
    url.hasPassword = g_uri_get_password(uri) != nullptr;
    url.path = field(g_uri_get_path(uri));
    // Presence is not length: a bare "?" at the end still counts as a query.
    url.hasQuery = g_uri_get_query(uri) != nullptr;
    url.hasFragment = g_uri_get_fragment(uri) != nullptr;
    g_uri_unref(uri);
    return url;
}

}  // namespace zel
