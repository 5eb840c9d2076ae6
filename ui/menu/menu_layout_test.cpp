// Panel geometry by window size: widths, row heights, the overlay scale and
// the States tab's columns.
#include <gtest/gtest.h>

#include "ui/menu/menu_draw.h"
#include "ui/menu/menu_layout.h"

namespace menu {
namespace {

TEST(MenuLayout, PanelFollowsTheWindow) {
  const struct {
    int w, h;
    bool remapper;
    int tab, items;
    int panelW, panelX, panelY, rowH, font, listTop;
    float scale;
  } cases[] = {
      {1280, 720, false, 0, 12, 660, 310, 128, 28, 16, 200, 1.0f},
      {1280, 720, false, 3, 0, 660, 310, 142, 28, 16, 214, 1.0f},
      {1280, 720, true, 2, 7, 700, 290, 117, 28, 16, 183, 1.0f},
      {500, 560, false, 0, 12, 472, 14, 60, 26, 16, 132, 1.0f},
      {500, 560, true, 2, 7, 540, -20, 50, 26, 16, 116, 1.0f},
      {500, 532, false, 1, 11, 472, 14, 75, 23, 14, 147, 1.0f},
      {2560, 1440, false, 0, 12, 660, 523, 248, 28, 16, 320, 1.5f},
      {3840, 2160, false, 2, 7, 660, 630, 378, 28, 16, 450, 2.0f},
  };
  for (const auto& c : cases) {
    const MenuLayout m = layoutMenu(c.w, c.h, c.remapper, c.tab, c.items);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.remapper ? " remapper" : ""));
    EXPECT_EQ(m.panelW, c.panelW);
    EXPECT_EQ(m.panelX, c.panelX);
    EXPECT_EQ(m.panelY, c.panelY);
    EXPECT_EQ(m.rowH, c.rowH);
    EXPECT_EQ(m.font, c.font);
    EXPECT_EQ(m.listTop, c.listTop);
    EXPECT_FLOAT_EQ(m.scale, c.scale);
  }
}

TEST(MenuLayout, RowsCellsAndSlots) {
  const MenuLayout m = layoutMenu(1280, 720, false, 3, 0);
  const Box row = m.row(2);
  EXPECT_EQ(row.x, 320);
  EXPECT_EQ(row.y, 214 + 56);
  EXPECT_EQ(row.h, 26);
  EXPECT_EQ(m.closeButton().x, 936);
  EXPECT_EQ(m.tab(3).x, 310 + 10 + 3 * (155 + 6));
  const SlotLayout s = layoutSlots(m);
  EXPECT_EQ(s.listW, 240);
  EXPECT_EQ(s.detailX, 574);
  EXPECT_EQ(s.detailW, 384);
  EXPECT_EQ(s.entryH, 56);
  EXPECT_EQ(s.entry(2).y, 214 + 9 + 61 - 5);
  const Box wide = s.thumbnail(2.0f), tall = s.thumbnail(0.5f);
  EXPECT_EQ(wide.w, 364);
  EXPECT_EQ(wide.h, 182);
  EXPECT_EQ(tall.h, 190);
  EXPECT_EQ(tall.w, 95);
  EXPECT_EQ(s.thumbnail(0.0f).w, 364) << "no aspect counts as 2:1";
  const MenuLayout r = layoutMenu(1280, 720, true, 2, 7);
  EXPECT_EQ(r.remapCell(12).x, 290 + 12 + (700 - 34) / 2 + 10);
  EXPECT_EQ(r.remapCell(24).y, r.listTop + 12 * 28 + 2);
  EXPECT_EQ(r.remapCell(25).x, 290 + 333 + 22);
}

// The footer offers only keys that act while the menu is open; F1 and
// Shift+F1 are game-view keys (the hotkey tests show the open menu ignores
// them), so no footer names them.
TEST(MenuFooter, NamesNoGameViewKey) {
  for (int tab : {0, 1, 2, kStatesTab}) EXPECT_EQ(std::string(menuFooterHelp(tab)).find("F1"), std::string::npos) << tab;
}

}  // namespace
}  // namespace menu
