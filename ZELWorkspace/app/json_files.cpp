#include "app/json_files.h"

#include "platform/file_writer.h"

namespace zel {

json::object readObjectFile(const std::filesystem::path& path) {
    auto file = files::read(path);
    if (file.status != files::ReadResult::Status::ok) return {};
    auto parsed = json::parse(file.bytes);
    if (!parsed || !parsed->is_object()) return {};
    return std::move(parsed->as_object());
}

}  // namespace zel
