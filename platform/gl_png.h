// PNG files of 8-bit RGBA images and read-back of the bound framebuffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Whether a PNG write may replace a file of the same name. A player's
// screenshot is never replaced; automated-run dumps rewrite their own.
enum class PngTarget { kNewFile, kReplace };

// The PNG file's bytes; empty for bad arguments. strideBytes 0 = tightly packed.
std::vector<uint8_t> encodePngRgba(uint32_t width, uint32_t height, const uint8_t* pixels, uint32_t strideBytes = 0);

// Encodes in memory, then writes durably under `path` (never half a file).
// False for bad arguments, a failed write, or with kNewFile an existing
// entry of that name, which is left as it was.
bool writePngRgba(const std::string& path, uint32_t width, uint32_t height, const uint8_t* pixels,
                  uint32_t strideBytes = 0, PngTarget target = PngTarget::kNewFile);

// Reads the read framebuffer's colour (GL_RGBA8) with the top row first.
std::vector<uint8_t> readFramebufferRgbaTopDown(int width, int height);

}  // namespace platform
