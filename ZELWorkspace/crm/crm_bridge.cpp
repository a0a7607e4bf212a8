#include "crm/crm_bridge.h"

#include <algorithm>
#include <string>

namespace zel {
namespace {

bool lowerAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string asciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return text;
}

}  // namespace

bool CrmBridge::validAccount(std::string_view id) {
    if (id.empty() || id.size() > 40 || !lowerAlphanumeric(id.front())) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return lowerAlphanumeric(c) || c == '-'; });
}

bool CrmBridge::validBase(const std::optional<Url>& base) {
    if (!base || base->scheme.empty() || base->host.empty()) return false;
    const std::string scheme = asciiLower(base->scheme);
    const std::string host = asciiLower(base->host);
    const bool local = host == "127.0.0.1" || host == "localhost" ||
                       (host.size() >= 5 && host.compare(host.size() - 5, 5, ".test") == 0);
    return scheme == "https" || (scheme == "http" && local);
}

}  // namespace zel
