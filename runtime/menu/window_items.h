// The items that move the window: Resolution and Display Mode. Both touch
// the window only when it is ready.
#pragma once

#include "platform/host_media.h"
#include "runtime/menu/menu_context.h"

namespace menu {

// The window's display; all zero when there is no window or display.
platform::HostWindow::Rect currentMonitor(const MenuContext& ctx);
void stepResolution(MenuContext& ctx, int direction);
void toggleDisplayMode(MenuContext& ctx);

}  // namespace menu
