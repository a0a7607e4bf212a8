#pragma once
// Folders the program makes: its own data folders (mode 0700, parents included) and fresh temporary ones.

#include <filesystem>

namespace zel::files {

// Creates the folder and its missing parents with mode 0700 whatever the umask; folders that exist keep
// their mode. Each new folder's entry is flushed to disk in its parent where the parent allows it, so that a
// file put in it later and flushed does not vanish with its folder after a crash. Throws std::system_error.
void createFolders(const std::filesystem::path& folder);

// Creates a new folder that must not exist yet (fails on EEXIST), mode 0700; used for temporary folders.
void createFreshFolder(const std::filesystem::path& path);

// Flushes a folder's entries (new, renamed or removed names) to disk. Throws std::system_error; a file
// system that cannot flush a folder at all (EINVAL) is no error, there is nothing more to do there.
void syncFolder(const std::filesystem::path& folder);

}  // namespace zel::files
