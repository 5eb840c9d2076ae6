// Where the host side gets the guest's picture and sound. The GS front end
// and the IOP's SPU2 implement these once they are bound to the runtime;
// until then a blank frame and the stand-alone SPU2 serve, and tests use
// doubles.
#pragma once

#include <cstdint>
#include <vector>

// The displayed frame, tightly packed RGBA8.
struct CapturedDisplayFrame {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameBufferBase = 0;
  uint32_t secondValue = 0;
  uint8_t flag = 0;
  bool present() const { return !pixels.empty() && width != 0 && height != 0; }
};

class DisplayFrameSource {
 public:
  virtual ~DisplayFrameSource() = default;
  // Captures the displayed frame and copies it out; false without one.
  virtual bool captureDisplayFrame(CapturedDisplayFrame& out) = 0;
};

// Statistics the "[spu2]" profiling line prints.
struct AudioOutputStats {
  uint32_t activeVoices = 0;
  uint64_t keyOnCount = 0;
  uint64_t dmaBytes = 0;
  uint64_t autoDmaBytes = 0;
  uint32_t peakLeft = 0;
  uint32_t peakRight = 0;
  uint8_t reverbMask = 0;
  uint32_t reverbPeakLeft = 0;
  uint32_t reverbPeakRight = 0;
};

// The SPU2 output ring as the audio thread sees it.
class AudioFrameSource {
 public:
  virtual ~AudioFrameSource() = default;
  // Always fills `count` interleaved stereo frames.
  virtual uint64_t pullFrames(int16_t* frames, uint64_t count) = 0;
  virtual uint64_t queuedFrames() = 0;
  virtual uint64_t dropFrames(uint64_t count, uint64_t crossfade) = 0;
  virtual AudioOutputStats stats() = 0;
};
