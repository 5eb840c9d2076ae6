// PNG files of 8-bit RGBA images and read-back of the bound framebuffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// strideBytes 0 = tightly packed. False for bad arguments or a failed write.
bool writePngRgba(const std::string& path, uint32_t width, uint32_t height, const uint8_t* pixels,
                  uint32_t strideBytes = 0);

// Reads the read framebuffer's colour (GL_RGBA8) with the top row first.
std::vector<uint8_t> readFramebufferRgbaTopDown(int width, int height);

}  // namespace platform
