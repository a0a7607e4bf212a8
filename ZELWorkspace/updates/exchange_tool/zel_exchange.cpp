// zel-exchange FIRST SECOND: swaps two folders in one step (renameat2 with RENAME_EXCHANGE), so that at every
// instant each path holds one of the two whole, then flushes the folders that hold them to disk. The relaunch
// script swaps the old and the new bundle with it; the shell has no command that does this.
//
// Exit status: 0 swapped; 3 this file system cannot exchange folders (nothing was changed); 1 any other failure
// (nothing was changed); 2 wrong arguments. Once swapped the status is 0 even when a flush fails: the swap
// itself is one step of the file system's journal, so either state found after a crash is whole.

#include "updates/update_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

void flushFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || (::fsync(fd) != 0 && errno != EINVAL))
        std::fprintf(stderr, "zel-exchange: cannot flush %s: %s\n", folder.c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zel-exchange FIRST SECOND\n");
        return 2;
    }
    if (::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
        const int error = errno;
        std::fprintf(stderr, "zel-exchange: %s\n", std::strerror(error));
        return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ? zel::exchangeUnsupported : 1;
    }
    const auto first = std::filesystem::path(argv[1]).parent_path();
    const auto second = std::filesystem::path(argv[2]).parent_path();
    flushFolder(second);
    if (first != second) flushFolder(first);
    return 0;
}
