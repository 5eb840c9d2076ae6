// settings.ini from the live values: every setting the player can change
// while the title runs, written whole after each interactive change and at
// no other time.
#pragma once

#include <string>

#include "app/settings_file.h"
#include "runtime/menu/menu_context.h"

namespace menu {

// The record to write. Under the software renderer the renderer's keys
// (gs_scale, msaa, aniso, texture_pack) keep `stored`'s values. May first
// take the window's size as the window size text (windowed, ready, within
// 640..7680 x 480..4320).
app::PersistentSettings collectHostSettings(MenuContext& ctx, const app::PersistentSettings& stored);

// False without a window, when headless or with VELQUOR_NO_SAVE_SETTINGS,
// or when the write failed; true when settings.ini was written.
bool persistSettings(MenuContext& ctx);

// persistSettings, then the notice `text` with " (Saved)" when it wrote.
void persistAndNotify(MenuContext& ctx, std::string text);

}  // namespace menu
