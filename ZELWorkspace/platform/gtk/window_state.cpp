// The main window's size, remembered across runs.

#include "platform/gtk/window_state.h"

#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/folder_lock.h"
#include "platform/places.h"
#include "platform/json.h"

#include <glib.h>

#include <limits>

namespace zel::gtk {
namespace {

std::optional<int> positiveSize(const json::object& object, const char* key) {
    const json::value* member = object.if_contains(key);
    if (!member) return std::nullopt;
    if (member->is_int64() && member->get_int64() > 0 && member->get_int64() <= std::numeric_limits<int>::max())
        return static_cast<int>(member->get_int64());
    return std::nullopt;
}

}  // namespace

std::filesystem::path windowStateFile(const std::string& applicationId, const std::string& autosaveName) {
    return std::filesystem::path(g_get_user_config_dir()) / applicationId / windowStateFileName(autosaveName);
}

std::optional<WindowState> readWindowState(const std::filesystem::path& file) {
    const auto read = files::read(file);
    if (read.status != files::ReadResult::Status::ok) return std::nullopt;
    const auto parsed = json::parse(read.bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& object = parsed->get_object();
    const auto width = positiveSize(object, "width");
    const auto height = positiveSize(object, "height");
    const json::value* maximized = object.if_contains("maximized");
    if (!width || !height || !maximized || !maximized->is_bool()) return std::nullopt;
    return WindowState{*width, *height, maximized->get_bool()};
}

void writeWindowState(const std::filesystem::path& file, const WindowState& state) {
    json::object object;
    object["width"] = state.width;
    object["height"] = state.height;
    object["maximized"] = state.maximized;
    // Under the settings folder's lock, as every write there: the start-up sweep of another copy then never
    // takes this write's temporary file for a leftover. Two integers and a Boolean always serialise.
    const files::FolderLock lock(file.parent_path());
    files::writeAtomically(file, *json::serialize(object));
}

}  // namespace zel::gtk
