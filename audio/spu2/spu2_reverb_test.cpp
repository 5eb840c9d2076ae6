// Reverb: work-area addressing, the half-band filters, the output delay and
// an impulse response through a known network setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/spu2/spu2_test_support.h"

namespace audio {
namespace {

using namespace test;

enum : uint32_t {
  FB_SRC_A = 0, FB_SRC_B = 1, IIR_DEST_A0 = 2, IIR_DEST_A1 = 3, ACC_SRC_A0 = 4, ACC_SRC_A1 = 5,
  IIR_DEST_B0 = 10, IIR_DEST_B1 = 11, MIX_DEST_A0 = 18, MIX_DEST_A1 = 19, MIX_DEST_B0 = 20, MIX_DEST_B1 = 21,
};
enum : uint32_t { IIR_ALPHA = 0, ACC_COEF_A = 1, IIR_COEF = 5, FB_ALPHA = 6, FB_X = 7, IN_COEF_L = 8, IN_COEF_R = 9 };

void setAddr(Spu2& spu, uint32_t core, uint32_t i, uint32_t value) {
  spu.writeRegister(coreReg(core, 0x2E4 + 4 * i), static_cast<uint16_t>(value >> 16));
  spu.writeRegister(coreReg(core, 0x2E6 + 4 * i), static_cast<uint16_t>(value & 0xFFFF));
}
void setCoef(Spu2& spu, uint32_t core, uint32_t j, int16_t value) {
  spu.writeRegister(0x774 + core * 0x28 + 2 * j, static_cast<uint16_t>(value));
}
void setWorkArea(Spu2& spu, uint32_t core, uint32_t esa, uint16_t eea) {
  spu.writeRegister(coreReg(core, kEsaHi), static_cast<uint16_t>(esa >> 16));
  spu.writeRegister(coreReg(core, kEsaLo), static_cast<uint16_t>(esa & 0xFFFF));
  spu.writeRegister(coreReg(core, kEea), eea);
}
uint16_t& ramAt(Spu2& spu, uint32_t halfword) { return Spu2TestProbe::machine(spu).ram[halfword & 0xFFFFF]; }

// The known setting: left input -> one-pole IIR (pole 1/2) -> delay d ->
// feedback stages with zero gain acting as delays A and B -> output.
// IN_COEF_L and ACC_COEF_A are -32768 (exact negation), IIR_ALPHA = 0x4000.
constexpr int kD = 5, kA = 3, kB = 2;
constexpr uint32_t kEsa = 0x70000;

void configureKnownNetwork(Spu2& spu, uint32_t core) {
  setWorkArea(spu, core, kEsa, 7);
  setAddr(spu, core, IIR_DEST_A0, 0x100);
  setAddr(spu, core, ACC_SRC_A0, 0x100 - kD);
  setAddr(spu, core, MIX_DEST_A0, 0x2000);
  setAddr(spu, core, FB_SRC_A, kA);
  setAddr(spu, core, MIX_DEST_B0, 0x4000);
  setAddr(spu, core, FB_SRC_B, kB);
  setAddr(spu, core, IIR_DEST_A1, 0x6000);
  setAddr(spu, core, ACC_SRC_A1, 0x6000);
  setAddr(spu, core, MIX_DEST_A1, 0x8000);
  setAddr(spu, core, MIX_DEST_B1, 0xA000);
  setAddr(spu, core, IIR_DEST_B0, 0xC000);
  setAddr(spu, core, IIR_DEST_B1, 0xE000);
  setCoef(spu, core, IIR_ALPHA, 0x4000);
  setCoef(spu, core, ACC_COEF_A, -32768);
  setCoef(spu, core, IN_COEF_L, -32768);
  spu.writeRegister(coreReg(core, kAttr), 0x0080);  // work-area writes on
}

// The network above written as its stages, for a 48 kHz left input.
std::vector<int32_t> modelImpulseResponse(const std::vector<int32_t>& x) {
  static const int32_t h[39] = {-1, 0, 2, 0, -10, 0, 35, 0, -103, 0, 266, 0, -616, 0, 1332, 0, -2960, 0, 10246, 16384,
                                10246, 0, -2960, 0, 1332, 0, -616, 0, 266, 0, -103, 0, 35, 0, -10, 0, 2, 0, -1};
  static const int32_t g[20] = {-1, 2, -10, 35, -103, 266, -616, 1332, -2960, 10246,
                                10246, -2960, 1332, -616, 266, -103, 35, -10, 2, -1};
  auto sat = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767)); };
  const size_t calls = (x.size() + 1) / 2;
  std::vector<int32_t> z(calls), net(calls), out(x.size());
  auto at = [](const std::vector<int32_t>& v, long i) { return i < 0 ? 0 : v[i]; };
  for (size_t c = 0; c < calls; ++c) {
    int64_t d = 0;
    for (int k = 0; k < 39; ++k) d += int64_t{h[k]} * at(x, long(2 * c) - k);
    const int32_t a0 = -sat(d >> 15);
    z[c] = sat((int64_t{a0} * 0x4000 >> 15) + (int64_t{at(z, long(c) - 1)} * 0x4000 >> 15));
    net[c] = sat(-int64_t{at(z, long(c) - kD - kA - kB)});
  }
  for (size_t n = 0; n < x.size(); ++n) {
    const long c = long(n / 2);
    if (n % 2 == 0) {
      out[n] = at(net, c - 10);
    } else {
      int64_t s = 0;
      for (int j = 0; j < 20; ++j) s += int64_t{g[j]} * at(net, c - j);
      out[n] = sat(s >> 14);
    }
  }
  return out;
}

TEST(Spu2Reverb, ImpulseResponseOfAKnownNetwork) {
  Spu2 spu;
  configureKnownNetwork(spu, 0);
  std::vector<int32_t> x(400, 0);
  x[0] = 20000;
  x[1] = -8000;
  x[2] = 12000;
  const auto expected = modelImpulseResponse(x);
  int nonzero = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    auto out = Spu2TestProbe::reverb(spu, 0, static_cast<int16_t>(x[n]), 0);
    ASSERT_EQ(out[0], expected[n]) << "frame " << n;
    ASSERT_EQ(out[1], 0) << "frame " << n;
    nonzero += out[0] != 0;
  }
  EXPECT_GT(nonzero, 50);
  EXPECT_EQ(Spu2TestProbe::core(spu, 0).workOffset, 200u);
}

TEST(Spu2Reverb, VoiceThroughTheMixGivesTheImpulseResponse) {
  Spu2 spu;
  configureKnownNetwork(spu, 0);
  std::array<int8_t, 28> n{};
  n[5] = 2;  // one sample of 8192 at shift 0
  auto block = makeBlock(0, 0, 0, n);
  std::array<int8_t, 28> zeros{};
  auto silent = makeBlock(0, 0, 7, zeros);
  loadSoundRam(spu, 0x1000, joinBlocks({block, silent}));
  setStart(spu, 0, 0, 0x1000);
  spu.writeRegister(voiceReg(0, 0, kPitch), 0x1000);
  spu.writeRegister(voiceReg(0, 0, kAdsr1), 0x000F);
  spu.writeRegister(voiceReg(0, 0, kAdsr2), 0x1F00);
  spu.writeRegister(voiceReg(0, 0, kVolL), 0x2000);  // level 0.5
  spu.writeRegister(coreReg(0, kVmixl), 0);          // no dry path
  spu.writeRegister(coreReg(0, kVmixel), 1);         // voice 0 to the wet left input
  spu.writeRegister(masterReg(0, kEvolL), 0x4000);   // return at 0.5
  spu.writeRegister(coreReg(0, kKon), 1);
  const size_t frames = 200;
  auto out = pull(spu, frames);

  // The voice's wet input: the interpolated impulse, frames 5..8 (envelope is 1.0 by then).
  const auto& w = spu2GaussianTable()[0];
  std::vector<int32_t> x(frames, 0);
  for (int k = 0; k < 4; ++k) x[5 + k] = spu2RoundToS16(8192.0f * w[3 - k] * 0.5f);
  const auto r = modelImpulseResponse(x);
  int heard = 0;
  for (size_t i = 0; i < frames; ++i) {
    const float ret = 0.5f * static_cast<float>(r[i]);
    const int32_t expected = spu2RoundToS16(ret * (1.0f / 65536.0f) * 32767.0f);
    ASSERT_EQ(out[2 * i], expected) << "frame " << i;
    ASSERT_EQ(out[2 * i + 1], 0) << "frame " << i;
    heard += expected != 0;
  }
  EXPECT_GT(heard, 10);
  Spu2Stats st = spu.stats();
  EXPECT_EQ(st.reverbFlags & 0x5, 0x5);  // core 0 ran its reverb, ATTR bit 7 set
  EXPECT_GT(st.wetPeakLeft, 0u);
  EXPECT_GT(Spu2TestProbe::core(spu, 0).tailCounter, 0u);
}

TEST(Spu2Reverb, OutputIsTheComputeResultTenComputesLater) {
  // All coefficients 0: each compute returns RD(MIX_DEST_B0 - FB_SRC_B), which
  // with 5 - 10 = -5 wraps below ESA + P to the end of the work area.
  Spu2 spu;
  setWorkArea(spu, 0, kEsa, 7);  // 0x70000 .. 0x7FFFF, S = 0x10000
  setAddr(spu, 0, MIX_DEST_B0, 5);
  setAddr(spu, 0, FB_SRC_B, 10);
  for (uint32_t i = 0; i < 64; ++i) ramAt(spu, 0x7FFFB + i) = static_cast<uint16_t>(1000 + i);  // wraps past 0x7FFFF
  for (uint32_t i = 0; i < 64; ++i) ramAt(spu, 0x70000 + i) = static_cast<uint16_t>(1005 + i);
  std::vector<int16_t> computes;
  for (int n = 0; n < 60; ++n) {
    auto out = Spu2TestProbe::reverb(spu, 0, 0, 0);
    if (n % 2 == 0) computes.push_back(out[0]);
  }
  for (size_t c = 0; c < computes.size(); ++c)
    EXPECT_EQ(computes[c], c < 10 ? 0 : static_cast<int16_t>(1000 + (c - 10))) << c;
  // ATTR bit 7 clear: the work area was read but never written.
  EXPECT_EQ(ramAt(spu, 0x70000), 1005);
}

TEST(Spu2Reverb, WritesOnlyWithAttrBit7AndSignedAlpha) {
  struct Case {
    const char* name;
    int16_t alpha;
    uint16_t attr;
    uint16_t expected;  // at IIR_DEST_A0 + P after one compute, previous halfword 1000
  };
  const Case cases[] = {
      {"alpha 0 copies the previous halfword", 0, 0x80, 1000},
      {"alpha -32768 doubles it (beta = 65536)", -32768, 0x80, 2000},
      {"alpha 0x4000 halves it", 0x4000, 0x80, 500},
      {"no writes without ATTR bit 7", 0, 0x00, 7},
  };
  for (const Case& c : cases) {
    Spu2 spu;
    setWorkArea(spu, 0, kEsa, 7);
    setAddr(spu, 0, IIR_DEST_A0, 0x20);
    setCoef(spu, 0, IIR_ALPHA, c.alpha);
    spu.writeRegister(coreReg(0, kAttr), c.attr);
    ramAt(spu, kEsa + 0x1F) = 1000;
    ramAt(spu, kEsa + 0x20) = 7;
    Spu2TestProbe::reverb(spu, 0, 0, 0);
    EXPECT_EQ(ramAt(spu, kEsa + 0x20), c.expected) << c.name;
  }
}

TEST(Spu2Reverb, EndBelowStartOrUnconfiguredIsSilentAndTouchesNothing) {
  for (bool configure : {true, false}) {
    Spu2 spu;
    if (configure) setWorkArea(spu, 0, 0xF0000, 0);  // END 0x0FFFF below ESA
    setAddr(spu, 0, MIX_DEST_B0, 0x10);
    setAddr(spu, 0, IIR_DEST_A0, 0x10);
    setCoef(spu, 0, IN_COEF_L, 0x7FFF);
    setCoef(spu, 0, IIR_ALPHA, 0x7FFF);
    spu.writeRegister(coreReg(0, kAttr), 0x80);
    const std::vector<uint16_t> before = Spu2TestProbe::machine(spu).ram;
    for (int n = 0; n < 100; ++n) {
      auto out = Spu2TestProbe::reverb(spu, 0, 30000, 30000);
      ASSERT_EQ(out[0], 0);
      ASSERT_EQ(out[1], 0);
    }
    EXPECT_TRUE(Spu2TestProbe::machine(spu).ram == before);
    EXPECT_EQ(Spu2TestProbe::core(spu, 0).inIndex, 100 & 63);  // histories still advance
  }
}

TEST(Spu2Reverb, WorkAreaOffsetWrapsAndRestartsOnEsaOrEeaWrite) {
  Spu2 spu;
  setWorkArea(spu, 1, 0xFFFF0, 0xF);  // S = 16 halfwords at the very end of sound RAM
  Spu2Core& c = Spu2TestProbe::core(spu, 1);
  for (int n = 0; n < 2 * 20; ++n) Spu2TestProbe::reverb(spu, 1, 0, 0);
  EXPECT_EQ(c.workOffset, 20u % 16u);
  spu.writeRegister(coreReg(1, kEea), 0xF);
  EXPECT_EQ(c.workOffset, 0u);
  // An offset beyond the area (e.g. from a smaller area set later) folds back in.
  c.workOffset = 1000;
  Spu2TestProbe::reverb(spu, 1, 0, 0);
  EXPECT_EQ(c.workOffset, (1000u % 16u) + 1);
}

}  // namespace
}  // namespace audio

namespace audio {
namespace {

TEST(Spu2Reverb, AddressesFarOutsideTheAreaFoldIntoIt) {
  // S = 16: addresses many areas above or below still land on (a + P) mod 16.
  for (uint32_t fbSrcB : {0u, 0x40000u}) {
    Spu2 spu;
    setWorkArea(spu, 0, 0xFFFF0, 0xF);
    setAddr(spu, 0, MIX_DEST_B0, 0x12345);
    setAddr(spu, 0, FB_SRC_B, fbSrcB);
    for (uint32_t i = 0; i < 16; ++i) ramAt(spu, 0xFFFF0 + i) = static_cast<uint16_t>(100 + i);
    const int64_t a = 0x12345 - int64_t{fbSrcB};
    const int64_t base = ((a % 16) + 16) % 16;  // 5 in both cases
    for (int n = 0; n < 80; ++n) {
      auto out = Spu2TestProbe::reverb(spu, 0, 0, 0);
      const int c = n / 2;
      if (n % 2 == 0 && c >= 10) {
        EXPECT_EQ(out[0], 100 + (base + c - 10) % 16) << fbSrcB << " compute " << c;
      }
    }
  }
}

}  // namespace
}  // namespace audio
