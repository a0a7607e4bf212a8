/*
 * Looks up a response's header by scanning the list in order, ignoring ASCII case; when a name
 * occurs twice, the first value is returned.
 */
#include "platform/http_client.h"

#include <algorithm>

namespace zel::http {
namespace {

bool sameAsciiCaseless(std::string_view a, std::string_view b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    // Sizes are compared first, because std::equal reads as many bytes of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](unsigned char x, unsigned char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (sameAsciiCaseless(key, name)) return value;
    }
    return std::nullopt;
}

}  // namespace zel::http
