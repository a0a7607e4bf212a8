#pragma once
// libarchive reads and writes entry names and link targets through the locale of the calling thread, and gives
// none at all for a UTF-8 name in the C locale (a program started with LC_ALL=C). While a Utf8Locale lives, the
// calling thread, and only it, works in a UTF-8 locale; the process's locale is left as it is.

#include <locale.h>

namespace zel {

class Utf8Locale {
public:
    Utf8Locale();  // the thread keeps its locale when the system has no C.UTF-8
    ~Utf8Locale();
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = nullptr;
};

}  // namespace zel
