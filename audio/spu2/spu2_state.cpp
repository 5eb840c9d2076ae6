// The "SPU2" save-state block. Loading parses into a staging copy and
// commits only when every field was present and consistent, so a bad block
// leaves the running SPU2 untouched.
#include <cmath>
#include <cstring>
#include <memory>

#include "audio/spu2/spu2.h"
#include "savestate/state_bytes.h"

namespace audio {

namespace {

constexpr uint32_t kMagic = 0x53505532;  // bytes "2UPS"
constexpr uint32_t kVersion = 3;

using Writer = savestate::ByteWriter;
using Reader = savestate::ByteReader;

void level(Writer& w, const float& v, float, float) { w.field(v); }
// A stored level must be finite and inside [lo, hi]; anything else is a corrupt block.
void level(Reader& r, float& v, float lo, float hi) {
  if (r.field(v) && (!std::isfinite(v) || v < lo || v > hi)) r.fail();
}

template <typename A, typename V>
void voiceFields(A& a, V& v) {
  a.field(v.volLeftReg);
  level(a, v.volLeftLevel, -1.0f, 1.0f);
  a.field(v.volRightReg);
  level(a, v.volRightLevel, -1.0f, 1.0f);
  a.field(v.pitch);
  a.field(v.adsr1);
  a.field(v.adsr2);
  a.field(v.startAddress);
  a.field(v.loopAddress);
  a.field(v.nextAddress);
  a.flag(v.loopSetByRegister);
  a.flag(v.active);
  a.field(v.phase);
  level(a, v.envelope, 0.0f, 1.0f);
  a.field(v.pitchFraction);
  a.field(v.blockPosition);
  a.field(v.s1);
  a.field(v.s2);
  a.field(v.blockFlags);
  a.bytes(v.window.data(), sizeof(v.window));
}

// Everything of a core record up to the AutoDMA count.
template <typename A, typename C>
void coreFields(A& a, C& c, uint32_t version) {
  for (auto& v : c.voices) voiceFields(a, v);
  a.field(c.pmon);
  a.field(c.non);
  a.field(c.vmixl);
  a.field(c.vmixel);
  a.field(c.vmixr);
  a.field(c.vmixer);
  a.field(c.mmix);
  a.field(c.attr);
  a.field(c.stat);
  a.field(c.endx);
  a.field(c.tsa);
  a.field(c.admas);
  a.field(c.mvolLeftReg);
  level(a, c.mvolLeftLevel, -1.0f, 1.0f);
  a.field(c.mvolRightReg);
  level(a, c.mvolRightLevel, -1.0f, 1.0f);
  a.field(c.evolL);
  a.field(c.evolR);
  a.field(c.avolL);
  a.field(c.avolR);
  a.field(c.bvolL);
  a.field(c.bvolR);
  a.field(c.esa);
  a.field(c.eea);
  if (version >= 2) a.flag(c.reverbConfigured);
  a.bytes(c.reverbAddr.data(), sizeof(c.reverbAddr));
  a.bytes(c.reverbCoef.data(), sizeof(c.reverbCoef));
  a.bytes(c.inHistL.data(), sizeof(c.inHistL));
  a.bytes(c.inHistR.data(), sizeof(c.inHistR));
  a.bytes(c.outHistL.data(), sizeof(c.outHistL));
  a.bytes(c.outHistR.data(), sizeof(c.outHistR));
  a.field(c.inIndex);
  a.field(c.outIndex);
  a.field(c.reverbPhase);
  a.field(c.workOffset);
  a.field(c.tailCounter);
}

void saveCore(Writer& w, const Spu2Core& c) {
  coreFields(w, c, kVersion);
  w.field(c.adFill);
  for (uint32_t i = 0; i < c.adFill; ++i) {
    const Spu2StereoFrame& f = c.autoDma[(c.adRead + i) & (kSpu2AutoDmaFrames - 1)];
    w.field(f.left);
    w.field(f.right);
  }
}

bool validVoice(Spu2Voice& v) {
  if (v.phase > kPhaseRelease || v.blockPosition > 28) return false;
  // The decoder only ever keeps limited samples as history; larger ones
  // would overflow its predictor arithmetic.
  for (int32_t h : {v.s1, v.s2})
    if (h < -32768 || h > 32767) return false;
  v.startAddress &= kSpu2AddressMask;
  v.loopAddress &= kSpu2AddressMask;
  v.nextAddress &= kSpu2AddressMask;
  // The fraction is 12 bits; a larger one would skip thousands of blocks in one step.
  v.pitchFraction &= 0xFFF;
  return true;
}

bool loadCore(Reader& r, Spu2Core& c, uint32_t version) {
  coreFields(r, c, version);
  uint32_t n = 0;
  r.field(n);
  if (!r.ok()) return false;
  for (auto& v : c.voices)
    if (!validVoice(v)) return r.fail();
  // The mix never sets a longer tail; a larger one would keep the SPU2 busy for hours.
  if (n > kSpu2AutoDmaFrames || c.tailCounter > kSpu2ReverbTailFrames) return r.fail();
  for (uint32_t i = 0; i < n; ++i) {
    Spu2StereoFrame& f = c.autoDma[i];
    r.field(f.left);
    if (!r.field(f.right)) return false;
  }
  c.adRead = 0;
  c.adFill = n;
  c.adWrite = n & (kSpu2AutoDmaFrames - 1);
  for (uint32_t* m : {&c.pmon, &c.non, &c.vmixl, &c.vmixel, &c.vmixr, &c.vmixer, &c.endx}) *m &= kSpu2VoiceMask;
  c.tsa &= kSpu2AddressMask;
  c.esa &= kSpu2AddressMask;
  for (auto& a : c.reverbAddr) a &= kSpu2AddressMask;
  c.inIndex &= 63;
  c.outIndex &= 31;
  c.reverbPhase &= 1;
  if (version == 1) c.reverbConfigured = c.esa != 0 || (c.attr & 0x80) || c.evolL != 0 || c.evolR != 0;
  c.noiseLevel = 1;
  c.noiseTimer = 0;
  return true;
}

}  // namespace

void Spu2::saveState(std::vector<uint8_t>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out.reserve(out.size() + kSpu2RamBytes + 16384);
  Writer w(out);
  w.field(kMagic);
  w.field(kVersion);
  w.field(kSpu2RamBytes);
  w.bytes(m_.ram.data(), kSpu2RamBytes);
  w.bytes(m_.regs.data(), sizeof(m_.regs));
  for (const auto& c : m_.cores) saveCore(w, c);
  settleIdleCycles();
  w.field(m_.cycleAccumulator);
  w.field<uint8_t>(started_.load() ? 1 : 0);
  w.field(m_.lastPulled.left);
  w.field(m_.lastPulled.right);
  w.field(m_.keyOnCount);
  w.field(m_.dmaBytes);
  w.field(m_.autoDmaBytes);
  for (const auto& c : m_.cores) {
    w.field(c.noiseLevel);
    w.field(c.noiseTimer);
  }
}

bool Spu2::loadState(const uint8_t* data, size_t end, size_t& position) {
  if (!data) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  Reader r(data, end, position);
  uint32_t magic = 0, version = 0, ramSize = 0;
  r.field(magic);
  r.field(version);
  r.field(ramSize);
  if (!r.ok() || magic != kMagic || version < 1 || version > kVersion || ramSize != kSpu2RamBytes)
    return false;

  auto staged = std::make_unique<Spu2Machine>();
  Spu2Machine& s = *staged;
  r.bytes(s.ram.data(), kSpu2RamBytes);
  r.bytes(s.regs.data(), sizeof(s.regs));
  for (auto& c : s.cores)
    if (!loadCore(r, c, version)) return false;
  r.field(s.cycleAccumulator);
  r.flag(s.started);
  r.field(s.lastPulled.left);
  r.field(s.lastPulled.right);
  r.field(s.keyOnCount);
  r.field(s.dmaBytes);
  r.field(s.autoDmaBytes);
  if (version >= 3) {
    for (auto& c : s.cores) {
      r.field(c.noiseLevel);
      r.field(c.noiseTimer);
    }
  }
  // The clock keeps less than one frame; more would be a corrupt block.
  if (!r.ok() || s.cycleAccumulator >= kSpu2CyclesPerFrame) return false;

  std::swap(m_, s);
  idleCycles_ = 0;
  bool anything = false;
  for (uint32_t t = 0; t < 2; ++t)
    anything = anything || m_.cores[t].adFill || m_.cores[t].tailCounter || activeMask(t);
  started_.store(m_.started);
  active_.store(anything);
  std::fill(ring_.begin(), ring_.end(), Spu2StereoFrame{});
  ringRead_ = ringWrite_ = ringQueued_ = 0;
  peakLeft_ = peakRight_ = wetPeakLeft_ = wetPeakRight_ = 0;
  reverbFlags_ = 0;
  position = r.position();
  return true;
}

}  // namespace audio
