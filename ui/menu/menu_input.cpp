/*
 * Turns one host frame's keyboard, gamepad and mouse state into changes of the menu's state.
 * readMenuInput reduces the raw state to a MenuInput, which the capture step and then the
 * navigation step consume; the frame must stop when runRemapCapture returns true. Navigation sends
 * the keys to the remapper or the current tab, then hands the mouse to runMouse with a layout
 * computed after the keys. Selections live in ctx.menu, the chosen slot and the open flag in
 * ctx.hotkeys, so a key can close the menu before the mouse is looked at.
 */
#include "ui/menu/menu_input.h"

#include "input/bindings.h"
#include "input/gamepad_poll.h"
#include "input/pad_ports.h"
#include "ui/menu/menu_actions.h"
#include "ui/menu/menu_text.h"

namespace menu {
namespace {

// SDL2 scancodes.
enum Scancode : int {
  kScA = 4, kScD = 7, kScE = 8, kScQ = 20, kScS = 22, kScW = 26,
  kScEnter = 40, kScBackspace = 42, kScTab = 43, kScSpace = 44, kScLeftBracket = 47, kScRightBracket = 48,
  kScDelete = 76, kScRight = 79, kScLeft = 80, kScDown = 81, kScUp = 82, kScKeypadEnter = 88,
  kScLeftShift = 225, kScLeftAlt = 226, kScRightShift = 229, kScRightAlt = 230,
};

void notifyBindingChange(MenuContext& ctx, std::string text) { persistAndNotify(ctx, std::move(text)); }

void resetSlot(MenuContext& ctx, int slot) {
  pad::resetBindingSlot(slot);
  notifyBindingChange(ctx, std::string("Reset ") + bindingSlotDisplayName(slot));
}

// Confirming a binding cell only arms the capture; runRemapCapture reads the new input in a later
// frame.
void remapConfirm(MenuContext& ctx, int s) {
  SettingsMenuState& m = ctx.menu;
  if (s < kRemapSlots) {
    m.captureSlot = s;
    m.capturing = true;
  } else if (s == kRemapResetAll) {
    pad::resetAllBindings();
    notifyBindingChange(ctx, "Controls reset to preset");
  } else {
    m.remapperOpen = false;
  }
}

// Cells 0..11 are the left column and 12..23 the right, with button 24 under the left and 25 under
// the right. Each column wraps through its own button: 0 goes up to 24, and 24 up to 11.
int remapUp(int s) {
  switch (s) {
    case 24: return 11;
    case 25: return 23;
    case 0: return 24;
    case 12: return 25;
    default: return s - 1;
  }
}

int remapDown(int s) {
  switch (s) {
    case 11: return 24;
    case 23: return 25;
    case 24: return 0;
    case 25: return 12;
    default: return s + 1;
  }
}

// Keeps the row and changes the column, so 3 and 15 lead to each other; the two buttons swap
// likewise.
int remapAcross(int s) {
  if (s >= kRemapSlots) return s == kRemapResetAll ? kRemapBack : kRemapResetAll;
  return s >= 12 ? s - 12 : s + 12;
}

// Movement comes first, so erase and confirm act on the newly selected cell. Up and down in one
// frame cancel out.
void remapperKeys(MenuContext& ctx, const MenuInput& in) {
  SettingsMenuState& m = ctx.menu;
  int& s = m.remapperSelection;
  if (in.up || in.pad.up) s = remapUp(s);
  if (in.down || in.pad.down) s = remapDown(s);
  if (in.left || in.right || in.pad.left || in.pad.right) s = remapAcross(s);
  if (in.erase && s < kRemapSlots) resetSlot(ctx, s);
  if (in.confirm || in.pad.confirm) remapConfirm(ctx, s);
  if (in.pad.back) m.remapperOpen = false;
}

// Steps are modulo 3, so 2 means one back. Actions that cannot run are skipped; if none can, the
// third try lands on the starting action again.
void stepSlotAction(MenuContext& ctx, int step) {
  SettingsMenuState& m = ctx.menu;
  for (int tries = 0; tries < 3; ++tries) {
    m.slotAction = wrapIndex(m.slotAction + step, 3);
    if (canRunSlotAction(m, ctx.hotkeys.selectedSlot, m.slotAction)) break;
  }
}

void statesKeys(MenuContext& ctx, const MenuInput& in) {
  // Must precede the canRunSlotAction checks below, which judge by the slot records.
  refreshSlotInfos(ctx);
  int& slot = ctx.hotkeys.selectedSlot;
  if (in.up || in.pad.up) {
    // Slots count from 1, so slot + 3 is the zero-based index moved back by one: slot 1 gives 4
    // and becomes slot 5.
    slot = wrapIndex(slot + 3, 5) + 1;
    chooseSlotAction(ctx);
  }
  if (in.down || in.pad.down) {
    slot = wrapIndex(slot, 5) + 1;
    chooseSlotAction(ctx);
  }
  if (in.left || in.pad.left) stepSlotAction(ctx, 2);
  if (in.right || in.pad.right) stepSlotAction(ctx, 1);
  if (in.erase && canRunSlotAction(ctx.menu, slot, kSlotDelete)) runSlotAction(ctx, slot, kSlotDelete);
  if (ctx.hotkeys.menuOpen && (in.confirm || in.pad.confirm)) runSlotAction(ctx, slot, ctx.menu.slotAction);
}

void tabKeys(MenuContext& ctx, const MenuInput& in) {
  SettingsMenuState& m = ctx.menu;
  // Adding 3 is one step back among four tabs: tab 1 gives 4, which wraps to 0.
  if (in.previousTab || in.pad.previousTab) selectTab(ctx, wrapIndex(m.tab + 3, kTabCount));
  if (in.nextTab || in.pad.nextTab) selectTab(ctx, wrapIndex(m.tab + 1, kTabCount));
  if (m.tab == kStatesTab) {
    statesKeys(ctx, in);
  } else {
    const TabInfo& tab = kTabs[static_cast<size_t>(m.tab)];
    const int n = tab.itemCount;
    // A selection left over from a longer page would index past this tab's items.
    if (m.selection >= n) m.selection = 0;
    if (in.up || in.pad.up) m.selection = (m.selection + n - 1) % n;
    if (in.down || in.pad.down) m.selection = (m.selection + 1) % n;
    const int item = tab.firstItem + m.selection;
    bool stepped = false;
    if (!isActionItem(item)) {
      if (in.left || in.pad.left) adjustSetting(ctx, item, -1);
      if (in.right || in.pad.right) {
        adjustSetting(ctx, item, +1);
        stepped = true;
      }
    }
    // Right and confirm both step forward; the flag keeps a frame with both from stepping twice.
    // Action items ignore left and right, so confirm is what runs them.
    if (!stepped && (in.confirm || in.pad.confirm)) adjustSetting(ctx, item, +1);
  }
  if (in.pad.back && ctx.hotkeys.menuOpen) closeMenu(ctx);
}

}  // namespace

MenuInput readMenuInput(const platform::HostInputState& in, bool focused, const pad::MenuNavigation& nav) {
  MenuInput out;
  out.focused = focused;
  out.pad = nav;
  out.mouseX = in.mouseX;
  out.mouseY = in.mouseY;
  out.leftClick = in.mousePressed[0] != 0;
  out.rightClick = in.mousePressed[1] != 0;
  out.mouseActive = in.motionX != 0.0f || in.motionY != 0.0f || out.leftClick || out.rightClick ||
                    in.mousePressed[2] != 0;
  // The mouse and gamepad fields are already filled here; without the focus just the keyboard part
  // stays empty.
  if (!focused) return out;
  auto pressed = [&](int code) { return in.scancodePressed[static_cast<size_t>(code)] != 0; };
  auto held = [&](int code) { return in.scancodeDown[static_cast<size_t>(code)] != 0; };
  const bool shift = held(kScLeftShift) || held(kScRightShift);
  const bool alt = held(kScLeftAlt) || held(kScRightAlt);
  out.up = pressed(kScUp) || pressed(kScW);
  out.down = pressed(kScDown) || pressed(kScS);
  out.left = pressed(kScLeft) || pressed(kScA);
  out.right = pressed(kScRight) || pressed(kScD);
  // Enter with Alt held is no confirm, while Space confirms either way.
  out.confirm = pressed(kScSpace) || (!alt && (pressed(kScEnter) || pressed(kScKeypadEnter)));
  out.erase = pressed(kScDelete) || pressed(kScBackspace);
  out.previousTab = pressed(kScQ) || pressed(kScLeftBracket) || (shift && pressed(kScTab));
  out.nextTab = pressed(kScE) || pressed(kScRightBracket) || (!shift && pressed(kScTab));
  return out;
}

// Returns true even while still waiting, and in the frame that ends the capture. Otherwise a Space
// just bound would also count as confirm and start another capture.
bool runRemapCapture(MenuContext& ctx, const MenuInput& in, const platform::HostWindow* window) {
  SettingsMenuState& m = ctx.menu;
  if (!(ctx.hotkeys.menuOpen && m.remapperOpen && m.capturing)) return false;
  pad::HostInput input;
  bool cancel = false;
  if (pad::captureRemapInput(pad::windowRemapFrame(window), input, cancel)) {
    const std::string name = pad::inputCodeName(input);
    pad::setBindingFromText(m.captureSlot, name);
    m.capturing = false;
    notifyBindingChange(ctx, std::string(bindingSlotDisplayName(m.captureSlot)) + " -> " + name);
  } else if (cancel || in.pad.back || !in.focused) {
    m.capturing = false;
  }
  return true;
}

void selectTab(MenuContext& ctx, int tab) {
  SettingsMenuState& m = ctx.menu;
  m.tab = tab;
  m.selection = 0;
  // Other tabs need no slot records, so they leave before the slots are read.
  if (tab != kStatesTab) return;
  refreshSlotInfos(ctx);
  m.slotAction = canRunSlotAction(m, ctx.hotkeys.selectedSlot, kSlotLoad) ? kSlotLoad : kSlotSave;
}

MenuLayout currentLayout(const MenuContext& ctx, int windowWidth, int windowHeight) {
  const SettingsMenuState& m = ctx.menu;
  return layoutMenu(windowWidth, windowHeight, m.remapperOpen, m.tab, kTabs[static_cast<size_t>(m.tab)].itemCount);
}

void runMenuNavigation(MenuContext& ctx, const MenuInput& in, int windowWidth, int windowHeight,
                       const TextMeasure& measure) {
  if (!ctx.hotkeys.menuOpen) return;
  const bool captureAtStart = ctx.menu.capturing;
  if (ctx.menu.remapperOpen)
    remapperKeys(ctx, in);
  else
    tabKeys(ctx, in);
  // The keys may have closed the menu or armed a capture; in both cases a click of the same frame
  // must not act as well.
  if (ctx.hotkeys.menuOpen && !captureAtStart && !ctx.menu.capturing)
    runMouse(ctx, in, currentLayout(ctx, windowWidth, windowHeight), measure);
}

}  // namespace menu
