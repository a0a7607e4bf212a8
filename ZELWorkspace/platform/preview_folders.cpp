#include "platform/preview_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>

namespace zel {
namespace {

// A record id as the program makes them: 8-4-4-4-12 upper-case hexadecimal digits.
bool isRecordId(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

bool isPreviewFolderName(std::string_view name) {
    for (std::string_view prefix : {legalPreviewPrefix, serverPreviewPrefix, crmPreviewPrefix}) {
        if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix)
            return isRecordId(name.substr(prefix.size()));
    }
    return false;
}

}  // namespace

std::size_t removeLeftoverPreviewFolders(const std::filesystem::path& temporaryFolder) noexcept {
    std::size_t removed = 0;
    try {
        std::error_code error;
        for (std::filesystem::directory_iterator entries(temporaryFolder, error), end; !error && entries != end;
             entries.increment(error)) {
            const std::filesystem::path& folder = entries->path();
            if (!isPreviewFolderName(folder.filename().native())) continue;
            struct stat attributes {};
            // Not followed: a link by that name, or another user's folder, is not the program's to remove.
            if (::lstat(folder.c_str(), &attributes) != 0 || !S_ISDIR(attributes.st_mode) ||
                attributes.st_uid != ::getuid())
                continue;
            std::error_code ignored;
            if (std::filesystem::remove_all(folder, ignored) != static_cast<std::uintmax_t>(-1) && !ignored) ++removed;
        }
    } catch (...) {
        // A folder that cannot be listed is left as it is.
    }
    return removed;
}

}  // namespace zel
