/*
 * Turns frame sizes, clock readings and paths into the numbers and strings that presentation
 * needs. The free functions keep nothing between calls; formatCaptureTime also depends on the
 * process time zone. GuestFrameTiming is the one stateful part: onPass turns new-frame times into
 * a rate and a pass count, the same kind of values frameInterpBlendFactor takes beside a host rate
 * such as hostRefreshRate returns. onPass needs its timestamps in time order and from one clock,
 * because it works on their differences.
 */
#include "runtime/present/present_math.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ps2_present {

uint64_t frameChangeHash(const void* words, uint32_t w, uint32_t h) {
  const uint64_t bytes = static_cast<uint64_t>(w) * h * 4;
  if (bytes < 8 || !words) return 0;
  const uint64_t n = bytes / 8;
  // The size goes into the seed so that equal pixels in a different shape hash differently.
  uint64_t hash = ((static_cast<uint64_t>(w) << 32) | h) ^ 0xCBF29CE484222325ull;
  // 640 x 448 has 143360 words, giving a step of 560. Below 512 words the step stays 1, so up to
  // 511 words are read.
  const uint64_t step = std::max<uint64_t>(n / 256, 1);
  const auto* base = static_cast<const unsigned char*>(words);
  for (uint64_t i = 0; i < n; i += step) {
    uint64_t word;
    std::memcpy(&word, base + i * 8, 8);
    hash = (hash ^ word) * 0x100000001B3ull;
  }
  return hash;
}

std::array<LevelSize, 4> flowLevelSizes(int frameWidth, int frameHeight) {
  int w0 = std::max(16, (frameWidth + 1) / 2);
  int h0 = std::max(16, (frameHeight + 1) / 2);
  // One factor for both axes keeps the aspect: 2560 x 1080 halves to 1280 x 540, s is 0.75 and the
  // result is 960 x 405. The clamps then restore the minimum of 16 on very long shapes.
  if (w0 > 960 || h0 > 540) {
    const double s = std::min(960.0 / w0, 540.0 / h0);
    w0 = std::clamp(static_cast<int>(std::lround(w0 * s)), 16, 960);
    h0 = std::clamp(static_cast<int>(std::lround(h0 * s)), 16, 540);
  }
  std::array<LevelSize, 4> levels;
  levels[0] = {w0, h0};
  levels[1] = {std::max(8, (w0 + 1) / 2), std::max(8, (h0 + 1) / 2)};
  for (int k = 2; k < 4; ++k)
    levels[k] = {std::max(4, (levels[k - 1].width + 1) / 2), std::max(4, (levels[k - 1].height + 1) / 2)};
  return levels;
}

float frameInterpBlendFactor(int mode, bool widescreen, bool historyReady, double guestFps, double msSinceNewFrame,
                             double hostHz, int passesSinceNewFrame) {
  // NaN fails both range comparisons, so only the isfinite test stops it. The result 1.0 means the
  // newest frame, unblended.
  if (mode == 0 || !widescreen || !historyReady || !std::isfinite(guestFps) || guestFps < 10.0 || guestFps >= 45.0)
    return 1.0f;
  const double frameMs = 1000.0 / guestFps;
  const double e = std::isfinite(msSinceNewFrame) && msSinceNewFrame > 0.0 ? msSinceNewFrame : 0.0;
  const double h = std::isfinite(hostHz) && hostHz >= 30.0 ? hostHz : 60.0;
  if (h > 75.0) {
    if (mode == 1) return e < 0.5 * frameMs ? 0.5f : 1.0f;
    // Aims at the end of the coming host refresh: at 144 Hz, 30 fps and e = 0 this is 6.94 /
    // 33.33, about 0.21.
    const double x = (1000.0 / h + e) / frameMs;
    return x >= 0.95 ? 1.0f : static_cast<float>(std::max(x, 0.05));
  }
  // On slower hosts a guest frame gets one halfway pass and then the frame itself. The time test,
  // 14.2 ms at 30 fps, ends the halfway step even if no further pass was counted.
  return passesSinceNewFrame >= 1 || e >= 0.425 * frameMs ? 1.0f : 0.5f;
}

float uiScaleForHeight(int windowHeight) {
  if (windowHeight < 1200) return 1.0f;
  if (windowHeight < 1800) return 1.5f;
  return 2.0f;
}

std::string formatByteSize(uint64_t bytes) {
  char text[32];
  // The unit is chosen before rounding, so 1048575 bytes prints as "1024.0 KB".
  if (bytes < 1024) std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1048576) std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  else std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

std::string formatCaptureTime(uint64_t seconds, bool shortForm) {
  if (seconds == 0) return "Unknown time";
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return "Unknown time";
  char text[48];
  if (shortForm)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string saveSlotLabel(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = stem.find_last_of('.');
  // A dot in first position is kept, so ".ps2state" does not become an empty stem.
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  if (stem.size() > 4 && stem.compare(0, 4, "slot") == 0) return "Slot " + stem.substr(4);
  return stem.empty() ? std::string("State") : stem;
}

std::string screenshotFileName(const std::string& base, const std::tm& local, int milliseconds) {
  char text[64];
  std::snprintf(text, sizeof text, "_%04d%02d%02d_%02d%02d%02d_%03d.png", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, std::clamp(milliseconds, 0, 999));
  return base + text;
}

RectF letterboxRect(float frameWidth, float displayAspect, float windowWidth, float windowHeight) {
  const float w = std::max(frameWidth, 1.0f);
  const float a = displayAspect > 0.0f && std::isfinite(displayAspect) ? displayAspect : 4.0f / 3.0f;
  // Height follows from the display aspect, not from the frame's pixel height, so non-square
  // pixels come out right.
  const float h = w / a;
  const float scale = std::min(windowWidth / w, windowHeight / h);
  RectF r;
  r.width = w * scale;
  r.height = h * scale;
  r.x = (windowWidth - r.width) * 0.5f;
  r.y = (windowHeight - r.height) * 0.5f;
  return r;
}

float autoDisplayAspect(int windowWidth, int windowHeight) {
  const float r = static_cast<float>(std::max(windowWidth, 1)) / static_cast<float>(std::max(windowHeight, 1));
  return std::clamp(r, 1.3333334f, 3.5555556f);
}

double hostRefreshRate(int fpsCap, bool vsync, int monitorHz) {
  // With vsync on, a cap of 60 or more gives way to the monitor's rate.
  if (fpsCap >= 1 && (!vsync || fpsCap < 60)) return fpsCap;
  if (monitorHz >= 30) return monitorHz;
  return 60.0;
}

void GuestFrameTiming::onPass(bool newFrame, int64_t nowNs) {
  if (newFrame) {
    if (havePrevious) {
      const double interval = static_cast<double>(nowNs - lastNewFrameNs) / 1e6;
      if (interval >= 2.0 && interval <= 250.0) {
        // A 16 ms interval moves the initial 33.3333 to about 29.0.
        smoothedMs = 0.75 * smoothedMs + 0.25 * interval;
        fps = 1000.0 / std::max(smoothedMs, 1.0);
      }
    }
    // Stored even when the interval was rejected, so a long pause spoils one interval and not the
    // next.
    lastNewFrameNs = nowNs;
    havePrevious = true;
    passesSinceNewFrame = 0;
  } else if (havePrevious) {
    ++passesSinceNewFrame;
  }
}

double GuestFrameTiming::msSinceNewFrame(int64_t nowNs) const {
  return havePrevious ? static_cast<double>(nowNs - lastNewFrameNs) / 1e6 : 0.0;
}

}  // namespace ps2_present
