#pragma once
// Lengths of texts as users see them: extended grapheme clusters, not bytes or UTF-16 units.

#include <cstddef>
#include <string_view>

namespace zel::common {

// The number of user-perceived characters in UTF-8 text.
std::size_t characterCount(std::string_view text);

// Whether text has at most max characters; stops counting past max, so a huge text costs little.
bool withinLength(std::string_view text, std::size_t max);

}  // namespace zel::common
