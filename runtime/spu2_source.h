// The SPU2 output as an AudioFrameSource, with the IOP clock that drives it
// (one IOP cycle per eight EE cycles). Stands in for the IOP front object's
// SPU2 until the IOP side lands.
#pragma once

#include <cstdint>
#include <mutex>

#include "audio/spu2/spu2.h"
#include "runtime/host_ports.h"

class Spu2AudioSource final : public AudioFrameSource {
 public:
  uint64_t pullFrames(int16_t* frames, uint64_t count) override { return spu2_.pullFrames(frames, count); }
  uint64_t queuedFrames() override { return spu2_.queuedFrames(); }
  uint64_t dropFrames(uint64_t count, uint64_t crossfade) override { return spu2_.dropFrames(count, crossfade); }
  AudioOutputStats stats() override;
  // Game thread.
  void advanceEeCycles(uint64_t eeCycles);
  audio::Spu2& spu2() { return spu2_; }
  // EE cycles (0..7) not yet turned into an IOP cycle; save states carry it.
  uint64_t eeCycleRemainder() const { return eeRemainder_; }
  void setEeCycleRemainder(uint64_t cycles) { eeRemainder_ = cycles % 8; }

 private:
  audio::Spu2 spu2_;
  uint64_t eeRemainder_ = 0;
};
