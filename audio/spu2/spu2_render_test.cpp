// Recorded streams for the mix's edge cases: pitch extremes, loop points,
// every envelope phase, volumes at saturation, pitch modulation with noise,
// reverb on and off and the silent (no consumer) path. Each scene's output
// and end state were recorded from the frame-by-frame engine; any change to
// the order of the float operations, a branch taken per block instead of per
// frame at the wrong moment, or the reverb's addressing shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "audio/spu2/spu2_test_support.h"

namespace audio {
namespace {

using namespace test;

constexpr uint32_t kTone = 0x1000, kShot = 0x3000, kNoisy = 0x5000, kSingle = 0x7000;

// Four samples: a looping tone whose loop start moves at block 5, a one-shot
// square near full scale, a looping noise burst and a single block that
// ends and repeats itself.
void loadSamples(Spu2& spu) {
  EncodedAdpcm tone = encodeAdpcm(sine(28 * 12, 20000, 37.3));
  setBlockFlags(tone.blocks, 0, 4);
  setBlockFlags(tone.blocks, 5, 4);
  setBlockFlags(tone.blocks, 11, 3);
  loadSoundRam(spu, kTone, tone.blocks);
  EncodedAdpcm shot = encodeAdpcm(square(28 * 5, 30000, 13));
  setBlockFlags(shot.blocks, 4, 1);
  loadSoundRam(spu, kShot, shot.blocks);
  EncodedAdpcm noisy = encodeAdpcm(noise(28 * 8, 7));
  setBlockFlags(noisy.blocks, 7, 3);
  loadSoundRam(spu, kNoisy, noisy.blocks);
  EncodedAdpcm single = encodeAdpcm(sine(28, 9000, 9.0));
  setBlockFlags(single.blocks, 0, 7);
  loadSoundRam(spu, kSingle, single.blocks);
}

struct VoiceSet {
  uint32_t address;
  uint16_t pitch, adsr1, adsr2, volL, volR;
};

void voice(Spu2& spu, uint32_t core, uint32_t v, const VoiceSet& s) {
  setStart(spu, core, v, s.address);
  spu.writeRegister(voiceReg(core, v, kPitch), s.pitch);
  spu.writeRegister(voiceReg(core, v, kAdsr1), s.adsr1);
  spu.writeRegister(voiceReg(core, v, kAdsr2), s.adsr2);
  spu.writeRegister(voiceReg(core, v, kVolL), s.volL);
  spu.writeRegister(voiceReg(core, v, kVolR), s.volR);
}

void keyOn(Spu2& spu, uint32_t core, uint32_t mask) {
  spu.writeRegister(coreReg(core, kKon), static_cast<uint16_t>(mask));
  spu.writeRegister(coreReg(core, kKon + 2), static_cast<uint16_t>(mask >> 16));
}

void keyOff(Spu2& spu, uint32_t core, uint32_t mask) {
  spu.writeRegister(coreReg(core, kKoff), static_cast<uint16_t>(mask));
  spu.writeRegister(coreReg(core, kKoff + 2), static_cast<uint16_t>(mask >> 16));
}

void sends(Spu2& spu, uint32_t core, uint32_t dryL, uint32_t dryR, uint32_t wetL, uint32_t wetR) {
  const uint32_t regs[4] = {kVmixl, kVmixr, kVmixel, kVmixer};
  const uint32_t masks[4] = {dryL, dryR, wetL, wetR};
  for (int i = 0; i < 4; ++i) {
    spu.writeRegister(coreReg(core, regs[i]), static_cast<uint16_t>(masks[i]));
    spu.writeRegister(coreReg(core, regs[i] + 2), static_cast<uint16_t>(masks[i] >> 16));
  }
}

void reverbOn(Spu2& spu, uint32_t core, uint16_t eea, uint16_t attr) {
  spu.writeRegister(coreReg(core, kEsaHi), static_cast<uint16_t>(eea - 1));
  spu.writeRegister(coreReg(core, kEea), eea);
  for (uint32_t i = 0; i < 22; ++i)
    spu.writeRegister(coreReg(core, 0x2E6 + 4 * i), static_cast<uint16_t>(0x0100 + 0x0A31 * i));
  for (uint32_t j = 0; j < 10; ++j)
    spu.writeRegister(0x774 + core * 0x28 + 2 * j, static_cast<uint16_t>(0x7000 - 0x1900 * j));
  spu.writeRegister(coreReg(core, kAttr), attr);
  spu.writeRegister(masterReg(core, kEvolL), 0x7FFF);
  spu.writeRegister(masterReg(core, kEvolR), 0x8000);
}

constexpr uint16_t kPitches[8] = {0, 1, 0x0800, 0x0FFF, 0x1000, 0x3FFF, 0x4000, 0xFFFF};

void pitchExtremes(Spu2& spu) {
  for (uint32_t v = 0; v < 8; ++v) {
    voice(spu, 0, v, {kTone, kPitches[v], 0x000F, 0x1F00, 0x2000, 0x1800});
    voice(spu, 1, v, {kShot, kPitches[v], 0x000F, 0x1F00, 0x1800, 0x2000});
    voice(spu, 1, v + 8, {kSingle, kPitches[v], 0x000F, 0x1F00, 0x1000, 0x1000});
  }
  keyOn(spu, 0, 0xFF);
  keyOn(spu, 1, 0xFFFF);
}

void loopPoints(Spu2& spu) {
  for (uint32_t v = 0; v < 6; ++v) voice(spu, 0, v, {kTone, static_cast<uint16_t>(0x0D00 + 0x0555 * v), 0x000F, 0x1F00, 0x3000, 0x3000});
  // A loop register set before key-on wins over the start address until a flag moves it.
  spu.writeRegister(addrReg(0, 1, kLsaLo), static_cast<uint16_t>(kTone + 8 * 3));
  spu.writeRegister(addrReg(0, 2, kLsaLo), static_cast<uint16_t>(kSingle));
  voice(spu, 0, 6, {kNoisy, 0x2345, 0x000F, 0x1F00, 0x2000, 0x2000});
  voice(spu, 0, 7, {kSingle, 0x3FFF, 0x000F, 0x1F00, 0x2000, 0x2000});
  keyOn(spu, 0, 0xFF);
}

// Attack linear and exponential, decay to several levels, sustain rising and
// falling both ways, and releases linear and exponential.
void envelopePhases(Spu2& spu) {
  constexpr uint16_t adsr[12][2] = {
      {0x2A0A, 0x1F00}, {0xA30F, 0x1F00}, {0x0F83, 0x1F00}, {0x3F40, 0x0E00}, {0x20C7, 0x4C40},
      {0x10F2, 0xD080}, {0x801F, 0x8B00}, {0x4A05, 0x1F12}, {0x1B38, 0x1F36}, {0x000F, 0x5F2A},
      {0x7FFF, 0xFFFF}, {0x0000, 0x0000}};
  for (uint32_t v = 0; v < 12; ++v) {
    voice(spu, 0, v, {kTone, static_cast<uint16_t>(0x0900 + 0x0111 * v), adsr[v][0], adsr[v][1], 0x2800, 0x2400});
    voice(spu, 1, v, {kNoisy, static_cast<uint16_t>(0x1100 + 0x0123 * v), adsr[v][0], adsr[v][1], 0x2400, 0x2800});
  }
  keyOn(spu, 0, 0xFFF);
  keyOn(spu, 1, 0xFFF);
}

void envelopeRelease(Spu2& spu) {
  keyOff(spu, 0, 0xFFF);
  keyOff(spu, 1, 0x0AA);
}

// Full-scale voices summed past the knee, the most negative fixed volume,
// phase-inverted and exponential sweeps, and master levels at their ends.
void saturation(Spu2& spu) {
  for (uint32_t v = 0; v < 24; ++v) {
    const uint16_t left = v % 3 == 0 ? 0x3FFF : v % 3 == 1 ? 0x4000 : static_cast<uint16_t>(0xC000 | (2 << 2));
    const uint16_t right = v % 4 == 0 ? static_cast<uint16_t>(0x9000 | (5 << 2)) : v % 4 == 1 ? 0xE07F : 0x3FFF;
    voice(spu, 0, v, {kShot, static_cast<uint16_t>(0x0400 + 0x0080 * v), 0x000F, 0x1F00, left, right});
    voice(spu, 1, v, {kTone, static_cast<uint16_t>(0x0FF0 + 0x0021 * v), 0x000F, 0x1F00, right, left});
  }
  spu.writeRegister(masterReg(0, kMvolL), 0x3FFF);
  spu.writeRegister(masterReg(0, kMvolR), 0x4000);
  spu.writeRegister(masterReg(1, kMvolL), static_cast<uint16_t>(0xC000 | (8 << 2)));
  spu.writeRegister(masterReg(1, kMvolR), 0x3FFF);
  sends(spu, 1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF);
  reverbOn(spu, 1, 0x000F, 0x0080);
  keyOn(spu, 0, 0xFFFFFF);
  keyOn(spu, 1, 0xFFFFFF);
}

void saturationRekey(Spu2& spu) {
  keyOn(spu, 0, 0x00F0F0);
  keyOff(spu, 1, 0xF0F0F0);
}

// A modulation chain through voices 1-6, noise voices that modulate the next
// one, a one-shot modulator that stops mid-run, and a fast noise clock.
void modulationAndNoise(Spu2& spu) {
  for (uint32_t v = 0; v < 10; ++v) {
    const uint32_t at = v == 2 ? kShot : v % 2 ? kNoisy : kTone;
    voice(spu, 0, v, {at, static_cast<uint16_t>(0x0700 + 0x0377 * v), 0x000F, 0x1F00, 0x2800, 0x2000});
    voice(spu, 1, v, {at, static_cast<uint16_t>(0x3F00 - 0x0411 * v), 0x000F, 0x1F00, 0x2000, 0x2800});
  }
  spu.writeRegister(coreReg(0, kPmon), 0x007E);
  spu.writeRegister(coreReg(0, kNon), 0x0009);
  spu.writeRegister(coreReg(0, kAttr), 0x3F00);
  spu.writeRegister(coreReg(1, kPmon), 0x03FE);
  spu.writeRegister(coreReg(1, kNon), 0x0104);
  spu.writeRegister(coreReg(1, kAttr), 0x1500);
  keyOn(spu, 0, 0x3FF);
  keyOn(spu, 1, 0x3FF);
}

void modulationShift(Spu2& spu) {
  spu.writeRegister(coreReg(0, kPmon), 0x0F00);
  spu.writeRegister(coreReg(0, kNon), 0x0400);
  keyOn(spu, 1, 0x004);
}

// Reverb reading only on core 0 (ATTR bit 7 clear) and writing on core 1,
// with partial sends, core 0 routed into core 1's reverb input.
void reverbRouting(Spu2& spu) {
  setUpBusyScene(spu, false);
  sends(spu, 0, 0x0F0F0F, 0xF0F0F0, 0xFF00FF, 0x00FF00);
  sends(spu, 1, 0xFFFFFF, 0x000000, 0x00FFFF, 0xFFFF00);
  spu.writeRegister(coreReg(1, kMmix), 0x0FF3);
  spu.writeRegister(masterReg(1, kAvolL), 0x7FFF);
  spu.writeRegister(masterReg(1, kAvolR), 0x8001);
  reverbOn(spu, 0, 0x0009, 0x0000);
  reverbOn(spu, 1, 0x000C, 0x0080);
}

// The work area shrinks to one 64 Ki block and then becomes invalid.
void reverbReshape(Spu2& spu) {
  spu.writeRegister(coreReg(1, kEsaHi), 0x000C);
  spu.writeRegister(coreReg(0, kEsaHi), 0x000F);
  spu.writeRegister(coreReg(0, kEea), 0x0003);
  keyOff(spu, 0, 0xFFFFFF);
}

void busyReverb(Spu2& spu) { setUpBusyScene(spu, true); }
void busyKeyOff(Spu2& spu) { keyOff(spu, 0, 0x5A5A5A); }

struct Scene {
  const char* name;
  void (*setup)(Spu2&);
  void (*midway)(Spu2&);
  bool consumer;  // false: the clock runs with nobody pulling, so nothing renders
  uint64_t outputHash, stateHash;
};

// Pulls of odd sizes cross the 256-frame chunks at every phase.
constexpr uint32_t kBefore[] = {1, 3, 250, 257, 1021, 4096};
constexpr uint32_t kAfter[] = {7, 4100, 6000};

TEST(Spu2Render, EdgeScenesGiveTheRecordedStreams) {
  const Scene scenes[] = {
      {"pitch extremes", pitchExtremes, nullptr, true, 0x63E9AB41F4AFA390ull, 0xA143122ADF679504ull},
      {"loop points", loopPoints, nullptr, true, 0xE613F529011D44C5ull, 0xF9548877E0DF7EFEull},
      {"envelope phases", envelopePhases, envelopeRelease, true, 0x685E53F32C8D4D94ull, 0x14E2F3578F931563ull},
      {"saturation", saturation, saturationRekey, true, 0x851DF0DBFA100AC5ull, 0x13718E078997B2A8ull},
      {"modulation and noise", modulationAndNoise, modulationShift, true, 0x0643B56919350DFFull, 0x7E7F2FEEE257A17Eull},
      {"reverb routing", reverbRouting, reverbReshape, true, 0xF21A7E9C830DD831ull, 0x3B500DA88C28FB0Cull},
      {"busy, no consumer", busyReverb, busyKeyOff, false, 0, 0x66ECDE3772FB3C17ull},
  };
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    Spu2 spu;
    loadSamples(spu);
    s.setup(spu);
    std::vector<int16_t> out;
    auto run = [&](uint32_t frames) {
      if (s.consumer) {
        const std::vector<int16_t> part = pull(spu, frames);
        out.insert(out.end(), part.begin(), part.end());
      } else {
        spu.advanceCycles(uint64_t{kSpu2CyclesPerFrame} * frames);
      }
    };
    for (uint32_t n : kBefore) run(n);
    if (s.midway) s.midway(spu);
    for (uint32_t n : kAfter) run(n);
    if (s.consumer) {
      ASSERT_GT(std::count_if(out.begin(), out.end(), [](int16_t x) { return std::abs(x) > 500; }), 2000);
    }
    std::vector<uint8_t> state;
    spu.saveState(state);
    if (s.consumer) {
      EXPECT_EQ(fnv1a(out.data(), out.size() * sizeof(int16_t)), s.outputHash);
    }
    EXPECT_EQ(fnv1a(state.data(), state.size()), s.stateHash);
  }
}

}  // namespace
}  // namespace audio
