#pragma once
// The menu bar: the application, editing and view menus with their Romanian titles.

#include "platform/user_interface.h"

#include <vector>

namespace zel {

std::vector<Menu> mainMenu();

}  // namespace zel
