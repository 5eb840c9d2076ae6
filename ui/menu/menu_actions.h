// The menu's operations on the host loop's state: the 30 settings items
// (the row each shows, what a step does), settings.ini from the live
// values, and the States tab's slot actions. A step applies at once, writes
// settings.ini through persistSettings and posts one notice ending in
// " (Saved)" exactly when the file was written.
#pragma once

#include <string>

#include "config/settings_file.h"
#include "platform/host_media.h"
#include "ui/menu/menu_context.h"

namespace menu {

// --- items -------------------------------------------------------------------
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

// The items that move the window (Resolution, Display Mode) touch it only
// when it is ready. The window's display; all zero without one.
platform::HostWindow::Rect currentMonitor(const MenuContext& ctx);
void stepResolution(MenuContext& ctx, int direction);
void toggleDisplayMode(MenuContext& ctx);

// --- settings.ini --------------------------------------------------------------
// The record to write. Under the software renderer the renderer's keys
// (gs_scale, msaa, aniso, texture_pack) keep `stored`'s values. May first
// take the window's size as the window size text (windowed, ready, within
// 640..7680 x 480..4320).
app::PersistentSettings collectHostSettings(MenuContext& ctx, const app::PersistentSettings& stored);

// False without a window, when headless or with VELQUOR_NO_SAVE_SETTINGS,
// when settings.ini is there but cannot be read (it is left alone), or when
// the write failed; true when settings.ini was written. A binding slot the
// run did not change keeps its lines of the file as written.
bool persistSettings(MenuContext& ctx);

// persistSettings, then the notice `text` with " (Saved)" when it wrote.
void persistAndNotify(MenuContext& ctx, std::string text);

// --- save slots ----------------------------------------------------------------
// Slot clamped to 1..5. Load needs an existing valid file, Save always
// runs, Delete needs a file; other actions never run.
bool canRunSlotAction(const SettingsMenuState& menu, int slot, int action);
// Keeps the action runnable: Save when the slot cannot be loaded, else Load.
void chooseSlotAction(MenuContext& ctx);
// When the refresh flag is set and there is a window: reads the five slot
// records (with thumbnails), clears the flag and bumps slotInfoGeneration;
// then chooseSlotAction.
void refreshSlotInfos(MenuContext& ctx);
// Load and Save post the request and close the menu; Delete removes the
// file and keeps the menu open. Actions that cannot run are ignored.
void runSlotAction(MenuContext& ctx, int slot, int action);

}  // namespace menu
