// The per-frame engine: the mix over both cores, voice by voice within a
// chunk of frames, then frame by frame through reverb and the output stage.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/spu2/spu2.h"
#include "audio/spu2/spu2_reverb_run.h"
#include "audio/spu2/spu2_voice_frames.h"

namespace audio {

namespace {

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

}  // namespace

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
  float scratch[4][kMixChunk];
  Spu2VoiceFrames vf;
  static_assert(sizeof vf.env / sizeof vf.env[0] == kMixChunk);
  float raw[kMixChunk];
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
    const bool samples = render || s.modulatesNext;
    const uint32_t f = walkVoice(c, voice, s, usesMod ? modIn : nullptr, n, samples, vf);
    c.voices[v] = voice;
    if (samples) {
      spu2VoiceSamples(vf, f, s.noise ? ch.noiseLevel : nullptr, raw);
      if (s.modulatesNext) {
        for (uint32_t k = 0; k < f; ++k) modOut[k] = spu2RoundToS16(raw[k]);
      }
      if (render) spu2SendFrames(raw, vf, f, dryL, dryR, wetL, wetR);
    }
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
  Spu2ReverbRun runs[2];
  // Registers hold still while the mix runs; the per-frame loop reads them
  // once here, since its stores into sound RAM could otherwise alias them.
  struct Routing {
    float bvolL, bvolR, avolL, avolR, evolL, evolR;
    uint16_t mmix;
    bool reverbOk, returnOn, writes;
  } routing[2];
  for (uint32_t t = 0; t < 2; ++t) {
    const Spu2Core& c = m_.cores[t];
    const uint32_t end = ((c.eea & 0xFu) << 16) | 0xFFFF;
    routing[t] = {c.bvolL / 32768.0f, c.bvolR / 32768.0f, c.avolL / 32768.0f, c.avolR / 32768.0f,
                  c.evolL / 32768.0f, c.evolR / 32768.0f, c.mmix,
                  c.reverbConfigured && end >= (c.esa & kSpu2AddressMask), c.evolL || c.evolR,
                  static_cast<bool>(c.attr & 0x80)};
  }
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
        const Routing& k = routing[t];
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
            const float l = k.bvolL * a.left, r = k.bvolR * a.right;
            if (k.mmix & 0x80) dryL += l;
            if (k.mmix & 0x40) dryR += r;
            if (k.mmix & 0x20) wetL += l;
            if (k.mmix & 0x10) wetR += r;
          }
          c.adRead = (c.adRead + 1) & (kSpu2AutoDmaFrames - 1);
          --c.adFill;
        }

        const bool reverbOk = k.reverbOk, returnOn = k.returnOn;
        if (render) {
          if (t == 1) {
            if ((k.mmix & 2) && k.avolL != 0) wetL += k.avolL * core0L;
            if ((k.mmix & 1) && k.avolR != 0) wetR += k.avolR * core0R;
          }
          const int16_t inL = static_cast<int16_t>(spu2RoundToS16(wetL));
          const int16_t inR = static_cast<int16_t>(spu2RoundToS16(wetR));
          const bool inputOn = inL || inR;
          int16_t rL = 0, rR = 0;
          float retL = 0, retR = 0;
          if (reverbOk && (inputOn || c.tailCounter || ((voicesOn || c.adFill) && (returnOn || k.writes)))) {
            if (!runs[t].prepared) prepareReverb(t, runs[t]);
            runReverb(t, runs[t], inL, inR, rL, rR);
            reverbFlags_ |= static_cast<uint8_t>(1u << t);
            retL = k.evolL * rL;
            retR = k.evolR * rR;
          }
          if (k.writes) reverbFlags_ |= static_cast<uint8_t>(4u << t);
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
