// The mouse on the menu: hit tests on the same layout the drawing uses.
#include "input/bindings.h"
#include "ui/menu/menu_actions.h"
#include "ui/menu/menu_input.h"

namespace menu {
namespace {

// The mouse in logical pixels, the unit of the layout's boxes.
struct Pointer {
  float x = 0, y = 0;
  bool active = false, left = false, right = false;
};

void remapperMouse(MenuContext& ctx, const Pointer& p, const MenuLayout& layout) {
  SettingsMenuState& m = ctx.menu;
  for (int i = 0; i <= kRemapBack; ++i) {
    if (!layout.remapCell(i).contains(p.x, p.y)) continue;
    // A resting mouse does not take the selection back from the keys.
    if (p.active) m.remapperSelection = i;
    if (i < kRemapSlots && p.left) {
      // Arms the same capture as confirming the cell by key.
      m.captureSlot = i;
      m.capturing = true;
    } else if (i < kRemapSlots && p.right) {
      pad::resetBindingSlot(i);
      persistAndNotify(ctx, std::string("Reset ") + bindingSlotDisplayName(i));
    } else if (i == kRemapResetAll && p.left) {
      pad::resetAllBindings();
      persistAndNotify(ctx, "Controls reset to preset");
    } else if (i == kRemapBack && p.left) {
      m.remapperOpen = false;
    }
    // The first cell hit ends the search.
    return;
  }
}

// The value text is measured at the layout's font size to find where its left half lies.
void rowsMouse(MenuContext& ctx, const Pointer& p, const MenuLayout& layout, const TextMeasure& measure) {
  SettingsMenuState& m = ctx.menu;
  const TabInfo& tab = kTabs[static_cast<size_t>(m.tab)];
  for (int k = 0; k < tab.itemCount; ++k) {
    if (!layout.row(k).contains(p.x, p.y)) continue;
    if (p.active) m.selection = k;
    const int item = tab.firstItem + k;
    const SettingRow row = describeSettingRow(ctx, item);
    // Actions have no value to step back, so a right click does nothing on them.
    if (row.isAction) {
      if (p.left) adjustSetting(ctx, item, +1);
      return;
    }
    const std::string text = "< " + row.value + " >";
    const float width = measure(text, static_cast<float>(layout.font));
    const float valueX = static_cast<float>(layout.panelX + layout.panelW - 22) - width;
    // The left half of the value, widened by 12, steps back. For a width of 49 that is from valueX
    // - 12 to valueX + 24.5; elsewhere on the row a left click steps forward.
    if (p.left) adjustSetting(ctx, item, p.x >= valueX - 12.0f && p.x <= valueX + width / 2.0f ? -1 : +1);
    else if (p.right) adjustSetting(ctx, item, -1);
    return;
  }
}

void slotsMouse(MenuContext& ctx, const Pointer& p, const MenuLayout& layout) {
  const SlotLayout slots = layoutSlots(layout);
  int& slot = ctx.hotkeys.selectedSlot;
  for (int s = 1; s <= kSlotCount; ++s) {
    // Hovering with mouse activity is enough to choose a slot.
    if (!slots.entry(s).contains(p.x, p.y) || !(p.active || p.left)) continue;
    slot = s;
    chooseSlotAction(ctx);
    return;
  }
  for (int k = 0; k < 3; ++k) {
    // Buttons that cannot run for the slot neither highlight nor react.
    if (!slots.button(k).contains(p.x, p.y) || !canRunSlotAction(ctx.menu, slot, k)) continue;
    if (p.active) ctx.menu.slotAction = k;
    if (p.left) runSlotAction(ctx, slot, k);
    return;
  }
}

}  // namespace

void runMouse(MenuContext& ctx, const MenuInput& in, const MenuLayout& layout, const TextMeasure& measure) {
  // At scale 1.5, window x 600 becomes logical 400.
  const Pointer p{in.mouseX / layout.scale, in.mouseY / layout.scale, in.mouseActive, in.leftClick, in.rightClick};
  // Closing is tested before the page, so such a click reaches no row or cell.
  if (p.left && (layout.closeButton().contains(p.x, p.y) || !layout.panel().contains(p.x, p.y))) {
    closeMenu(ctx);
    return;
  }
  SettingsMenuState& m = ctx.menu;
  if (m.remapperOpen) return remapperMouse(ctx, p, layout);
  for (int i = 0; i < kTabCount; ++i) {
    if (p.left && layout.tab(i).contains(p.x, p.y)) {
      // Clicking States while it is shown keeps the chosen slot action, which selectTab would pick
      // anew.
      if (i == kStatesTab && m.tab == kStatesTab) m.selection = 0;
      else selectTab(ctx, i);
      return;
    }
  }
  if (m.tab == kStatesTab) slotsMouse(ctx, p, layout);
  else rowsMouse(ctx, p, layout, measure);
}

}  // namespace menu
