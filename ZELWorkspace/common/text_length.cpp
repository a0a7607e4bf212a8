#include "common/text_length.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace zel::common {
namespace {

// Plain ASCII without CR is one character per byte (CR LF is the only ASCII pair that forms one cluster).
bool isSimpleAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
}

struct BreakIteratorClose {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// Opening a break iterator loads its rules; one per thread is reused.
UBreakIterator* characterBreaks()
{
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorClose> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UBreakIterator, BreakIteratorClose> opened(
            ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status))
            throw std::runtime_error("character break iterator unavailable");
        return opened;
    }();
    return iterator.get();
}

// Counts clusters up to limit + 1 at most.
std::size_t countClusters(std::string_view text, std::size_t limit)
{
    if (isSimpleAscii(text))
        return text.size();
    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    utext_openUTF8(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator* breaks = characterBreaks();
    ubrk_setUText(breaks, &utext, &status);
    if (U_FAILURE(status)) {
        utext_close(&utext);
        throw std::runtime_error("text could not be measured");
    }
    std::size_t count = 0;
    for (int32_t end = ubrk_next(breaks); end != UBRK_DONE && count <= limit; end = ubrk_next(breaks))
        ++count;
    // Detach the iterator from the text before the text goes away.
    ubrk_setText(breaks, nullptr, 0, &status);
    utext_close(&utext);
    return count;
}

}  // namespace

std::size_t characterCount(std::string_view text)
{
    return countClusters(text, text.size());
}

bool withinLength(std::string_view text, std::size_t max)
{
    // A character takes at least one byte.
    if (text.size() <= max)
        return true;
    return countClusters(text, max) <= max;
}

}  // namespace zel::common
