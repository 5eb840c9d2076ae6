// Text on OpenGL through a baked stb_truetype atlas (DejaVu Sans by
// default). Sizes are pixel heights; one atlas serves every size.
#pragma once

#include <string>
#include <vector>

#include "platform/gl_draw.h"

namespace platform {

constexpr const char* kDefaultFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class GlFont {
 public:
  GlFont() = default;
  GlFont(const GlFont&) = delete;
  GlFont& operator=(const GlFont&) = delete;

  // Needs a current context; false when the file is missing or unreadable.
  bool load(const std::string& path = kDefaultFontPath);
  void release();
  void forget();
  bool ready() const { return texture_ != 0; }

  // Width in pixels of printable ASCII text at `size`; 0 when not ready.
  float measure(const std::string& text, float size) const;
  // Top-left anchored, like the 2D drawer.
  void draw(GlDraw2D& drawer, const std::string& text, float x, float y, float size, GlColor color) const;

 private:
  static constexpr int kAtlasSize = 512;
  static constexpr float kBakeSize = 40.0f;
  struct Glyph {
    unsigned short x0, y0, x1, y1;
    float xoff, yoff, xadvance;
  };
  std::vector<Glyph> glyphs_;  // ASCII 32..126
  float ascent_ = 0;
  unsigned int texture_ = 0;
};

}  // namespace platform
