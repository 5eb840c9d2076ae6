// ADPCM block decoding in the voice path and the loop/end flags.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/spu2/spu2_test_support.h"

namespace audio {
namespace {

using namespace test;

// Checks the block decoder at two levels, both on voice 0 of core 0. The first tests place blocks
// in sound RAM, call decodeBlock directly and compare the voice's window and history with known
// samples. The loop tests set the voice up through registers, key it on and pull frames, so that
// block ends and flags are handled by the mix. The pattern here includes both limits of a signed
// 4-bit value, -8 and 7.
constexpr std::array<int8_t, 28> kPattern = {7, -8, 1,  -1, 0, 3, -3, 5, -5, 2, -2, 6, -6, 4,
                                             -4, 7, 7, -8, -8, 0, 1, 2, 3,  -1, -2, -3, 6, -7};

// Decodes one block from a chosen history. Block, address, s1 and s2 are all rewritten on each
// call, so one Spu2 can serve many cases without one affecting the next. Addresses count
// halfwords, which is why a 16-byte block moves nextAddress by 8.
std::array<int16_t, 28> decodeWithHistory(Spu2& spu, const std::array<uint8_t, 16>& block, int32_t s1, int32_t s2) {
  loadSoundRam(spu, 0x2000, std::vector<uint8_t>(block.begin(), block.end()));
  Spu2Voice& v = Spu2TestProbe::voice(spu, 0, 0);
  v.nextAddress = 0x2000;
  v.s1 = s1;
  v.s2 = s2;
  Spu2TestProbe::decodeBlock(spu, v);
  std::array<int16_t, 28> out{};
  // The first three window entries belong to the previous block, so the 28 new samples start at
  // index 3.
  std::copy(v.window.begin() + 3, v.window.end(), out.begin());
  EXPECT_EQ(v.nextAddress, 0x2008u);
  EXPECT_EQ(v.blockPosition, 0u);
  return out;
}

// Expected values come from an independent model of the format's integer
// rules, starting from history s1 = 1000, s2 = -2000.
TEST(Spu2Adpcm, DecodesEachFilterAndShiftExactly) {
  struct Case {
    uint8_t shift, filter;
    std::array<int16_t, 28> expected;
  };
  // At shift 12 with filter 0 the samples equal the nibbles, and at shift 0 they are 4096 times
  // larger. Filter 1 adds a prediction from s1: (60 * 1000 + 32) >> 6 = 938, plus the nibble 7,
  // gives the 945 that opens the second row.
  const Case cases[] = {
      {12, 0, {7, -8, 1, -1, 0, 3, -3, 5, -5, 2, -2, 6, -6, 4, -4, 7, 7, -8, -8, 0, 1, 2, 3, -1, -2, -3, 6, -7}},
      {12, 1, {945, 878, 824, 772, 724, 682, 636, 601, 558, 525, 490, 465, 430, 407, 378, 361, 345, 315, 287, 269, 253, 239, 227, 212, 197, 182, 177, 159}},
      {12, 2, {3429, 5341, 6812, 7900, 8661, 9147, 9396, 9457, 9354, 9126, 8796, 8396, 7934, 7439, 6917, 6392, 5873, 5352, 4837, 4343, 3875, 3436, 3029, 2650, 2299, 1975, 1687, 1420}},
      {12, 3, {3257, 4120, 3511, 1835, -207, -1891, -2721, -2536, -1550, -192, 1036, 1757, 1794, 1241, 355, -516, -1088, -1231, -958, -409, 198, 657, 839, 719, 378, -42, -383, -557}},
      {12, 4, {3788, 6275, 8411, 10150, 11463, 12339, 12772, 12784, 12391, 11637, 10564, 9234, 7693, 6012, 4244, 2461, 720, -943, -2481, -3845, -5003, -5930, -6611, -7044, -7232, -7185, -6910, -6443}},
      {0, 0, {28672, -32768, 4096, -4096, 0, 12288, -12288, 20480, -20480, 8192, -8192, 24576, -24576, 16384, -16384, 28672, 28672, -32768, -32768, 0, 4096, 8192, 12288, -4096, -8192, -12288, 24576, -28672}},
      {4, 2, {5214, 6508, 7714, 8317, 8677, 9602, 9436, 10434, 9802, 9647, 8858, 9615, 8544, 8564, 7422, 8170, 10442, 10077, 7575, 5424, 3848, 3019, 3066, 2800, 2028, 601, 968, -541}},
      {9, 3, {3306, 4139, 3505, 1802, -253, -1912, -2734, -2503, -1523, -165, 1040, 1782, 1787, 1237, 326, -508, -1002, -1162, -982, -505, 79, 571, 830, 772, 453, 6, -332, -570}},
      {8, 4, {3893, 6356, 8482, 10194, 11480, 12375, 12779, 12838, 12412, 11657, 10553, 9284, 7708, 6054, 4250, 2538, 966, -666, -2303, -3766, -5004, -5976, -6652, -7094, -7319, -7349, -7051, -6663}},
      // Saturation at both ends.
      {0, 4, {32453, 28158, 27348, 21638, 15609, 21757, 14553, 27824, 18916, 18166, 8703, 24135, 13272, 19057, 7501, 25105, 32767, 6158, -32768, -32768, -27648, -13792, 11917, 31551, 32767, 20595, 32767, 14482}},
  };
  Spu2 spu;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << int(c.shift) << " filter " << int(c.filter));
    EXPECT_EQ(decodeWithHistory(spu, makeBlock(c.shift, c.filter, 0, kPattern), 1000, -2000), c.expected);
    const Spu2Voice& v = Spu2TestProbe::voice(spu, 0, 0);
    // The history must be the block's last two samples, newest in s1, or the next block would
    // predict from the wrong values.
    EXPECT_EQ(v.s1, c.expected[27]);
    EXPECT_EQ(v.s2, c.expected[26]);
  }
}

TEST(Spu2Adpcm, OutOfRangeShiftAndFilterFoldOntoNineAndFour) {
  Spu2 spu;
  const auto asNine = decodeWithHistory(spu, makeBlock(9, 2, 0, kPattern), 500, 300);
  for (uint8_t shift : {13, 14, 15})
    EXPECT_EQ(decodeWithHistory(spu, makeBlock(shift, 2, 0, kPattern), 500, 300), asNine) << int(shift);
  // The nonzero history matters here: with s1 and s2 at 0 the first prediction would be 0
  // whichever filter was used.
  const auto asFour = decodeWithHistory(spu, makeBlock(6, 4, 0, kPattern), 500, 300);
  for (uint8_t filter : {5, 6, 7})
    EXPECT_EQ(decodeWithHistory(spu, makeBlock(6, filter, 0, kPattern), 500, 300), asFour) << int(filter);
}

TEST(Spu2Adpcm, PredictionRoundsTowardMinusInfinity) {
  // s1 = -1 with filter 1: (-60 + 32) >> 6 = -1 (a truncating division would give 0).
  Spu2 spu;
  // With zero residuals the output is the prediction alone, so the rounding shows directly.
  std::array<int8_t, 28> zeros{};
  auto out = decodeWithHistory(spu, makeBlock(12, 1, 0, zeros), -1, 0);
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(out[27], -1);  // -1 is a fixed point of the predictor
}

TEST(Spu2Adpcm, HistoryWindowCarriesLastThreeSamples) {
  Spu2 spu;
  std::array<int8_t, 28> ones;
  ones.fill(1);
  // Shift 12 with filter 0 makes each sample equal its nibble, so the window can be compared with
  // kPattern itself. The second block's value, 1, differs from the three carried samples -2, -3
  // and 6... that sit before it.
  loadSoundRam(spu, 0x3000, joinBlocks({makeBlock(12, 0, 0, kPattern), makeBlock(12, 0, 0, ones)}));
  Spu2Voice& v = Spu2TestProbe::voice(spu, 0, 0);
  v.nextAddress = 0x3000;
  Spu2TestProbe::decodeBlock(spu, v);
  Spu2TestProbe::decodeBlock(spu, v);
  EXPECT_EQ(v.window[0], kPattern[25]);
  EXPECT_EQ(v.window[1], kPattern[26]);
  EXPECT_EQ(v.window[2], kPattern[27]);
  EXPECT_EQ(v.window[3], 1);
  EXPECT_EQ(v.nextAddress, 0x3010u);
}

// Encoder round trip: the decoder must reproduce the encoder's reconstruction
// exactly, and the reconstruction must lie within half a quantiser step of
// the source wherever the residual fits the 4-bit range.
TEST(Spu2Adpcm, EncodedSignalsDecodeWithinTheCodecBound) {
  struct Signal {
    const char* name;
    std::vector<int16_t> pcm;
    bool halfStepBound;  // false: full-scale noise may need the whole step
  };
  const Signal signals[] = {
      {"sine", sine(28 * 40, 20000, 100.0), true},
      {"quiet sine", sine(28 * 40, 300, 37.0), true},
      {"square", square(28 * 40, 12000, 50), true},
      {"silence", std::vector<int16_t>(28 * 10, 0), true},
      {"full-scale noise", noise(28 * 40, 7), false},
  };
  for (const Signal& s : signals) {
    SCOPED_TRACE(s.name);
    EncodedAdpcm e = encodeAdpcm(s.pcm);
    // A new unit for each signal starts decoding from zero history; values left by the previous
    // signal would change the first predictions.
    Spu2 spu;
    loadSoundRam(spu, 0x10000, e.blocks);
    Spu2Voice& v = Spu2TestProbe::voice(spu, 0, 0);
    v.nextAddress = 0x10000;
    double errEnergy = 0, sigEnergy = 0;
    for (size_t b = 0; b < e.steps.size(); ++b) {
      // Each call advances nextAddress and carries s1 and s2 over, so the blocks must be decoded
      // once each and in order.
      Spu2TestProbe::decodeBlock(spu, v);
      for (size_t i = 0; i < 28; ++i) {
        const size_t k = 28 * b + i;
        ASSERT_EQ(v.window[3 + i], e.decoded[k]) << "sample " << k;
        const int32_t err = std::abs(int32_t{v.window[3 + i]} - s.pcm[k]);
        // For a step of 64 the error may reach 32, or 64 for the full-scale noise.
        const uint32_t bound = s.halfStepBound ? e.steps[b] / 2 : e.steps[b];
        ASSERT_LE(static_cast<uint32_t>(err), bound) << "sample " << k;
        errEnergy += double(err) * err;
        sigEnergy += double(s.pcm[k]) * s.pcm[k];
      }
    }
    if (sigEnergy == 0) {
      EXPECT_EQ(errEnergy, 0);  // silence is exact
    } else {
      // The floor of 1.0 avoids dividing by zero when the decode is exact. 25 dB means the signal
      // has about 316 times the energy of the error.
      const double snrDb = 10 * std::log10(sigEnergy / std::max(errEnergy, 1.0));
      EXPECT_GT(snrDb, s.halfStepBound ? 25.0 : 10.0);
    }
  }
}

// --- Loop flags, through the mix --------------------------------------------

struct VoiceRig {
  Spu2 spu;
  explicit VoiceRig(const std::vector<uint8_t>& blocks, uint32_t at = 0x1000) {
    loadSoundRam(spu, at, blocks);
    setStart(spu, 0, 0, at);
    // Pitch 0x1000 advances one sample per output frame, so 28 frames cover exactly one block; the
    // frame counts in the tests below rely on this.
    spu.writeRegister(voiceReg(0, 0, kPitch), 0x1000);
    spu.writeRegister(voiceReg(0, 0, kAdsr1), 0x000F);  // fastest attack, sustain level 1.0
    spu.writeRegister(voiceReg(0, 0, kAdsr2), 0x1F00);  // sustain held
    spu.writeRegister(voiceReg(0, 0, kVolL), 0x3FFF);
    spu.writeRegister(voiceReg(0, 0, kVolR), 0x3FFF);
  }
  void keyOn() { spu.writeRegister(coreReg(0, kKon), 1); }
  uint32_t active() { return spu.stats().activeVoices; }
  uint16_t endx() { return spu.readRegister(coreReg(0, kEndx)); }
};

// Builds one block per pair, filled with a single value. Shift 8 and filter 0 turn a value v into
// v * 16, so 5 decodes to 80. In the flags, 1 marks the end, 2 adds repeat and 4 marks a loop
// start.
std::vector<uint8_t> blocks(std::initializer_list<std::pair<uint8_t, int8_t>> flagsAndValue) {
  std::vector<uint8_t> out;
  for (auto [flags, value] : flagsAndValue) {
    std::array<int8_t, 28> n;
    n.fill(value);
    auto b = makeBlock(8, 0, flags, n);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST(Spu2LoopFlags, EndOnFirstBlockPlaysItThenStops) {
  VoiceRig rig(blocks({{1, 5}}));
  rig.keyOn();
  // Reset sets all ENDX bits, so a 0 here shows that key on cleared this voice's bit.
  EXPECT_EQ(rig.endx() & 1, 0);
  auto out = pull(rig.spu, 27);
  EXPECT_EQ(rig.active(), 1u);
  EXPECT_NE(out[2 * 26], 0);  // the flagged block is heard
  // The 28th frame uses up the block, and only then does the end flag stop the voice.
  pull(rig.spu, 1);
  EXPECT_EQ(rig.active(), 0u);
  EXPECT_EQ(rig.endx() & 1, 1);
  EXPECT_EQ(rig.spu.readRegister(voiceReg(0, 0, kEnvx)), 0);
}

TEST(Spu2LoopFlags, LaterEndStopsBeforeTheFlaggedBlockIsHeard) {
  // Block 0 is silent and block 1 is not, so any sound in the 28 frames would come from the
  // flagged block. The voice is already off when block 0 runs out.
  VoiceRig rig(blocks({{0, 0}, {1, 7}}));
  rig.keyOn();
  auto out = pull(rig.spu, 28);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  EXPECT_EQ(rig.active(), 0u);
  EXPECT_EQ(rig.endx() & 1, 1);
}

TEST(Spu2LoopFlags, RepeatJumpsToLoopAddressAndLoopStartMovesIt) {
  // Block 0 plain, block 1 marks itself as loop start, block 2 ends with repeat.
  VoiceRig rig(blocks({{0, 1}, {4, 2}, {3, 3}}));
  rig.spu.writeRegister(addrReg(0, 0, kLsaLo), 0x1000);  // overridden by block 1's flag
  rig.keyOn();
  Spu2Voice& v = Spu2TestProbe::voice(rig.spu, 0, 0);
  pull(rig.spu, 28);
  // Block 1 starts 8 halfwords after 0x1000. Its loop-start flag has taken effect by the end of
  // block 0, before any of its samples is played.
  EXPECT_EQ(v.loopAddress, 0x1008u);
  pull(rig.spu, 28 * 2);  // through block 1, then block 2 ends with repeat
  EXPECT_EQ(rig.endx() & 1, 1);
  EXPECT_EQ(rig.active(), 1u);
  EXPECT_EQ(v.nextAddress, 0x1008u);
  // Position 28 means the jump has set the address but nothing is decoded from it yet; the single
  // frame pulled next does that.
  EXPECT_EQ(v.blockPosition, 28u);
  pull(rig.spu, 1);
  EXPECT_EQ(v.window[3], 2 << 4);  // playing block 1 again (nibble 2 at shift 8)
  EXPECT_EQ(v.nextAddress, 0x1010u);
  // Ten more blocks' worth of frames would end the voice if the repeat worked only once.
  pull(rig.spu, 28 * 10);
  EXPECT_EQ(rig.active(), 1u);
}

TEST(Spu2LoopFlags, EndWithRepeatOnCurrentBlockRestartsAtLoopRegister) {
  // Single block with end + repeat; the loop register points at a second sample.
  std::vector<uint8_t> data = blocks({{3, 1}});
  VoiceRig rig(data, 0x1000);
  loadSoundRam(rig.spu, 0x4000, blocks({{0, 6}, {0, 6}}));
  // Written before key on, which must keep this address rather than replace it with the start
  // address 0x1000.
  rig.spu.writeRegister(addrReg(0, 0, kLsaLo), 0x4000);
  rig.keyOn();
  Spu2Voice& v = Spu2TestProbe::voice(rig.spu, 0, 0);
  EXPECT_EQ(v.loopAddress, 0x4000u);
  pull(rig.spu, 28);
  EXPECT_EQ(v.blockPosition, 28u);  // the next sample decodes from the loop address
  EXPECT_EQ(v.nextAddress, 0x4000u);
  pull(rig.spu, 1);
  // The block at 0x4000 decodes to 96 and the one at 0x1000 to 16, so the value tells which was
  // played.
  EXPECT_EQ(v.window[3], 6 << 4);
  EXPECT_FALSE(v.loopSetByRegister);  // key on consumed the register's loop address
}

}  // namespace
}  // namespace audio
