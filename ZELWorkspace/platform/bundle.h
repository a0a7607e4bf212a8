#pragma once
// The application bundle the program runs from:
//   Dozorurevav ZEL.app/Contents/{Info.plist, MacOS/<executable>, Resources/...}

#include <filesystem>
#include <optional>
#include <string>

namespace zel {

struct Bundle {
    std::filesystem::path root;                // the ".app" folder
    std::string identifier;                    // CFBundleIdentifier, empty when missing
    std::optional<std::string> shortVersion;   // CFBundleShortVersionString when it is a text
    std::optional<bool> serverStaging;         // ZELServerStaging when it holds a Boolean

    std::filesystem::path resources() const { return root / "Contents" / "Resources"; }
    // The folder that holds the application.
    std::filesystem::path containingFolder() const { return root.parent_path(); }
    // A resource's path when that file exists.
    std::optional<std::filesystem::path> resource(const std::string& name, const std::string& extension) const;

    // Reads Contents/Info.plist of the bundle at `root`; a missing or unreadable list leaves the fields empty.
    static Bundle load(const std::filesystem::path& root);
    // The bundle that holds the running executable (from /proc/self/exe).
    static std::filesystem::path locateRunning();
};

}  // namespace zel
