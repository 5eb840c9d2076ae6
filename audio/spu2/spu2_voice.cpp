// Per-voice work for one output frame: ADPCM decode, pitch stepping,
// interpolation, envelope, volume sweeps, and the per-core noise generator.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/spu2/spu2.h"

namespace audio {

namespace {

constexpr int32_t kAdpcmCoef[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

int32_t clampS16(int32_t v) { return std::min(std::max(v, -32768), 32767); }

}  // namespace

const std::array<std::array<float, 4>, 256>& spu2GaussianTable() {
  static const auto table = [] {
    std::array<std::array<float, 4>, 256> t{};
    const double k = 1.1834319526627217;
    for (int i = 0; i < 256; ++i) {
      double x = i / 256.0;
      double e[4] = {std::exp(-(1 + x) * (1 + x) * k), std::exp(-x * x * k),
                     std::exp(-(1 - x) * (1 - x) * k), std::exp(-(2 - x) * (2 - x) * k)};
      double inv = 1.0 / (e[0] + e[1] + e[2] + e[3]);
      for (int j = 0; j < 4; ++j) t[i][j] = static_cast<float>(e[j] * inv);
    }
    return t;
  }();
  return table;
}

namespace {

// rate(shift, k) for shift 0..31 and k 0..8, computed once with the same
// float operations as the formula so table and formula agree bit for bit.
struct RateTable {
  float rate[32][9];
  float minStep[32];
  constexpr RateTable() : rate{}, minStep{} {
    for (uint32_t shift = 0; shift < 32; ++shift) {
      const float div = static_cast<float>(1u << std::min<uint32_t>(shift > 11 ? shift - 11 : 0, 20));
      for (uint32_t k = 0; k < 9; ++k)
        rate[shift][k] = shift < 12 ? static_cast<float>(k << (11 - shift)) / 32767.0f
                                    : static_cast<float>(k) / div / 32767.0f;
      minStep[shift] = shift < 12 ? 3.051851e-05f : 1.0f / (div * 32767.0f);
    }
  }
};
constexpr RateTable kRates{};

}  // namespace

float spu2Rate(uint32_t shift, uint32_t k) { return kRates.rate[shift & 31][std::min<uint32_t>(k, 8)]; }

float spu2MinStep(uint32_t shift) { return kRates.minStep[shift & 31]; }

void stepVolumeSweepSlow(uint16_t reg, float& level) {
  uint32_t shift = (reg >> 2) & 0x1F;
  uint32_t k = reg & 3;
  bool decrease = reg & 0x2000;
  bool exponential = reg & 0x4000;
  float r = spu2Rate(shift, decrease ? 8 - k : 7 - k);
  float a = std::fabs(level);
  if (!decrease) {
    if (exponential && a > 0.75f) r *= 0.25f;
    a = std::min(a + r, 1.0f);
  } else {
    if (exponential) r *= std::max(0.02f, a);
    a = std::max(a - r, 0.0f);
  }
  level = (reg & 0x1000) ? -a : a;
}

void Spu2::keyOn(uint32_t core, uint32_t mask) {
  mask &= kSpu2VoiceMask;
  Spu2Core& c = m_.cores[core];
  for (uint32_t v = 0; v < kSpu2VoicesPerCore; ++v) {
    if (!(mask & (1u << v))) continue;
    Spu2Voice& voice = c.voices[v];
    voice.active = true;
    voice.nextAddress = voice.startAddress & kSpu2AddressMask;
    if (!voice.loopSetByRegister) voice.loopAddress = voice.startAddress & kSpu2AddressMask;
    voice.loopSetByRegister = false;
    voice.envelope = 0.0f;
    voice.pitchFraction = 0;
    voice.blockPosition = 28;
    voice.s1 = voice.s2 = 0;
    voice.blockFlags = 0;
    voice.window.fill(0);
    voice.phase = kPhaseAttack;
    c.endx &= ~(1u << v);
    ++m_.keyOnCount;
  }
  if (mask) active_.store(true);
}

void Spu2::keyOff(uint32_t core, uint32_t mask) {
  Spu2Core& c = m_.cores[core];
  for (uint32_t v = 0; v < kSpu2VoicesPerCore; ++v) {
    Spu2Voice& voice = c.voices[v];
    if ((mask & (1u << v)) && voice.active && voice.phase != kPhaseOff) voice.phase = kPhaseRelease;
  }
}

void Spu2::decodeBlock(Spu2Voice& voice) {
  voice.window[0] = voice.window[28];
  voice.window[1] = voice.window[29];
  voice.window[2] = voice.window[30];
  // The mask keeps the whole 16-byte block inside sound RAM. Copies first:
  // the window's stores could otherwise alias sound RAM and force reloads.
  uint16_t block[8];
  std::memcpy(block, &m_.ram[voice.nextAddress & 0xFFFF8], sizeof block);
  const uint8_t header = block[0] & 0xFF;
  voice.blockFlags = static_cast<uint8_t>(block[0] >> 8);
  if (voice.blockFlags & 4) voice.loopAddress = voice.nextAddress & kSpu2AddressMask;
  const uint32_t filter = std::min<uint32_t>((header >> 4) & 7, 4);
  uint32_t shift = header & 0xF;
  if (shift > 12) shift = 9;
  const int32_t f0 = kAdpcmCoef[filter][0], f1 = kAdpcmCoef[filter][1];
  int32_t s1 = voice.s1, s2 = voice.s2;
  int16_t decoded[28];
  for (uint32_t word = 0; word < 7; ++word) {
    const uint32_t bits = block[1 + word];
    for (uint32_t k = 0; k < 4; ++k) {
      int32_t s = static_cast<int16_t>(static_cast<uint16_t>(bits << (12 - 4 * k)) & 0xF000) >> shift;
      s = clampS16(s + ((s1 * f0 + s2 * f1 + 32) >> 6));
      decoded[4 * word + k] = static_cast<int16_t>(s);
      s2 = s1;
      s1 = s;
    }
  }
  std::memcpy(&voice.window[3], decoded, sizeof decoded);
  voice.s1 = s1;
  voice.s2 = s2;
  voice.nextAddress = (voice.nextAddress + 8) & kSpu2AddressMask;
  voice.blockPosition = 0;
}

void Spu2::stepNoise(uint32_t core) {
  Spu2Core& c = m_.cores[core];
  uint32_t n = c.attr >> 8;
  c.noiseTimer += (n & 3) + 4;
  uint32_t period = 0x20000u >> ((n & 0x3F) >> 2);
  if (c.noiseTimer < period) return;
  c.noiseTimer -= period;
  if (c.noiseTimer >= period) c.noiseTimer %= period;
  uint32_t l = c.noiseLevel;
  uint32_t fb = ((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10)) & 1;
  c.noiseLevel = static_cast<uint16_t>((l << 1) | (fb ^ 1));
}

}  // namespace audio
