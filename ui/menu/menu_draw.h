// Drawing the open menu over the frame: the dimmed screen, the panel, its
// title bar and close button, the tab page or the remapper, the States tab
// with the slot thumbnails, the information line and the footer. Main
// thread with the window's GL context current; coordinates are logical.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/gl_draw.h"
#include "platform/gl_text.h"
#include "ui/menu/menu_context.h"
#include "ui/menu/menu_layout.h"

namespace menu {

// The footer's key help for a tab: only keys that act while the menu is open.
const char* menuFooterHelp(int tab);

// Shared by the drawing files.
struct Painter {
  platform::GlDraw2D& draw;
  const platform::GlFont& font;
  void fill(const Box& b, platform::GlColor c) const { draw.fillRect(b.x, b.y, b.w, b.h, c); }
  void outline(const Box& b, float thickness, platform::GlColor c) const {
    draw.outlineRect(b.x, b.y, b.w, b.h, thickness, c);
  }
  void text(const std::string& t, float x, float y, float size, platform::GlColor c) const {
    font.draw(draw, t, x, y, size, c);
  }
  float width(const std::string& t, float size) const { return font.measure(t, size); }
  void textRight(const std::string& t, float right, float y, float size, platform::GlColor c) const {
    text(t, right - width(t, size), y, size, c);
  }
  void textCentred(const std::string& t, const Box& b, float y, float size, platform::GlColor c) const {
    text(t, b.x + (b.w - width(t, size)) / 2.0f, y, size, c);
  }
};

// The slot thumbnails as GL textures (bilinear, clamped), made again when
// the slot records were read again.
class SlotThumbnails {
 public:
  SlotThumbnails() = default;
  SlotThumbnails(const SlotThumbnails&) = delete;
  SlotThumbnails& operator=(const SlotThumbnails&) = delete;
  void update(const SettingsMenuState& menu);
  unsigned texture(int slot) const { return textures_[static_cast<size_t>(slot - 1)]; }
  void release();  // context current
  void forget();   // context gone

 private:
  std::array<unsigned, kSlotCount> textures_{};
  uint64_t generation_ = ~uint64_t{0};
};

// What the pass knows beyond the menu's context.
struct FrameFacts {
  bool zeroCopy = false;      // this pass presented the renderer's shared image
  bool depthGuide = false;    // the presenter's flow uses a depth guide
  float mouseX = -1.0f, mouseY = -1.0f;  // logical pixels
};

// The information line under the tab view: renderer, interpolation,
// texture pack, pad 0, Sony pads, and whether settings are saved.
std::string menuInfoLine(const MenuContext& ctx, const FrameFacts& facts);

void drawMenu(const MenuContext& ctx, const MenuLayout& layout, const Painter& p, const SlotThumbnails& thumbnails,
              const FrameFacts& facts);
// The States tab (slot_panel_draw.cpp) and the remapper page (remapper_draw.cpp).
void drawSlotPanel(const MenuContext& ctx, const MenuLayout& layout, const Painter& p,
                   const SlotThumbnails& thumbnails);
void drawRemapper(const MenuContext& ctx, const MenuLayout& layout, const Painter& p);

}  // namespace menu
