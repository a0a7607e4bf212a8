#include "platform/user_defaults.h"

#include "platform/file_reader.h"
#include "platform/file_writer.h"

#include <system_error>
#include <utility>

namespace zel {

FileUserDefaults::FileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    const auto stored = files::read(file_);
    if (stored.status != files::ReadResult::Status::ok) return;
    if (auto parsed = json::parse(stored.bytes); parsed && parsed->is_object())
        values_ = std::move(parsed->as_object());
}

std::optional<json::value> FileUserDefaults::get(std::string_view key) const {
    if (const auto* found = values_.if_contains(key)) return *found;
    return std::nullopt;
}

bool FileUserDefaults::set(std::string_view key, const json::value& value) {
    json::object next = values_;
    next[key] = value;
    return store(std::move(next));
}

bool FileUserDefaults::remove(std::string_view key) {
    if (!values_.contains(key)) return true;  // nothing to change, nothing to write
    json::object next = values_;
    next.erase(key);
    return store(std::move(next));
}

// The copy in memory changes only once the file holds the new state.
bool FileUserDefaults::store(json::object next) {
    const auto text = json::serialize(next);
    if (!text) return false;
    try {
        files::writeAtomically(file_, *text);
    } catch (const std::system_error&) {
        return false;
    }
    values_ = std::move(next);
    return true;
}

}  // namespace zel
