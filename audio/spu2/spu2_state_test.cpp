// The "SPU2" save-state block: round trips, older versions, and refusal of
// truncated or inconsistent blocks without touching the running state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/spu2/spu2_test_support.h"

namespace audio {
namespace {

using namespace test;

// The first 12 bytes are three 32-bit fields: magic at 0, version at 4 and sound RAM size at 8.
constexpr size_t kCoreStart = 12 + kSpu2RamBytes + 2048;
constexpr size_t kVoiceBytes = 116;
constexpr size_t kVoicesBytes = 24 * kVoiceBytes;
// The last four bytes, at 574, count the core's AutoDMA frames, which follow the record at four
// bytes each.
constexpr size_t kCoreRecord = 578;

// Offset of core t's record (after its voices), for blocks without AutoDMA frames before it.
constexpr size_t coreRecord(size_t t) { return kCoreStart + t * (kVoicesBytes + kCoreRecord) + kVoicesBytes; }
// A core's voices come before its record, so core 1's begin 2784 + 578 = 3362 bytes after core
// 0's, and four bytes later still for each AutoDMA frame queued on core 0.
constexpr size_t voiceRecord(size_t t, size_t v) { return kCoreStart + t * (kVoicesBytes + kCoreRecord) + v * kVoiceBytes; }
// The 64-bit cycle accumulator comes first, then a byte that is 1 once the clock has started.
constexpr size_t kGlobals = kCoreStart + 2 * (kVoicesBytes + kCoreRecord);

template <typename T>
void patch(std::vector<uint8_t>& b, size_t at, T v) {
  // Fields may be unaligned (a voice's envelope is at 33), hence the copy. T decides how many
  // bytes are overwritten, so too wide a type would spill into the next field.
  std::memcpy(&b[at], &v, sizeof v);
}

std::vector<uint8_t> save(Spu2& spu) {
  std::vector<uint8_t> out;
  spu.saveState(out);
  return out;
}

// A busy SPU2: two looping voices, one with noise, reverb running, the clock started.
void makeBusy(Spu2& spu) {
  // Flag 4 on the first of the eight blocks makes decodeBlock take its address as the loop point;
  // flags 3 on the last mark the loop end with repeat.
  EncodedAdpcm e = encodeAdpcm(sine(28 * 8, 12000, 50.0));
  setBlockFlags(e.blocks, 0, 4);
  setBlockFlags(e.blocks, 7, 3);
  loadSoundRam(spu, 0x2000, e.blocks);
  for (uint32_t v : {0u, 3u}) {
    setStart(spu, 0, v, 0x2000);
    spu.writeRegister(voiceReg(0, v, kPitch), static_cast<uint16_t>(0x0C00 + v * 0x100));
    spu.writeRegister(voiceReg(0, v, kAdsr1), 0x1F4A);
    spu.writeRegister(voiceReg(0, v, kAdsr2), 0x9F00);
    spu.writeRegister(voiceReg(0, v, kVolL), 0x3000);
    // The value is 0x8028: shift 10 and k 0 without the decrease bit, so each sweep step adds 14 /
    // 32767 and a rise from zero to full takes about 2341 steps.
    spu.writeRegister(voiceReg(0, v, kVolR), 0x8000 | (10 << 2));  // sweeping up
  }
  spu.writeRegister(coreReg(0, kNon), 1 << 3);
  // The high byte 0x3F gives stepNoise an increment of 7 against a period of 0x20000 >> 15 = 4, so
  // the noise level moves on every step. The 0x80 bit belongs to reverb.
  spu.writeRegister(coreReg(0, kAttr), 0x3F80);
  spu.writeRegister(coreReg(0, kVmixel), 0x9);
  spu.writeRegister(coreReg(0, kVmixer), 0x9);
  spu.writeRegister(coreReg(0, kEsaHi), 0x8);
  spu.writeRegister(coreReg(0, kEsaLo), 0x0000);
  spu.writeRegister(coreReg(0, kEea), 0x9);
  for (uint32_t i = 0; i < 22; ++i) spu.writeRegister(coreReg(0, 0x2E6 + 4 * i), static_cast<uint16_t>(0x100 * i + 7));
  for (uint32_t j = 0; j < 10; ++j) spu.writeRegister(0x774 + 2 * j, static_cast<uint16_t>(0x3000 - 0x500 * j));
  spu.writeRegister(masterReg(0, kEvolL), 0x3000);
  spu.writeRegister(masterReg(0, kEvolR), 0x3000);
  // Key-on comes after the start addresses because keyOn copies them into the playing and loop
  // addresses.
  spu.writeRegister(coreReg(0, kKon), 0x9);
  // AutoDMA on core 1.
  spu.writeRegister(coreReg(1, kAdmas), 0x2);
  std::vector<uint8_t> iop(4096);
  for (size_t i = 0; i < iop.size(); ++i) iop[i] = static_cast<uint8_t>(i * 13);
  spu.dmaWrite(1, iop.data(), 4096, 0, 4096, true);
  pull(spu, 1);             // consumer present
  // The 123 cycles beyond 300 whole frames leave a part-filled accumulator to be saved.
  spu.advanceCycles(768 * 300 + 123);
}

// The block's layout is fixed: a digest of a clocked SPU2 with registers
// written catches any field that moved, widened or went.
TEST(Spu2State, BlockBytesKeepTheirLayout) {
  Spu2 spu;
  for (uint32_t r = 0; r < 0x40; r += 2) spu.writeRegister(0x1F900000 + r, uint16_t(r * 77));
  spu.advanceCycles(768 * 5 + 100);
  std::vector<uint8_t> block;
  spu.saveState(block);
  uint64_t digest = 0xcbf29ce484222325ull;
  for (uint8_t byte : block) digest = (digest ^ byte) * 0x100000001b3ull;
  // With no AutoDMA frames queued this is 12 + 2097152 + 2048 + 2 * 3362 + 37 + 12. An intended
  // layout change needs new values here and in the offsets at the top of the file.
  EXPECT_EQ(block.size(), 2105985u);
  EXPECT_EQ(digest, 0x708bf85ad113d35bull);
}

TEST(Spu2State, RoundTripIsByteIdenticalAndPlaysOnIdentically) {
  Spu2 a;
  makeBusy(a);
  const auto blockA = save(a);
  // Only core 1 was fed AutoDMA data, so its unplayed frames are the one variable part of the
  // size.
  EXPECT_EQ(blockA.size(), kGlobals + 4 * Spu2TestProbe::core(a, 1).adFill + 37 + 12);
  Spu2 b;
  size_t pos = 0;
  ASSERT_TRUE(b.loadState(blockA.data(), blockA.size(), pos));
  EXPECT_EQ(pos, blockA.size());
  EXPECT_EQ(save(b), blockA);
  // Both continue the same way (the output ring is not saved, so drain a first).
  std::vector<int16_t> drain(2 * kSpu2RingFrames);
  a.pullFrames(drain.data(), a.queuedFrames());
  // With both rings empty, each unit pulls one frame, so both have a consumer and have mixed
  // equally far before the clocks run on.
  pull(b, 1);
  pull(a, 1);
  a.advanceCycles(768 * 500);
  b.advanceCycles(768 * 500);
  EXPECT_EQ(pull(a, 500), pull(b, 500));
  EXPECT_EQ(save(a), save(b));
}

// A started, silent unit counts its clock lazily: every block still holds
// the accumulator an eager count gives, and a load drops what was waiting.
TEST(Spu2State, ASilentUnitsClockIsInEveryBlockAndALoadDropsWhatWaited) {
  const std::vector<std::vector<uint64_t>> runs = {
      {767, 1}, {500, 500, 500}, {0, 768 * 1000 + 1}, {~0ull}, {700, ~0ull}, {~0ull - 5, ~0ull - 5, 10}};
  for (const auto& run : runs) {
    Spu2 spu;
    spu.advanceCycles(768);  // starts the clock; nothing sounds
    uint64_t expected = 0;
    for (uint64_t c : run) {
      spu.advanceCycles(c);
      // Each advance is reduced before adding, since the plain sum can wrap: 700 + ~0 would become
      // 699, while the right result is (700 + 255) % 768 = 187.
      expected = (expected + c % kSpu2CyclesPerFrame) % kSpu2CyclesPerFrame;
    }
    const auto block = save(spu);
    uint64_t saved = ~0ull;
    std::memcpy(&saved, &block[kGlobals], sizeof saved);
    EXPECT_EQ(saved, expected) << run.size() << " advances, first " << run[0];
    EXPECT_EQ(block[kGlobals + 8], 1u);

    Spu2 other;
    other.advanceCycles(768);
    other.advanceCycles(500);  // waits, then the load replaces it
    size_t pos = 0;
    ASSERT_TRUE(other.loadState(block.data(), block.size(), pos));
    EXPECT_EQ(save(other), block);
    // Had the 500 waiting cycles survived the load, the two accumulators would now differ.
    other.advanceCycles(300);
    spu.advanceCycles(300);
    EXPECT_EQ(save(other), save(spu));
  }
}

TEST(Spu2State, ResetStateRoundTripsWithEverythingCleared) {
  Spu2 fresh;
  const auto block = save(fresh);
  Spu2 busy;
  makeBusy(busy);
  size_t pos = 0;
  ASSERT_TRUE(busy.loadState(block.data(), block.size(), pos));
  EXPECT_FALSE(Spu2TestProbe::started(busy));
  EXPECT_FALSE(Spu2TestProbe::active(busy));
  // The ring is not part of the block, so the load itself has to empty it.
  EXPECT_EQ(busy.queuedFrames(), 0u);
  const Spu2Stats s = busy.stats();
  EXPECT_EQ(s.keyOnCount + s.dmaBytes + s.autoDmaBytes + s.activeVoices + s.peakLeft, 0u);
  EXPECT_EQ(save(busy), block);
}

TEST(Spu2State, TruncatedBlocksAreRefusedWithNothingChanged) {
  Spu2 source;
  makeBusy(source);
  const auto block = save(source);
  Spu2 target;
  makeBusy(target);
  target.writeRegister(coreReg(0, kKon), 0x2);  // differs from source
  const auto before = save(target);
  // The cuts fall inside and between header fields, in sound RAM, inside a voice, just before the
  // reverb-configured byte and one byte short of a whole core record. The last two lack the final
  // byte of the globals and of the 12-byte noise trailer.
  const size_t cuts[] = {0, 3, 4, 11, 12, 12 + kSpu2RamBytes - 1, kCoreStart - 1, kCoreStart + 1,
                         voiceRecord(0, 23) + 60, coreRecord(0) + 70, coreRecord(0) + 577, kGlobals,
                         block.size() - 13, block.size() - 1};
  for (size_t cut : cuts) {
    size_t pos = 0;
    EXPECT_FALSE(target.loadState(block.data(), cut, pos)) << cut;
    EXPECT_EQ(pos, 0u) << cut;
  }
  size_t pos = 0;
  EXPECT_FALSE(target.loadState(nullptr, block.size(), pos));
  EXPECT_EQ(save(target), before);
}

TEST(Spu2State, InconsistentBlocksAreRefusedWithNothingChanged) {
  Spu2 fresh;
  const auto good = save(fresh);
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;  // patched as u32 unless `byte`
    bool byte;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  uint32_t nanBits, twoBits, negBits;
  const float two = 2.0f, neg = -0.5f;
  std::memcpy(&nanBits, &nan, 4);
  std::memcpy(&twoBits, &two, 4);
  std::memcpy(&negBits, &neg, 4);
  // Each case spoils one field of a block that otherwise loads, so the refusal can only come from
  // that field. Several values sit just past the limit: versions 0 and 4 bracket the loadable 1 to
  // 3, block position 29 follows the 28 that keyOn sets, -32769 is one below the 16-bit range, and
  // 768 cycles would already be a whole frame.
  const Case cases[] = {
      {"magic", 0, 0x53505533, false},
      {"version 0", 4, 0, false},
      {"version 4", 4, 4, false},
      {"sound RAM size", 8, 0x100000, false},
      {"voice phase 5", voiceRecord(0, 7) + 32, 5, true},
      {"block position 29", voiceRecord(1, 0) + 41, 29, false},
      {"NaN envelope", voiceRecord(0, 2) + 33, nanBits, false},
      {"predictor history s1 beyond s16", voiceRecord(0, 9) + 45, 0x7F000000, false},
      {"predictor history s2 beyond s16", voiceRecord(1, 9) + 49, static_cast<uint32_t>(-32769), false},
      {"envelope above 1", voiceRecord(1, 23) + 33, twoBits, false},
      {"negative envelope", voiceRecord(0, 0) + 33, negBits, false},
      {"voice level 2.0", voiceRecord(0, 5) + 2, twoBits, false},
      {"NaN master level", coreRecord(1) + 42, nanBits, false},
      {"AutoDMA count 65537", coreRecord(0) + 574, 65537, false},
      {"reverb tail past 3 s", coreRecord(1) + 570, kSpu2ReverbTailFrames + 1, false},
      {"cycle accumulator of a whole frame", kGlobals, 768, false},
  };
  Spu2 target;
  makeBusy(target);
  const auto before = save(target);
  for (const Case& c : cases) {
    auto bad = good;
    // The phase is one byte with the envelope right behind it, so a 32-bit patch would damage
    // both.
    if (c.byte) bad[c.at] = static_cast<uint8_t>(c.value);
    else patch(bad, c.at, c.value);
    size_t pos = 0;
    EXPECT_FALSE(target.loadState(bad.data(), bad.size(), pos)) << c.name;
    EXPECT_EQ(pos, 0u) << c.name;
  }
  EXPECT_EQ(save(target), before);
  // An AutoDMA count that claims more frames than the block holds.
  auto bad = good;
  // This count is one below the 65537 refused above, but 65536 frames need 262144 bytes and only
  // 3411 follow the count.
  patch<uint32_t>(bad, coreRecord(0) + 574, 0x10000);
  size_t pos = 0;
  EXPECT_FALSE(target.loadState(bad.data(), bad.size(), pos));
  EXPECT_EQ(save(target), before);
}

TEST(Spu2State, OutOfRangeFieldsAreMaskedOnLoad) {
  Spu2 fresh;
  auto block = save(fresh);
  patch<uint32_t>(block, voiceRecord(0, 1) + 18, 0xFFFFFFFF);  // start address
  patch<uint32_t>(block, voiceRecord(0, 1) + 26, 0x12345678);  // next address
  patch<uint32_t>(block, voiceRecord(0, 1) + 37, 0xFFFFFFFF);  // pitch fraction
  block[voiceRecord(0, 1) + 31] = 7;                           // active flag
  patch<uint32_t>(block, coreRecord(1) + 34, 0xFFFFFFFF);      // TSA
  // The 22 reverb addresses start at 71, four bytes each; this is the last, and its low 20 bits
  // are 0xDEF12.
  patch<uint32_t>(block, coreRecord(1) + 71 + 4 * 21, 0xABCDEF12);  // MIX_DEST_B1
  block[coreRecord(1) + 563] = 200;                            // input index
  block[coreRecord(1) + 564] = 200;                            // output index
  block[coreRecord(1) + 565] = 3;                              // reverb phase
  patch<uint32_t>(block, coreRecord(0) + 30, 0xFFFFFFFF);      // ENDX
  Spu2 spu;
  size_t pos = 0;
  ASSERT_TRUE(spu.loadState(block.data(), block.size(), pos));
  const Spu2Voice& v = Spu2TestProbe::voice(spu, 0, 1);
  EXPECT_EQ(v.startAddress, 0xFFFFFu);
  EXPECT_EQ(v.nextAddress, 0x45678u);
  EXPECT_EQ(v.pitchFraction, 0xFFFu);
  EXPECT_TRUE(v.active);
  const Spu2Core& c = Spu2TestProbe::core(spu, 1);
  EXPECT_EQ(c.tsa, 0xFFFFFu);
  EXPECT_EQ(c.reverbAddr[21], 0xDEF12u);
  EXPECT_EQ(c.inIndex, 200 & 63);
  EXPECT_EQ(c.outIndex, 200 & 31);
  EXPECT_EQ(c.reverbPhase, 1);
  EXPECT_EQ(Spu2TestProbe::core(spu, 0).endx, kSpu2VoiceMask);
  // The reset block had no voice playing, so the unit is active only because of the patched voice
  // flag.
  EXPECT_TRUE(Spu2TestProbe::active(spu));
  // The loaded voice plays from the masked address without leaving sound RAM.
  pull(spu, 2000);
}

// Older layouts: version 2 has no noise trailer; version 1 also lacks the
// reverb-configured byte of each core record.
std::vector<uint8_t> downgrade(const std::vector<uint8_t>& v3, uint32_t version) {
  std::vector<uint8_t> b(v3.begin(), v3.end() - 12);
  patch(b, 4, version);
  if (version == 1) {
    // Core 1's byte goes first; erasing core 0's would shift core 1's offset by one.
    b.erase(b.begin() + coreRecord(1) + 70);
    b.erase(b.begin() + coreRecord(0) + 70);
  }
  return b;
}

TEST(Spu2State, OlderVersionsLoadWithTheirDefaults) {
  Spu2 src;
  Spu2TestProbe::core(src, 0).noiseLevel = 0x1234;
  Spu2TestProbe::core(src, 1).noiseTimer = 99;
  const auto v3 = save(src);

  Spu2 spu;
  auto v2 = downgrade(v3, 2);
  size_t pos = 0;
  ASSERT_TRUE(spu.loadState(v2.data(), v2.size(), pos));
  EXPECT_EQ(pos, v2.size());
  EXPECT_EQ(Spu2TestProbe::core(spu, 0).noiseLevel, 1);
  EXPECT_EQ(Spu2TestProbe::core(spu, 1).noiseTimer, 0u);

  struct Case {
    const char* name;
    int16_t evolL;
    uint16_t attr;
    uint32_t esa;
    bool configured;
  };
  // Version 1 has no configured byte, so the load derives it: any one of a nonzero EVOLL, ATTR bit
  // 7 or a nonzero ESA is enough.
  for (Case c : {Case{"nothing set", 0, 0, 0, false}, Case{"EVOLL 1", 1, 0, 0, true},
                 Case{"ATTR bit 7", 0, 0x80, 0, true}, Case{"ESA nonzero", 0, 0, 0x100, true}}) {
    auto v1 = downgrade(v3, 1);
    // The patched fields at 26, 52 and 64 lie before core 1's own erased byte at 70, so only core
    // 0's loss shifts them.
    const size_t rec = coreRecord(1) - 1;  // core 0 lost one byte already
    patch(v1, rec + 52, c.evolL);
    patch(v1, rec + 26, c.attr);
    patch(v1, rec + 64, c.esa);
    pos = 0;
    ASSERT_TRUE(spu.loadState(v1.data(), v1.size(), pos)) << c.name;
    EXPECT_EQ(pos, v1.size()) << c.name;
    EXPECT_EQ(Spu2TestProbe::core(spu, 1).reverbConfigured, c.configured) << c.name;
    EXPECT_FALSE(Spu2TestProbe::core(spu, 0).reverbConfigured) << c.name;
  }
}

TEST(Spu2State, ReadsOnlyBetweenPositionAndEnd) {
  Spu2 src;
  makeBusy(src);
  const auto block = save(src);
  std::vector<uint8_t> framed(10, 0xEE);
  framed.insert(framed.end(), block.begin(), block.end());
  framed.insert(framed.end(), 5, 0xEE);
  Spu2 spu;
  size_t pos = 10;
  // The size counts from the start of the buffer, not from pos. The block's last byte is in memory
  // here but beyond the stated end, so it must not be used.
  EXPECT_FALSE(spu.loadState(framed.data(), 10 + block.size() - 1, pos));
  EXPECT_EQ(pos, 10u);
  EXPECT_TRUE(spu.loadState(framed.data(), framed.size(), pos));
  EXPECT_EQ(pos, 10 + block.size());
  // An unsigned size - pos would wrap to a huge remainder here, so the position has to be checked
  // first.
  pos = framed.size() + 100;  // position past the end
  EXPECT_FALSE(spu.loadState(framed.data(), framed.size(), pos));
}

}  // namespace
}  // namespace audio
