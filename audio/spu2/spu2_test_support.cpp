/*
 * Builds PS-ADPCM samples and test signals, and drives an Spu2 through its register and DMA
 * interface to play them. The encoder tries every filter and shift on each block, keeps the best,
 * and carries that trial's last two samples into the next block, as the decoder does. Scene setup
 * follows a fixed order: samples into sound RAM, then voice and core registers, then key-on, which
 * takes up the start addresses.
 */
#include "audio/spu2/spu2_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

namespace audio::test {

namespace {

// These must equal the decoder's coefficients, in 64ths, or the encoder's reconstruction drifts
// from what the SPU2 plays.
constexpr int32_t kCoef[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

struct Trial {
  std::array<int8_t, 28> nibbles{};
  std::array<int16_t, 28> out{};
  int32_t s1 = 0, s2 = 0;
  int64_t maxError = 0;
};

// Predicts from reconstructed samples, not from the input, so each nibble also corrects earlier
// rounding. The shift must be 0 to 12, giving steps from 4096 down to 1.
Trial tryBlock(const int16_t* target, int32_t s1, int32_t s2, uint32_t filter, uint32_t shift) {
  Trial t;
  const int32_t step = 1 << (12 - shift);
  for (int i = 0; i < 28; ++i) {
    const int32_t pred = (s1 * kCoef[filter][0] + s2 * kCoef[filter][1] + 32) >> 6;
    const double want = (static_cast<double>(target[i]) - pred) / step;
    // For example, filter 1 with s1 = 1000 predicts 938; a target of 1500 at step 256 wants 2.2,
    // so the nibble is 2, the sample 1450 and the error 50.
    const int32_t n = std::clamp(static_cast<int32_t>(std::lround(want)), -8, 7);
    const int32_t s = std::clamp(n * step + pred, -32768, 32767);
    t.nibbles[i] = static_cast<int8_t>(n);
    t.out[i] = static_cast<int16_t>(s);
    t.maxError = std::max<int64_t>(t.maxError, std::abs(s - target[i]));
    s2 = s1;
    s1 = s;
  }
  t.s1 = s1;
  t.s2 = s2;
  return t;
}

}  // namespace

std::array<uint8_t, 16> makeBlock(uint8_t shift, uint8_t filter, uint8_t flags,
                                  const std::array<int8_t, 28>& nibbles) {
  std::array<uint8_t, 16> b{};
  b[0] = static_cast<uint8_t>((shift & 0xF) | ((filter & 7) << 4));
  b[1] = flags;
  // Even samples take the low half of a byte and odd ones the high half; the mask turns -3 into
  // 0xD.
  for (int i = 0; i < 28; ++i) b[2 + i / 2] |= static_cast<uint8_t>((nibbles[i] & 0xF) << ((i & 1) * 4));
  return b;
}

EncodedAdpcm encodeAdpcm(const std::vector<int16_t>& pcm) {
  EncodedAdpcm e;
  std::vector<int16_t> padded = pcm;
  // Rounds up to whole blocks: 30 samples become 56, and empty input yields no blocks.
  padded.resize((pcm.size() + 27) / 28 * 28, 0);
  int32_t s1 = 0, s2 = 0;
  for (size_t at = 0; at < padded.size(); at += 28) {
    Trial best;
    uint32_t bestFilter = 0, bestShift = 0;
    best.maxError = INT64_MAX;
    for (uint32_t filter = 0; filter < 5; ++filter) {
      for (uint32_t shift = 0; shift <= 12; ++shift) {
        Trial t = tryBlock(&padded[at], s1, s2, filter, shift);
        // The strict comparison keeps the first of equal trials, so leading silence gets filter 0
        // and shift 0.
        if (t.maxError < best.maxError) {
          best = t;
          bestFilter = filter;
          bestShift = shift;
        }
      }
    }
    auto block = makeBlock(static_cast<uint8_t>(bestShift), static_cast<uint8_t>(bestFilter), 0, best.nibbles);
    e.blocks.insert(e.blocks.end(), block.begin(), block.end());
    e.decoded.insert(e.decoded.end(), best.out.begin(), best.out.end());
    e.steps.push_back(1u << (12 - bestShift));
    s1 = best.s1;
    s2 = best.s2;
  }
  return e;
}

std::vector<uint8_t> joinBlocks(std::initializer_list<std::array<uint8_t, 16>> blocks) {
  std::vector<uint8_t> out(16 * blocks.size());
  size_t at = 0;
  for (const auto& b : blocks) {
    std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += 16;
  }
  return out;
}

// A block index past the end throws from at() instead of writing outside the vector.
void setBlockFlags(std::vector<uint8_t>& blocks, size_t i, uint8_t flags) { blocks.at(16 * i + 1) = flags; }

std::vector<uint8_t> makeVagFile(const std::vector<uint8_t>& blocks, uint32_t rate, uint32_t dataSize) {
  std::vector<uint8_t> f(48 + blocks.size(), 0);
  f[0] = 'V'; f[1] = 'A'; f[2] = 'G'; f[3] = 'p';
  for (int i = 0; i < 4; ++i) {
    // dataSize is stored as given, without comparison to the blocks, most significant byte first:
    // a rate of 48000 becomes 00 00 BB 80.
    f[12 + i] = static_cast<uint8_t>(dataSize >> (24 - 8 * i));
    f[16 + i] = static_cast<uint8_t>(rate >> (24 - 8 * i));
  }
  std::copy(blocks.begin(), blocks.end(), f.begin() + 48);
  return f;
}

void loadSoundRam(Spu2& spu, uint32_t halfwordAddress, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> iop(bytes);
  if (iop.empty()) return;
  // The transfer address is set through core 0 before the DMA that uses it, so core 0's TSA is
  // overwritten.
  spu.writeRegister(coreReg(0, kTsaHi), static_cast<uint16_t>(halfwordAddress >> 16));
  spu.writeRegister(coreReg(0, kTsaLo), static_cast<uint16_t>(halfwordAddress & 0xFFFF));
  spu.dmaWrite(0, iop.data(), static_cast<uint32_t>(iop.size()), 0, static_cast<uint32_t>(iop.size()), true);
}

void setStart(Spu2& spu, uint32_t core, uint32_t v, uint32_t address) {
  spu.writeRegister(addrReg(core, v, kSsaHi), static_cast<uint16_t>(address >> 16));
  spu.writeRegister(addrReg(core, v, kSsaLo), static_cast<uint16_t>(address & 0xFFFF));
}

std::vector<int16_t> pull(Spu2& spu, uint64_t frames) {
  std::vector<int16_t> out(frames * 2);
  spu.pullFrames(out.data(), frames);
  return out;
}

// Passing an earlier result as h continues that hash over further bytes; zero bytes return h
// unchanged.
uint64_t fnv1a(const void* data, size_t bytes, uint64_t h) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

std::vector<int16_t> sine(size_t n, double amplitude, double period) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * static_cast<double>(i) / period)));
  return s;
}

std::vector<int16_t> square(size_t n, int16_t amplitude, size_t halfPeriod) {
  std::vector<int16_t> s(n);
  // Starts at +amplitude: a halfPeriod of 3 gives three positive samples, then three negative.
  // Zero would divide by zero.
  for (size_t i = 0; i < n; ++i) s[i] = (i / halfPeriod) % 2 ? static_cast<int16_t>(-amplitude) : amplitude;
  return s;
}

std::vector<int16_t> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  // The standard fixes mt19937's output but not this distribution's mapping, so a seed repeats its
  // samples only within one standard library.
  std::uniform_int_distribution<int> d(-32768, 32767);
  std::vector<int16_t> s(n);
  for (auto& x : s) x = static_cast<int16_t>(d(rng));
  return s;
}

void setUpBusyScene(Spu2& spu, bool reverb) {
  EncodedAdpcm e = encodeAdpcm(sine(28 * 64, 12000, 97.0));
  setBlockFlags(e.blocks, 0, 4);
  setBlockFlags(e.blocks, e.steps.size() - 1, 3);
  loadSoundRam(spu, 0x1000, e.blocks);
  for (uint32_t core = 0; core < 2; ++core) {
    for (uint32_t v = 0; v < 24; ++v) {
      setStart(spu, core, v, 0x1000);
      // Pitches run from 0x0600 for voice 0 to 0x2025 for voice 23, all different, so the voices
      // cross block boundaries at different times.
      spu.writeRegister(voiceReg(core, v, kPitch), static_cast<uint16_t>(0x0600 + 0x123 * v));
      spu.writeRegister(voiceReg(core, v, kAdsr1), 0x0F0F);
      spu.writeRegister(voiceReg(core, v, kAdsr2), 0x1F00);
      spu.writeRegister(voiceReg(core, v, kVolL), 0x0400);
      // A few voices fade in by sweep, as a title's music does; the rest are fixed.
      spu.writeRegister(voiceReg(core, v, kVolR), v % 12 == 0 ? 0x8000 | (20 << 2) : 0x0300);
    }
    spu.writeRegister(coreReg(core, kPmon), 0x0004);
    spu.writeRegister(coreReg(core, kNon), 0x0100);
    spu.writeRegister(coreReg(core, kVmixel), 0xFFFF);
    spu.writeRegister(coreReg(core, kVmixer), 0xFFFF);
    // Voice masks are 24 bits over two registers: voices 0 to 15 in the first, 16 to 23 here.
    spu.writeRegister(coreReg(core, kVmixel + 2), 0xFF);
    spu.writeRegister(coreReg(core, kVmixer + 2), 0xFF);
    if (reverb) {
      // Core 0's reverb area starts at 0xA0000 and core 1's at 0xC0000, clear of each other and of
      // the samples at 0x1000.
      spu.writeRegister(coreReg(core, kEsaHi), static_cast<uint16_t>(0xA + 2 * core));
      spu.writeRegister(coreReg(core, kEea), static_cast<uint16_t>(0xB + 2 * core));
      for (uint32_t i = 0; i < 22; ++i)
        spu.writeRegister(coreReg(core, 0x2E6 + 4 * i), static_cast<uint16_t>(0x0400 + 0x0531 * i));
      for (uint32_t j = 0; j < 10; ++j)
        spu.writeRegister(0x774 + core * 0x28 + 2 * j, static_cast<uint16_t>(0x2000 + 0x0700 * j));
      spu.writeRegister(coreReg(core, kAttr), 0x0080);
      spu.writeRegister(masterReg(core, kEvolL), 0x3000);
      spu.writeRegister(masterReg(core, kEvolR), 0x3000);
    }
    spu.writeRegister(coreReg(core, kKon), 0xFFFF);
    spu.writeRegister(coreReg(core, kKon + 2), 0xFF);
  }
}

}  // namespace audio::test
