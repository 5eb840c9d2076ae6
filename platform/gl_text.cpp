/*
 * Bakes a font's printable ASCII into one texture and draws text from it as tinted rectangles.
 * load fills the glyph table and the texture; measure and draw then scale those fixed-size glyphs
 * to the requested height, stepping by the same advances so that widths agree. Drawing goes
 * through the GlDraw2D passed in, which must be initialised itself.
 */
#include "platform/gl_text.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <vector>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace platform {

bool GlFont::load(const std::string& path) {
  // An existing texture means loaded, so another path has no effect until release or forget.
  if (texture_) return true;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<unsigned char> ttf;
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) ttf.insert(ttf.end(), buffer, buffer + n);
  std::fclose(f);
  if (ttf.empty()) return false;

  stbtt_fontinfo info;
  if (!stbtt_InitFont(&info, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0))) return false;
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
  // Font units are scaled to pixels at the bake size, the scale that draw expects.
  ascent_ = ascent * stbtt_ScaleForPixelHeight(&info, kBakeSize);

  std::vector<unsigned char> atlas(kAtlasSize * kAtlasSize);
  stbtt_bakedchar baked[95];
  // First code 32 and 95 characters cover 32 to 126, which is why lookups use c - 32.
  if (stbtt_BakeFontBitmap(ttf.data(), 0, kBakeSize, atlas.data(), kAtlasSize, kAtlasSize, 32, 95, baked) == 0)
    return false;
  glyphs_.resize(95);
  for (int i = 0; i < 95; ++i)
    glyphs_[i] = {baked[i].x0, baked[i].y0, baked[i].x1, baked[i].y1, baked[i].xoff, baked[i].yoff,
                  baked[i].xadvance};

  GLint previous = 0, alignment = 4;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kAtlasSize, kAtlasSize, 0, GL_RED, GL_UNSIGNED_BYTE, atlas.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  return true;
}

void GlFont::release() {
  if (texture_) glDeleteTextures(1, &texture_);
  forget();
}

void GlFont::forget() {
  texture_ = 0;
  glyphs_.clear();
}

float GlFont::measure(const std::string& text, float size) const {
  if (glyphs_.empty()) return 0.0f;
  const float k = size / kBakeSize;
  float w = 0;
  // Unsigned, so bytes of 128 and above fail the range test instead of turning into negative
  // indexes.
  for (unsigned char c : text)
    if (c >= 32 && c < 127) w += glyphs_[c - 32].xadvance * k;
  return w;
}

void GlFont::draw(GlDraw2D& drawer, const std::string& text, float x, float y, float size, GlColor color) const {
  if (!texture_) return;
  const float k = size / kBakeSize;
  // Glyph offsets are relative to the baseline, while y is the top of the text. At size 20 the
  // factor k is 0.5, so half the baked ascent is added.
  const float baseline = y + ascent_ * k;
  const float inv = 1.0f / kAtlasSize;
  for (unsigned char c : text) {
    if (c < 32 || c >= 127) continue;
    const Glyph& g = glyphs_[c - 32];
    const float w = (g.x1 - g.x0) * k, h = (g.y1 - g.y0) * k;
    // A glyph with an empty box, such as the space, draws nothing but still moves x on.
    if (w > 0 && h > 0)
      drawer.alphaRect(texture_, g.x0 * inv, g.y0 * inv, g.x1 * inv, g.y1 * inv, x + g.xoff * k, baseline + g.yoff * k,
                       w, h, color);
    x += g.xadvance * k;
  }
}

}  // namespace platform
