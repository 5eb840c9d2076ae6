/*
 * Chooses the host window's starting size, lists the sizes that fit a monitor, turns sizes and
 * mode numbers into display text, and sets up frame pacing. The functions keep no changing state
 * between calls; the one static is a constant table. Mode numbers outside the known range fall to
 * a default instead of failing. Pacing reaches the window through the FramePacingWindow interface,
 * so it can be driven without a real window.
 */
#include "config/window_sizes.h"

#include "config/env_access.h"
#include "config/text_parse.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace app {

void initialWindowSize(int aspectMode, int& width, int& height) {
  if (auto text = envText("VELQUOR_WINDOW_SIZE")) {
    // Parsing goes into locals, so rejected text cannot leave the caller's width or height half
    // changed before the switch runs.
    int w = 0, h = 0;
    if (parseWindowSizeText(*text, w, h)) {
      width = w;
      height = h;
      return;
    }
  }
  switch (aspectMode) {
    case 1: width = 1280; height = 800; break;
    case 2: width = 1280; height = 720; break;
    case 3: width = 1720; height = 720; break;
    case 4: width = 1280; height = 720; break;
    default: break;
  }
}

std::vector<WindowSizeEntry> listWindowSizes(int monitorWidth, int monitorHeight) {
  static const WindowSizeEntry kBuiltIn[] = {
      {800, 600},   {1024, 768},  {1280, 720},  {1280, 800},  {1280, 960},  {1440, 1080},
      {1600, 900},  {1680, 1050}, {1720, 720},  {1920, 1080}, {1920, 1200}, {1920, 1440},
      {2560, 1080}, {2560, 1440}, {2560, 1600}, {3440, 1440}, {3840, 2160},
  };
  std::vector<WindowSizeEntry> sizes;
  // Accepts 640x480 up to 7680x4320. A size such as 0x0 fails, and the list is then the whole
  // table with no entry marked native.
  const bool valid = monitorWidth >= 640 && monitorWidth <= 7680 && monitorHeight >= 480 && monitorHeight <= 4320;
  if (!valid) {
    sizes.assign(std::begin(kBuiltIn), std::end(kBuiltIn));
  } else {
    bool haveNative = false;
    for (WindowSizeEntry entry : kBuiltIn) {
      // Both dimensions must fit: on 1366x768 the 1280x800 entry goes because of its height.
      if (entry.width > monitorWidth || entry.height > monitorHeight) continue;
      entry.native = entry.width == monitorWidth && entry.height == monitorHeight;
      haveNative |= entry.native;
      sizes.push_back(entry);
    }
    // Appends the monitor's size just when the table had no exact match, so it is listed once:
    // 1920x1080 is marked in place, 1366x768 is added.
    if (!haveNative) sizes.push_back({monitorWidth, monitorHeight, true});
  }
  std::sort(sizes.begin(), sizes.end(), [](const WindowSizeEntry& a, const WindowSizeEntry& b) {
    return a.width != b.width ? a.width < b.width : a.height < b.height;
  });
  return sizes;
}

static const char* aspectTag(int width, int height) {
  const float r = static_cast<float>(width) / static_cast<float>(height);
  // The tolerances let near sizes keep a tag: 1366/768 is 1.7786 and counts as 16:9, while
  // 1000/300 is 3.33 and matches nothing.
  if (std::fabs(r - 1.3333334f) < 0.04f) return "4:3";
  if (std::fabs(r - 1.6f) < 0.04f) return "16:10";
  if (std::fabs(r - 1.7777778f) < 0.04f) return "16:9";
  if (std::fabs(r - 2.3333333f) < 0.08f || std::fabs(r - 2.3888888f) < 0.08f) return "21:9";
  if (std::fabs(r - 3.5555556f) < 0.1f) return "32:9";
  return nullptr;
}

std::string windowSizeLabel(int width, int height, bool native) {
  std::string label = std::to_string(width) + "x" + std::to_string(height);
  // A zero or negative dimension skips the ratio, which would divide by the height.
  const char* tag = (width > 0 && height > 0) ? aspectTag(width, height) : nullptr;
  if (tag) label += std::string(" (") + tag + (native ? " Native)" : ")");
  else if (native) label += " (Native)";
  return label;
}

const char* aspectModeName(int mode) {
  switch (mode) {
    case 1: return "16:10";
    case 2: return "16:9";
    case 3: return "21:9";
    case 4: return "Auto";
    default: return "4:3";
  }
}

const char* displayFilterName(int filter, bool sharpAvailable) {
  switch (filter) {
    case 0: return sharpAvailable ? "Sharp" : "Bilinear";  // without the sharp shader it draws bilinear
    case 1: return "Bilinear";
    case 2: return "Nearest";
    default: return "Sharp";
  }
}

const char* frameInterpModeName(int mode) {
  switch (mode) {
    case 1: return "60 FPS (3D)";
    case 2: return "Auto (VRR)";
    default: return "Off";
  }
}

bool configureFramePacing(int fpsCap, int vblankHz, bool vsync, FramePacingWindow& window) {
  if (!window.isReady()) return false;
  window.setSwapInterval(vsync);
  if (vsync) {
    // The swap interval already paces at the refresh rate; limit only below it.
    const int refresh = window.monitorRefreshRate();
    const bool uncapped = fpsCap < 1 || fpsCap > 59;
    // With a cap of 30, a 31 Hz refresh turns the limiter off; an unknown refresh of 0 keeps the
    // cap.
    const bool matchesRefresh = refresh > 0 && std::abs(refresh - fpsCap) <= 2;
    window.setTargetFps(uncapped || matchesRefresh ? 0 : fpsCap);
    return false;
  }
  // The guest VBlank already runs at the cap, so the limiter stays off and the caller is told to
  // pace on it.
  if (fpsCap > 0 && fpsCap == vblankHz) {
    window.setTargetFps(0);
    return true;
  }
  window.setTargetFps(fpsCap > 0 ? fpsCap : 0);
  return false;
}

float hudAspectFactor(float displayAspect) {
  // At 16:9 this gives 1.3333 / 1.7778 = 0.75. The threshold sits 0.01 above 4:3, so 1.34 still
  // gives exactly 1.
  return displayAspect > 1.3433334f ? 1.3333334f / displayAspect : 1.0f;
}

}  // namespace app
