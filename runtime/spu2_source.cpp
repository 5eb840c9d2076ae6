/*
 * Copies the SPU2's counters into the host's audio statistics and clocks the SPU2 from EE cycles.
 */
#include "runtime/spu2_source.h"

AudioOutputStats Spu2AudioSource::stats() {
  const audio::Spu2Stats s = spu2_.stats();
  AudioOutputStats out;
  out.activeVoices = s.activeVoices;
  out.keyOnCount = s.keyOnCount;
  out.dmaBytes = s.dmaBytes;
  out.autoDmaBytes = s.autoDmaBytes;
  out.peakLeft = s.peakLeft;
  out.peakRight = s.peakRight;
  out.reverbMask = s.reverbFlags;
  out.reverbPeakLeft = s.wetPeakLeft;
  out.reverbPeakRight = s.wetPeakRight;
  return out;
}

void Spu2AudioSource::advanceEeCycles(uint64_t eeCycles) {
  // With 5 cycles left over, 20 more make 25: the SPU2 advances by 3 and 1 is kept.
  const uint64_t total = eeRemainder_ + eeCycles;
  eeRemainder_ = total % 8;
  if (total >= 8) spu2_.advanceCycles(total / 8);
}
