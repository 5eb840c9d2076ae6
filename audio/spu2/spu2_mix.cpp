// The per-frame engine: the mix over both cores and the voice step with its
// envelope. Kept in one unit so the per-voice work inlines into the loop.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "audio/spu2/spu2.h"

namespace audio {

namespace {

constexpr float kReleaseFloor = 1.5259255e-05f;  // nearest float to 1/65534

// Output stage: 2^-16 scale, soft knee above 85 % of full scale.
int16_t outputSample(float sum) {
  float x = sum * (1.0f / 65536.0f);
  float a = std::fabs(x);
  if (a > 0.85f) {
    float bent = 0.85f + 0.14999998f * std::tanh((a - 0.85f) / 0.14999998f);
    x = x < 0 ? -bent : bent;
  }
  return static_cast<int16_t>(spu2RoundToS16(x * 32767.0f));
}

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
  const VoiceSetup s = voiceSetup(c, v, render);
  return stepVoice(c, c.voices[v], s, modulator, c.noiseLevel, spu2GaussianTable());
}

Spu2::VoiceSetup Spu2::voiceSetup(const Spu2Core& c, uint32_t v, bool render) {
  VoiceSetup s;
  s.bit = 1u << v;
  s.noise = c.non & s.bit;
  s.modulated = v != 0 && (c.pmon & s.bit);
  s.modulatesNext = v + 1 < kSpu2VoicesPerCore && (c.pmon & (s.bit << 1)) && c.voices[v + 1].active;
  s.render = render;
  s.step = std::min<uint32_t>(c.voices[v].pitch, 0x3FFF);
  s.sweepLeft = c.voices[v].volLeftReg & 0x8000;
  s.sweepRight = c.voices[v].volRightReg & 0x8000;
  return s;
}

// One frame of one voice. `voice` may be a copy the caller writes back, so
// that the caller's float stores into its mix buffers cannot alias it.
inline Spu2::VoiceOutput Spu2::stepVoice(Spu2Core& c, Spu2Voice& voice, const VoiceSetup& s, int32_t modulator,
                                         uint16_t noise, const GaussianTable& gauss) {
  if (voice.blockPosition >= 28) decodeBlock(voice);

  VoiceOutput out;
  if (s.render || s.modulatesNext) {
    float raw;
    if (s.noise) {
      raw = static_cast<float>(static_cast<int16_t>(noise));
    } else {
      // blockPosition < 28 here, so window index p .. p + 3 stays inside 31.
      raw = interpolate(gauss[(voice.pitchFraction >> 4) & 0xFF], &voice.window[voice.blockPosition]);
    }
    out.raw = raw * voice.envelope;
    if (s.modulatesNext) out.sample = spu2RoundToS16(out.raw);
  }

  if (s.sweepLeft) stepVolumeSweepSlow(voice.volLeftReg, voice.volLeftLevel);
  if (s.sweepRight) stepVolumeSweepSlow(voice.volRightReg, voice.volRightLevel);
  // A held sustain (rate 31) is the common steady state: nothing to step.
  if (voice.phase != kPhaseSustain || ((voice.adsr2 >> 8) & 0x1F) != 31) stepEnvelope(voice);

  uint32_t step = s.step;
  if (s.modulated) {
    uint32_t scaled = (static_cast<uint32_t>(voice.pitch) * static_cast<uint32_t>(modulator + 32768)) >> 15;
    step = std::min<uint32_t>(scaled, 0x3FFF);
  }
  voice.pitchFraction += step;
  voice.blockPosition += voice.pitchFraction >> 12;
  voice.pitchFraction &= 0xFFF;
  if (voice.blockPosition >= 28) endOfBlock(c, voice, s.bit);
  return out;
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

// Steps every active voice of a core through n frames, one voice at a time,
// summing into per-frame buffers. Voices interact only through pitch
// modulation (v reads v - 1's samples of the same frame) and the noise
// level of each frame, both kept per frame here; the per-frame sums add the
// voices in ascending order, exactly as a frame-by-frame loop would.
void Spu2::mixVoices(uint32_t t, uint32_t& mask, uint32_t n, bool render, CoreChunk& ch) {
  Spu2Core& c = m_.cores[t];
  if (render) {
    std::fill_n(ch.dryL, n, 0.0f);
    std::fill_n(ch.dryR, n, 0.0f);
    std::fill_n(ch.wetL, n, 0.0f);
    std::fill_n(ch.wetR, n, 0.0f);
  }
  // Noise steps once per frame before that frame's voices; the level of each
  // frame and the state after it are kept so the caller can stop early.
  if (c.non) {
    for (uint32_t f = 0; f < n; ++f) {
      stepNoise(t);
      ch.noiseLevel[f] = c.noiseLevel;
      ch.noiseTimer[f] = c.noiseTimer;
    }
  } else {
    std::fill_n(ch.noiseLevel, n, c.noiseLevel);
    std::fill_n(ch.noiseTimer, n, c.noiseTimer);
  }
  const uint32_t mDryL = (c.mmix & 0x800) ? c.vmixl : 0;
  const uint32_t mDryR = (c.mmix & 0x400) ? c.vmixr : 0;
  const uint32_t mWetL = (c.mmix & 0x200) ? c.vmixel : 0;
  const uint32_t mWetR = (c.mmix & 0x100) ? c.vmixer : 0;

  int32_t modA[kMixChunk], modB[kMixChunk];
  int32_t* modIn = modA;
  int32_t* modOut = modB;
  bool modInValid = false;  // modIn holds voice v - 1's samples (zero where it did not play)
  ch.activeFrames = 0;
  const GaussianTable& gauss = spu2GaussianTable();
  float scratch[4][kMixChunk];
  for (uint32_t v = 0; v < kSpu2VoicesPerCore; ++v) {
    const uint32_t bit = 1u << v;
    if (!(mask & bit)) {
      modInValid = false;
      continue;
    }
    // v + 1's state at the start of the chunk: a superset of the frames that
    // need this voice's sample, which is only ever read as a modulator.
    const VoiceSetup s = voiceSetup(c, v, render);
    const bool usesMod = s.modulated && modInValid;
    // Sends this voice does not make land in a scratch row nobody reads, so
    // the frame loop adds without a branch per send.
    float* const dryL = (mDryL & bit) ? ch.dryL : scratch[0];
    float* const dryR = (mDryR & bit) ? ch.dryR : scratch[1];
    float* const wetL = (mWetL & bit) ? ch.wetL : scratch[2];
    float* const wetR = (mWetR & bit) ? ch.wetR : scratch[3];
    Spu2Voice voice = c.voices[v];
    uint32_t f = 0;
    while (f < n) {
      const float levL = voice.volLeftLevel, levR = voice.volRightLevel;  // before this frame's sweep
      const VoiceOutput o = stepVoice(c, voice, s, usesMod ? modIn[f] : 0, ch.noiseLevel[f], gauss);
      if (s.modulatesNext) modOut[f] = o.sample;
      if (render) {
        const float l = o.raw * levL, r = o.raw * levR;
        dryL[f] += l;
        dryR[f] += r;
        wetL[f] += l;
        wetR[f] += r;
      }
      ++f;
      if (!voice.active) break;
    }
    c.voices[v] = voice;
    // A voice stopped in frame f - 1 is active after frames 0 .. f - 2 only.
    const uint32_t survived = voice.active ? n : f - 1;
    ch.activeFrames = std::max(ch.activeFrames, survived);
    if (s.modulatesNext) std::fill(modOut + f, modOut + n, 0);
    if (!voice.active) mask &= ~bit;
    std::swap(modIn, modOut);
    modInValid = s.modulatesNext;
  }
}

bool Spu2::mix(uint64_t count, int16_t* out) {
  const bool consumer = consumerPresent_.load();
  const bool ringMode = !out && consumer;
  const bool render = out || consumer || dumpEnabled_;
  uint32_t mask[2] = {activeMask(0), activeMask(1)};
  const bool busyAtStart = mask[0] || mask[1] || m_.cores[0].adFill || m_.cores[1].adFill ||
                           m_.cores[0].tailCounter || m_.cores[1].tailCounter;
  if (!busyAtStart) {
    for (uint64_t j = 0; j < count; ++j) {
      for (auto& c : m_.cores) {
        stepVolumeSweep(c.mvolLeftReg, c.mvolLeftLevel);
        stepVolumeSweep(c.mvolRightReg, c.mvolRightLevel);
      }
    }
    active_.store(false);
    if (out) std::memset(out, 0, count * 2 * sizeof(int16_t));
    return false;
  }
  if (render && dumpEnabled_ && !dry_.file && !wet_.file) openDumpFiles();
  const bool dumping = dry_.file || wet_.file;

  CoreChunk chunk[2];
  uint32_t peakL = 0, peakR = 0, wetPeakL = 0, wetPeakR = 0;
  bool busy = true;
  uint64_t j = 0;
  while (j < count && busy) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count - j, kMixChunk));
    for (uint32_t t = 0; t < 2; ++t) mixVoices(t, mask[t], n, render, chunk[t]);

    uint32_t f = 0;
    while (f < n && busy) {
      float sumL = 0, sumR = 0, wetSumL = 0, wetSumR = 0;
      float core0L = 0, core0R = 0;
      for (uint32_t t = 0; t < 2; ++t) {
        Spu2Core& c = m_.cores[t];
        const bool voicesOn = f < chunk[t].activeFrames;  // any voice still active after this frame
        float dryL = 0, dryR = 0, wetL = 0, wetR = 0;
        if (render) {
          dryL = chunk[t].dryL[f];
          dryR = chunk[t].dryR[f];
          wetL = chunk[t].wetL[f];
          wetR = chunk[t].wetR[f];
        }
        if (c.adFill) {
          if (render) {
            const Spu2StereoFrame a = c.autoDma[c.adRead & (kSpu2AutoDmaFrames - 1)];
            const float l = c.bvolL / 32768.0f * a.left, r = c.bvolR / 32768.0f * a.right;
            if (c.mmix & 0x80) dryL += l;
            if (c.mmix & 0x40) dryR += r;
            if (c.mmix & 0x20) wetL += l;
            if (c.mmix & 0x10) wetR += r;
          }
          c.adRead = (c.adRead + 1) & (kSpu2AutoDmaFrames - 1);
          --c.adFill;
        }

        const uint32_t end = ((c.eea & 0xFu) << 16) | 0xFFFF;
        const bool reverbOk = c.reverbConfigured && end >= (c.esa & kSpu2AddressMask);
        const bool returnOn = c.evolL || c.evolR;
        if (render) {
          if (t == 1) {
            if ((c.mmix & 2) && c.avolL) wetL += c.avolL / 32768.0f * core0L;
            if ((c.mmix & 1) && c.avolR) wetR += c.avolR / 32768.0f * core0R;
          }
          const int16_t inL = static_cast<int16_t>(spu2RoundToS16(wetL));
          const int16_t inR = static_cast<int16_t>(spu2RoundToS16(wetR));
          const bool inputOn = inL || inR;
          int16_t rL = 0, rR = 0;
          float retL = 0, retR = 0;
          if (reverbOk && (inputOn || c.tailCounter || ((voicesOn || c.adFill) && (returnOn || (c.attr & 0x80))))) {
            processReverb(t, inL, inR, rL, rR);
            reverbFlags_ |= static_cast<uint8_t>(1u << t);
            retL = c.evolL / 32768.0f * rL;
            retR = c.evolR / 32768.0f * rR;
          }
          if (c.attr & 0x80) reverbFlags_ |= static_cast<uint8_t>(4u << t);
          if (reverbOk && returnOn && (inputOn || std::abs(rL) > 8 || std::abs(rR) > 8))
            c.tailCounter = kSpu2ReverbTailFrames;
          else if (c.tailCounter)
            --c.tailCounter;
          const float outL = dryL * c.mvolLeftLevel + retL;
          const float outR = dryR * c.mvolRightLevel + retR;
          if (t == 0) {
            core0L = outL;
            core0R = outR;
          }
          sumL += outL;
          sumR += outR;
          wetSumL += retL;
          wetSumR += retR;
        } else if (c.tailCounter) {
          --c.tailCounter;
        }
        stepVolumeSweep(c.mvolLeftReg, c.mvolLeftLevel);
        stepVolumeSweep(c.mvolRightReg, c.mvolRightLevel);
      }

      if (render) {
        const Spu2StereoFrame frame{outputSample(sumL), outputSample(sumR)};
        const uint64_t at = j + f;
        if (out) {
          out[2 * at] = frame.left;
          out[2 * at + 1] = frame.right;
        } else if (ringMode) {
          if (ringQueued_ >= kSpu2RingFrames) {
            ringRead_ = (ringRead_ + 1) & (kSpu2RingFrames - 1);
            --ringQueued_;
          }
          ring_[ringWrite_] = frame;
          ringWrite_ = (ringWrite_ + 1) & (kSpu2RingFrames - 1);
          ++ringQueued_;
        }
        const Spu2StereoFrame wetFrame{static_cast<int16_t>(spu2RoundToS16(wetSumL)),
                                       static_cast<int16_t>(spu2RoundToS16(wetSumR))};
        peakL = std::max<uint32_t>(peakL, static_cast<uint32_t>(std::abs(frame.left)));
        peakR = std::max<uint32_t>(peakR, static_cast<uint32_t>(std::abs(frame.right)));
        wetPeakL = std::max<uint32_t>(wetPeakL, static_cast<uint32_t>(std::abs(wetFrame.left)));
        wetPeakR = std::max<uint32_t>(wetPeakR, static_cast<uint32_t>(std::abs(wetFrame.right)));
        if (dumping) {
          pendingDry_.push_back(frame);
          pendingWet_.push_back(wetFrame);
          if (pendingDry_.size() == 256) {
            writeDumpBlock(dry_, pendingDry_.data(), 256);
            writeDumpBlock(wet_, pendingWet_.data(), 256);
            pendingDry_.clear();
            pendingWet_.clear();
          }
        }
      }
      busy = f < chunk[0].activeFrames || f < chunk[1].activeFrames || m_.cores[0].adFill ||
             m_.cores[1].adFill || m_.cores[0].tailCounter || m_.cores[1].tailCounter;
      ++f;
    }
    // Stopping early means every voice had already stopped; only the noise
    // generator ran ahead and goes back to the last frame produced.
    if (f < n) {
      for (uint32_t t = 0; t < 2; ++t) {
        m_.cores[t].noiseLevel = chunk[t].noiseLevel[f - 1];
        m_.cores[t].noiseTimer = chunk[t].noiseTimer[f - 1];
      }
    }
    j += f;
  }
  if (out && j < count) std::memset(out + 2 * j, 0, (count - j) * 2 * sizeof(int16_t));
  flushDumpFrames();
  if (render) {
    peakLeft_ = std::max(peakLeft_, peakL);
    peakRight_ = std::max(peakRight_, peakR);
    wetPeakLeft_ = std::max(wetPeakLeft_, wetPeakL);
    wetPeakRight_ = std::max(wetPeakRight_, wetPeakR);
  }
  active_.store(busy);
  return true;
}

}  // namespace audio
