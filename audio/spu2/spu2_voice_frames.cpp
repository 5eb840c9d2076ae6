// A voice's frames: the integer pass (decode, pitch, envelope, sweeps, the
// block flags) and the float pass (interpolation, envelope, sends), and the
// single-frame step that both follow.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "audio/spu2/spu2.h"
#include "audio/spu2/spu2_voice_frames.h"

namespace audio {

namespace {

constexpr float kReleaseFloor = 1.5259255e-05f;  // nearest float to 1/65534

// w[0] * p[0] + w[1] * p[1] + w[2] * p[2] + w[3] * p[3], summed left to
// right as written: the four conversions and products in one go (each is
// exact or rounded alone, so lane order does not matter), the sums in order.
inline float interpolate(const std::array<float, 4>& w, const int16_t* p) {
  int64_t four;
  std::memcpy(&four, p, sizeof four);
  const __m128i halves = _mm_cvtsi64_si128(four);
  const __m128i words = _mm_srai_epi32(_mm_unpacklo_epi16(halves, halves), 16);
  const __m128 products = _mm_mul_ps(_mm_loadu_ps(w.data()), _mm_cvtepi32_ps(words));
  float sum = _mm_cvtss_f32(products) + _mm_cvtss_f32(_mm_shuffle_ps(products, products, 1));
  sum += _mm_cvtss_f32(_mm_movehl_ps(products, products));
  return sum + _mm_cvtss_f32(_mm_shuffle_ps(products, products, 3));
}

}  // namespace

Spu2::VoiceOutput Spu2::stepVoice(uint32_t core, uint32_t v, int32_t modulator, bool render) {
  Spu2Core& c = m_.cores[core];
  Spu2Voice& voice = c.voices[v];
  const VoiceSetup s = voiceSetup(c, v, render);
  if (voice.blockPosition >= 28) decodeBlock(voice);
  VoiceOutput out;
  if (render || s.modulatesNext) {
    const float raw = s.noise ? static_cast<float>(static_cast<int16_t>(c.noiseLevel))
                              : interpolate(spu2GaussianTable()[(voice.pitchFraction >> 4) & 0xFF],
                                            &voice.window[voice.blockPosition]);
    out.raw = raw * voice.envelope;
    if (s.modulatesNext) out.sample = spu2RoundToS16(out.raw);
  }
  advanceVoice(c, voice, s, modulator);
  return out;
}

Spu2::VoiceSetup Spu2::voiceSetup(const Spu2Core& c, uint32_t v, bool render) {
  const Spu2Voice& voice = c.voices[v];
  VoiceSetup s;
  s.bit = 1u << v;
  s.noise = c.non & s.bit;
  s.modulated = v != 0 && (c.pmon & s.bit);
  s.modulatesNext = v + 1 < kSpu2VoicesPerCore && (c.pmon & (s.bit << 1)) && c.voices[v + 1].active;
  s.render = render;
  s.step = std::min<uint32_t>(voice.pitch, 0x3FFF);
  s.sweepLeft = voice.volLeftReg & 0x8000;
  s.sweepRight = voice.volRightReg & 0x8000;
  // A held sustain (rate 31) stays held until a key-off or a stop, neither
  // of which happens inside a mix chunk without the voice leaving it.
  s.held = voice.phase == kPhaseSustain && ((voice.adsr2 >> 8) & 0x1F) == 31;
  return s;
}

// A frame's step after its sample: sweeps, envelope, pitch and the block
// boundary. `voice` may be a copy the caller writes back, so that the
// caller's stores into its frame buffers cannot alias it.
inline void Spu2::advanceVoice(Spu2Core& c, Spu2Voice& voice, const VoiceSetup& s, int32_t modulator) {
  if (s.sweepLeft) stepVolumeSweepSlow(voice.volLeftReg, voice.volLeftLevel);
  if (s.sweepRight) stepVolumeSweepSlow(voice.volRightReg, voice.volRightLevel);
  // Stepping a held sustain is a no-op, so a voice that reaches it inside
  // the chunk may keep stepping.
  if (!s.held) stepEnvelope(voice);

  uint32_t step = s.step;
  if (s.modulated) {
    uint32_t scaled = (static_cast<uint32_t>(voice.pitch) * static_cast<uint32_t>(modulator + 32768)) >> 15;
    step = std::min<uint32_t>(scaled, 0x3FFF);
  }
  voice.pitchFraction += step;
  voice.blockPosition += voice.pitchFraction >> 12;
  voice.pitchFraction &= 0xFFF;
  if (voice.blockPosition >= 28) endOfBlock(c, voice, s.bit);
}

// The integer half of a voice's frames: decoding, pitch, envelope and
// sweeps, keeping per frame what the float half needs (the four taps, the
// weight row, the envelope and the two levels before that frame's step).
// Returns the frames played; a voice that stops plays its last frame.
uint32_t Spu2::walkVoice(Spu2Core& c, Spu2Voice& voice, const VoiceSetup& s, const int32_t* modulator, uint32_t n,
                         bool samples, Spu2VoiceFrames& vf) {
  vf.steady = s.held && !s.sweepLeft && !s.sweepRight && !modulator;
  if (vf.steady) return walkSteadyVoice(c, voice, s, n, samples, vf);
  uint32_t f = 0;
  while (f < n) {
    if (voice.blockPosition >= 28) decodeBlock(voice);
    if (samples) {
      // blockPosition < 28 here, so window index p .. p + 3 stays inside 31.
      std::memcpy(vf.taps[f], &voice.window[voice.blockPosition], sizeof vf.taps[f]);
      vf.row[f] = static_cast<uint8_t>(voice.pitchFraction >> 4);
      vf.env[f] = voice.envelope;
    }
    vf.levL[f] = voice.volLeftLevel;
    vf.levR[f] = voice.volRightLevel;
    advanceVoice(c, voice, s, modulator ? modulator[f] : 0);
    ++f;
    if (!voice.active) break;
  }
  return f;
}

// walkVoice for a voice whose envelope, levels and pitch step stay put: the
// position lives in registers between block boundaries, where the voice's
// own fields take it back for the decoder and the flags.
uint32_t Spu2::walkSteadyVoice(Spu2Core& c, Spu2Voice& voice, const VoiceSetup& s, uint32_t n, bool samples,
                               Spu2VoiceFrames& vf) {
  vf.env[0] = voice.envelope;
  vf.levL[0] = voice.volLeftLevel;
  vf.levR[0] = voice.volRightLevel;
  return samples ? walkSteadyRuns<true>(c, voice, s, n, vf) : walkSteadyRuns<false>(c, voice, s, n, vf);
}

namespace {

struct Run {
  uint32_t position, fraction, f;
};

// Frames f .. at most n - 1 inside one block at a fixed step, until the
// position leaves the block. Out of line so its loop keeps every value in a
// register.
template <bool kSamples>
[[gnu::noinline]] Run runInBlock(Run r, uint32_t n, uint32_t step, const int16_t* window, int16_t (*taps)[4],
                                 uint8_t* row) {
  // Position and fraction as one count of 1/4096 samples: the step carries
  // from one into the other exactly as the split form does.
  constexpr uint32_t kEnd = 28u << 12;
  uint32_t at = (r.position << 12) | r.fraction;
  // The frames until the count reaches the block's end, at least one.
  uint32_t frames = n - r.f;
  if (step) frames = std::min(frames, (kEnd - at + step - 1) / step);
  if (kSamples) {
    for (uint32_t k = r.f; k < r.f + frames; ++k, at += step) {
      std::memcpy(taps[k], window + (at >> 12), sizeof taps[k]);
      row[k] = static_cast<uint8_t>(at >> 4);
    }
  } else {
    at += frames * step;
  }
  return {at >> 12, at & 0xFFF, r.f + frames};
}

}  // namespace

template <bool kSamples>
uint32_t Spu2::walkSteadyRuns(Spu2Core& c, Spu2Voice& voice, const VoiceSetup& s, uint32_t n, Spu2VoiceFrames& vf) {
  if (voice.blockPosition >= 28) decodeBlock(voice);
  Run r{voice.blockPosition, voice.pitchFraction, 0};
  for (;;) {
    r = runInBlock<kSamples>(r, n, s.step, voice.window.data(), vf.taps, vf.row);
    voice.blockPosition = r.position;
    voice.pitchFraction = r.fraction;
    if (r.position < 28) return r.f;
    endOfBlock(c, voice, s.bit);
    if (!voice.active || r.f == n) return r.f;
    if (voice.blockPosition >= 28) decodeBlock(voice);
    r.position = voice.blockPosition;
  }
}

namespace {

// The float half for m frames of an interpolating voice: four frames at a
// time, each lane doing the scalar path's operations in its order (products,
// then ((p0 + p1) + p2) + p3, then the envelope).
template <bool kSteady>
void interpolateFrames(const Spu2VoiceFrames& vf, const std::array<std::array<float, 4>, 256>& gauss, uint32_t m,
                       float* raw) {
  const float* env = kSteady ? nullptr : vf.env;
  const __m128 heldEnv = _mm_set1_ps(vf.env[0]);
  uint32_t f = 0;
  for (; f + 4 <= m; f += 4) {
    const __m128i ab = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vf.taps[f]));
    const __m128i cd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vf.taps[f + 2]));
    __m128 p0 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(ab, ab), 16));
    __m128 p1 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(ab, ab), 16));
    __m128 p2 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(cd, cd), 16));
    __m128 p3 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(cd, cd), 16));
    p0 = _mm_mul_ps(p0, _mm_loadu_ps(gauss[vf.row[f]].data()));
    p1 = _mm_mul_ps(p1, _mm_loadu_ps(gauss[vf.row[f + 1]].data()));
    p2 = _mm_mul_ps(p2, _mm_loadu_ps(gauss[vf.row[f + 2]].data()));
    p3 = _mm_mul_ps(p3, _mm_loadu_ps(gauss[vf.row[f + 3]].data()));
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);  // lane k now holds frame f + k, row i tap i
    const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(p0, p1), p2), p3);
    _mm_storeu_ps(raw + f, _mm_mul_ps(sum, kSteady ? heldEnv : _mm_loadu_ps(env + f)));
  }
  for (; f < m; ++f) raw[f] = interpolate(gauss[vf.row[f]], vf.taps[f]) * vf.env[kSteady ? 0 : f];
}

// Sends raw * level into the two rows of each side; vector and scalar lanes
// do the same two roundings per product.
template <bool kSteady>
void sendFrames(const float* raw, const Spu2VoiceFrames& vf, uint32_t m, float* dryL, float* dryR, float* wetL,
                float* wetR) {
  const __m128 heldL = _mm_set1_ps(vf.levL[0]), heldR = _mm_set1_ps(vf.levR[0]);
  uint32_t f = 0;
  for (; f + 4 <= m; f += 4) {
    const __m128 x = _mm_loadu_ps(raw + f);
    const __m128 l = _mm_mul_ps(x, kSteady ? heldL : _mm_loadu_ps(vf.levL + f));
    const __m128 r = _mm_mul_ps(x, kSteady ? heldR : _mm_loadu_ps(vf.levR + f));
    _mm_storeu_ps(dryL + f, _mm_add_ps(_mm_loadu_ps(dryL + f), l));
    _mm_storeu_ps(dryR + f, _mm_add_ps(_mm_loadu_ps(dryR + f), r));
    _mm_storeu_ps(wetL + f, _mm_add_ps(_mm_loadu_ps(wetL + f), l));
    _mm_storeu_ps(wetR + f, _mm_add_ps(_mm_loadu_ps(wetR + f), r));
  }
  for (; f < m; ++f) {
    const uint32_t at = kSteady ? 0 : f;
    const float l = raw[f] * vf.levL[at], r = raw[f] * vf.levR[at];
    dryL[f] += l;
    dryR[f] += r;
    wetL[f] += l;
    wetR[f] += r;
  }
}

}  // namespace

void spu2VoiceSamples(const Spu2VoiceFrames& vf, uint32_t m, const uint16_t* noise, float* raw) {
  if (noise) {
    for (uint32_t f = 0; f < m; ++f)
      raw[f] = static_cast<float>(static_cast<int16_t>(noise[f])) * vf.env[vf.steady ? 0 : f];
  } else if (vf.steady) {
    interpolateFrames<true>(vf, spu2GaussianTable(), m, raw);
  } else {
    interpolateFrames<false>(vf, spu2GaussianTable(), m, raw);
  }
}

void spu2SendFrames(const float* raw, const Spu2VoiceFrames& vf, uint32_t m, float* dryL, float* dryR, float* wetL,
                    float* wetR) {
  (vf.steady ? sendFrames<true> : sendFrames<false>)(raw, vf, m, dryL, dryR, wetL, wetR);
}

// The step left the block: flags of the block just played decide between
// the next block, the loop and the end.
void Spu2::endOfBlock(Spu2Core& c, Spu2Voice& voice, uint32_t bit) {
  auto stop = [&] {
    voice.active = false;
    voice.phase = kPhaseOff;
    voice.envelope = 0.0f;
  };
  if (voice.blockFlags & 1) {
    c.endx |= bit;
    if (voice.blockFlags & 2) {
      voice.nextAddress = voice.loopAddress & kSpu2AddressMask;
      voice.blockPosition = 28;
    } else {
      stop();
    }
    return;
  }
  while (voice.blockPosition >= 28) {
    uint32_t carry = voice.blockPosition - 28;
    decodeBlock(voice);
    voice.blockPosition = carry;
    if (voice.blockFlags & 1) {
      c.endx |= bit;
      if (voice.blockFlags & 2) {
        voice.nextAddress = voice.loopAddress & kSpu2AddressMask;
      } else {
        stop();
        break;
      }
    }
  }
}

void Spu2::stepEnvelope(Spu2Voice& voice) {
  float& e = voice.envelope;
  const uint16_t a1 = voice.adsr1, a2 = voice.adsr2;
  switch (voice.phase) {
    case kPhaseAttack: {
      uint32_t shift = (a1 >> 10) & 0x1F;
      float inc = spu2Rate(shift, 7 - ((a1 >> 8) & 3));
      if ((a1 & 0x8000) && e > 0.75f) inc *= 0.25f;
      e += inc;
      if (e >= 1.0f) {
        e = 1.0f;
        voice.phase = kPhaseDecay;
      }
      break;
    }
    case kPhaseDecay: {
      uint32_t shift = (a1 >> 4) & 0xF;
      float dec = std::max(spu2MinStep(shift), e * spu2Rate(shift, 8));
      e -= dec;
      float sustain = static_cast<float>((a1 & 0xF) + 1) * 0.0625f;
      if (e <= sustain) {
        e = sustain;
        voice.phase = kPhaseSustain;
      }
      break;
    }
    case kPhaseSustain: {
      uint32_t shift = (a2 >> 8) & 0x1F;
      if (shift == 31) break;
      uint32_t k = (a2 >> 6) & 3;
      if (!(a2 & 0x4000)) {
        float inc = spu2Rate(shift, 7 - k);
        if ((a2 & 0x8000) && e > 0.75f) inc *= 0.25f;
        e = std::min(e + inc, 1.0f);
      } else {
        float dec = spu2Rate(shift, 8 - k);
        if (a2 & 0x8000) dec = std::max(spu2MinStep(shift), dec * e);
        e = std::max(e - dec, 0.0f);
      }
      break;
    }
    case kPhaseRelease: {
      uint32_t shift = a2 & 0x1F;
      float dec = spu2Rate(shift, 8);
      if (a2 & 0x20) dec = std::max(spu2MinStep(shift), spu2Rate(shift, 8) * e);
      e -= dec;
      if (e <= kReleaseFloor) {
        e = 0.0f;
        voice.phase = kPhaseOff;
        voice.active = false;
      }
      break;
    }
    default:
      e = 0.0f;
      voice.active = false;
      break;
  }
}

}  // namespace audio
