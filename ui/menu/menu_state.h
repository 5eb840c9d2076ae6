// The F2 settings menu's state and its fixed tables: tabs, item numbers,
// binding-slot names. Main thread only; owned by the host loop.
#pragma once

#include <array>
#include <cstdint>

#include "savestate/slot_info.h"

namespace menu {

// The numbers 0..29 of the settings items, shared by the menu, the items
// and the host loop's shortcut keys.
enum SettingItem : int {
  kItemAspect = 0,
  kItemHudAspect,
  kItemResolution,
  kItemDisplayMode,
  kItemInternalScale,
  kItemMsaa,
  kItemMipmaps,
  kItemAnisotropy,
  kItemDisplayFilter,
  kItemFrameInterp,
  kItemVsync,
  kItemFpsCap,
  kItemVolume,
  kItemMuteUnfocused,
  kItemPauseUnfocused,
  kItemFastForwardSpeed,
  kItemSharpness,
  kItemDither,
  kItemGamma,
  kItemPostFx,
  kItemSaveSlot,
  kItemQuickSave,
  kItemQuickLoad,
  kItemControlPreset,
  kItemCustomizeControls,
  kItemRumble,
  kItemDeadzone,
  kItemMouseCamera,
  kItemMouseSensitivity,
  kItemMouseInvertY,
  kItemCount
};

// Quick save, quick load and the remapper: shown bare, never stepped.
inline bool isActionItem(int item) {
  return item == kItemQuickSave || item == kItemQuickLoad || item == kItemCustomizeControls;
}

enum SlotAction : int { kSlotLoad = 0, kSlotSave = 1, kSlotDelete = 2 };

constexpr int kTabCount = 4;
constexpr int kStatesTab = 3;
constexpr int kSlotCount = 5;
constexpr int kRemapSlots = 24;
constexpr int kRemapResetAll = 24;
constexpr int kRemapBack = 25;

struct TabInfo {
  const char* label;
  int firstItem;
  int itemCount;  // 0 on the States tab
};
inline constexpr std::array<TabInfo, kTabCount> kTabs{{
    {"Display", 0, 12},
    {"Audio & FX", 12, 11},
    {"Controls", 23, 7},
    {"States", 0, 0},
}};

const char* bindingSlotDisplayName(int slot);  // "" outside 0..23

// Whether the menu is open, the save slot and the debugger flag are the
// hotkeys' (ps2_present::HotkeyState), which F2, F1 and Ctrl+digits change.
struct SettingsMenuState {
  int tab = 0;
  int selection = 0;
  bool remapperOpen = false;
  int remapperSelection = 0;
  bool capturing = false;
  int captureSlot = 5;
  int slotAction = kSlotLoad;
  bool slotInfoRefresh = true;
  // Slot 1 first.
  std::array<savestate::SaveSlotInfo, kSlotCount> slotInfos{};
  // Bumped each time the records are read again (the thumbnails follow).
  uint64_t slotInfoGeneration = 0;
  // Set by the automated opening so it happens once.
  bool autoOpened = false;
  // The runtime's count of saves and loads when the slots were last read.
  uint64_t savesSeen = 0;
};

}  // namespace menu
