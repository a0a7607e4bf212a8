/*
 * Keeps settings in memory for reading and changes them through the file. Both set and remove pass
 * an edit to change, which locks the folder, reads the file afresh, applies the edit, writes if
 * needed and then replaces the copy in memory. Reads never go back to the file, so another
 * process's changes appear here only after a successful change.
 */
#include "platform/user_defaults.h"

#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/folder_lock.h"

#include <cstdio>
#include <system_error>
#include <utility>

namespace zel {
namespace {

// The file's object; nothing when the file is there but cannot be read as one. A missing file is empty.
std::optional<json::object> readDefaults(const std::filesystem::path& file) {
    auto stored = files::read(file);
    if (stored.status == files::ReadResult::Status::missing) return json::object{};
    if (stored.status != files::ReadResult::Status::ok) return std::nullopt;
    auto parsed = json::parse(stored.bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(parsed->as_object());
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    // On failure the values stay empty, but the file's content is still protected, because change
    // reads it again.
    if (auto stored = readDefaults(file_)) values_ = std::move(*stored);
}

std::optional<json::value> FileUserDefaults::get(std::string_view key) const {
    if (const auto* found = values_.if_contains(key)) return *found;
    return std::nullopt;
}

bool FileUserDefaults::set(std::string_view key, const json::value& value) {
    return change([&](json::object& values) {
        values[key] = value;
        return true;
    });
}

bool FileUserDefaults::remove(std::string_view key) {
    // Removing an absent key writes nothing and still returns true.
    return change([&](json::object& values) { return values.erase(key) > 0; });
}

// The copy in memory changes only once the file holds the new state (or needs no change).
bool FileUserDefaults::change(const std::function<bool(json::object&)>& edit) {
    try {
        // Held through reading, editing and writing; otherwise two processes could start from the
        // same state and one change would be lost.
        const files::FolderLock lock(file_.parent_path());
        auto stored = readDefaults(file_);
        if (!stored) {
            std::fprintf(stderr, "ZEL: the settings file %s cannot be read; it is kept as it is and the change "
                                 "is not saved\n", file_.c_str());
            return false;
        }
        if (edit(*stored)) {
            const auto text = json::serialize(*stored);
            if (!text) return false;
            files::writeAtomically(file_, *text);
        }
        // Reached only if the write did not throw, so memory never gets ahead of the file.
        values_ = std::move(*stored);
        return true;
    } catch (const std::system_error&) {
        // Only a system_error becomes false; other exceptions reach the caller.
        return false;
    }
}

}  // namespace zel
