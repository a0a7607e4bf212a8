#pragma once
// What kind of file a name and its bytes make, as the desktop would judge it when opening the file.

#include <string_view>

namespace zel {

// True for programs, scripts, desktop launchers and packages that run code when opened with their default
// application; such files are never handed to another application.
bool runsCodeWhenOpened(std::string_view fileName, std::string_view bytes);

// What the user is told instead.
inline constexpr std::string_view codeRefusedText = "Fișierele executabile nu sunt deschise din spațiul de lucru.";

}  // namespace zel
