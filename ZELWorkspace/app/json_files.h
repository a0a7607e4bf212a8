#pragma once
// Reading a JSON object kept in a file: the program's stored files (profiles, manual, account file, settings).

#include "platform/json.h"

#include <filesystem>

namespace zel {

// A stored JSON object as read: missing (no file), ok, or unreadable (a file is there but is not a regular
// file within the size cap, cannot be read, is not JSON or does not hold an object). A change to an
// unreadable file is refused, so that nothing of it is lost.
struct StoredObject {
    enum class Status { missing, ok, unreadable };
    Status status = Status::missing;
    json::object object;  // the file's object when ok, else empty

    bool changeable() const { return status != Status::unreadable; }
};

// `storage` holds the parsed object (the default allocator unless given, for example a request's arena).
StoredObject readStoredObject(const std::filesystem::path& path, boost::json::storage_ptr storage = {});

// The object in the file, where a missing or unreadable file counts as empty.
json::object readObjectFile(const std::filesystem::path& path);

}  // namespace zel
