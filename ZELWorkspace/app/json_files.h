#pragma once
// Reading a JSON object kept in a file: the program's stored files (profiles, manual, account file, settings).

#include "platform/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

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

// A settings or account file as read: its JSON value, or what keeps it from being one, in words for whoever
// edits the file ("cannot be read (…)", "begins with a byte-order mark, which JSON does not allow", "not valid
// JSON"). A missing file has neither; `error` says why a file that is there could not be read.
struct JsonFile {
    bool missing = false;
    std::optional<json::value> value;
    std::string problem;
    std::error_code error;
};
JsonFile readJsonFile(const std::filesystem::path& path);

// The line that tells whoever runs the program about a problem of one of its files, on standard error:
// "ZEL: <file>: <problem>; <outcome>." Neither part may carry a secret (a password, a key, an address's user
// part): the lines are for a terminal or a log.
std::string fileProblemLine(const std::filesystem::path& file, std::string_view problem, std::string_view outcome);

}  // namespace zel
