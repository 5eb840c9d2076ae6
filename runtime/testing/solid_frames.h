// A display source of one flat opaque colour (64 x 32), for tests that
// check what the window shows over a known frame.
#pragma once

#include <cstdint>

#include "runtime/host_ports.h"

namespace runtime_test {

class SolidFrames final : public DisplayFrameSource {
 public:
  explicit SolidFrames(uint8_t r = 0xFF, uint8_t g = 0, uint8_t b = 0) : rgb_{r, g, b} {}
  bool captureDisplayFrame(CapturedDisplayFrame& out) override {
    out.width = 64;
    out.height = 32;
    out.pixels.resize(64 * 32 * 4);
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
      out.pixels[i] = rgb_[0];
      out.pixels[i + 1] = rgb_[1];
      out.pixels[i + 2] = rgb_[2];
      out.pixels[i + 3] = 0xFF;
    }
    return true;
  }

 private:
  uint8_t rgb_[3];
};

}  // namespace runtime_test
