#include "platform/image_file.h"

#include "platform/files.h"

#include <climits>
#include <cstring>

// A static copy of the decoder, with only the formats a texture can come in:
// the fewer decoders outside input reaches, the fewer ways in.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_PNM
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

namespace platform {

namespace {

bool refuse(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

// Width and height of a PNG's IHDR, when the bytes begin with one.
bool pngHeaderSize(const uint8_t* data, size_t size, int& width, int& height) {
  static const uint8_t signature[16] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  if (size < 24 || std::memcmp(data, signature, sizeof signature) != 0) return false;
  const auto word = [&](size_t at) {
    return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
  };
  if (word(16) == 0 || word(20) == 0 || word(16) > uint32_t(INT_MAX) || word(20) > uint32_t(INT_MAX)) return false;
  width = int(word(16));
  height = int(word(20));
  return true;
}

}  // namespace

bool decodeImageRgba8(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height,
                      std::vector<uint8_t>& pixels, const ImageLimits& limits, std::string* why) {
  width = height = 0;
  pixels.clear();
  if (size > limits.maxFileBytes || size > size_t(INT_MAX))
    return refuse(why, "too large: " + std::to_string(size) + " bytes");
  if (!data || size == 0) return refuse(why, "empty");
  int w = 0, h = 0, channels = 0;
  const bool known = stbi_info_from_memory(data, int(size), &w, &h, &channels) && w >= 1 && h >= 1;
  // The decoder refuses a PNG header above its own bound (a gigabyte of
  // pixels) as if it were no image; the size is read here to say so.
  if (!known && !pngHeaderSize(data, size, w, h)) return refuse(why, "not an image in a known format");
  const std::string dimensions = std::to_string(w) + " x " + std::to_string(h);
  const bool tooLarge =
      uint64_t(w) > limits.maxSide || uint64_t(h) > limits.maxSide || uint64_t(w) * uint64_t(h) > limits.maxPixels;
  if (tooLarge)
    return refuse(why, "too large: " + dimensions + " pixels, at most " + std::to_string(limits.maxSide) +
                           " a side and " + std::to_string(limits.maxPixels) + " in all");
  if (!known) return refuse(why, "damaged " + dimensions + " image (its header)");
  int dw = 0, dh = 0;
  stbi_uc* decoded = stbi_load_from_memory(data, int(size), &dw, &dh, &channels, 4);
  // The header said one size; a decoder that found another is not trusted.
  if (!decoded || dw != w || dh != h) {
    const char* reason = decoded ? "its size changed" : stbi_failure_reason();
    stbi_image_free(decoded);
    return refuse(why, "damaged " + dimensions + " image (" + (reason ? reason : "no pixels") + ")");
  }
  width = uint32_t(w);
  height = uint32_t(h);
  pixels.assign(decoded, decoded + size_t(width) * height * 4);
  stbi_image_free(decoded);
  return true;
}

bool loadImageRgba8(const std::string& path, uint32_t& width, uint32_t& height, std::vector<uint8_t>& pixels,
                    const ImageLimits& limits, std::string* why) {
  width = height = 0;
  pixels.clear();
  if (path.empty()) return refuse(why, "no file named");
  const std::optional<uint64_t> bytes = fileSize(path);
  if (!bytes || !isRegularFile(path)) return refuse(why, "cannot be read");
  if (*bytes > limits.maxFileBytes) return refuse(why, "too large: " + std::to_string(*bytes) + " bytes");
  const std::optional<std::vector<uint8_t>> content = readFile(path);
  if (!content) return refuse(why, "cannot be read");
  return decodeImageRgba8(content->data(), content->size(), width, height, pixels, limits, why);
}

}  // namespace platform
