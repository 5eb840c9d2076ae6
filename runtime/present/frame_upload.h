// Copy path of the displayed guest frame into an 8-bit RGBA texture, at
// most one capture per guest VBlank, with a sampled change hash.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace ps2_present {

class FrameInterpPresenter;

// One displayed frame: RGBA8 rows `strideBytes` apart (0 = tightly packed).
struct FrameView {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t strideBytes = 0;
};

// Where the frame comes from; the GS front end's capture implements it.
class DisplayFrameProvider {
 public:
  virtual ~DisplayFrameProvider() = default;
  // Reads back the displayed image (takes the provider's own locks).
  virtual void captureDisplayFrame() = 0;
  // Calls `consumer` once under the provider's frame lock when a frame
  // exists; false when there is none.
  virtual bool readCapturedFrame(const std::function<void(const FrameView&)>& consumer) = 0;
};

// A provider over a caller-owned buffer (tests, benchmarks, headless tools).
class BufferFrameProvider final : public DisplayFrameProvider {
 public:
  void set(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t strideBytes = 0) {
    view_ = {pixels, width, height, strideBytes};
  }
  void clear() { view_ = {}; }
  void captureDisplayFrame() override { ++captures; }
  bool readCapturedFrame(const std::function<void(const FrameView&)>& consumer) override {
    if (!view_.pixels) return false;
    consumer(view_);
    return true;
  }
  uint64_t captures = 0;

 private:
  FrameView view_;
};

struct FrameUploadCache {
  uint64_t vblankOfCapture = ~0ull;
  bool captured = false;
  uint32_t width = 0;
  uint32_t height = 0;
  bool sizeValid = false;
  std::vector<uint8_t> staging;
  void reset() {
    vblankOfCapture = ~0ull;
    captured = false;
    width = height = 0;
    sizeValid = false;
    staging.clear();
  }
};

struct UploadTexture {
  unsigned int id = 0;
  int width = 0;
  int height = 0;
};

// Creates a w x h texture filled with one RGBA colour.
void createSolidTexture(UploadTexture& texture, int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                        int filter);
void unloadTexture(UploadTexture& texture);
// Point sampling for Nearest, bilinear otherwise; clamp to edge.
void applyTextureSampling(const UploadTexture& texture, int filter);

// Pulls the displayed frame into `texture`. `changed` tells whether the
// sampled hash or size moved; with keepPrevious the presenter copies the
// frame about to be replaced.
void UploadFrame(UploadTexture& texture, FrameUploadCache& cache, uint64_t vblankCount,
                 DisplayFrameProvider& provider, uint32_t& width, uint32_t& height, int filter,
                 FrameInterpPresenter* presenter, bool keepPrevious, uint64_t& lastHash, bool& changed);

}  // namespace ps2_present
