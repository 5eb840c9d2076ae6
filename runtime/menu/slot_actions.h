// The States tab's five slots: which actions can run, loading the slot
// records and running Load, Save or Delete.
#pragma once

#include "runtime/menu/menu_context.h"

namespace menu {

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
