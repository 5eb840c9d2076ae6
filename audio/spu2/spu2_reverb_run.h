// A core's reverb as one mix call runs it. Registers do not change while a
// mix runs, so the work-area addresses are folded into the area once, and
// the filter histories are kept twice over so each filter reads its taps in
// one straight run instead of around the ring.
#pragma once

#include <array>
#include <cstdint>

namespace audio {

struct Spu2ReverbRun {
  bool prepared = false;
  bool network = false;  // configured, and the work area is not empty
  bool writes = false;   // ATTR bit 7
  uint32_t esa = 0, size = 0;
  std::array<uint32_t, 28> base{};  // each network access's offset, in [0, size)
  // Entry k and k + ring length both hold ring entry k.
  alignas(16) int16_t inL[128], inR[128], outL[64], outR[64];
};

}  // namespace audio
