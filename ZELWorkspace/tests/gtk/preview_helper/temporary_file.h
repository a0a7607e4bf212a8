#pragma once
// Bytes written to a fresh file of the test's own, held open for reading as the helper holds its file.

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zel::preview {

class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& bytes) {
        gchar* folder = g_dir_make_tmp("zel-preview-helper-XXXXXX", nullptr);
        folder_ = folder ? folder : "";
        g_free(folder);
        path_ = folder_ / "file";
        std::ofstream(path_, std::ios::binary) << bytes;
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace zel::preview
