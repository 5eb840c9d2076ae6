// Clock, mix levels, output ring, latency trim, DMA and AutoDMA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/spu2/spu2_test_support.h"

namespace audio {
namespace {

using namespace test;

// A looping block holding one constant sample value (nibble at shift 0).
std::vector<uint8_t> constantLoop(int8_t nibble) {
  // At shift 0 with filter 0 a nibble becomes the top four bits of the sample, so its value is
  // nibble * 4096: 1 gives 4096, -4 gives -16384 and -8 gives -32768. Flags 7 set loop start,
  // repeat and end together, so this one block loops onto itself.
  std::array<int8_t, 28> n;
  n.fill(nibble);
  auto b = makeBlock(0, 0, 7, n);
  return {b.begin(), b.end()};
}

// Voice v of core 0 plays a constant at full envelope; sustain holds.
void startConstantVoice(Spu2& spu, uint32_t v, int8_t nibble, uint16_t volL = 0x3FFF, uint16_t volR = 0x3FFF) {
  // Sound RAM addresses count 16-bit words, so a step of 8 is one 16-byte block. Voices thus get
  // separate blocks and can hold different values.
  const uint32_t at = 0x1000 + 8 * v;
  loadSoundRam(spu, at, constantLoop(nibble));
  setStart(spu, 0, v, at);
  spu.writeRegister(voiceReg(0, v, kPitch), 0x1000);
  // Attack and decay run at their fastest and the sustain level is the highest. The slowest
  // sustain rate in ADSR2 then keeps the envelope at the top for the length of these tests.
  spu.writeRegister(voiceReg(0, v, kAdsr1), 0x000F);
  spu.writeRegister(voiceReg(0, v, kAdsr2), 0x1F00);
  spu.writeRegister(voiceReg(0, v, kVolL), volL);
  spu.writeRegister(voiceReg(0, v, kVolR), volR);
  // The cast keeps 16 bits, so v must be below 16; higher voices are keyed through the second half
  // of the register pair.
  spu.writeRegister(coreReg(0, kKon), static_cast<uint16_t>(1u << v));
}

// What the output stage gives for one voice of constant value s.
int32_t expectedOutput(double s, double level, double master) {
  // Repeats the arithmetic of outputSample in double precision, knee included. For s = -16384 with
  // both levels at 0x7FFE / 32768, x is about -0.25, below the knee, and the result is -8191.
  double x = s * level * master / 65536.0;
  double a = std::fabs(x);
  if (a > 0.85) x = (x < 0 ? -1 : 1) * (0.85 + 0.14999998 * std::tanh((a - 0.85) / 0.14999998));
  return static_cast<int32_t>(std::lround(std::clamp(x * 32767.0, -32768.0, 32767.0)));
}

// The mix's exact output and end state for the busy scene, recorded from the
// frame-by-frame engine: any change to the order of the float operations, the
// envelope, the decoder or the reverb shows here. Two seconds, with half the
// voices keyed off after the first, so attack, sustain, release and the
// reverb's tail all run.
TEST(Spu2Mix, TheBusySceneGivesTheRecordedStream) {
  struct Case {
    bool reverb;
    uint64_t outputHash, stateHash;
  };
  for (const Case& c : {Case{true, 0x264D1E60DBE8693Bull, 0x4B57EB4CF1085FB4ull},
                      Case{false, 0x37933E9E2D9311C8ull, 0x6ED681EF2F1B1614ull}}) {
    SCOPED_TRACE(c.reverb ? "reverb" : "dry");
    Spu2 spu;
    setUpBusyScene(spu, c.reverb);
    std::vector<int16_t> out = pull(spu, 48000);
    // Keys off voices 1, 3, 5 up to 15 of core 0. The next write goes to the upper half of the
    // pair and so reaches voices 16, 18, 20 and 22 of core 1.
    spu.writeRegister(coreReg(0, kKoff), 0xAAAA);
    spu.writeRegister(coreReg(1, kKoff + 2), 0x55);
    const std::vector<int16_t> second = pull(spu, 48000);
    out.insert(out.end(), second.begin(), second.end());
    // Makes sure that there is real sound behind the hashes: over 10000 of the 192000 samples must
    // exceed 1000 in size.
    ASSERT_GT(std::count_if(out.begin(), out.end(), [](int16_t s) { return std::abs(s) > 1000; }), 10000);
    std::vector<uint8_t> state;
    spu.saveState(state);
    EXPECT_EQ(fnv1a(out.data(), out.size() * sizeof(int16_t)), c.outputHash);
    EXPECT_EQ(fnv1a(state.data(), state.size()), c.stateHash);
  }
}

TEST(Spu2Clock, FramesComeInWholeStepsOf768Cycles) {
  Spu2 spu;
  startConstantVoice(spu, 0, 1);
  // 768 cycles are one frame at 48000 Hz. This first step starts the clock and runs the voice, but
  // without a consumer the mix does not write to the ring.
  spu.advanceCycles(768);  // starts the clock; no consumer yet, so no frames are queued
  EXPECT_TRUE(Spu2TestProbe::started(spu));
  EXPECT_EQ(spu.queuedFrames(), 0u);
  pull(spu, 1);  // the audio thread appears
  spu.advanceCycles(767);
  EXPECT_EQ(spu.queuedFrames(), 0u);
  // A partial frame waits in the accumulator, so the single cycle added next completes it.
  EXPECT_EQ(Spu2TestProbe::machine(spu).cycleAccumulator, 767u);
  spu.advanceCycles(1);
  EXPECT_EQ(spu.queuedFrames(), 1u);
  EXPECT_EQ(Spu2TestProbe::machine(spu).cycleAccumulator, 0u);
  // Ten whole frames join the one already queued; the 5 spare cycles stay behind.
  spu.advanceCycles(768 * 10 + 5);
  EXPECT_EQ(spu.queuedFrames(), 11u);
}

TEST(Spu2Clock, IdleSpu2ProducesNoFramesAndFullRingDropsOldest) {
  Spu2 spu;
  pull(spu, 1);
  // With no voice, AutoDMA data or reverb tail, mix returns early and puts nothing in the ring,
  // although the clock is running.
  spu.advanceCycles(768 * 100);  // nothing sounds: started, inactive
  EXPECT_TRUE(Spu2TestProbe::started(spu));
  EXPECT_FALSE(Spu2TestProbe::active(spu));
  EXPECT_EQ(spu.queuedFrames(), 0u);
  spu.advanceCycles(700);
  // 2^64 leaves 256 when divided by 768, so 2^64 - 1 leaves 255. 700 + 255 = 955, and 955 - 768 =
  // 187.
  spu.advanceCycles(~0ull);  // 700 + 2^64-1 must not wrap the accumulator: (700 + 255) mod 768
  EXPECT_EQ(Spu2TestProbe::machine(spu).cycleAccumulator, 187u);
  startConstantVoice(spu, 0, 2);
  // 100 frames more than the ring holds. The mix moves the read position on before it stores into
  // a full ring, so the count stops at the capacity.
  spu.advanceCycles(768ull * (kSpu2RingFrames + 100));
  EXPECT_EQ(spu.queuedFrames(), kSpu2RingFrames);
}

TEST(Spu2Ring, PullFillsAnUnderrunWithADecayingLastFrame) {
  Spu2 spu;
  // The last frame differs from all the others, so the fill shows which frame it decays from. 1000
  // queued frames against 1024 asked for leave 24 to fill.
  std::vector<Spu2StereoFrame> frames(1000, {10, 10});
  frames.back() = {256, -256};
  Spu2TestProbe::fillRing(spu, frames);
  std::vector<int16_t> out(2 * 1024);
  // The return value counts the filled frames too, so an underrun does not show in it.
  EXPECT_EQ(spu.pullFrames(out.data(), 1024), 1024u);
  EXPECT_EQ(out[2 * 999], 256);
  const int16_t left[] = {253, 250, 247};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[2 * (1000 + i)], left[i]);
    EXPECT_EQ(out[2 * (1000 + i) + 1], -left[i]);  // symmetric for negative samples
  }
  EXPECT_EQ(spu.queuedFrames(), 0u);
  // Long underruns reach true silence on both signs.
  std::vector<int16_t> more(2 * 2000);
  // The ring is already empty, so this whole pull is decay. A decay that rounded down would stick
  // at -1 on the negative side, hence the check of both channels.
  spu.pullFrames(more.data(), 2000);
  EXPECT_EQ(more[2 * 1999], 0);
  EXPECT_EQ(more[2 * 1999 + 1], 0);
  EXPECT_EQ(spu.pullFrames(nullptr, 10), 0u);
  EXPECT_EQ(spu.pullFrames(out.data(), 0), 0u);
}

TEST(Spu2Ring, DropCrossFadesIntoTheKeptFrames) {
  struct Case {
    uint64_t queued, drop, expectDropped, expectFade;
  };
  // After the drop, 6000 frames leave 1000, room for the full fade of 48; 5010 leave 10, so the
  // fade shrinks to 10. Dropping more than is queued empties the ring, and there is nothing left
  // to fade into.
  for (Case c : {Case{6000, 5000, 5000, 48}, Case{5010, 5000, 5000, 10}, Case{3000, 5000, 3000, 0},
                 Case{0, 10, 0, 0}}) {
    Spu2 spu;
    std::vector<Spu2StereoFrame> frames(c.queued);
    // Left holds the frame's index and right its negative, so a blended value tells which two
    // frames went into it.
    for (uint64_t i = 0; i < c.queued; ++i) frames[i] = {static_cast<int16_t>(i), static_cast<int16_t>(-int(i))};
    Spu2TestProbe::fillRing(spu, frames);
    EXPECT_EQ(spu.dropFrames(c.drop, 48), c.expectDropped);
    EXPECT_EQ(spu.queuedFrames(), c.queued - c.expectDropped);
    // Looks two frames beyond the fade as well, where w is 1 and the kept frames must come through
    // unblended.
    for (uint64_t i = 0; i < c.expectFade + 2 && c.expectDropped + i < c.queued; ++i) {
      // The weight of the new sound climbs in steps of 1 / (fade + 1) and reaches neither 0 nor 1
      // within the fade. With 6000 queued, the first frame mixes old 0 and new 5000 at 1/49,
      // giving about 102.
      const double w = i < c.expectFade ? double(i + 1) / double(c.expectFade + 1) : 1.0;
      const double oldL = double(std::min<uint64_t>(i, c.expectDropped - 1));
      const double newL = double(c.expectDropped + i);
      const Spu2StereoFrame f = Spu2TestProbe::ringAt(spu, i);
      EXPECT_NEAR(f.left, oldL * (1 - w) + newL * w, 1.0) << c.queued << " frame " << i;
      EXPECT_NEAR(f.right, -(oldL * (1 - w) + newL * w), 1.0) << c.queued << " frame " << i;
    }
  }
}

TEST(Spu2Mix, VolumeAndPanTable) {
  struct Case {
    const char* name;
    uint16_t volL, volR;
    double levelL, levelR;
  };
  // The low 15 bits are doubled and read as a signed 16-bit level: 0x3FFF becomes 0x7FFE, just
  // under 1.0, 0x4000 becomes 0x8000, which is -1.0, and 0x7FFF becomes 0xFFFE, which is -2.
  const Case cases[] = {
      {"centre", 0x3FFF, 0x3FFF, 0x7FFE / 32768.0, 0x7FFE / 32768.0},
      {"hard left", 0x3FFF, 0x0000, 0x7FFE / 32768.0, 0.0},
      {"hard right", 0x0000, 0x3FFF, 0.0, 0x7FFE / 32768.0},
      {"half", 0x2000, 0x2000, 0.5, 0.5},
      {"quarter / three quarters", 0x1000, 0x3000, 0.25, 0.75},
      {"0x4000 inverts", 0x4000, 0x3FFF, -1.0, 0x7FFE / 32768.0},
      {"0x7FFF is almost silent", 0x7FFF, 0x6000, -2 / 32768.0, -0.5},
  };
  for (const Case& c : cases) {
    Spu2 spu;
    startConstantVoice(spu, 0, -4, c.volL, c.volR);  // -16384
    // Frame 39 is compared, by which time the attack has brought the envelope to its top.
    auto out = pull(spu, 40);
    // The test does not write the master volume, so this is its default, the same level as a
    // register value of 0x3FFF.
    const double master = 0x7FFE / 32768.0;
    EXPECT_NEAR(out[2 * 39], expectedOutput(-16384, c.levelL, master), 1) << c.name;
    EXPECT_NEAR(out[2 * 39 + 1], expectedOutput(-16384, c.levelR, master), 1) << c.name;
  }
}

TEST(Spu2Mix, MasterVolumeRoutingAndSweeps) {
  struct Case {
    const char* name;
    uint32_t reg;
    uint16_t value;
    double scaleL, scaleR;  // relative to the default output
  };
  // The scales are relative to an output that already contains the default master of 0x7FFE /
  // 32768, which is why one half has to be divided by it. MMIX 0x0BFF lacks bit 0x400, the one
  // that lets mixVoices add voices to the dry right sum.
  const Case cases[] = {
      {"master left half", masterReg(0, kMvolL), 0x2000, 0.5 / (0x7FFE / 32768.0), 1.0},
      {"dry left mask off", coreReg(0, kVmixl), 0x0000, 0.0, 1.0},
      {"dry right mix bit off", coreReg(0, kMmix), 0x0BFF, 1.0, 0.0},
      {"core 1 master does not touch core 0", masterReg(1, kMvolL), 0x0000, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    Spu2 spu;
    // The register goes in before the key-on, so it takes effect from the voice's first frame.
    spu.writeRegister(c.reg, c.value);
    startConstantVoice(spu, 0, -4);
    auto out = pull(spu, 40);
    const int32_t full = expectedOutput(-16384, 0x7FFE / 32768.0, 0x7FFE / 32768.0);
    EXPECT_NEAR(out[2 * 39], full * c.scaleL, 1) << c.name;
    EXPECT_NEAR(out[2 * 39 + 1], full * c.scaleR, 1) << c.name;
  }
  // A decreasing master sweep fades the output to silence.
  Spu2 spu;
  spu.writeRegister(masterReg(0, kMvolL), 0xA000);  // linear decrease, shift 0
  startConstantVoice(spu, 0, -4);
  auto out = pull(spu, 10);
  // The mix steps the sweep once per frame, so ten frames are enough to reach zero. The right
  // channel has no sweep and must still sound, which shows that the voice itself did not stop.
  EXPECT_EQ(out[2 * 9], 0);
  EXPECT_NE(out[2 * 9 + 1], 0);
}

TEST(Spu2Mix, FullScaleVoicePeaksAtHalfAndSumsBendSoftly) {
  struct Case {
    int voices;
  };
  // One voice reaches about 0.5 of full scale, under the knee at 0.85. Two sum to nearly 1.0 and
  // bend to about 0.964, while three and six press ever closer to full scale without passing it.
  for (Case c : {Case{1}, Case{2}, Case{3}, Case{6}}) {
    Spu2 spu;
    for (int v = 0; v < c.voices; ++v) startConstantVoice(spu, v, -8);  // -32768 each
    auto out = pull(spu, 40);
    const double lv = 0x7FFE / 32768.0;
    const int32_t expected = expectedOutput(-32768.0 * c.voices, lv, lv);
    EXPECT_NEAR(out[2 * 39], expected, 2) << c.voices;
    // Kept in a variable because reading the stats clears the peaks; the second stats() call below
    // must find zero.
    Spu2Stats st = spu.stats();
    EXPECT_NEAR(st.peakLeft, static_cast<uint32_t>(-expected), 2) << c.voices;
    if (c.voices == 1) {
      EXPECT_NEAR(out[2 * 39], -16384, 8);
    }
    // The knee tends to 0.85 + 0.14999998, just below 1, so a sum of any size stays within 32767
    // either way.
    EXPECT_GE(out[2 * 39], -32767);  // never hard-clips
    EXPECT_EQ(spu.stats().peakLeft, 0u);  // a snapshot clears the peaks
  }
}

TEST(Spu2Mix, NoConsumerNoDumpStillAdvancesVoices) {
  Spu2 spu;
  startConstantVoice(spu, 0, 1);
  spu.writeRegister(voiceReg(0, 0, kAdsr2), 0x0000);
  // There has been no pull and no dump is set, so render is false in mix: envelopes and positions
  // advance, but no samples are sent to the sums.
  spu.advanceCycles(768 * 50);
  EXPECT_EQ(Spu2TestProbe::voice(spu, 0, 0).phase, kPhaseSustain);
  spu.writeRegister(coreReg(0, kKoff), 1);
  // Release runs at its fastest rate, so five frames end the voice. No reverb tail is pending, so
  // the SPU2 goes inactive with it.
  spu.advanceCycles(768 * 5);
  EXPECT_EQ(spu.stats().activeVoices, 0u);
  EXPECT_FALSE(Spu2TestProbe::active(spu));
  EXPECT_EQ(spu.queuedFrames(), 0u);
}

TEST(Spu2Dma, NormalTransferWrapsSoundRamAndReadsBack) {
  Spu2 spu;
  std::vector<uint8_t> iop(0x1000);
  for (size_t i = 0; i < iop.size(); ++i) iop[i] = static_cast<uint8_t>(i * 7 + 1);
  // TSA counts 16-bit words: 0xFFFFC is byte 0x1FFFF8, 8 bytes before the end of the 2 MiB. A
  // transfer of 16 bytes therefore puts half at the end and half at address 0.
  spu.writeRegister(coreReg(0, kTsaHi), 0xF);
  spu.writeRegister(coreReg(0, kTsaLo), 0xFFFC);
  // False marks a normal transfer; dmaWrite returns true when AutoDMA takes the data.
  EXPECT_FALSE(spu.dmaWrite(0, iop.data(), 0x1000, 0x100, 16, true));
  const auto& ram = Spu2TestProbe::machine(spu).ram;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(ram.data());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(bytes[0x1FFFF8 + i], iop[0x100 + i]);
    EXPECT_EQ(bytes[i], iop[0x108 + i]);
  }
  // TSA moves on by the 8 words written and wraps as well: 0xFFFFC + 8 gives 0x00004.
  EXPECT_EQ(spu.readRegister(coreReg(0, kTsaLo)), 0x0004);
  EXPECT_EQ(spu.readRegister(coreReg(0, kTsaHi)), 0x0000);
  EXPECT_EQ(spu.readRegister(coreReg(0, kStatx)) & 0x80, 0x80);
  EXPECT_EQ(spu.stats().dmaBytes, 16u);

  // Sound RAM to IOP RAM, across the same wrap.
  std::vector<uint8_t> back(64, 0);
  spu.writeRegister(coreReg(0, kTsaHi), 0xF);
  spu.writeRegister(coreReg(0, kTsaLo), 0xFFFC);
  EXPECT_FALSE(spu.dmaWrite(0, back.data(), 64, 0x2000 + 8, 16, false));  // address masked to 21 bits
  EXPECT_EQ(spu.stats().dmaBytes, 16u);  // only writes to sound RAM count
  EXPECT_TRUE(std::all_of(back.begin(), back.end(), [](uint8_t b) { return b == 0; }));  // 0x2008 is past 64 bytes
  // The call before copied nothing and left TSA where it was, so this one still starts at 0xFFFFC.
  // Its IOP address 0x200008 is masked to 8, which is why the bytes arrive at offset 8.
  EXPECT_FALSE(spu.dmaWrite(0, back.data(), 64, 0x200000 + 8, 16, false));
  EXPECT_TRUE(std::equal(back.begin() + 8, back.begin() + 24, iop.begin() + 0x100));
}

TEST(Spu2Dma, RefusesBadArgumentsAndClampsToIopRam) {
  Spu2 spu;
  std::vector<uint8_t> iop(100, 0xAB);
  // Refused and normal transfers both return false, so STATX and the byte counter have to tell
  // them apart.
  EXPECT_FALSE(spu.dmaWrite(0, nullptr, 100, 0, 16, true));
  EXPECT_FALSE(spu.dmaWrite(2, iop.data(), 100, 0, 16, true));
  EXPECT_FALSE(spu.dmaWrite(0, iop.data(), 100, 0, 0, true));
  EXPECT_EQ(spu.readRegister(coreReg(0, kStatx)) & 0x80, 0);  // untouched
  EXPECT_FALSE(spu.dmaWrite(1, iop.data(), 100, 100, 16, true));  // past the end: only STAT
  EXPECT_EQ(spu.readRegister(coreReg(1, kStatx)) & 0x80, 0x80);
  EXPECT_EQ(spu.stats().dmaBytes, 0u);
  // Just 10 bytes are left from offset 90 of 100, so the huge length is cut to 10 and TSA advances
  // from 0 by 5 words.
  EXPECT_FALSE(spu.dmaWrite(1, iop.data(), 100, 90, 0xFFFFFFFF, true));  // clamped to 10 bytes
  EXPECT_EQ(spu.stats().dmaBytes, 10u);
  EXPECT_EQ(spu.readRegister(coreReg(1, kTsaLo)), 5);
}

TEST(Spu2AutoDma, QueuesWholeBlocksOfSplitChannels) {
  Spu2 spu;
  // Each core has its own enable bit in its own ADMAS register: 0x1 for core 0 and 0x2 for core 1.
  spu.writeRegister(coreReg(1, kAdmas), 0x2);
  std::vector<uint8_t> iop(4096);
  for (size_t i = 0; i < 2048; ++i) {
    const int16_t s = static_cast<int16_t>(i);
    std::memcpy(&iop[2 * i], &s, 2);
  }
  // A block is 1024 bytes: 256 left samples, then 256 right ones. 2500 bytes hold two whole
  // blocks, which is 512 frames; the other 452 bytes are not queued but still count in
  // autoDmaBytes.
  EXPECT_TRUE(spu.dmaWrite(1, iop.data(), 4096, 0, 2500, true));
  Spu2Core& c = Spu2TestProbe::core(spu, 1);
  EXPECT_EQ(c.adFill, 512u);
  // Block 0: left samples 0..255, right 256..511; block 1 starts at sample 512.
  EXPECT_EQ(c.autoDma[3].left, 3);
  EXPECT_EQ(c.autoDma[3].right, 259);
  EXPECT_EQ(c.autoDma[256].left, 512);
  EXPECT_EQ(spu.stats().autoDmaBytes, 2500u);
  // Less than one block, so nothing is queued. The 452 bytes left over before are not joined to it
  // either, or together they would have made a third block.
  EXPECT_TRUE(spu.dmaWrite(1, iop.data(), 4096, 0, 1000, true));
  EXPECT_EQ(c.adFill, 512u);
  EXPECT_EQ(spu.stats().autoDmaBytes, 3500u);
  EXPECT_TRUE(Spu2TestProbe::active(spu));
  // Core 0 without its own ADMAS bit takes a normal transfer.
  EXPECT_FALSE(spu.dmaWrite(0, iop.data(), 4096, 0, 1024, true));
  // Clearing the core's own bit empties the queue at once.
  spu.writeRegister(coreReg(1, kAdmas), 0x1);
  // The value written still has core 0's bit set, but core 1 looks at 0x2 alone.
  EXPECT_EQ(c.adFill, 0u);
  EXPECT_EQ(c.adRead, 0u);
  EXPECT_EQ(c.adWrite, 0u);
}

TEST(Spu2AutoDma, FullQueueDropsOldestAndMixConsumesOnePerFrame) {
  Spu2 spu;
  spu.writeRegister(coreReg(0, kAdmas), 0x1);
  // 257 blocks are one more than the queue holds. Block b carries 100 * b on the left and its
  // negative on the right, so any frame names its block; the largest value, 25600, still fits in
  // 16 bits.
  std::vector<uint8_t> iop(1024 * 257);
  for (size_t b = 0; b < 257; ++b)
    for (size_t i = 0; i < 256; ++i) {
      const int16_t l = static_cast<int16_t>(100 * b), r = static_cast<int16_t>(-100 * int(b));
      std::memcpy(&iop[1024 * b + 2 * i], &l, 2);
      std::memcpy(&iop[1024 * b + 512 + 2 * i], &r, 2);
    }
  EXPECT_TRUE(spu.dmaWrite(0, iop.data(), static_cast<uint32_t>(iop.size()), 0, static_cast<uint32_t>(iop.size()), true));
  Spu2Core& c = Spu2TestProbe::core(spu, 0);
  EXPECT_EQ(c.adFill, kSpu2AutoDmaFrames);
  EXPECT_EQ(c.autoDma[c.adRead].left, 100);  // block 0 was pushed out
  spu.writeRegister(masterReg(0, kBvolL), 0x4000);  // half
  // With bit 0x40 clear the right half of the AutoDMA data reaches no sum, so the right output
  // must be exactly zero.
  spu.writeRegister(coreReg(0, kMmix), 0x0080);   // AutoDMA left to dry left only
  auto out = pull(spu, 4);
  EXPECT_EQ(c.adFill, kSpu2AutoDmaFrames - 4);
  // Block 1 holds 100 on the left; halved by BVOL and scaled by the output stage, it comes out as
  // 25.
  EXPECT_EQ(out[0], expectedOutput(100 * 0.5, 1.0, 0x7FFE / 32768.0));
  EXPECT_EQ(out[1], 0);
}

}  // namespace
}  // namespace audio

namespace audio {
namespace {

// A busy program: a pitch-modulation chain, a noise voice, a one-shot that
// ends mid-way, a voice keyed off, sweeps, reverb and AutoDMA on core 1.
void busyProgram(Spu2& spu, bool withTail) {
  EncodedAdpcm e = encodeAdpcm(sine(28 * 6, 14000, 33.0));
  setBlockFlags(e.blocks, 0, 4);
  setBlockFlags(e.blocks, 5, 3);
  loadSoundRam(spu, 0x1000, e.blocks);
  EncodedAdpcm once = encodeAdpcm(square(28 * 3, 9000, 7));
  // End without repeat, on the last of three blocks, so the voice stops by itself instead of
  // looping.
  setBlockFlags(once.blocks, 2, 1);
  loadSoundRam(spu, 0x3000, once.blocks);
  for (uint32_t v = 0; v < 6; ++v) {
    setStart(spu, 0, v, v == 4 ? 0x3000 : 0x1000);
    spu.writeRegister(voiceReg(0, v, kPitch), static_cast<uint16_t>(0x0900 + 0x2A0 * v));
    spu.writeRegister(voiceReg(0, v, kAdsr1), static_cast<uint16_t>(0x2000 | (v << 4) | 0x8));
    spu.writeRegister(voiceReg(0, v, kAdsr2), static_cast<uint16_t>(0x4C00 | (v + 2)));
    spu.writeRegister(voiceReg(0, v, kVolL), static_cast<uint16_t>(0x1000 + 0x400 * v));
    // Voice 2 gets a sweeping right volume, so its level keeps changing while the frames are
    // mixed.
    spu.writeRegister(voiceReg(0, v, kVolR), v == 2 ? 0x8000 | (12 << 2) : 0x2000);
  }
  spu.writeRegister(coreReg(0, kPmon), 0x0006);  // 0 -> 1 -> 2
  // Bit 3: voice 3 takes its samples from the noise generator. This matters because mixVoices
  // steps the noise for a whole chunk ahead of the voices.
  spu.writeRegister(coreReg(0, kNon), 0x0008);
  spu.writeRegister(coreReg(0, kAttr), 0x2F80);
  spu.writeRegister(coreReg(0, kVmixel), 0x3F);
  spu.writeRegister(coreReg(0, kKon), 0x3F);
  // Without this part the reverb area is not set up and no AutoDMA is queued, so only the voices
  // keep the mix busy.
  if (withTail) {
    spu.writeRegister(coreReg(0, kEsaHi), 0x9);
    spu.writeRegister(coreReg(0, kEea), 0x9);
    for (uint32_t i = 0; i < 22; ++i) spu.writeRegister(coreReg(0, 0x2E6 + 4 * i), static_cast<uint16_t>(0x40 * i + 3));
    for (uint32_t j = 0; j < 10; ++j) spu.writeRegister(0x774 + 2 * j, static_cast<uint16_t>(0x1800 + 0x300 * j));
    spu.writeRegister(masterReg(0, kEvolL), 0x2000);
    spu.writeRegister(coreReg(1, kAdmas), 0x2);
    std::vector<uint8_t> iop(1024 * 3);
    for (size_t i = 0; i < iop.size(); ++i) iop[i] = static_cast<uint8_t>(i * 29);
    // Three blocks are 768 frames, so with rounds of 700 the queue runs dry 68 frames into the
    // second round.
    spu.dmaWrite(1, iop.data(), static_cast<uint32_t>(iop.size()), 0, static_cast<uint32_t>(iop.size()), true);
  }
}

std::vector<uint8_t> saved(Spu2& spu) {
  std::vector<uint8_t> out;
  spu.saveState(out);
  return out;
}

TEST(Spu2Mix, BlockOfFramesEqualsFrameByFrame) {
  for (bool withTail : {true, false}) {
    Spu2 whole, single;
    busyProgram(whole, withTail);
    busyProgram(single, withTail);
    std::vector<int16_t> a, b;
    for (int round = 0; round < 3; ++round) {
      auto chunk = pull(whole, 700);
      a.insert(a.end(), chunk.begin(), chunk.end());
      // Pulling one frame at a time leaves mixVoices no look-ahead, which makes this Spu2 the
      // reference for the block-wise one.
      for (int f = 0; f < 700; ++f) {
        auto one = pull(single, 1);
        b.insert(b.end(), one.begin(), one.end());
      }
      ASSERT_EQ(a, b) << "round " << round << " tail " << withTail;
      // Equal sound is not enough: the saved state must match too. It would differ if the noise
      // generator stayed ahead after a mix that stopped inside a chunk.
      ASSERT_EQ(saved(whole), saved(single)) << "round " << round << " tail " << withTail;
      // Both are keyed off after the same 700 frames, so release and the end of the voices fall in
      // the later rounds.
      if (round == 0) {
        whole.writeRegister(coreReg(0, kKoff), 0x3F);
        single.writeRegister(coreReg(0, kKoff), 0x3F);
      }
    }
    // The voices ended inside a block; only the reverb tail keeps the SPU2 busy.
    EXPECT_EQ(whole.stats().activeVoices, 0u);
    EXPECT_EQ(Spu2TestProbe::active(whole), withTail);
    if (!withTail) {
      EXPECT_TRUE(std::all_of(a.end() - 200, a.end(), [](int16_t s) { return s == 0; }));
    }
  }
}

}  // namespace
}  // namespace audio

#include <atomic>
#include <thread>

namespace audio {
namespace {

// The audio thread pulls and trims while the game thread advances the clock,
// writes registers and saves; the ring stays within bounds throughout.
TEST(Spu2Threads, AudioThreadPullsWhileGameThreadMixes) {
  Spu2 spu;
  busyProgram(spu, true);
  // Makes the consumer known before the thread starts, so frames go to the ring from the first
  // advance on.
  pull(spu, 1);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> pulled{0};
  std::thread audio([&] {
    std::vector<int16_t> buf(2 * 1024);
    while (!stop.load()) {
      pulled += spu.pullFrames(buf.data(), 1024);
      // Above 8192 queued frames it trims to about 2048, fading over 48. The game thread may add
      // frames between the calls, so the count left can be higher.
      if (spu.queuedFrames() > 8192) spu.dropFrames(spu.queuedFrames() - 2048, 48);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 400; ++i) {
    // The varying extra cycles leave a different remainder in the accumulator, so the number of
    // frames per step is not constant.
    spu.advanceCycles(768 * 97 + i);
    spu.writeRegister(voiceReg(0, i % 6, kPitch), static_cast<uint16_t>(0x800 + 13 * i));
    // Voice 4 plays a one-shot and would stay silent after its end, so all six voices are keyed on
    // again from time to time.
    if (i % 50 == 0) spu.writeRegister(coreReg(0, kKon), 0x3F);
    // A non-fatal check on purpose of control flow: returning from here with the thread still
    // joinable would terminate the program.
    EXPECT_LE(spu.queuedFrames(), kSpu2RingFrames);
    if (i % 100 == 0) {
      std::vector<uint8_t> state;
      spu.saveState(state);
    }
  }
  stop = true;
  audio.join();
  // pullFrames counts underrun fill as well, so this shows that the audio thread ran, not how much
  // mixed sound it received.
  EXPECT_GT(pulled.load(), 0u);
}

}  // namespace
}  // namespace audio
