#include "platform/image_file.h"

#include "platform/files.h"

#include <climits>
#include <cstring>

// A static copy of the decoder, with only the lossless formats a texture
// can come in: the fewer decoders outside input reaches, the fewer ways in.
// This decoder's JPEG reader writes past a Huffman table whose counts sum
// above 256, so JPEG is not among them.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_PNM
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

// A static copy: other parts of the program may carry their own non-static
// stb_image_write implementation.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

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

// The decoder's PNG reader grows its buffer for a chunk's data to the
// length the chunk declares before reading it: a few bytes could make it
// take gigabytes. False when a chunk runs past the end of the bytes.
bool pngChunksFit(const uint8_t* data, size_t size) {
  if (size < 8 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0) return true;
  for (size_t at = 8; size - at >= 8;) {
    const uint64_t length =
        uint64_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
    if (length + 12 > size - at) return false;
    if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
    at += 12 + length;
  }
  return true;
}

// The decoder's PNM reader sums header digits in an int without a bound,
// reads past the end of the data as zeros, and converts 16-bit samples as
// 8-bit ones into too small a buffer. The header is read here first, the
// same way: no number may pass nine digits, samples are 8-bit, and the file
// must hold every sample it declares. Empty when the bytes may be decoded.
std::string pnmRefusal(const uint8_t* data, size_t size) {
  if (size < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) return {};
  size_t at = 2;
  const auto eof = [&] { return at >= size; };
  const auto next = [&] { return eof() ? char(0) : char(data[at++]); };
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  char c = next();
  const auto skip = [&] {
    for (;;) {
      while (!eof() && space(c)) c = next();
      if (eof() || c != '#') return;
      while (!eof() && c != '\n' && c != '\r') c = next();
    }
  };
  const auto number = [&](uint64_t& value) {
    value = 0;
    for (int digits = 0; !eof() && c >= '0' && c <= '9'; c = next()) {
      if (++digits > 9) return false;
      value = value * 10 + uint64_t(c - '0');
    }
    return true;
  };
  uint64_t width = 0, height = 0, maximum = 0;
  skip();
  bool whole = number(width);
  skip();
  whole = whole && number(height);
  skip();
  if (!whole || !number(maximum)) return "damaged PNM image (a number in its header is too long)";
  if (maximum > 255) return "16-bit PNM image, not read";
  if (size - at < width * height * (data[1] == '6' ? 3 : 1)) return "damaged PNM image (its samples are cut short)";
  return {};
}

}  // namespace

bool decodeImageRgba8(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height,
                      std::vector<uint8_t>& pixels, const ImageLimits& limits, std::string* why) {
  width = height = 0;
  pixels.clear();
  if (size > limits.maxFileBytes || size > size_t(INT_MAX))
    return refuse(why, "too large: " + std::to_string(size) + " bytes");
  if (!data || size == 0) return refuse(why, "empty");
  if (std::string pnm = pnmRefusal(data, size); !pnm.empty()) return refuse(why, std::move(pnm));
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
  if (!pngChunksFit(data, size)) return refuse(why, "damaged " + dimensions + " image (a chunk runs past its end)");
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

}  // namespace platform
