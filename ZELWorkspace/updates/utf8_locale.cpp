/*
 * Switches the thread's locale and restores it before freeing the new one, which must not be in
 * use then.
 */
#include "updates/utf8_locale.h"

namespace zel {

Utf8Locale::Utf8Locale() : utf8_(::newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (utf8_) previous_ = ::uselocale(utf8_);
}

Utf8Locale::~Utf8Locale() {
    if (!utf8_) return;
    ::uselocale(previous_);
    ::freelocale(utf8_);
}

}  // namespace zel
