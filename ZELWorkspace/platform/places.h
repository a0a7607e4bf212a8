#pragma once
// Where the program keeps its files on this machine.

#include <filesystem>
#include <string>
#include <string_view>

namespace zel {

struct Places {
    std::filesystem::path dataFolder;       // the registers, accounts, profiles and manual
    std::filesystem::path defaultsFile;     // the user defaults of this bundle identifier
    std::filesystem::path temporaryFolder;  // where temporary folders are made

    // `$XDG_DATA_HOME/ZEL Workspace`, `$XDG_CONFIG_HOME/<identifier>/defaults.json` and the temporary folder.
    static Places current(const std::string& bundleIdentifier);
};

// The file beside the user defaults that remembers a window's size under its autosave name.
std::string windowStateFileName(std::string_view autosaveName);

}  // namespace zel
