#pragma once
// The main window's size, remembered across runs under its autosave name.

#include <filesystem>
#include <optional>
#include <string>

namespace zel::gtk {

struct WindowState {
    int width = 0;
    int height = 0;
    bool maximized = false;
};

// g_get_user_config_dir()/<application id>/window-<autosave name>.json
std::filesystem::path windowStateFile(const std::string& applicationId, const std::string& autosaveName);

// The remembered state, or nothing when the file is missing, unreadable or not of the expected shape
// (positive width and height, a Boolean "maximized").
std::optional<WindowState> readWindowState(const std::filesystem::path& file);

// Throws std::system_error when the file cannot be written.
void writeWindowState(const std::filesystem::path& file, const WindowState& state);

}  // namespace zel::gtk
