#pragma once
// An absolute address split into its parts, as the program checks them.

#include <optional>
#include <string>
#include <string_view>

namespace zel {

struct Url {
    std::string text;      // the address as given
    std::string scheme;    // as written (compare lower-cased)
    std::string host;      // empty when the address has none
    int port = -1;         // -1 when absent
    std::string user;      // the user name before "@", empty when absent
    bool hasUserInfo = false;  // an "@" part is present, even an empty one
    bool hasPassword = false;
    std::string path;
    bool hasQuery = false;
    bool hasFragment = false;

    // Nothing when the text is not an absolute address.
    static std::optional<Url> parse(std::string_view text);
};

}  // namespace zel
