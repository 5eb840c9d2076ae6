/*
 * Paints the settings menu over the current frame, back to front: a translucent wash over the
 * whole target, the panel, its title bar, then either the remapper page or the tabs, the open
 * tab's body and the footer. Positions come from the MenuLayout and text from the live context, so
 * the picture follows the settings with nothing kept here between frames. The context is only
 * read; the mouse position serves to pick hover colours.
 */
#include "ui/menu/menu_draw.h"

#include <mutex>

#include "input/bindings.h"
#include "input/gamepad_poll.h"
#include "runtime/guest_abi.h"
#include "runtime/runtime_env.h"
#include "ui/menu/menu_actions.h"

namespace menu {
namespace {

using platform::GlColor;

constexpr GlColor kWhite{255, 255, 255, 255};
constexpr GlColor kSelectedFill{30, 96, 118, 220};
constexpr GlColor kSelectedOutline{110, 235, 250, 220};
constexpr GlColor kStripe{16, 32, 44, 140};
constexpr GlColor kLabel{195, 220, 230, 255};
constexpr GlColor kStatus{120, 225, 215, 235};
constexpr GlColor kHelp{170, 195, 210, 220};

// 13-pixel text, or 11 when it is wider than the panel less 32.
float fittedSize(const Painter& p, const std::string& text, const MenuLayout& m) {
  // The 32 is the 16-pixel margin on both sides. In a panel 600 wide the limit is 568: text
  // measuring 580 at size 13 is drawn at 11. There is no third step, so still longer text is not
  // shrunk further.
  return p.width(text, 13) > static_cast<float>(m.panelW - 32) ? 11.0f : 13.0f;
}

void separator(const Painter& p, const MenuLayout& m) {
  p.fill(Box{float(m.panelX + 12), float(m.footerY() + 3), float(m.panelW - 24), 1.0f}, {50, 120, 140, 180});
}

void drawTabs(const MenuContext& ctx, const MenuLayout& m, const Painter& p, const FrameFacts& facts) {
  // Moves the label down by half of what the header has beyond 21 pixels, but by at least 2. A
  // header of 41 gives panelY + 52, one of 27 gives panelY + 45, and 26 or less gives panelY + 44.
  const int labelY = (m.header - 21) / 2 < 3 ? m.panelY + 44 : m.panelY + 42 + (m.header - 21) / 2;
  for (int i = 0; i < kTabCount; ++i) {
    const Box b = m.tab(i);
    const bool current = ctx.menu.tab == i;
    const bool hovered = b.contains(facts.mouseX, facts.mouseY);
    // The current tab is tested before hovering, so its colour does not change under the mouse.
    p.fill(b, current ? GlColor{32, 108, 132, 240} : (hovered ? GlColor{24, 62, 82, 220} : GlColor{14, 34, 48, 210}));
    p.outline(b, 1.0f, current ? GlColor{115, 240, 255, 235} : GlColor{45, 110, 130, 180});
    p.textCentred(kTabs[static_cast<size_t>(i)].label, b, float(labelY), 15,
                  current ? kWhite : GlColor{175, 215, 225, 240});
  }
}

void drawRows(const MenuContext& ctx, const MenuLayout& m, const Painter& p) {
  const TabInfo& tab = kTabs[static_cast<size_t>(ctx.menu.tab)];
  // `k` and the selection count from the tab's own first row, while describeSettingRow wants the
  // menu-wide number: with firstItem 8, row 2 shows item 10. `ctx.menu.tab` indexes kTabs
  // unchecked, so it must be a valid tab.
  for (int k = 0; k < tab.itemCount; ++k) {
    const SettingRow row = describeSettingRow(ctx, tab.firstItem + k);
    const bool selected = ctx.menu.selection == k;
    const Box b = m.row(k);
    if (selected) {
      p.fill(b, kSelectedFill);
      p.outline(b, 1.0f, kSelectedOutline);
    } else if (k % 2 == 1) {
      p.fill(b, kStripe);
    }
    const float y = float(m.rowTextY(k));
    p.text(row.label, float(m.panelX + 20), y, float(m.font), selected ? kWhite : kLabel);
    // The angle brackets mark a value that can be stepped, as in "< 2x >"; an action's text stands
    // bare.
    const std::string value = row.isAction ? row.value : "< " + row.value + " >";
    p.textRight(value, float(m.panelX + m.panelW - 22), y, float(m.font),
                selected ? GlColor{130, 255, 235, 255} : GlColor{140, 215, 230, 255});
  }
}

void drawTabFooter(const MenuContext& ctx, const MenuLayout& m, const Painter& p, const FrameFacts& facts) {
  separator(p, m);
  const std::string info = menuInfoLine(ctx, facts);
  p.text(info, float(m.panelX + 16), float(m.footerY() + 9), fittedSize(p, info, m), kStatus);
  const std::string help = menuFooterHelp(ctx.menu.tab);
  p.text(help, float(m.panelX + 16), float(m.footerY() + 28), fittedSize(p, help, m), kHelp);
}

}  // namespace

// F1 and Shift+F1 act only while the menu is closed (the quick save and
// load rows stand in for them here), so the footer does not offer them.
const char* menuFooterHelp(int tab) {
  return tab == kStatesTab
             ? "Up/Down: Slot | Left/Right: Action | Enter/Cross: Run | Del: Delete | F2 / Select+R3 / PS: Close"
             : "Q/E or L1/R1: Tabs | Arrows/Click: Adjust | Enter: Run Action | F2 / Select+R3 / PS: Close";
}

std::string menuInfoLine(const MenuContext& ctx, const FrameFacts& facts) {
  std::string line;
  // A null `quality` means the software renderer. Otherwise scale 2, 4 samples and anisotropy 16
  // with zero copy give "Vulkan 2x 4xMSAA 16xAF | Zero-Copy GL".
  if (RendererQuality* q = ctx.quality) {
    line = "Vulkan " + std::to_string(q->renderScale()) + "x " + std::to_string(q->msaaSamples()) + "xMSAA " +
           std::to_string(q->anisotropy()) + "xAF | " + (facts.zeroCopy ? "Zero-Copy GL" : "CPU Present");
  } else {
    line = "CPU Software GS";
  }
  // Modes other than 1 and 2 add nothing, not even the depth guide; mode 2 with the guide adds " |
  // Interp:Auto+DepthGuide".
  const int interp = ctx.settings.present.interpMode;
  if (interp == 1 || interp == 2) {
    line += interp == 2 ? " | Interp:Auto" : " | Interp:60";
    if (facts.depthGuide) line += "+DepthGuide";
  }
  if (RendererQuality* q = ctx.quality; q && q->texturePackImages() > 0)
    line += " | HD:" + std::to_string(q->texturePackHits()) + "/" + std::to_string(q->texturePackImages());
  // Only port 0 is named here, and family 0 leaves the part out. A pad without a name on
  // connection 1 reads " | Gamepad (USB)"; connections other than 1 and 2 get no suffix.
  const pad::ControllerName pad0 = pad::controllerNameForPort(0);
  if (pad0.family != 0) {
    line += " | " + (pad0.name.empty() ? std::string("Gamepad") : pad0.name);
    if (pad0.connection == 1) line += " (USB)";
    if (pad0.connection == 2) line += " (BT)";
  }
  if (pad::isSonyPadConnected()) line += " | Sony HID";
  line += isSettingsSaveDisabled() ? " | Save Off" : " | Auto-Saved";
  return line;
}

void drawMenu(const MenuContext& ctx, const MenuLayout& m, const Painter& p, const SlotThumbnails& thumbnails,
              const FrameFacts& facts) {
  p.fill(Box{0, 0, float(m.width) + 1.0f, float(m.height) + 1.0f}, {0, 6, 12, 136});
  const Box panel = m.panel();
  p.fill(panel, {10, 22, 32, 238});
  p.outline(panel, 2.0f, {64, 210, 225, 220});
  p.fill(m.titleBar(), {16, 46, 62, 240});
  const bool remapper = ctx.menu.remapperOpen;
  p.text(remapper ? "CUSTOMIZE CONTROLS  [Esc: Back]" : "QUICK SETTINGS  [F2]", float(m.panelX + 16),
         float(m.panelY + 10), 18, {165, 245, 255, 255});
  const Box close = m.closeButton();
  p.fill(close, close.contains(facts.mouseX, facts.mouseY) ? GlColor{180, 55, 65, 230} : GlColor{40, 75, 95, 200});
  p.text("X", close.x + 8, close.y + 4, 17, kWhite);
  // The remapper replaces tabs, body and footer, so it branches off only after the title bar and
  // close button, which both views share.
  if (remapper) return drawRemapper(ctx, m, p);
  drawTabs(ctx, m, p, facts);
  // The States tab shows save slots instead of setting rows, so it has its own panel; the footer
  // follows in both cases.
  if (ctx.menu.tab == kStatesTab)
    drawSlotPanel(ctx, m, p, thumbnails);
  else
    drawRows(ctx, m, p);
  drawTabFooter(ctx, m, p, facts);
}

}  // namespace menu
