/*
 * Composes the per-user paths from GLib's base folders, creating nothing on disk.
 */
#include "platform/places.h"

#include <glib.h>

namespace zel {

Places Places::current(const std::string& bundleIdentifier) {
    Places places;
    places.dataFolder = std::filesystem::path(g_get_user_data_dir()) / "ZEL Workspace";
    // An empty identifier would put defaults.json directly in the config folder, hence the fixed
    // name.
    places.defaultsFile = std::filesystem::path(g_get_user_config_dir()) /
                          (bundleIdentifier.empty() ? std::string("ro.zel.workspace") : bundleIdentifier) /
                          "defaults.json";
    places.temporaryFolder = g_get_tmp_dir();
    // GLib gives the user's cache folder when XDG_RUNTIME_DIR is not set.
    places.runningLock = std::filesystem::path(g_get_user_runtime_dir()) / "zel-running.lock";
    return places;
}

std::string windowStateFileName(std::string_view autosaveName) {
    return "window-" + std::string(autosaveName) + ".json";
}

}  // namespace zel
