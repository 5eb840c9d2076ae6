/*
 * Decodes an image file with stb_image and copies the result into the caller's vector, so the
 * decoder's buffer is freed before returning.
 */
#include "runtime/boot/image_loader.h"

#include <cstring>

#include <stb/stb_image.h>

bool loadImageRgba8(const std::string& path, uint32_t& width, uint32_t& height, std::vector<uint8_t>& pixels) {
  width = height = 0;
  pixels.clear();
  if (path.empty()) return false;
  int w = 0, h = 0, channels = 0;
  // The last argument asks for four channels whatever the file holds.
  stbi_uc* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
  if (!data) return false;
  if (w < 1 || h < 1) {
    stbi_image_free(data);
    return false;
  }
  width = static_cast<uint32_t>(w);
  height = static_cast<uint32_t>(h);
  pixels.resize(size_t(width) * height * 4);
  std::memcpy(pixels.data(), data, pixels.size());
  stbi_image_free(data);
  return true;
}
