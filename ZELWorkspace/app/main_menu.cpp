/*
 * Builds the menu bar as a fixed value: three menus, each a title with entries of title, action
 * and GTK-style accelerator text. It keeps no state, so each call returns a new, equal list.
 */
#include "app/main_menu.h"

namespace zel {

std::vector<Menu> mainMenu() {
    return {
        {"Dozorurevav ZEL",
         {{"Despre Dozorurevav ZEL", MenuAction::about, ""},
          {"", MenuAction::about, ""},
          {"Închide Dozorurevav ZEL", MenuAction::quit, "<Control>q"}}},
        {"Editare",
         {{"Taie", MenuAction::cut, "<Control>x"},
          {"Copiază", MenuAction::copy, "<Control>c"},
          {"Lipește", MenuAction::paste, "<Control>v"},
          {"Selectează tot", MenuAction::selectAll, "<Control>a"}}},
        {"Vizualizare",
         {{"Reîncarcă interfața", MenuAction::reload, "<Control>r"},
          {"Ecran complet", MenuAction::toggleFullScreen, "F11"}}},
    };
}

}  // namespace zel
