// Pure arithmetic of the presentation side: the frame change hash, the flow
// pyramid sizes, the interpolation position, overlay scale and the small
// text formats used by notices and the save-slot panel.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

namespace ps2_present {

// FNV-1a over about 256 evenly spaced 64-bit words of a w x h RGBA8 frame.
// Frames of fewer than 8 bytes hash to 0. `words` may be unaligned.
uint64_t frameChangeHash(const void* words, uint32_t w, uint32_t h);

struct LevelSize {
  int width = 0;
  int height = 0;
  bool operator==(const LevelSize&) const = default;
};

// The four flow pyramid levels for a W x H frame (level 0 is half size,
// at most 960 x 540).
std::array<LevelSize, 4> flowLevelSizes(int frameWidth, int frameHeight);

// Interpolation position between the previous (0) and newest (1) frame.
float frameInterpBlendFactor(int mode, bool widescreen, bool historyReady, double guestFps, double msSinceNewFrame,
                             double hostHz, int passesSinceNewFrame);

// Overlay scale by window height: 1.0 below 1200, 1.5 below 1800, else 2.0.
float uiScaleForHeight(int windowHeight);

// "%llu B", "%.1f KB" or "%.1f MB".
std::string formatByteSize(uint64_t bytes);
// Local time "YYYY-MM-DD HH:MM[:SS]"; "Unknown time" for 0 or a failed conversion.
std::string formatCaptureTime(uint64_t seconds, bool shortForm);
// "Slot N" for slotN files, else the stem, "State" for an empty stem.
std::string saveSlotLabel(const std::string& path);
// base_YYYYMMDD_HHMMSS_mmm.png (milliseconds clamped to 0..999).
std::string screenshotFileName(const std::string& base, const std::tm& local, int milliseconds);

// Letterboxed destination of a w-wide frame shown at display aspect a.
struct RectF {
  float x = 0, y = 0, width = 0, height = 0;
};
RectF letterboxRect(float frameWidth, float displayAspect, float windowWidth, float windowHeight);

// Window ratio for the automatic aspect mode, clamped to 4:3 .. 32:9.
float autoDisplayAspect(int windowWidth, int windowHeight);

// Host refresh rate the interpolation aims at: the cap when it paces the
// loop, else the monitor's rate when plausible, else 60.
double hostRefreshRate(int fpsCap, bool vsync, int monitorHz);

// Guest frame-rate estimate from the intervals between new guest frames.
struct GuestFrameTiming {
  double smoothedMs = 33.3333;
  double fps = 30.0;
  int64_t lastNewFrameNs = 0;
  bool havePrevious = false;
  int passesSinceNewFrame = 0;
  void restart() {
    havePrevious = false;
    passesSinceNewFrame = 0;
  }
  // Intervals outside 2..250 ms leave the estimate alone.
  void onPass(bool newFrame, int64_t nowNs);
  double msSinceNewFrame(int64_t nowNs) const;
};

}  // namespace ps2_present
