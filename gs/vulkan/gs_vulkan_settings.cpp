/*
 * Turns explicit requests, environment text and device limits into values the backend can use. For
 * scale and samples a nonzero request wins and zero consults the environment, where unusable text
 * falls back to a default instead of failing. The device's limits come in separately, through the
 * horizontal scale and the effective sample count. Apart from reading the environment, nothing
 * here keeps state.
 */
#include "gs/vulkan/gs_vulkan_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/env_flags.h"

namespace {

// strtol with "nothing consumed" reported as false.
bool leadingNumber(const std::string& text, long& value) {
  // Trailing text is ignored, so "3x" reads as 3.
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str();
}

}  // namespace

u32 resolveRenderScale(u32 request) {
  if (request != 0) return std::min(request, 4u);
  long value = 0;
  // Out-of-range text gives the default and is not clamped: "5" yields 2, while a request of 5
  // yields 4.
  if (!leadingNumber(platform::envText("VELQUOR_GS_SCALE"), value) || value < 1 || value > 4) return 2;
  return u32(value);
}

u32 resolveMsaaRequest(u32 request) {
  if (request == 0) {
    long value = 0;
    if (leadingNumber(platform::envText("VELQUOR_GS_MSAA"), value) && (value == 1 || value == 2 || value == 4))
      return u32(value);
    return 4;
  }
  if (request == 1) return 1;
  return request < 4 ? 2 : 4;
}

u32 computeHorizontalScale(u32 scale, float aspect, u32 maxImageDimension) {
  // An unknown or very small limit counts as 4.
  u32 cap = maxImageDimension >= 1024 ? maxImageDimension / 1024 : 4;
  cap = std::max(std::min(cap, 8u), 1u);
  if (!std::isfinite(aspect) || !(aspect > 1.3533334f)) return std::min(cap, scale);
  // The float product widened, then one fused multiply-subtract in double.
  const float product = aspect * 0.75f;
  // For 16:9 at scale 2 this is ceil(2.667 - 0.05) = 3. The 0.05 keeps a product just above a
  // whole number from costing another step.
  const double wide = std::ceil(std::fma(double(product), double(scale), -0.05));
  const u32 wideScale = wide <= 0 ? 0u : u32(wide);
  if (wideScale > cap) return cap;
  return std::max(wideScale, scale);
}

u32 resolveAnisotropyRequest() {
  const std::string text = platform::envText("VELQUOR_VK_ANISO");
  if (text.empty()) return 16;
  if (text == "0") return 1;
  if ((text[0] == 'o' || text[0] == 'O') && (text[1] == 'f' || text[1] == 'F')) return 1;
  long value = 0;
  if (!leadingNumber(text, value) || value <= 1) return 1;
  if (value < 4) return 2;
  if (value < 8) return 4;
  if (value < 16) return 8;
  return 16;
}

bool mipmapsRequested() {
  return platform::envText("VELQUOR_VK_MIPMAPS") != "0";
}


u32 maxSamplesFromFlags(u32 sampleCountFlags) {
  if (sampleCountFlags & 4) return 4;
  return (sampleCountFlags & 2) ? 2 : 1;
}

u32 effectiveMsaaSamples(u32 request, u32 sampleCountFlags) {
  if (request >= 4) return maxSamplesFromFlags(sampleCountFlags);
  // A device with only 1x and 4x gives 1 here, since the result must not exceed the request.
  if (request == 2) return (sampleCountFlags & 2) ? 2 : 1;
  return 1;
}

u64 mix64(u64 hash0, u64 hash1, u32 width, u32 height, u64 generation) {
  // Width and height occupy separate halves, so 64 x 32 and 32 x 64 give different keys.
  u64 x = hash0 ^ (((u64(width) << 32) | height) * 0xBF58476D1CE4E5B9ull) ^ (hash1 * 0x9E3779B97F4A7C15ull) ^
          (generation * 0x94D049BB133111EBull);
  return x ^ (x >> 31);
}
