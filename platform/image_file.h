// Host image files as 8-bit RGBA. Replacement textures come from packs that
// players download, so every file read here is outside input: its size is
// read from the header and checked before anything is decoded. Writes are
// PNG only, encoded in memory and written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What an image may be before it is decoded. The defaults keep one decoded
// image at 256 MiB at most.
struct ImageLimits {
  uint32_t maxSide = 16384;
  uint64_t maxPixels = uint64_t(1) << 26;
  uint64_t maxFileBytes = uint64_t(256) << 20;
};

// PNG, BMP, TGA and PNM, whatever the file is named. width, height and
// pixels are cleared first; false for an empty path, a file that cannot be
// read, is not such an image, is damaged or is larger than `limits`. `why`,
// when given, then receives a short reason for the caller's message.
bool loadImageRgba8(const std::string& path, uint32_t& width, uint32_t& height, std::vector<uint8_t>& pixels,
                    const ImageLimits& limits = {}, std::string* why = nullptr);

// The same over bytes already in memory (the file's whole content).
bool decodeImageRgba8(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height,
                      std::vector<uint8_t>& pixels, const ImageLimits& limits = {}, std::string* why = nullptr);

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

}  // namespace platform
