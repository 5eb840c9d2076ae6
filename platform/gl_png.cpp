#include "platform/gl_png.h"

#include "platform/files.h"

#include <epoxy/gl.h>

#include <cstring>

// Static copy: other parts of the program may carry their own non-static
// stb_image_write implementation.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace platform {

std::vector<uint8_t> encodePngRgba(uint32_t width, uint32_t height, const uint8_t* pixels, uint32_t strideBytes) {
  if (!pixels || width == 0 || height == 0 || width > 16384 || height > 16384) return {};
  const uint32_t stride = strideBytes ? strideBytes : width * 4;
  if (stride < width * 4) return {};
  int length = 0;
  unsigned char* png = stbi_write_png_to_mem(pixels, static_cast<int>(stride), static_cast<int>(width),
                                             static_cast<int>(height), 4, &length);
  if (!png) return {};
  std::vector<uint8_t> out(png, png + (length > 0 ? length : 0));
  STBIW_FREE(png);
  return out;
}

bool writePngRgba(const std::string& path, uint32_t width, uint32_t height, const uint8_t* pixels,
                  uint32_t strideBytes, PngTarget target) {
  if (path.empty()) return false;
  const std::vector<uint8_t> png = encodePngRgba(width, height, pixels, strideBytes);
  if (png.empty()) return false;
  return target == PngTarget::kReplace ? atomicWriteFile(path, png) : atomicCreateFile(path, png.data(), png.size());
}

std::vector<uint8_t> readFramebufferRgbaTopDown(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> raw(row * static_cast<size_t>(height));
  GLint packAlignment = 4, packBuffer = 0;
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
  std::vector<uint8_t> out(raw.size());
  for (int y = 0; y < height; ++y)
    std::memcpy(out.data() + static_cast<size_t>(y) * row, raw.data() + static_cast<size_t>(height - 1 - y) * row, row);
  return out;
}

}  // namespace platform
