#pragma once
// A window that previews one local file: images (decoded at a size that fits the screen) and PDF pages (drawn as
// they come into view) by a helper process under limits it cannot leave (preview_process.h), text cut so that
// it lays out quickly, or a card naming any other file, or any file the helper cannot show; under it the buttons
// "Salvează o copie…" and "Deschide în altă aplicație". The window owns the temporary folder that holds the file
// and removes it when it closes, after ending its helper. Any number may be open at once.

#include "platform/user_interface.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>

namespace zel::gtk {

// False, with nothing shown and the folder left in place, when the file cannot be read at all.
bool showPreviewWindow(GtkApplication* application, const std::filesystem::path& file, const std::string& name,
                       const std::filesystem::path& folder, std::function<void(WindowRef window)> save,
                       std::function<void(const std::filesystem::path& file, WindowRef window)> openElsewhere);

// How many preview windows are open.
std::size_t openPreviewCount();

// Closes every open preview, removing its folder: for the end of the run, when windows are not closed one by one.
void closeAllPreviews();

}  // namespace zel::gtk
