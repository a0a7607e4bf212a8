// The application's menu bar as a GMenu model.

#include "platform/gtk/menu_bar.h"

namespace zel::gtk {

// Translates the program's menu description into GMenu objects that name actions as strings.
// buildMenuBar walks the menus once and asks actionNameOf for each titled item's action; the same
// string goes into the menu item and the accelerator table, so key and click reach one action. A
// value that matches no case falls through to "app.about".
const char* actionNameOf(MenuAction action) noexcept {
    switch (action) {
    case MenuAction::about: return "app.about";
    case MenuAction::quit: return "app.quit";
    case MenuAction::reload: return "app.reload";
    case MenuAction::cut: return "win.cut";
    case MenuAction::copy: return "win.copy";
    case MenuAction::paste: return "win.paste";
    case MenuAction::selectAll: return "win.select-all";
    case MenuAction::toggleFullScreen: return "win.fullscreen";
    }
    return "app.about";
}

GObjectPtr<GMenu> buildMenuBar(GtkApplication* application, const std::vector<Menu>& menus) {
    auto bar = adopt(g_menu_new());
    for (const auto& menu : menus) {
        auto submenu = adopt(g_menu_new());
        auto section = adopt(g_menu_new());
        // Skips an empty section, so leading, trailing or doubled separators leave no trace: Copy,
        // "", "", Paste gives two sections. The submenu holds its own reference, so `section` can
        // be replaced at once.
        const auto closeSection = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) == 0) return;
            g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
            section = adopt(g_menu_new());
        };
        for (const auto& item : menu.items) {
            if (item.title.empty()) {
                closeSection();
                continue;
            }
            const char* action = actionNameOf(item.action);
            g_menu_append(section.get(), item.title.c_str(), action);
            if (!item.accelerator.empty()) {
                // GTK reads this list up to the null. The call replaces the action's earlier keys,
                // so of two items sharing an action the later accelerator wins.
                const char* accelerators[] = {item.accelerator.c_str(), nullptr};
                gtk_application_set_accels_for_action(application, action, accelerators);
            }
        }
        closeSection();
        g_menu_append_submenu(bar.get(), menu.title.c_str(), G_MENU_MODEL(submenu.get()));
    }
    return bar;
}

}  // namespace zel::gtk
