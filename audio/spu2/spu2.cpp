// The SPU2 object: reset, the 768-cycle clock, the mix into the output ring,
// the audio thread's pull and latency trim, DMA and statistics.
#include "audio/spu2/spu2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace audio {

static_assert(std::endian::native == std::endian::little,
              "sound RAM, dumps and save states are stored in host order");

namespace {

void resetCore(Spu2Core& c) {
  std::vector<Spu2StereoFrame> storage = std::move(c.autoDma);
  c = Spu2Core{};
  c.autoDma = std::move(storage);
  if (c.autoDma.size() != kSpu2AutoDmaFrames) c.autoDma.assign(kSpu2AutoDmaFrames, {});
  c.vmixl = c.vmixr = kSpu2VoiceMask;
  c.mmix = 0x0FFF;
  c.endx = kSpu2VoiceMask;
  c.mvolLeftReg = c.mvolRightReg = 0x3FFF;
  c.mvolLeftLevel = c.mvolRightLevel = 16383.0f / 16384.0f;
  c.avolL = c.avolR = c.bvolL = c.bvolR = 0x7FFF;
}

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

// Underrun fill: 253/256 per frame. The magnitude is scaled so both signs
// reach 0; a plain arithmetic shift would leave a negative tail stuck at up
// to -85 (a DC offset held for as long as the ring stays empty).
int16_t decayTowardSilence(int16_t x) {
  const int32_t m = (std::abs(int32_t{x}) * 253) >> 8;
  return static_cast<int16_t>(x < 0 ? -m : m);
}

}  // namespace

Spu2Machine::Spu2Machine() : ram(kSpu2RamHalfwords, 0) {
  for (auto& c : cores) c.autoDma.assign(kSpu2AutoDmaFrames, {});
  resetToPowerOn();
}

void Spu2Machine::resetToPowerOn() {
  std::fill(ram.begin(), ram.end(), 0);
  regs.fill(0);
  for (auto& c : cores) resetCore(c);
  cycleAccumulator = 0;
  started = false;
  lastPulled = {};
  keyOnCount = dmaBytes = autoDmaBytes = 0;
}

Spu2::Spu2() : ring_(kSpu2RingFrames) {
  pendingDry_.reserve(256);
  pendingWet_.reserve(256);
  if (const char* v = std::getenv("VELQUOR_AUDIO_DUMP_WAV"); v && *v) {
    dumpBase_ = spu2DumpBaseFromSetting(v);
    dumpEnabled_ = !dumpBase_.empty();
  }
  reset();
}

Spu2::~Spu2() {
  std::lock_guard<std::mutex> lock(mutex_);
  finishDumpFiles();
}

void Spu2::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  finishDumpFiles();
  m_.resetToPowerOn();
  std::fill(ring_.begin(), ring_.end(), Spu2StereoFrame{});
  ringRead_ = ringWrite_ = ringQueued_ = 0;
  started_.store(false);
  active_.store(false);
  peakLeft_ = peakRight_ = wetPeakLeft_ = wetPeakRight_ = 0;
  reverbFlags_ = 0;
  pendingDry_.clear();
  pendingWet_.clear();
}

uint32_t Spu2::activeMask(uint32_t core) const {
  uint32_t mask = 0;
  for (uint32_t v = 0; v < kSpu2VoicesPerCore; ++v)
    if (m_.cores[core].voices[v].active) mask |= 1u << v;
  return mask;
}

void Spu2::advanceCycles(uint64_t cycles) {
  if (cycles == 0) return;
  // Split so that no cycle count can overflow the accumulator.
  uint64_t rest = m_.cycleAccumulator + cycles % kSpu2CyclesPerFrame;
  uint64_t frames = cycles / kSpu2CyclesPerFrame + rest / kSpu2CyclesPerFrame;
  m_.cycleAccumulator = rest % kSpu2CyclesPerFrame;
  if (frames == 0) return;
  if (started_.load() && !active_.load()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  started_.store(true);
  if (active_.load()) mix(frames, nullptr);
}

bool Spu2::mix(uint64_t count, int16_t* out) {
  const bool consumer = consumerPresent_.load();
  const bool ringMode = !out && consumer;
  const bool render = out || consumer || dumpEnabled_;
  uint32_t mask[2] = {activeMask(0), activeMask(1)};
  auto busyNow = [&] {
    return mask[0] || mask[1] || m_.cores[0].adFill || m_.cores[1].adFill ||
           m_.cores[0].tailCounter || m_.cores[1].tailCounter;
  };
  bool busy = busyNow();
  if (!busy) {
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

  uint32_t peakL = 0, peakR = 0, wetPeakL = 0, wetPeakR = 0;
  uint64_t j = 0;
  for (; j < count && busy; ++j) {
    float sumL = 0, sumR = 0, wetSumL = 0, wetSumR = 0;
    float core0L = 0, core0R = 0;
    for (uint32_t t = 0; t < 2; ++t) {
      Spu2Core& c = m_.cores[t];
      float dryL = 0, dryR = 0, wetL = 0, wetR = 0;
      const uint32_t mDryL = (c.mmix & 0x800) ? c.vmixl : 0;
      const uint32_t mDryR = (c.mmix & 0x400) ? c.vmixr : 0;
      const uint32_t mWetL = (c.mmix & 0x200) ? c.vmixel : 0;
      const uint32_t mWetR = (c.mmix & 0x100) ? c.vmixer : 0;
      if (c.non) stepNoise(t);

      int32_t prevVoice = -1, prevSample = 0;
      for (uint32_t bits = mask[t]; bits; bits &= bits - 1) {
        const uint32_t v = static_cast<uint32_t>(std::countr_zero(bits));
        const uint32_t bit = 1u << v;
        Spu2Voice& voice = c.voices[v];
        const float levL = voice.volLeftLevel, levR = voice.volRightLevel;
        int32_t modulator = prevVoice == static_cast<int32_t>(v) - 1 ? prevSample : 0;
        VoiceOutput o = stepVoice(t, v, modulator, render);
        if (render) {
          float l = o.raw * levL, r = o.raw * levR;
          if (mDryL & bit) dryL += l;
          if (mDryR & bit) dryR += r;
          if (mWetL & bit) wetL += l;
          if (mWetR & bit) wetR += r;
        }
        prevVoice = static_cast<int32_t>(v);
        prevSample = o.sample;
        if (!voice.active) mask[t] &= ~bit;
      }

      if (c.adFill) {
        if (render) {
          const Spu2StereoFrame f = c.autoDma[c.adRead & (kSpu2AutoDmaFrames - 1)];
          float l = c.bvolL / 32768.0f * f.left, r = c.bvolR / 32768.0f * f.right;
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
        if (reverbOk && (inputOn || c.tailCounter ||
                         ((mask[t] || c.adFill) && (returnOn || (c.attr & 0x80))))) {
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
      if (out) {
        out[2 * j] = frame.left;
        out[2 * j + 1] = frame.right;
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
    busy = busyNow();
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

uint64_t Spu2::pullFrames(int16_t* frames, uint64_t count) {
  if (!frames || count == 0) return 0;
  consumerPresent_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_.load()) {
    mix(count, frames);
    return count;
  }
  const uint64_t n = std::min(ringQueued_, count);
  for (uint64_t i = 0; i < n; ++i) {
    const Spu2StereoFrame& f = ring_[(ringRead_ + i) & (kSpu2RingFrames - 1)];
    frames[2 * i] = f.left;
    frames[2 * i + 1] = f.right;
  }
  if (n) m_.lastPulled = ring_[(ringRead_ + n - 1) & (kSpu2RingFrames - 1)];
  ringRead_ = (ringRead_ + n) & (kSpu2RingFrames - 1);
  ringQueued_ -= n;
  for (uint64_t i = n; i < count; ++i) {
    m_.lastPulled.left = decayTowardSilence(m_.lastPulled.left);
    m_.lastPulled.right = decayTowardSilence(m_.lastPulled.right);
    frames[2 * i] = m_.lastPulled.left;
    frames[2 * i + 1] = m_.lastPulled.right;
  }
  return count;
}

uint64_t Spu2::queuedFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ringQueued_;
}

uint64_t Spu2::dropFrames(uint64_t count, uint64_t crossfade) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t d = std::min(ringQueued_, count);
  if (d == 0) return 0;
  const uint64_t n = std::min(ringQueued_ - d, crossfade);
  const float step = 1.0f / static_cast<float>(n + 1);
  constexpr uint64_t kMask = kSpu2RingFrames - 1;
  for (uint64_t i = 0; i < n; ++i) {
    const float w = static_cast<float>(i + 1) * step;
    const Spu2StereoFrame old = ring_[(ringRead_ + std::min(i, d - 1)) & kMask];
    Spu2StereoFrame& now = ring_[(ringRead_ + d + i) & kMask];
    now.left = static_cast<int16_t>(spu2RoundToS16(old.left * (1.0f - w) + now.left * w));
    now.right = static_cast<int16_t>(spu2RoundToS16(old.right * (1.0f - w) + now.right * w));
  }
  ringRead_ = (ringRead_ + d) & kMask;
  ringQueued_ -= d;
  return d;
}

bool Spu2::dmaWrite(uint32_t core, uint8_t* ram, uint32_t ramSize, uint32_t address, uint32_t bytes,
                    bool toSpu) {
  if (!ram || bytes == 0 || core > 1) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  Spu2Core& c = m_.cores[core];
  c.stat |= 0x80;
  const uint32_t a = address & 0x1FFFFF;
  if (a >= ramSize) return false;
  bytes = std::min(bytes, ramSize - a);
  const uint8_t* src = ram + a;

  if (toSpu && (c.admas & (1u << core))) {
    for (uint32_t block = 0; block + 1024 <= bytes; block += 1024) {
      for (uint32_t i = 0; i < 256; ++i) {
        Spu2StereoFrame f;
        std::memcpy(&f.left, src + block + 2 * i, 2);
        std::memcpy(&f.right, src + block + 512 + 2 * i, 2);
        if (c.adFill > 0xFFFF) {
          c.adRead = (c.adRead + 1) & (kSpu2AutoDmaFrames - 1);
          --c.adFill;
        }
        c.autoDma[c.adWrite] = f;
        c.adWrite = (c.adWrite + 1) & (kSpu2AutoDmaFrames - 1);
        ++c.adFill;
      }
    }
    if (c.adFill) active_.store(true);
    m_.autoDmaBytes += bytes;
    return true;
  }

  uint8_t* sound = reinterpret_cast<uint8_t*>(m_.ram.data());
  uint32_t spuByte = 2 * (c.tsa & kSpu2AddressMask);
  for (uint32_t done = 0; done < bytes;) {
    const uint32_t chunk = std::min(bytes - done, kSpu2RamBytes - spuByte);
    if (toSpu) std::memcpy(sound + spuByte, ram + a + done, chunk);
    else std::memcpy(ram + a + done, sound + spuByte, chunk);
    done += chunk;
    spuByte = (spuByte + chunk) & (kSpu2RamBytes - 1);
  }
  c.tsa = (c.tsa + bytes / 2) & kSpu2AddressMask;
  if (toSpu) m_.dmaBytes += bytes;
  return false;
}

Spu2Stats Spu2::stats() {
  std::lock_guard<std::mutex> lock(mutex_);
  Spu2Stats s;
  s.activeVoices = static_cast<uint32_t>(std::popcount(activeMask(0)) + std::popcount(activeMask(1)));
  s.keyOnCount = m_.keyOnCount;
  s.dmaBytes = m_.dmaBytes;
  s.autoDmaBytes = m_.autoDmaBytes;
  s.peakLeft = peakLeft_;
  s.peakRight = peakRight_;
  s.reverbFlags = reverbFlags_;
  if (m_.cores[0].attr & 0x80) s.reverbFlags |= 4;
  if (m_.cores[1].attr & 0x80) s.reverbFlags |= 8;
  s.wetPeakLeft = wetPeakLeft_;
  s.wetPeakRight = wetPeakRight_;
  peakLeft_ = peakRight_ = wetPeakLeft_ = wetPeakRight_ = 0;
  reverbFlags_ = 0;
  return s;
}

}  // namespace audio
