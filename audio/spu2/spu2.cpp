// The SPU2 object: reset, the 768-cycle clock, the mix into the output ring,
// the audio thread's pull and latency trim, DMA and statistics.
#include "audio/spu2/spu2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/env_flags.h"

namespace audio {

// Keeps the sound unit's shared state and moves data across its edges: clock-driven mixing, DMA to
// and from sound RAM, and frames handed to the audio thread. The clock reaches mixDueFrames, whose
// first call sets started_; until then pullFrames mixes straight into the caller's buffer, and
// afterwards it reads the ring. Queued frames begin at ringRead_ and number ringQueued_, and
// dropFrames shortens that backlog. The entry points lock mutex_ themselves, so none may be called
// with it held.
static_assert(std::endian::native == std::endian::little,
              "sound RAM, dumps and save states are stored in host order");

namespace {

// The AutoDMA storage is moved out and back so a reset does not allocate it again. Its old frames
// remain, but the read, write and fill counters return to 0.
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

// Underrun fill: 253/256 per frame. The magnitude is scaled so both signs
// reach 0; a plain arithmetic shift would leave a negative tail stuck at up
// to -85 (a DC offset held for as long as the ring stays empty).
int16_t decayTowardSilence(int16_t x) {
  // Widening first lets -32768 be negated. A magnitude of 100 becomes 98 and 1 becomes 0, so each
  // nonzero value shrinks.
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
  if (const std::string v = platform::envText("VELQUOR_AUDIO_DUMP_WAV"); !v.empty()) {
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
  // Cleared along with the accumulator; otherwise cycles from before the reset would settle into
  // the new clock.
  idleCycles_ = 0;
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

// The first due frame arrives here even when the unit is silent: it sets started_, which moves
// pullFrames to the ring, and mixes nothing.
void Spu2::mixDueFrames(uint64_t frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  started_.store(true);
  if (active_.load()) mix(frames, nullptr);
}

uint64_t Spu2::pullFrames(int16_t* frames, uint64_t count) {
  if (!frames || count == 0) return 0;
  consumerPresent_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_.load()) {
    mix(count, frames);
    return count;
  }
  // With 100 frames queued and 256 asked for, 100 come from the ring and 156 fade from the last
  // one.
  const uint64_t n = std::min(ringQueued_, count);
  for (uint64_t i = 0; i < n; ++i) {
    const Spu2StereoFrame& f = ring_[(ringRead_ + i) & (kSpu2RingFrames - 1)];
    frames[2 * i] = f.left;
    frames[2 * i + 1] = f.right;
  }
  // Read before ringRead_ moves. An empty ring leaves lastPulled alone, so the fade continues
  // across pulls.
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
  // The fade cannot be longer than what survives the drop. For n = 3 the weights are 0.25, 0.5 and
  // 0.75.
  const uint64_t n = std::min(ringQueued_ - d, crossfade);
  const float step = 1.0f / static_cast<float>(n + 1);
  constexpr uint64_t kMask = kSpu2RingFrames - 1;
  for (uint64_t i = 0; i < n; ++i) {
    const float w = static_cast<float>(i + 1) * step;
    // When the fade outlasts the dropped part, its last frame is held, since frames from d onward
    // are already blended.
    const Spu2StereoFrame old = ring_[(ringRead_ + std::min(i, d - 1)) & kMask];
    Spu2StereoFrame& now = ring_[(ringRead_ + d + i) & kMask];
    now.left = static_cast<int16_t>(spu2RoundToS16(old.left * (1.0f - w) + now.left * w));
    now.right = static_cast<int16_t>(spu2RoundToS16(old.right * (1.0f - w) + now.right * w));
  }
  ringRead_ = (ringRead_ + d) & kMask;
  ringQueued_ -= d;
  return d;
}

// Copies in either direction; true means the AutoDMA input took the data, false a plain copy or a
// refused request.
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
    // Each block is 256 left samples, then 256 right ones. A remainder under 1024 bytes queues no
    // frames.
    for (uint32_t block = 0; block + 1024 <= bytes; block += 1024) {
      for (uint32_t i = 0; i < 256; ++i) {
        Spu2StereoFrame f;
        std::memcpy(&f.left, src + block + 2 * i, 2);
        std::memcpy(&f.right, src + block + 512 + 2 * i, 2);
        // At 0x10000 frames the input is full, so the oldest frame gives way to the new one.
        if (c.adFill > 0xFFFF) {
          c.adRead = (c.adRead + 1) & (kSpu2AutoDmaFrames - 1);
          --c.adFill;
        }
        c.autoDma[c.adWrite] = f;
        c.adWrite = (c.adWrite + 1) & (kSpu2AutoDmaFrames - 1);
        ++c.adFill;
      }
    }
    // A started unit that is not active drops its frames, so queued input has to wake it.
    if (c.adFill) active_.store(true);
    m_.autoDmaBytes += bytes;
    return true;
  }

  uint8_t* sound = reinterpret_cast<uint8_t*>(m_.ram.data());
  uint32_t spuByte = 2 * (c.tsa & kSpu2AddressMask);
  for (uint32_t done = 0; done < bytes;) {
    // Splits at the end of sound RAM: 64 bytes from halfword 0xFFFF0 go as 32 there and 32 at
    // address 0.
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
  // Peaks and reverb-ran bits cover the time since the previous call, so a second reader would
  // take part of the first one's figures.
  peakLeft_ = peakRight_ = wetPeakLeft_ = wetPeakRight_ = 0;
  reverbFlags_ = 0;
  return s;
}

}  // namespace audio
