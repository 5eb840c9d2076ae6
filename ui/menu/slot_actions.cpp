/*
 * Decides which of load, save and delete a save slot allows, and carries out the chosen one. The
 * decisions rest on slotInfos, a cache of what the slot files hold, which refreshSlotInfos()
 * rereads only when slotInfoRefresh is set. Load and save are handed to the runtime as requests,
 * while delete removes the file here.
 */
#include "ui/menu/menu_actions.h"

#include <algorithm>
#include <cstdio>

#include "runtime/host/autotest.h"
#include "runtime/ps2_runtime.h"

namespace menu {
namespace {

// Slots count from 1 and the array from 0. The clamp keeps the index in bounds, so slot 0 reads
// the same entry as slot 1.
const savestate::SaveSlotInfo& infoOf(const SettingsMenuState& menu, int slot) {
  return menu.slotInfos[static_cast<size_t>(std::clamp(slot, 1, kSlotCount) - 1)];
}

}  // namespace

bool canRunSlotAction(const SettingsMenuState& menu, int slot, int action) {
  const savestate::SaveSlotInfo& info = infoOf(menu, slot);
  switch (action) {
    case kSlotLoad: return info.exists && info.valid;
    case kSlotSave: return true;
    case kSlotDelete: return info.exists;
    default: return false;
  }
}

void chooseSlotAction(MenuContext& ctx) {
  SettingsMenuState& m = ctx.menu;
  if (canRunSlotAction(m, ctx.hotkeys.selectedSlot, m.slotAction)) return;
  // The highlighted action cannot run on this slot, so fall back to load if the slot allows it,
  // else to save, which needs no existing file.
  m.slotAction = canRunSlotAction(m, ctx.hotkeys.selectedSlot, kSlotLoad) ? kSlotLoad : kSlotSave;
}

void refreshSlotInfos(MenuContext& ctx) {
  if (!ctx.window) return;
  SettingsMenuState& m = ctx.menu;
  if (m.slotInfoRefresh) {
    for (int slot = 1; slot <= kSlotCount; ++slot)
      m.slotInfos[static_cast<size_t>(slot - 1)] =
          savestate::readSaveSlotInfo(saveStatePathForSlot(ctx.runtime, slot), true);
    m.slotInfoRefresh = false;
    // A new generation makes SlotThumbnails::update() rebuild its textures from the infos just
    // read.
    ++m.slotInfoGeneration;
  }
  chooseSlotAction(ctx);
}

void runSlotAction(MenuContext& ctx, int slot, int action) {
  slot = std::clamp(slot, 1, kSlotCount);
  ctx.hotkeys.selectedSlot = slot;
  SettingsMenuState& m = ctx.menu;
  const std::string path = saveStatePathForSlot(ctx.runtime, slot);
  const savestate::SaveSlotInfo& info = infoOf(m, slot);
  switch (action) {
    case kSlotLoad:
    case kSlotSave:
      if (action == kSlotLoad && !(info.exists && info.valid)) return;
      ctx.runtime.requestSaveStateAction(action == kSlotLoad ? 2 : 1, path);
      m.slotInfoRefresh = true;
      closeMenu(ctx);
      return;
    case kSlotDelete: {
      if (!info.exists) return;
      const bool removed = std::remove(path.c_str()) == 0;
      m.slotInfoRefresh = true;
      if (removed) {
        ps2_present::setTimedNotice(ctx.notice, "Deleted Slot " + std::to_string(slot), true);
        m.slotAction = kSlotSave;
      } else {
        ps2_present::setTimedNotice(ctx.notice, "Failed to delete Slot " + std::to_string(slot), false);
      }
      // Reread at once, so the panel shows what is on disk even after a failed delete. info refers
      // into the array rewritten here, so it no longer describes the old file afterwards.
      refreshSlotInfos(ctx);
      return;
    }
    default:
      return;
  }
}

}  // namespace menu
