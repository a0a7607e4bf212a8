/*
 * Reads a descriptor through one stack buffer, so each piece is valid only during its call to
 * take.
 */
#include "platform/file_descriptor.h"

#include <system_error>

namespace zel::files {

std::uint64_t readChunks(int fd, const std::filesystem::path& path, std::uint64_t limit,
                         const std::function<void(std::string_view)>& take) {
    char buffer[65536];
    std::uint64_t total = 0;
    // At equality it reads once more, so only a longer file returns more than the limit: with
    // limit 100, 101 bytes return 101.
    while (total <= limit) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
        }
        take(std::string_view(buffer, static_cast<std::size_t>(count)));
        total += static_cast<std::uint64_t>(count);
    }
    return total;
}

}  // namespace zel::files
