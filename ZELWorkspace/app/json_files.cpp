/*
 * Reads a JSON file whole and sorts the outcome into missing, usable or unusable. One form accepts
 * only an object and reports a bare status; the other accepts any JSON value and puts what went
 * wrong into words, which fileProblemLine can set into a line.
 */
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
    // A failed read, a failed parse and valid JSON such as a list all end here, so changeable() is
    // false for each of them.
    return {StoredObject::Status::unreadable, {}};
}

json::object readObjectFile(const std::filesystem::path& path) { return readStoredObject(path).object; }

JsonFile readJsonFile(const std::filesystem::path& path) {
    auto file = files::read(path);
    // No problem text goes with a missing file, so callers test `missing` before they look for a
    // value.
    if (file.status == files::ReadResult::Status::missing) return {true, std::nullopt, {}, {}};
    // The one return that passes on an error code; LocalAccounts::read uses it to tell a failed
    // read from bad contents.
    if (file.status == files::ReadResult::Status::unreadable)
        return {false, std::nullopt, "cannot be read (" + file.error.message() + ")", file.error};
    auto parsed = json::parse(file.bytes);
    if (parsed) return {false, std::move(parsed), {}, {}};
    // Some editors save one in front of the text; it is the commonest reason a hand-made file fails.
    if (file.bytes.starts_with("\xEF\xBB\xBF"))
        return {false, std::nullopt, "begins with a byte-order mark, which JSON does not allow", {}};
    return {false, std::nullopt, "not valid JSON", {}};
}

std::string fileProblemLine(const std::filesystem::path& file, std::string_view problem, std::string_view outcome) {
    return "ZEL: " + file.string() + ": " + std::string(problem) + "; " + std::string(outcome) + ".";
}

}  // namespace zel
