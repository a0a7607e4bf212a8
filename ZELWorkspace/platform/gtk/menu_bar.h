#pragma once
// The application's menu bar as a GMenu model, with the key equivalents of its items.

#include "platform/gtk/gobject_ptr.h"
#include "platform/user_interface.h"

#include <gtk/gtk.h>

#include <vector>

namespace zel::gtk {

// The detailed action an item runs: "app.about", "app.quit", "app.reload", and on the main window (so that
// other windows keep their own editing keys) "win.cut", "win.copy", "win.paste", "win.select-all",
// "win.fullscreen".
const char* actionNameOf(MenuAction action) noexcept;

// One submenu per menu; an item with an empty title starts a new section (drawn as a separator). Sets the
// items' accelerators on the application.
GObjectPtr<GMenu> buildMenuBar(GtkApplication* application, const std::vector<Menu>& menus);

}  // namespace zel::gtk
