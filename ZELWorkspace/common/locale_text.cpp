/*
 * Lower-cases UTF-8 text through an ICU case map and builds the project matching key from it. The
 * map is opened for each call and closed by its unique_ptr on every way out, exceptions included.
 */
#include "common/locale_text.h"

#include "common/trimmed_text.h"

#include <unicode/ucasemap.h>

#include <memory>
#include <stdexcept>

namespace zel::common {
namespace {

struct CaseMapClose {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

std::string lowerCased(std::string_view text, const char* locale)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapClose> map(ucasemap_open(locale, U_FOLD_CASE_DEFAULT, &status));
    if (U_FAILURE(status))
        throw std::runtime_error("case map unavailable");
    // Lower-casing rarely grows a text; the exact size comes back when it does.
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU calls do nothing when handed a failed status, so the overflow of the first attempt
        // must be cleared before the second.
        status = U_ZERO_ERROR;
        int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                              text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status))
            throw std::runtime_error("text could not be lower-cased");
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    throw std::runtime_error("text could not be lower-cased");
}

std::string projectKey(std::string_view name)
{
    // "  Casa   NOUĂ " becomes "Casa NOUĂ" and then "casa nouă".
    return lowerCased(collapsedWhiteSpace(name), "ro_RO");
}

}  // namespace zel::common
