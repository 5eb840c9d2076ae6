// Test fixture helper: a hidden SDL2 window with an OpenGL 3.3 core context
// on Mesa's software rasterizer. Starts its own Xvfb when DISPLAY is unset;
// tests skip when no context can be made.
#pragma once

#include <string>

namespace ps2_present::testing {

// Null-safe: false (with a reason) when no context could be made.
bool acquireGlContext(std::string& reason);
// Swaps the hidden window's buffers (for back-buffer read-back tests).
void swapGlWindow();
void releaseGlContext();

// An RGBA8 texture attached to a framebuffer, bound for drawing while it lives.
struct OffscreenTarget {
  unsigned fbo = 0, tex = 0;
  OffscreenTarget(int width, int height);
  ~OffscreenTarget();
  OffscreenTarget(const OffscreenTarget&) = delete;
  OffscreenTarget& operator=(const OffscreenTarget&) = delete;
};

}  // namespace ps2_present::testing
