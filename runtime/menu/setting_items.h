// The 30 settings items: the row each shows and what a step does. A step
// applies at once, writes settings.ini through persistSettings and posts
// one notice ending in " (Saved)" exactly when the file was written.
#pragma once

#include <string>

#include "runtime/menu/menu_context.h"

namespace menu {

struct SettingRow {
  std::string label;
  std::string value;
  bool isAction = false;
};

// Empty label and value outside 0..29.
SettingRow describeSettingRow(const MenuContext& ctx, int item);
// direction: -1 for a negative argument, else +1. Nothing outside 0..29.
void adjustSetting(MenuContext& ctx, int item, int direction);

// Closes the menu, its remapper page and capture, and releases the pad.
void closeMenu(MenuContext& ctx);

}  // namespace menu
