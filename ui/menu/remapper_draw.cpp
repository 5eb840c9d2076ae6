// The remapper page: help line, the 24 cells, the two buttons and the
// preset line.
#include "input/bindings.h"
#include "runtime/guest_abi.h"
#include "runtime/runtime_env.h"
#include "ui/menu/menu_draw.h"

namespace menu {
namespace {

using platform::GlColor;

// Draws one binding cell. Capture wins over selection, and selection over the stripe, so a cell
// gets at most one background. The overrides come in from drawRemapper, which fetches them once
// for the 24 cells.
void drawCell(const MenuContext& ctx, const MenuLayout& m, const Painter& p, int i,
              const pad::ControlsMap& custom) {
  const SettingsMenuState& s = ctx.menu;
  const Box b = m.remapCell(i);
  const bool capturing = s.capturing && s.captureSlot == i;
  const bool selected = s.remapperSelection == i;
  if (capturing) {
    p.fill(b, {110, 75, 20, 235});
    p.outline(b, 1.5f, {255, 220, 100, 255});
  } else if (selected) {
    p.fill(b, {30, 96, 118, 220});
    p.outline(b, 1.0f, {110, 235, 250, 220});
  } else if ((i % 12) % 2 == 1) {
    // Stripes every second row of a group of 12: slot 13 is 13 % 12 = 1 and shaded, slot 12 is 0
    // and left bare.
    p.fill(b, {16, 32, 44, 140});
  }
  const float size = m.rowH < 24 ? 13.0f : 14.0f;
  // The division is done in whole numbers before the cast: a row of 28 gives 14 / 2 - 1 = 6, a row
  // of 22 gives 9 / 2 - 1 = 3.
  const float y = b.y + float((m.rowH + (m.rowH < 24 ? 1 : 0) - 14) / 2 - 1);
  p.text(bindingSlotDisplayName(i), b.x + 8, y, size, selected ? GlColor{255, 255, 255, 255} : GlColor{195, 220, 230, 255});
  const float right = b.x + b.w - 8;
  // The prompt takes the place of the binding text, so the cell is finished here.
  if (capturing) return p.textRight("[Press Key...]", right, y, size, {255, 240, 140, 255});
  // An override changes only the colour; the text comes from describeBinding either way.
  const bool isCustom = custom.count(pad::padButtonName(i)) != 0;
  p.textRight(pad::describeBinding(i), right, y, size, isCustom ? GlColor{140, 255, 185, 255} : GlColor{140, 215, 230, 255});
}

// The buttons are selections 24 and 25, right after cells 0..23, so remapperSelection and
// remapCell serve both without a case of their own.
void drawButtons(const MenuContext& ctx, const MenuLayout& m, const Painter& p) {
  const int sel = ctx.menu.remapperSelection;
  const Box reset = m.remapCell(kRemapResetAll), back = m.remapCell(kRemapBack);
  p.fill(reset, sel == kRemapResetAll ? GlColor{120, 48, 56, 230} : GlColor{48, 28, 34, 210});
  p.outline(reset, 1.0f, sel == kRemapResetAll ? GlColor{255, 140, 145, 240} : GlColor{130, 70, 80, 200});
  p.fill(back, sel == kRemapBack ? GlColor{30, 96, 118, 230} : GlColor{20, 48, 64, 210});
  p.outline(back, 1.0f, sel == kRemapBack ? GlColor{110, 235, 250, 240} : GlColor{50, 120, 140, 200});
  const float size = m.rowH < 24 ? 13.0f : 14.0f;
  // Taken from the reset button but used for both labels, so remapCell must give the two boxes the
  // same top.
  const float y = reset.y + float((m.rowH + (m.rowH < 24 ? 1 : 0) - 14) / 2 - 1);
  p.textCentred("Reset All to Preset", reset, y, size, {255, 255, 255, 255});
  p.textCentred("< Back to Controls", back, y, size, {255, 255, 255, 255});
}

}  // namespace

void drawRemapper(const MenuContext& ctx, const MenuLayout& m, const Painter& p) {
  const bool capturing = ctx.menu.capturing;
  p.text(capturing ? "Press any Key, Mouse Button, or Wheel...  [Esc / Circle: Cancel]"
                   : "Click or Enter: Rebind  |  Del / Backspace / Right-Click: Reset Action",
         float(m.panelX + 16), float(m.panelY + 45), 13,
         capturing ? GlColor{255, 230, 120, 255} : GlColor{150, 215, 225, 235});
  // One copy serves the cell colours and the count in the status line, so the two agree within a
  // frame.
  const pad::ControlsMap custom = pad::exportCustomBindings();
  for (int i = 0; i < kRemapSlots; ++i) drawCell(ctx, m, p, i, custom);
  drawButtons(ctx, m, p);
  p.fill(Box{float(m.panelX + 12), float(m.footerY() + 3), float(m.panelW - 24), 1.0f}, {50, 120, 140, 180});
  // Any preset other than kPresetKbm is shown as Classic.
  const std::string status = std::string("Active Preset: ") +
                             (pad::getControlPreset() == pad::kPresetKbm ? "Modern KB+M" : "Classic KB") +
                             "  |  Custom Overrides: " + std::to_string(custom.size()) +
                             (isSettingsSaveDisabled() ? "  |  Save Off" : "  |  Auto-Saved to [controls]");
  const float y = float(m.footerY() + 10);
  p.text(status, float(m.panelX + 16), y, 13, {120, 225, 215, 235});
  p.text("Green = Custom Override  |  Blue = Preset Default  |  Gamepad buttons auto-mapped", float(m.panelX + 16),
         y + 18, 13, {170, 195, 210, 220});
}

}  // namespace menu
