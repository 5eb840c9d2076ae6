// Small immediate-mode 2D drawing on OpenGL 3.3 core (through libepoxy):
// solid and textured rectangles in window pixels, y down, origin top-left.
// The caller owns GL state (blending, viewport, framebuffer).
#pragma once

#include <cstdint>

namespace platform {

struct GlColor {
  uint8_t r = 255, g = 255, b = 255, a = 255;
};

// Vertex stage shared with other passes that draw one rectangle: four
// vertices as a triangle strip (no buffers), uniforms u_dstRect (x, y, w, h
// in pixels), u_srcRect (texture coordinates x, y, w, h), u_viewport (w, h),
// u_vertexColor; outputs fragTexCoord and fragColor.
extern const char* const kGlRectVertexShader;

// Compiles and links; 0 on failure. Errors go to stderr as
// "<prefix> GLSL compile error (<name>): <log>" (or "link error").
unsigned int glBuildProgram(const char* vertexSource, const char* fragmentSource, const char* prefix,
                            const char* name);

class GlDraw2D {
 public:
  GlDraw2D() = default;
  GlDraw2D(const GlDraw2D&) = delete;
  GlDraw2D& operator=(const GlDraw2D&) = delete;
  ~GlDraw2D();

  // Needs a current context; false when the program cannot be built.
  bool init();
  void release();  // context still current
  void forget();   // context gone: drop names without calling GL
  bool ready() const { return program_ != 0; }

  void setViewport(int width, int height);
  void fillRect(float x, float y, float w, float h, GlColor c);
  void outlineRect(float x, float y, float w, float h, float thickness, GlColor c);
  // src in texels of a texW x texH texture (negative height flips).
  void texturedRect(unsigned int texture, int texW, int texH, float sx, float sy, float sw, float sh, float dx,
                    float dy, float dw, float dh, GlColor tint);
  // Single-channel coverage texture (text glyphs) tinted by c.
  void alphaRect(unsigned int texture, float u0, float v0, float u1, float v1, float dx, float dy, float dw, float dh,
                 GlColor c);

 private:
  void drawQuad(int mode, float dx, float dy, float dw, float dh, float u, float v, float uw, float vh, GlColor c);

  unsigned int program_ = 0;
  unsigned int vao_ = 0;
  int locDst_ = -1, locSrc_ = -1, locViewport_ = -1, locColor_ = -1, locMode_ = -1, locTex_ = -1;
  float viewportW_ = 1, viewportH_ = 1;
};

}  // namespace platform
