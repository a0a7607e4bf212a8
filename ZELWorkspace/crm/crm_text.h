#pragma once
// Text helpers of the CRM client's checks: lengths in user-perceived characters, file names and extensions.

#include <cstddef>
#include <string>
#include <string_view>

namespace zel::crm {

// At most `max` user-perceived characters (extended grapheme clusters).
bool withinCharacters(std::string_view text, std::size_t max);

// The first `count` user-perceived characters of UTF-8 text.
std::string firstCharacters(std::string_view text, std::size_t count);

// Valid UTF-8 of at most `max` code points, none of them a control character (U+0000 to U+001F, U+007F).
bool printableWithin(std::string_view text, std::size_t max);

// The last component of a "/"-separated path: "a/b.pdf" and "a/b.pdf/" give "b.pdf"; "" and "/" give "".
std::string lastPathComponent(std::string_view path);

// The extension of a file name in ASCII lower case: the text after its last ".", empty when there is none or
// the name begins with its only "." (a hidden file) or ends with it.
std::string lowercasedExtension(std::string_view name);

// Only ASCII digits, from `min` to `max` of them.
bool digitsOnly(std::string_view text, std::size_t min, std::size_t max);

// "yyyy-MM-dd" by its form: four, two and two ASCII digits joined by "-".
bool dateForm(std::string_view text);

}  // namespace zel::crm
