#pragma once
// Whole-text matches of simple patterns of the form ^[set]{min,max}$, in ASCII. Every byte of the text must
// be in the set, so a trailing line break never slips through (as "$" lets it in some regex engines).

#include <array>
#include <cstddef>
#include <string_view>

namespace zel::common {

class AsciiSet {
public:
    // Members written as in a bracket expression without the brackets: single characters and ranges
    // such as "a-z0-9-" (a "-" at either end stands for itself).
    consteval explicit AsciiSet(std::string_view members)
    {
        for (std::size_t i = 0; i < members.size(); ++i) {
            char first = members[i];
            if (i + 2 < members.size() && members[i + 1] == '-') {
                for (char c = first; c <= members[i + 2]; ++c)
                    allowed_[static_cast<unsigned char>(c)] = true;
                i += 2;
            } else {
                allowed_[static_cast<unsigned char>(first)] = true;
            }
        }
    }

    constexpr bool contains(char c) const { return allowed_[static_cast<unsigned char>(c)]; }

private:
    std::array<bool, 128> allowed_{};
};

// ^[set]{min,max}$ over the whole text.
constexpr bool matchesRun(std::string_view text, const AsciiSet& set, std::size_t min, std::size_t max)
{
    if (text.size() < min || text.size() > max)
        return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 128 || !set.contains(c))
            return false;
    return true;
}

}  // namespace zel::common
