// Registers, pitch, interpolation, envelopes, noise and key timing.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/spu2/spu2_test_support.h"

namespace audio {
namespace {

using namespace test;

// Each row writes one 16-bit register and reads back that register or one whose value depends on
// it, so the table pins which bits survive a write. Where the two values differ, the difference is
// the rule: 0x1237 comes back as 0x1230 where the low three bits are dropped, and ENDX still reads
// its reset value 0xFFFF after 0 is written.
TEST(Spu2Registers, WritesReadBackThroughTheirDecode) {
  struct Case {
    const char* name;
    uint32_t offset;
    uint16_t written;
    uint32_t readAt;
    uint16_t expected;
  };
  const Case cases[] = {
      {"SSA low drops the low three bits", addrReg(0, 3, kSsaLo), 0x1237, addrReg(0, 3, kSsaLo), 0x1230},
      {"LSAX low drops them too", addrReg(1, 23, kLsaLo), 0xFFFF, addrReg(1, 23, kLsaLo), 0xFFF8},
      {"NAX high keeps four bits", addrReg(0, 0, kNaxHi), 0xFFFF, addrReg(0, 0, kNaxHi), 0x000F},
      {"ESA low keeps all sixteen bits", coreReg(0, kEsaLo), 0x1237, coreReg(0, kEsaLo), 0x1237},
      {"TSA low keeps all sixteen bits", coreReg(1, kTsaLo), 0x1237, coreReg(1, kTsaLo), 0x1237},
      {"TSA high keeps four bits", coreReg(1, kTsaHi), 0x00F5, coreReg(1, kTsaHi), 0x0005},
      {"VOLXL of 0x3FFF", voiceReg(0, 5, kVolL), 0x3FFF, voiceReg(0, 5, kVolxL), 32765},
      {"VOLXL of 0x4000 is -1.0", voiceReg(0, 5, kVolL), 0x4000, voiceReg(0, 5, kVolxL), 0x8001},
      {"MVOLXL of core 1", masterReg(1, kMvolL), 0x2000, masterReg(1, kMvolxL), 16384},
      {"PMON high keeps eight bits", coreReg(1, kPmon + 2), 0xFFFF, coreReg(1, kPmon + 2), 0x00FF},
      {"VMIXER low", coreReg(0, kVmixer), 0xA5A5, coreReg(0, kVmixer), 0xA5A5},
      {"IRQA lives in the register file", coreReg(0, 0x19C), 0xBEEF, coreReg(0, 0x19C), 0xBEEF},
      {"ENDX writes do nothing", coreReg(0, kEndx), 0x0000, coreReg(0, kEndx), 0xFFFF},
      {"ATTR 0x30 shows in STATX", coreReg(0, kAttr), 0x00F0, coreReg(0, kStatx), 0x00B0},
      {"reverb address low", coreReg(0, 0x2E4 + 4 * 5 + 2), 0x1234, coreReg(0, 0x2E4 + 4 * 5 + 2), 0x1234},
      {"reverb coefficient of core 1", 0x79C + 2 * 9, 0x8001, 0x79C + 2 * 9, 0x8001},
      {"above 0x7AE is register file only", 0x7F0, 0x4242, 0x7F0, 0x4242},
      {"the block repeats every 2 KiB", 0x1F900000 + 0x800 + coreReg(0, kMmix), 0x0ABC, coreReg(0, kMmix), 0x0ABC},
  };
  for (const Case& c : cases) {
    // A new Spu2 for each row keeps a value written by one row from satisfying the read of
    // another.
    Spu2 spu;
    spu.writeRegister(c.offset, c.written);
    EXPECT_EQ(spu.readRegister(c.readAt), c.expected) << c.name;
  }
}

TEST(Spu2Registers, ResetValuesAndEnvelopeReadout) {
  Spu2 spu;
  EXPECT_EQ(spu.readRegister(coreReg(0, kMmix)), 0x0FFF);
  EXPECT_EQ(spu.readRegister(coreReg(1, kVmixl)), 0xFFFF);
  EXPECT_EQ(spu.readRegister(coreReg(1, kVmixl + 2)), 0x00FF);
  EXPECT_EQ(spu.readRegister(coreReg(0, kEndx + 2)), 0x00FF);
  EXPECT_EQ(spu.readRegister(coreReg(0, kEea)), 15);
  EXPECT_EQ(spu.readRegister(masterReg(0, kMvolxL)), 32765);
  Spu2TestProbe::voice(spu, 0, 2).envelope = 0.5f;
  // 0.5 * 32767 is 16383.5, so the readout drops the fraction instead of rounding it up.
  EXPECT_EQ(spu.readRegister(voiceReg(0, 2, kEnvx)), 16383);
  // Register halves combine into 20-bit addresses; STD stores at TSA and steps it.
  spu.writeRegister(coreReg(1, kTsaHi), 0xF);
  // The two halves make 0xFFFFF, the last 20-bit address, so the single STD write below checks
  // both the store and the wrap of TSA to 0. That one halfword also counts as two bytes in
  // dmaBytes.
  spu.writeRegister(coreReg(1, kTsaLo), 0xFFFF);
  spu.writeRegister(coreReg(1, kStd), 0x1234);
  EXPECT_EQ(Spu2TestProbe::machine(spu).ram[0xFFFFF], 0x1234);
  EXPECT_EQ(Spu2TestProbe::core(spu, 1).tsa, 0u);
  EXPECT_EQ(spu.stats().dmaBytes, 2u);
}

// Looping block of one constant nibble so the voice never ends.
std::vector<uint8_t> loopingBlock(int8_t value, uint8_t shift = 8) {
  std::array<int8_t, 28> n;
  n.fill(value);
  // endOfBlock tests bits 0 and 1 of these flags: with both set it returns to loopAddress, while
  // bit 0 alone would stop the voice after 28 samples.
  auto b = makeBlock(shift, 0, 7, n);  // loop start + end + repeat
  return {b.begin(), b.end()};
}

TEST(Spu2Voice, PitchSetsSamplesPerFrame) {
  struct Case {
    uint16_t pitch;
    uint32_t frames;
    uint32_t samples;  // whole samples stepped after `frames`
  };
  // Seven frames separate the limited step from an unlimited one: 7 * 0x3FFF is 114681, or 27
  // whole samples, whereas 7 * 0x4000 is exactly 28 * 4096 and would reach the next block.
  const Case cases[] = {
      {0x1000, 20, 20},   // one sample per frame
      {0x0800, 20, 10},   // half speed
      {0x3FFF, 7, 27},    // 7 * 0x3FFF >> 12
      {0x4000, 7, 27},    // limited to 0x3FFF
      {0xFFFF, 7, 27},
      {0x0001, 4096, 1},  // the fraction carries
  };
  for (const Case& c : cases) {
    Spu2 spu;
    std::vector<uint8_t> data;
    for (int i = 0; i < 8; ++i) {
      auto b = loopingBlock(1);
      data.insert(data.end(), b.begin(), b.end());
    }
    // Byte 1 of a 16-byte block holds its flags. Left at 7 they would send the voice back to
    // loopAddress at the block's end, and nextAddress would no longer tell how many blocks were
    // decoded.
    for (size_t i = 0; i < 8; ++i) data[16 * i + 1] = 0;  // plain blocks
    loadSoundRam(spu, 0x1000, data);
    Spu2Voice& v = Spu2TestProbe::voice(spu, 0, 0);
    v.pitch = c.pitch;
    v.startAddress = 0x1000;
    spu.writeRegister(coreReg(0, kKon), 1);
    for (uint32_t f = 0; f < c.frames; ++f) Spu2TestProbe::stepVoice(spu, 0, 0);
    // Sound RAM addresses count halfwords, so a 16-byte block advances nextAddress by 8. The last
    // decoded block is the one still playing, hence the minus one: only the samples up to
    // blockPosition count from it.
    const uint32_t blocksDecoded = (v.nextAddress - 0x1000) / 8;
    EXPECT_EQ((blocksDecoded - 1) * 28 + v.blockPosition, c.samples) << std::hex << c.pitch;
  }
}

// Voice 1 is used because voiceSetup ignores the PMON bit of voice 0, which has no voice before
// it. The modulator is passed in directly, and the step is pitch * (modulator + 32768) >> 15, so
// -16384 gives 4096 * 16384 >> 15 = 0x800.
TEST(Spu2Voice, PitchModulationScalesStepByPreviousVoice) {
  Spu2 spu;
  loadSoundRam(spu, 0x1000, loopingBlock(0));
  Spu2Voice& v = Spu2TestProbe::voice(spu, 0, 1);
  v.pitch = 0x1000;
  v.startAddress = 0x1000;
  spu.writeRegister(coreReg(0, kPmon), 0x0002);
  spu.writeRegister(coreReg(0, kKon), 0x0002);
  Spu2TestProbe::stepVoice(spu, 0, 1, -16384);  // half speed
  EXPECT_EQ(v.pitchFraction, 0x800u);
  EXPECT_EQ(v.blockPosition, 0u);
  Spu2TestProbe::stepVoice(spu, 0, 1, 32767);  // just under double: 0x1FFF
  // The fraction left by the first step carries in: 0x800 + 0x1FFF = 0x27FF, which is two whole
  // samples and 0x7FF.
  EXPECT_EQ(v.blockPosition, 2u);
  EXPECT_EQ(v.pitchFraction, 0x7FFu);
}

TEST(Spu2Voice, GaussianTableIsNormalisedAndSymmetric) {
  const auto& g = spu2GaussianTable();
  for (int i = 0; i < 256; ++i) {
    EXPECT_NEAR(g[i][0] + g[i][1] + g[i][2] + g[i][3], 1.0f, 1e-6f) << i;
    // Row i mirrors row 256 - i with the taps reversed. Row 0 would need a row 256, which the
    // table does not have, so it is left out here and checked by its formula below.
    if (i > 0) {
      EXPECT_FLOAT_EQ(g[i][0], g[256 - i][3]) << i;
      EXPECT_FLOAT_EQ(g[i][1], g[256 - i][2]) << i;
    }
  }
  // In row 0 the second tap sits at the centre, its neighbours at distance 1 and the last tap at
  // distance 2. With weights exp(-k * d * d) the sum is 1 + 2 * e1 + e4, and the centre tap's
  // share is about 0.617.
  const double e1 = std::exp(-1.1834319526627217), e4 = std::exp(-4 * 1.1834319526627217);
  EXPECT_FLOAT_EQ(g[0][1], static_cast<float>(1.0 / (1 + 2 * e1 + e4)));
  EXPECT_FLOAT_EQ(g[128][1], g[128][2]);
}

TEST(Spu2Voice, InterpolationSpreadsAnImpulseOverFourFrames) {
  Spu2 spu;
  std::array<int8_t, 28> n{};
  n[5] = 4;  // 4 << 12 >> 0 = 16384
  auto b = makeBlock(0, 0, 7, n);
  loadSoundRam(spu, 0x1000, {b.begin(), b.end()});
  Spu2Voice& v = Spu2TestProbe::voice(spu, 0, 0);
  v.pitch = 0x1000;
  v.startAddress = 0x1000;
  spu.writeRegister(coreReg(0, kKon), 1);
  std::vector<float> raw;
  for (int f = 0; f < 12; ++f) {
    // Key on starts an attack from zero, and stepVoice multiplies the sample by the envelope
    // before stepping it. Setting 1.0 ahead of each step leaves the bare interpolated sample in
    // raw.
    v.envelope = 1.0f;
    v.phase = kPhaseSustain;
    raw.push_back(Spu2TestProbe::stepVoice(spu, 0, 0));
  }
  // A pitch of 0x1000 moves exactly one sample per frame, so the fraction stays 0 and every frame
  // uses row 0.
  const auto& w = spu2GaussianTable()[0];
  // Output frame p weighs samples p-3 .. p; the impulse at 5 is seen by frames 5 .. 8.
  for (int f = 0; f < 12; ++f) {
    float expected = 0;
    if (f >= 5 && f <= 8) expected = 16384.0f * w[3 - (f - 5)];
    EXPECT_FLOAT_EQ(raw[f], expected) << f;
  }
}

TEST(Spu2Voice, EnvelopePhasesTakeTheirFrameCounts) {
  // Expected counts from a double-precision model of the rate rules; the
  // float envelope may land one step either side on long runs.
  struct Case {
    const char* name;
    uint8_t phase;
    uint16_t adsr1, adsr2;
    float start;
    uint32_t frames;  // until the phase changes
  };
  // The counts follow from the step size. For the exponential attack at shift 11 a step is
  // 7/32767, which takes 3511 frames to pass 0.75; a quarter of that step then needs 4681 more,
  // 8192 in all.
  const Case cases[] = {
      {"attack linear fastest", 1, 0x0000, 0x0000, 0.0f, 3},
      {"attack linear shift 11 k 6", 1, 0x2D00, 0x0000, 0.0f, 5462},
      {"attack exponential shift 11", 1, 0xAC00, 0x0000, 0.0f, 8192},
      {"attack shift 14 k 4", 1, 0x3B00, 0x0000, 0.0f, 65535},
      {"decay shift 0 to 1/16", 2, 0x0000, 0x0000, 1.0f, 4},
      {"decay shift 8 to 1/2", 2, 0x0087, 0x0000, 1.0f, 355},
      {"decay shift 15 to 15/16", 2, 0x00FE, 0x0000, 1.0f, 4230},
      {"release linear fastest", 4, 0x0000, 0x0000, 1.0f, 2},
      {"release linear shift 13", 4, 0x0000, 0x000D, 1.0f, 16384},
      {"release exponential shift 4", 4, 0x0000, 0x0024, 1.0f, 250},
      {"release exponential shift 10 from 1/2", 4, 0x0000, 0x002A, 0.5f, 6305},
  };
  for (const Case& c : cases) {
    Spu2Voice v;
    v.active = true;
    v.phase = c.phase;
    v.adsr1 = c.adsr1;
    v.adsr2 = c.adsr2;
    v.envelope = c.start;
    uint32_t frames = 0;
    // The cap turns a phase that never ends into a failed count instead of a hang.
    while (v.phase == c.phase && frames < 1000000) {
      Spu2TestProbe::stepEnvelope(v);
      ++frames;
    }
    const uint32_t slack = c.frames < 1000 ? 0 : 2;
    EXPECT_NEAR(frames, c.frames, slack) << c.name;
    // Exact float comparison is right for these end values, because stepEnvelope assigns the limit
    // when it is reached or passed instead of keeping the sum. The sustain levels are sixteenths,
    // which a float holds exactly.
    if (c.phase == kPhaseAttack) {
      EXPECT_EQ(v.envelope, 1.0f) << c.name;
    }
    if (c.phase == kPhaseDecay) {
      EXPECT_EQ(v.envelope, ((c.adsr1 & 0xF) + 1) * 0.0625f) << c.name;
    }
    if (c.phase == kPhaseRelease) {
      EXPECT_EQ(v.envelope, 0.0f) << c.name;
      EXPECT_FALSE(v.active) << c.name;
    }
  }
}

TEST(Spu2Voice, SustainMovesToItsLevelsAndShift31Holds) {
  struct Case {
    const char* name;
    uint16_t adsr2;
    float start, target;
    uint32_t frames;
  };
  // The exponential increase at shift 9 shows the knee: steps of 28/32767 take 293 frames from 0.5
  // to past 0.75, then steps of 7/32767 take 1169, giving 1462.
  const Case cases[] = {
      {"linear decrease shift 10", 0x4A00, 0.5f, 0.0f, 1024},
      {"exponential decrease shift 0", 0xC000, 1.0f, 0.01f, 7},
      {"linear increase shift 12 k 3", 0x0CC0, 0.25f, 1.0f, 12288},
      {"exponential increase shift 9", 0x8900, 0.5f, 1.0f, 1462},
  };
  for (const Case& c : cases) {
    Spu2Voice v;
    v.active = true;
    v.phase = kPhaseSustain;
    v.adsr2 = c.adsr2;
    v.envelope = c.start;
    const bool up = c.target > c.start;
    uint32_t frames = 0;
    // Sustain does not change phase when it reaches its limit, so the loop watches the level, in
    // the direction the case moves.
    while ((up ? v.envelope < c.target : v.envelope > c.target) && frames < 1000000) {
      Spu2TestProbe::stepEnvelope(v);
      ++frames;
    }
    EXPECT_NEAR(frames, c.frames, c.frames < 1000 ? 0 : 2) << c.name;
    EXPECT_EQ(v.phase, kPhaseSustain) << c.name;  // sustain never ends by itself
  }
  // These values all have 31 in bits 8 to 12 but differ in direction and curve. stepEnvelope
  // leaves before reading those bits, so the level must stay identical to the last bit.
  for (uint16_t adsr2 : {0x1F00, 0x5F00, 0xDF7F}) {
    Spu2Voice v;
    v.active = true;
    v.phase = kPhaseSustain;
    v.adsr2 = adsr2;
    v.envelope = 0.6180339f;
    for (int i = 0; i < 10000; ++i) Spu2TestProbe::stepEnvelope(v);
    EXPECT_EQ(v.envelope, 0.6180339f) << std::hex << adsr2;
  }
}

TEST(Spu2Voice, VolumeSweepsMoveOncePerFrame) {
  struct Case {
    const char* name;
    uint16_t reg;
    float start;
    int steps;
    float expected;
  };
  const float r0 = 8 * 2048 / 32767.0f;  // decrease rate at shift 0
  // At shift 0 an increase is 7 * 2048 / 32767, about 0.4375, so the third step passes 1.0 and is
  // clamped. The 2 % floor shows at 0.015: the step is 0.02 * r0, about 0.01, where plain halving
  // would take only 0.0075.
  const Case cases[] = {
      {"fixed register does nothing", 0x3FFF, 0.3f, 100, 0.3f},
      {"linear increase shift 0 saturates", 0x8000, 0.0f, 3, 1.0f},
      {"linear increase shift 11", 0x8000 | (11 << 2), 0.0f, 100, 100 * 7 / 32767.0f},
      {"linear decrease shift 11", 0xA000 | (11 << 2), 0.5f, 100, 0.5f - 100 * 8 / 32767.0f},
      {"phase bit negates", 0x9000 | (11 << 2), 0.0f, 100, -100 * 7 / 32767.0f},
      {"exponential decrease halves", 0xE000, 0.8f, 1, 0.8f * (1 - r0)},
      {"exponential decrease floors at 2 %", 0xE000, 0.015f, 1, 0.015f - 0.02f * r0},
      {"exponential increase slows above 3/4", 0xC000 | (11 << 2), 0.8f, 4, 0.8f + 4 * 0.25f * 7 / 32767.0f},
  };
  for (const Case& c : cases) {
    float level = c.start;
    for (int i = 0; i < c.steps; ++i) stepVolumeSweep(c.reg, level);
    EXPECT_NEAR(level, c.expected, 1e-5f) << c.name;
  }
}

TEST(Spu2Voice, NoiseFollowsItsShiftRegisterAndClock) {
  Spu2 spu;
  Spu2Core& c = Spu2TestProbe::core(spu, 0);
  // The register moves left one bit per shift with a feedback bit entering at the bottom. Ten ones
  // enter from the seed 1, then 0x07FF is followed by 0x0FFE, the first zero; from 0xFFE8 on, the
  // top bit falls off the 16-bit value.
  const uint16_t expected[] = {0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF, 0x01FF,
                               0x03FF, 0x07FF, 0x0FFE, 0x1FFD, 0x3FFA, 0x7FF4, 0xFFE8, 0xFFD1};
  spu.writeRegister(coreReg(0, kAttr), 0x3F00);  // fastest clock: one shift per frame
  for (uint16_t e : expected) {
    Spu2TestProbe::stepNoise(spu, 0);
    EXPECT_EQ(c.noiseLevel, e);
  }
  // Maximal length: back to the seed after 65535 shifts.
  c.noiseLevel = 1;
  uint32_t period = 0;
  // The level starts at the seed, so one shift must come before the test. 65535 is every 16-bit
  // value except zero.
  do {
    Spu2TestProbe::stepNoise(spu, 0);
    ++period;
  } while (c.noiseLevel != 1 && period < 70000);
  EXPECT_EQ(period, 65535u);

  struct Clock {
    uint16_t attr;
    uint32_t framesPerShift;
  };
  // The expected counts halve for each 0x0400 added to ATTR: 0x1000 is four such steps, and 32768
  // / 16 = 2048.
  for (Clock k : {Clock{0x0000, 32768}, Clock{0x1000, 2048}, Clock{0x2000, 128}, Clock{0x3C00, 1}}) {
    // A count left over from the previous clock would shorten the first interval. Starting the
    // level at 1 lets the loop end on the first shift, which makes it 3.
    c.noiseTimer = 0;
    c.noiseLevel = 1;
    spu.writeRegister(coreReg(0, kAttr), k.attr);
    uint32_t frames = 0;
    while (c.noiseLevel == 1) {
      Spu2TestProbe::stepNoise(spu, 0);
      ++frames;
    }
    EXPECT_EQ(frames, k.framesPerShift) << std::hex << k.attr;
  }
}

TEST(Spu2Voice, NoiseVoicePlaysTheShiftRegister) {
  Spu2 spu;
  loadSoundRam(spu, 0x1000, loopingBlock(0));
  Spu2Voice& v = Spu2TestProbe::voice(spu, 0, 4);
  v.startAddress = 0x1000;
  v.pitch = 0x1000;
  spu.writeRegister(coreReg(0, kNon), 1 << 4);
  spu.writeRegister(coreReg(0, kKon), 1 << 4);
  // These are set after the key on, which puts the voice in attack. The block holds only zeros, so
  // interpolation would give 0, and -24 * 0.5 = -12 can only come from the noise level.
  v.envelope = 0.5f;
  v.phase = kPhaseSustain;
  v.adsr2 = 0x1F00;
  Spu2TestProbe::core(spu, 0).noiseLevel = 0xFFE8;  // -24 as s16
  EXPECT_FLOAT_EQ(Spu2TestProbe::stepVoice(spu, 0, 4), -12.0f);
}

TEST(Spu2Voice, KeyOnAndKeyOffTiming) {
  Spu2 spu;
  loadSoundRam(spu, 0x1000, loopingBlock(3));
  setStart(spu, 0, 0, 0x1000);
  spu.writeRegister(voiceReg(0, 0, kPitch), 0x1000);
  spu.writeRegister(voiceReg(0, 0, kAdsr1), 0x2C0F);  // slow linear attack
  spu.writeRegister(voiceReg(0, 0, kAdsr2), 0x0000);  // fastest linear release

  // Key off of an inactive voice does nothing.
  spu.writeRegister(coreReg(0, kKoff), 1);
  Spu2Voice& v = Spu2TestProbe::voice(spu, 0, 0);
  EXPECT_EQ(v.phase, kPhaseOff);

  spu.writeRegister(coreReg(0, kKon), 1);
  EXPECT_EQ(v.phase, kPhaseAttack);
  EXPECT_EQ(spu.stats().keyOnCount, 1u);
  pull(spu, 100);
  const uint16_t envx = spu.readRegister(voiceReg(0, 0, kEnvx));
  // Shift 11 in ADSR1 makes each attack step 7/32767, so 100 frames read as about 700; the
  // tolerance of 1 covers float rounding and the readout.
  EXPECT_NEAR(envx, 100 * 7, 1);  // 7/32767 per frame for 100 frames
  spu.writeRegister(coreReg(0, kKoff), 1);
  EXPECT_EQ(v.phase, kPhaseRelease);
  EXPECT_EQ(spu.readRegister(voiceReg(0, 0, kEnvx)), envx);  // release starts where attack was
  // The fastest linear release takes about half of full scale per frame, far more than the level
  // of about 0.02, so a single frame ends the voice.
  pull(spu, 1);
  EXPECT_EQ(spu.stats().activeVoices, 0u);

  // Key on restarts from the start address; the high half keys voices 16..23.
  spu.writeRegister(coreReg(0, kKon), 1);
  pull(spu, 40);
  // Forty frames loop once over the 28-sample block, and decoding it again leaves nextAddress one
  // block past the start.
  EXPECT_EQ(v.nextAddress, 0x1008u);
  spu.writeRegister(coreReg(0, kKon), 1);
  EXPECT_EQ(v.nextAddress, 0x1000u);
  // Position 28 means that no block is loaded: the next frame decodes from nextAddress before it
  // reads a sample.
  EXPECT_EQ(v.blockPosition, 28u);
  spu.writeRegister(coreReg(1, kKon + 2), 0x80);
  EXPECT_TRUE(Spu2TestProbe::voice(spu, 1, 23).active);
  EXPECT_EQ(spu.stats().activeVoices, 2u);
}

TEST(Spu2Voice, EndxSetsAtBlockEndAndClearsOnKeyOn) {
  Spu2 spu;
  loadSoundRam(spu, 0x1000, loopingBlock(1));
  setStart(spu, 1, 17, 0x1000);
  spu.writeRegister(voiceReg(1, 17, kPitch), 0x1000);
  spu.writeRegister(coreReg(1, kKon + 2), 0x02);
  EXPECT_EQ(spu.readRegister(coreReg(1, kEndx + 2)), 0xFD);  // reset sets all, key on clears bit 17
  pull(spu, 27);
  EXPECT_EQ(spu.readRegister(coreReg(1, kEndx + 2)), 0xFD);
  // The 28th step takes the position from 27 to 28, and endOfBlock sets the ENDX bit within that
  // same frame, not when the next block is decoded. Voice 17 is bit 1 of the high half, so 0xFD
  // becomes 0xFF.
  pull(spu, 1);
  EXPECT_EQ(spu.readRegister(coreReg(1, kEndx + 2)), 0xFF);  // looped past its end block
  EXPECT_EQ(spu.stats().activeVoices, 1u);
}

}  // namespace
}  // namespace audio
