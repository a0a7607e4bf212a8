#include "app/json_files.h"

#include "platform/file_reader.h"
#include "registers/size_cap.h"

namespace zel {

// A store the program may write is one it can read back.
static_assert(files::maxReadBytes == registers::maxStoreBytes);

StoredObject readStoredObject(const std::filesystem::path& path, boost::json::storage_ptr storage) {
    auto file = files::read(path);
    if (file.status == files::ReadResult::Status::missing) return {};
    if (file.status == files::ReadResult::Status::ok) {
        auto parsed = json::parse(file.bytes, std::move(storage));
        if (parsed && parsed->is_object()) return {StoredObject::Status::ok, std::move(parsed->as_object())};
    }
    return {StoredObject::Status::unreadable, {}};
}

json::object readObjectFile(const std::filesystem::path& path) { return readStoredObject(path).object; }

}  // namespace zel
