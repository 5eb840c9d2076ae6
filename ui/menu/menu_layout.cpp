/*
 * Computes the menu's geometry in logical pixels from the window size and the page shown.
 * layoutMenu fixes the panel and row metrics, layoutSlots derives the States tab's columns from
 * them, and the Box methods turn those numbers into rectangles. Nothing is stored elsewhere, so
 * equal inputs give equal boxes.
 */
#include "ui/menu/menu_layout.h"

#include <algorithm>

#include "runtime/present/present_math.h"

namespace menu {

MenuLayout layoutMenu(int windowWidth, int windowHeight, bool remapper, int tab, int itemCount) {
  MenuLayout m;
  m.scale = ps2_present::uiScaleForHeight(windowHeight);
  m.width = static_cast<int>(static_cast<float>(windowWidth) / m.scale);
  m.height = static_cast<int>(static_cast<float>(windowHeight) / m.scale);
  const int W = m.width, H = m.height;
  // The minimum beats the window: at 500 wide the remapper still takes 540, and panelX becomes
  // -20.
  m.panelW = remapper ? std::min(std::max(W - 24, 540), 700) : std::min(std::max(W - 28, 440), 660);
  m.header = remapper ? 26 : 32;
  m.rowH = H < 560 ? 23 : (H < 700 ? 26 : 28);
  m.font = m.rowH < 24 ? 14 : 16;
  // The remapper has 12 rows of cells plus one for its buttons.
  m.rows = remapper ? 13 : (tab == 3 ? 11 : itemCount);
  m.listH = m.rows * m.rowH;
  m.panelX = (W - m.panelW) / 2;
  m.panelH = m.header + m.listH + 96;
  // A panel too tall for the window stays 4 below the top and runs off the bottom.
  m.panelY = std::max((H - m.panelH) / 2, 4);
  m.listTop = m.panelY + m.header + 40;
  return m;
}

Box MenuLayout::tab(int i) const {
  const int tw = (panelW - 38) / 4;
  return Box{float(panelX + 10 + i * (tw + 6)), float(panelY + 42), float(tw), float(header - 6)};
}

int MenuLayout::rowTextY(int k) const {
  const int half = (rowH - font) / 2;
  return listTop + k * rowH + (half < 4 ? 2 : half - 1);
}

// Taking off the text offset again puts row k at listTop + k * rowH; the height leaves a gap of 2.
Box MenuLayout::row(int k) const {
  const int half = (rowH - font) / 2;
  const int m = half < 4 ? 2 : half - 1;
  return Box{float(panelX + 10), float(rowTextY(k) - m), float(panelW - 20), float(rowH - 2)};
}

Box MenuLayout::remapCell(int i) const {
  const int cw = cellWidth();
  if (i >= 24) {
    const float x = i == 24 ? float(panelX + 12) : float(panelX + cw + 22);
    return Box{x, float(listTop + 12 * rowH + 2), float(cw), float(rowH - 2)};
  }
  const int column = i / 12, r = i % 12;
  return Box{float(panelX + 12 + column * (cw + 10)), float(listTop + r * rowH), float(cw), float(rowH - 2)};
}

SlotLayout layoutSlots(const MenuLayout& m) {
  SlotLayout s;
  s.listX = m.panelX + 12;
  // For a 660 panel, 636 * 38 / 100 is 241, clamped to 240.
  s.listW = std::clamp(((m.panelW - 24) * 38) / 100, 196, 240);
  s.detailX = m.panelX + s.listW + 24;
  s.detailW = m.panelW - s.listW - 36;
  s.entryH = std::max((m.listH - 28) / 5, 38);
  s.firstTextY = m.listTop + 9;
  s.small = m.height < 560;
  s.buttonH = s.small ? 28 : 32;
  s.bottom = m.listTop + m.listH + (s.small ? 4 : 0) - 46;
  s.detailBox = Box{float(s.detailX), float(m.listTop + 4), float(s.detailW), float(m.listH - 8)};
  s.thumbMaxW = std::max(s.detailW - 20, 60);
  s.thumbMaxH = std::max(m.listH + (s.small ? 4 : 0) - 118, 56);
  s.listTop = m.listTop;
  return s;
}

Box SlotLayout::button(int k) const {
  const int w = (detailW - 36) / 3;
  return Box{float(detailX + 10 + k * (w + 8)), float(bottom), float(w), float(buttonH)};
}

Box SlotLayout::thumbnail(float aspect) const {
  // Written negated so that NaN is caught along with zero and negative aspects.
  if (!(aspect > 0.0f)) aspect = 2.0f;
  float w = float(thumbMaxW), h = w / aspect;
  // Width is tried first. With limits 364 by 190, aspect 0.5 would need height 728, so it becomes
  // 95 by 190, centred.
  if (h > float(thumbMaxH)) {
    h = float(thumbMaxH);
    w = h * aspect;
  }
  return Box{float(detailX + 10) + (float(thumbMaxW) - w) / 2.0f, float(listTop + 14) + (float(thumbMaxH) - h) / 2.0f,
             w, h};
}

}  // namespace menu
