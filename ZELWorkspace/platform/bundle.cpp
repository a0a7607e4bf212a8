/*
 * Finds the application bundle around the running executable and reads its property list.
 * locateRunning gives a root, load fills a Bundle from it, and resource then looks up files below
 * that root. Failures are not thrown: a list that cannot be read leaves a Bundle with only its
 * root set, and resource lookups still work on it.
 */
#include "platform/bundle.h"

#include "platform/file_reader.h"

#include <plist/plist.h>

#include <memory>
#include <system_error>

namespace zel {
namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

std::optional<std::string> stringValue(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    // The pointer belongs to the node, so the text is copied before the list is freed.
    const char* text = plist_get_string_ptr(node, nullptr);
    return text ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> Bundle::resource(const std::string& name, const std::string& extension) const {
    auto path = resources() / (name + "." + extension);
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return path;
    return std::nullopt;
}

Bundle Bundle::load(const std::filesystem::path& root) {
    Bundle bundle;
    bundle.root = root;
    auto file = files::read(root / "Contents" / "Info.plist");
    if (file.status != files::ReadResult::Status::ok) return bundle;

    plist_t parsed = nullptr;
    plist_from_memory(file.bytes.data(), static_cast<uint32_t>(file.bytes.size()), &parsed);
    // Owns the tree from here on, so the early return frees it too. Nodes fetched from the
    // dictionary belong to it and are not freed separately.
    PlistPtr dict(parsed);
    if (!dict || plist_get_node_type(dict.get()) != PLIST_DICT) return bundle;

    bundle.identifier = stringValue(dict.get(), "CFBundleIdentifier").value_or("");
    bundle.shortVersion = stringValue(dict.get(), "CFBundleShortVersionString");
    // A missing key or another type leaves serverStaging empty, which stays distinct from false.
    if (plist_t staging = plist_dict_get_item(dict.get(), "ZELServerStaging");
        staging && plist_get_node_type(staging) == PLIST_BOOLEAN) {
        uint8_t value = 0;
        plist_get_bool_val(staging, &value);
        bundle.serverStaging = value != 0;
    }
    return bundle;
}

std::filesystem::path Bundle::locateRunning() {
    std::error_code error;
    // "/opt/A.app/Contents/MacOS/a" loses three components and gives "/opt/A.app". If the link
    // cannot be read, the result is an empty path.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // <bundle>/Contents/MacOS/<executable>
    return executable.parent_path().parent_path().parent_path();
}

}  // namespace zel
