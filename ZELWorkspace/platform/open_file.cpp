// The one road by which a local file leaves the program for another application.

#include "platform/content_types.h"
#include "platform/file_descriptor.h"
#include "platform/user_interface.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zel {
namespace {

constexpr const char* notOpenedMessage = "Fișierul nu a putut fi deschis";
constexpr std::size_t sampleBytes = 4096;  // what the desktop looks at to tell a file's type

// The first bytes of a regular file, read without waiting on a special file; nothing when it is not one.
std::optional<std::string> head(const std::filesystem::path& file, int& error) {
    const files::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        error = errno;
        return std::nullopt;
    }
    std::string bytes;
    struct stat attributes {};
    if (::fstat(fd.get(), &attributes) == 0 && S_ISREG(attributes.st_mode)) {
        bytes.resize(sampleBytes);
        ssize_t count;
        do {
            count = ::read(fd.get(), bytes.data(), bytes.size());
        } while (count < 0 && errno == EINTR);
        error = count < 0 ? errno : 0;
        bytes.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
    } else {
        error = EINVAL;
    }
    if (error != 0) return std::nullopt;
    return bytes;
}

}  // namespace

bool UserInterface::openFile(const std::filesystem::path& file, WindowRef parent) {
    int error = 0;
    const std::optional<std::string> bytes = head(file, error);
    if (!bytes) {
        alert(notOpenedMessage, std::strerror(error), parent);
        return false;
    }
    if (runsCodeWhenOpened(file.filename().string(), *bytes)) {
        alert(notOpenedMessage, std::string(codeRefusedText), parent);
        return false;
    }
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr), &g_free);
    if (!uri) return false;
    launchFile(uri.get());
    return true;
}

}  // namespace zel
