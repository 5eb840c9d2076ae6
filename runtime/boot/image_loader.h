// Host image files as 8-bit RGBA (replacement textures).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// width, height and pixels are cleared first; false for an empty path, an
// unreadable or undecodable file, or an empty image.
bool loadImageRgba8(const std::string& path, uint32_t& width, uint32_t& height, std::vector<uint8_t>& pixels);
