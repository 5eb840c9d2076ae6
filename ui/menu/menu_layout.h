// Where the menu's parts lie, in logical pixels (window pixels divided by
// the overlay scale). Pure arithmetic: input hit tests and drawing share it.
#pragma once

#include <array>

namespace menu {

struct Box {
  float x = 0, y = 0, w = 0, h = 0;
  bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

struct MenuLayout {
  float scale = 1.0f;
  int width = 0, height = 0;  // logical window size
  int panelW = 0, header = 0, rowH = 0, font = 0, rows = 0, listH = 0;
  int panelX = 0, panelY = 0, panelH = 0, listTop = 0;
  Box panel() const { return Box{float(panelX), float(panelY), float(panelW), float(panelH)}; }
  Box titleBar() const { return Box{float(panelX), float(panelY), float(panelW), 38.0f}; }
  Box closeButton() const { return Box{float(panelX + panelW - 34), float(panelY + 6), 26.0f, 26.0f}; }
  Box tab(int i) const;
  // Text line and rectangle of the k-th item row.
  int rowTextY(int k) const;
  Box row(int k) const;
  // Remapper cells 0..23 and the buttons 24 and 25.
  int cellWidth() const { return (panelW - 34) / 2; }
  Box remapCell(int i) const;
  int footerY() const { return listTop + listH; }
};

// The remapper page when `remapper`, else the tab page of `tab` with its
// `itemCount` rows (the States tab has 11).
MenuLayout layoutMenu(int windowWidth, int windowHeight, bool remapper, int tab, int itemCount);

// The States tab's parts.
struct SlotLayout {
  int listX = 0, listW = 0, detailX = 0, detailW = 0, entryH = 0;
  bool small = false;
  int buttonH = 0, bottom = 0;  // the action buttons' row
  int entryTextY(int slot) const { return firstTextY + (slot - 1) * (entryH + 5); }
  Box entry(int slot) const { return Box{float(listX), float(entryTextY(slot) - 5), float(listW), float(entryH)}; }
  Box detail() const { return detailBox; }
  Box button(int k) const;
  // The thumbnail frame for an image of this aspect (width / height).
  Box thumbnail(float aspect) const;
  int firstTextY = 0;
  Box detailBox;
  int thumbMaxW = 0, thumbMaxH = 0, listTop = 0;
};
SlotLayout layoutSlots(const MenuLayout& m);

}  // namespace menu
