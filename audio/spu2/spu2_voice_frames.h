// What a voice's integer pass leaves per mixed frame for its float pass,
// and the float pass itself, for the mix.
#pragma once

#include <cstdint>

namespace audio {

// What a voice's integer pass leaves per mixed frame for its float pass.
struct Spu2VoiceFrames {
  int16_t taps[256][4];  // the four samples under the interpolation window
  uint8_t row[256];      // the weight row
  float env[256], levL[256], levR[256];
  bool steady;           // envelope and levels held: only their first entries are set
};

// raw[f] for frames 0 .. m - 1: the interpolated sample, or the noise level
// when `noise` is given, times the envelope.
void spu2VoiceSamples(const Spu2VoiceFrames& vf, uint32_t m, const uint16_t* noise, float* raw);

// Adds raw * level into each side's dry and wet rows.
void spu2SendFrames(const float* raw, const Spu2VoiceFrames& vf, uint32_t m, float* dryL, float* dryR, float* wetL,
                    float* wetR);

}  // namespace audio
