// Read-back of the bound framebuffer; the PNG writer it is saved with comes
// from image_file.h.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image_file.h"

namespace platform {

// Reads the read framebuffer's colour (GL_RGBA8) with the top row first.
std::vector<uint8_t> readFramebufferRgbaTopDown(int width, int height);

}  // namespace platform
