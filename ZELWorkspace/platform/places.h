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
    // Held shared by every copy of the program this user runs on this machine, for as long as it runs: its
    // previews are open in the temporary folder meanwhile.
    std::filesystem::path runningLock;

    // `$XDG_DATA_HOME/ZEL Workspace`, `$XDG_CONFIG_HOME/<identifier>/defaults.json`, the temporary folder and
    // `$XDG_RUNTIME_DIR/zel-running.lock`.
    static Places current(const std::string& bundleIdentifier);
};

// The file beside the user defaults that remembers a window's size under its autosave name.
std::string windowStateFileName(std::string_view autosaveName);

}  // namespace zel
