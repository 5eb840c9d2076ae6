// Scoped save and restore of the OpenGL state the presenter's passes touch.
#pragma once

#include <epoxy/gl.h>

namespace ps2_present {

// Saves framebuffers, viewport, program, vertex array, active unit, colour
// mask, blend/depth/scissor/cull and the 2D textures of units 0..5; then
// disables the four tests and enables all colour channels. Restores on exit,
// dropping names that were deleted meanwhile.
class GlStateGuard {
 public:
  GlStateGuard();
  ~GlStateGuard();
  GlStateGuard(const GlStateGuard&) = delete;
  GlStateGuard& operator=(const GlStateGuard&) = delete;

 private:
  GLint drawFbo_ = 0, readFbo_ = 0;
  GLint viewport_[4] = {0, 0, 0, 0};
  GLint program_ = 0, vao_ = 0, activeUnit_ = GL_TEXTURE0;
  GLboolean colorMask_[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  GLboolean blend_ = GL_FALSE, depth_ = GL_FALSE, scissor_ = GL_FALSE, cull_ = GL_FALSE;
  GLint textures_[6] = {0, 0, 0, 0, 0, 0};
};

// On unit 0: saves a texture's filters and wraps, sets both filters to
// `filter` and clamp-to-edge; restores them on exit. Texture 0 is left alone.
class TextureSamplingGuard {
 public:
  TextureSamplingGuard(GLuint texture, GLint filter);
  ~TextureSamplingGuard();
  TextureSamplingGuard(const TextureSamplingGuard&) = delete;
  TextureSamplingGuard& operator=(const TextureSamplingGuard&) = delete;

 private:
  GLuint texture_;
  GLint min_ = GL_LINEAR, mag_ = GL_LINEAR, wrapS_ = GL_CLAMP_TO_EDGE, wrapT_ = GL_CLAMP_TO_EDGE;
};

// Drains pending GL errors; true when there were any.
bool drainGlErrors();

}  // namespace ps2_present
