// Window sizes, mode labels and frame pacing of the host window.
#pragma once

#include <string>
#include <vector>

namespace app {

struct WindowSizeEntry {
  int width = 0;
  int height = 0;
  bool native = false;  // the monitor's own size
  bool operator==(const WindowSizeEntry&) const = default;
};

// VELQUOR_WINDOW_SIZE when it parses; else the aspect mode's default size.
// Mode 4:3 (and unknown modes) keeps the caller's preset (960x720).
void initialWindowSize(int aspectMode, int& width, int& height);
// Built-in sizes that fit the monitor plus the monitor's own size, sorted;
// all built-in sizes when the monitor size is not plausible.
std::vector<WindowSizeEntry> listWindowSizes(int monitorWidth, int monitorHeight);
std::string windowSizeLabel(int width, int height, bool native);

const char* aspectModeName(int mode);
const char* displayFilterName(int filter, bool sharpAvailable);
const char* frameInterpModeName(int mode);

// What frame pacing needs of the window library.
class FramePacingWindow {
 public:
  virtual ~FramePacingWindow() = default;
  virtual bool isReady() const = 0;
  virtual void setSwapInterval(bool on) = 0;
  virtual int monitorRefreshRate() const = 0;  // 0 when unknown
  virtual void setTargetFps(int fps) = 0;      // 0 = no limiting
};

// Sets the swap interval and the limiter; true when the host loop must pace
// itself on the guest VBlank instead.
bool configureFramePacing(int fpsCap, int vblankHz, bool vsync, FramePacingWindow& window);

// Factor for a title's 2D HUD widths so the HUD keeps its 4:3 shape on a
// wider display.
float hudAspectFactor(float displayAspect);

}  // namespace app
