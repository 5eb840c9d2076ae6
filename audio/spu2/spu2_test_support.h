// Test-only helpers: a PS-ADPCM encoder written from the block format, VAG
// file images, register offsets, and a probe into the SPU2's private state.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "audio/spu2/spu2.h"

namespace audio {

struct Spu2TestProbe {
  // The machine with the clock's waiting cycles settled.
  static Spu2Machine& machine(Spu2& s) {
    s.settleIdleCycles();
    return s.m_;
  }
  static Spu2Core& core(Spu2& s, uint32_t c) { return s.m_.cores[c]; }
  static Spu2Voice& voice(Spu2& s, uint32_t c, uint32_t v) { return s.m_.cores[c].voices[v]; }
  static void decodeBlock(Spu2& s, Spu2Voice& v) { s.decodeBlock(v); }
  // One voice step outside the mix; returns the raw sample after the envelope.
  static float stepVoice(Spu2& s, uint32_t c, uint32_t v, int32_t modulator = 0) {
    return s.stepVoice(c, v, modulator, true).raw;
  }
  static void stepEnvelope(Spu2Voice& v) { Spu2::stepEnvelope(v); }
  static void stepNoise(Spu2& s, uint32_t c) { s.stepNoise(c); }
  // Puts frames into the output ring as if the clock had produced them.
  static void fillRing(Spu2& s, const std::vector<Spu2StereoFrame>& frames) {
    for (size_t i = 0; i < frames.size(); ++i) s.ring_[i] = frames[i];
    s.ringRead_ = 0;
    s.ringWrite_ = frames.size() & (kSpu2RingFrames - 1);
    s.ringQueued_ = frames.size();
    s.started_ = true;
    s.consumerPresent_ = true;
  }
  static Spu2StereoFrame ringAt(Spu2& s, uint64_t fromRead) {
    return s.ring_[(s.ringRead_ + fromRead) & (kSpu2RingFrames - 1)];
  }
  static bool started(Spu2& s) { return s.started_; }
  static bool active(Spu2& s) { return s.active_; }
  static std::array<int16_t, 2> reverb(Spu2& s, uint32_t c, int16_t inL, int16_t inR) {
    int16_t l = 0, r = 0;
    s.processReverb(c, inL, inR, l, r);
    return {l, r};
  }
};

namespace test {

// Register offsets.
constexpr uint32_t voiceReg(uint32_t core, uint32_t v, uint32_t r) { return core * 0x400 + v * 16 + r; }
constexpr uint32_t addrReg(uint32_t core, uint32_t v, uint32_t r) { return core * 0x400 + 0x1C0 + 12 * v + r; }
constexpr uint32_t coreReg(uint32_t core, uint32_t r) { return core * 0x400 + r; }
constexpr uint32_t masterReg(uint32_t core, uint32_t r) { return 0x760 + core * 0x28 + r; }
enum : uint32_t {
  kVolL = 0x0, kVolR = 0x2, kPitch = 0x4, kAdsr1 = 0x6, kAdsr2 = 0x8, kEnvx = 0xA, kVolxL = 0xC,
  kSsaHi = 0x0, kSsaLo = 0x2, kLsaHi = 0x4, kLsaLo = 0x6, kNaxHi = 0x8, kNaxLo = 0xA,
  kPmon = 0x180, kNon = 0x184, kVmixl = 0x188, kVmixel = 0x18C, kVmixr = 0x190, kVmixer = 0x194,
  kMmix = 0x198, kAttr = 0x19A, kKon = 0x1A0, kKoff = 0x1A4, kTsaHi = 0x1A8, kTsaLo = 0x1AA,
  kStd = 0x1AC, kAdmas = 0x1B0, kEsaHi = 0x2E0, kEsaLo = 0x2E2, kEea = 0x33C, kEndx = 0x340,
  kStatx = 0x344,
  kMvolL = 0x0, kMvolR = 0x2, kEvolL = 0x4, kEvolR = 0x6, kAvolL = 0x8, kAvolR = 0xA,
  kBvolL = 0xC, kBvolR = 0xE, kMvolxL = 0x10,
};

// One 16-byte block from explicit fields; nibbles are signed 4-bit values.
std::array<uint8_t, 16> makeBlock(uint8_t shift, uint8_t filter, uint8_t flags,
                                  const std::array<int8_t, 28>& nibbles);

struct EncodedAdpcm {
  std::vector<uint8_t> blocks;   // 16 bytes per 28 samples (the input padded with zeros)
  std::vector<int16_t> decoded;  // what the SPU2 decoder's integer rules reconstruct
  std::vector<uint32_t> steps;   // quantiser step 2^(12 - shift) per block
};

// Picks per block the filter and shift with the smallest worst-case error,
// tracking the decoder's state exactly so errors never accumulate.
EncodedAdpcm encodeAdpcm(const std::vector<int16_t>& pcm);

// Blocks laid out one after another.
std::vector<uint8_t> joinBlocks(std::initializer_list<std::array<uint8_t, 16>> blocks);

// Sets the flag byte of block i.
void setBlockFlags(std::vector<uint8_t>& blocks, size_t i, uint8_t flags);

// A VAG file image: 48-byte header ("VAGp", big-endian size and rate) + blocks.
std::vector<uint8_t> makeVagFile(const std::vector<uint8_t>& blocks, uint32_t rate,
                                 uint32_t dataSize);

// Writes bytes into sound RAM at a halfword address through TSA and DMA.
void loadSoundRam(Spu2& spu, uint32_t halfwordAddress, const std::vector<uint8_t>& bytes);

// Sets a voice's start address (halfwords) and key-on independent registers.
void setStart(Spu2& spu, uint32_t core, uint32_t v, uint32_t address);

// Runs count output frames through the mix into a buffer (before the clock starts).
std::vector<int16_t> pull(Spu2& spu, uint64_t frames);

// 48 looping voices keyed on, a title's music at its busiest: pitch
// modulation, a noise voice, volume sweeps and (optionally) reverb on both cores.
void setUpBusyScene(Spu2& spu, bool reverb);

// FNV-1a over bytes: a recorded stream or state in one number.
uint64_t fnv1a(const void* data, size_t bytes, uint64_t h = 0xCBF29CE484222325ull);

// Test signals.
std::vector<int16_t> sine(size_t n, double amplitude, double period);
std::vector<int16_t> square(size_t n, int16_t amplitude, size_t halfPeriod);
std::vector<int16_t> noise(size_t n, uint32_t seed);

}  // namespace test
}  // namespace audio
