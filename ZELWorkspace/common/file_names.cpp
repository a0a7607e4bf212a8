#include "common/file_names.h"

#include <algorithm>

namespace zel::common {

std::string safeFileName(std::string_view name, std::string_view fallback) {
    const auto slash = name.find_last_of('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const bool unusable = last.empty() || last == "." || last == ".." ||
                          std::any_of(last.begin(), last.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    return std::string(unusable ? fallback : last);
}

}  // namespace zel::common
