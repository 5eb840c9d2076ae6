/*
 * Copies the framebuffer into tightly packed RGBA bytes, reversing the rows because OpenGL
 * delivers the bottom one first, and restores the pack state it changes.
 */
#include "platform/gl_png.h"

#include <epoxy/gl.h>

#include <cstring>

namespace platform {

std::vector<uint8_t> readFramebufferRgbaTopDown(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> raw(row * static_cast<size_t>(height));
  GLint packAlignment = 4, packBuffer = 0;
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
  // With a pack buffer bound, glReadPixels would take the pointer as an offset into that buffer.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
  std::vector<uint8_t> out(raw.size());
  // At height 3, output row 0 comes from raw row 2.
  for (int y = 0; y < height; ++y)
    std::memcpy(out.data() + static_cast<size_t>(y) * row, raw.data() + static_cast<size_t>(height - 1 - y) * row, row);
  return out;
}

}  // namespace platform
