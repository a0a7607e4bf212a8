#pragma once
// Text as the preview shows it, cut so that laying it out can never stop the window for long: the text view
// lays a paragraph out whole, and the time that takes grows with its characters, more with combining marks, and
// more again with mixed directions. Paragraphs are cut into pieces of at most largestPieceWeight, at a space near
// the end of a piece where there is one; nothing else changes.

#include <cstddef>
#include <string>
#include <string_view>

namespace zel::gtk {

// More text than this is not shown as text (the file gets a card).
inline constexpr std::size_t largestPreviewText = 1024 * 1024;
// A character weighs 1, a combining mark 4.
inline constexpr std::size_t largestPieceWeight = 500;

// `text` (valid UTF-8) with a line break inserted wherever a paragraph would weigh more than largestPieceWeight.
std::string boundedPreviewText(std::string_view text);

}  // namespace zel::gtk
