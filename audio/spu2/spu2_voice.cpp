// Per-voice work for one output frame: ADPCM decode, pitch stepping,
// interpolation, envelope, volume sweeps, and the per-core noise generator.
#include <algorithm>
#include <cmath>

#include "audio/spu2/spu2.h"

namespace audio {

namespace {

constexpr int32_t kAdpcmCoef[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
constexpr float kReleaseFloor = 1.5259255e-05f;  // nearest float to 1/65534

int32_t clampS16(int32_t v) { return std::clamp(v, -32768, 32767); }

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

int32_t spu2RoundToS16(float x) {
  if (!(x == x)) return 0;
  if (x >= 32767.0f) return 32767;
  if (x <= -32768.0f) return -32768;
  return static_cast<int32_t>(std::lroundf(x));
}

float spu2Rate(uint32_t shift, uint32_t k) {
  if (shift < 12) return static_cast<float>(k << (11 - shift)) / 32767.0f;
  float div = static_cast<float>(1u << std::min<uint32_t>(shift - 11, 20));
  return static_cast<float>(k) / div / 32767.0f;
}

float spu2MinStep(uint32_t shift) {
  if (shift < 12) return 3.051851e-05f;
  return 1.0f / (static_cast<float>(1u << std::min<uint32_t>(shift - 11, 20)) * 32767.0f);
}

void stepVolumeSweep(uint16_t reg, float& level) {
  if (!(reg & 0x8000)) return;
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
  // The mask keeps the whole 16-byte block inside sound RAM.
  const uint16_t* block = &m_.ram[voice.nextAddress & 0xFFFF8];
  uint8_t header = block[0] & 0xFF;
  voice.blockFlags = static_cast<uint8_t>(block[0] >> 8);
  if (voice.blockFlags & 4) voice.loopAddress = voice.nextAddress & kSpu2AddressMask;
  uint32_t filter = std::min<uint32_t>((header >> 4) & 7, 4);
  uint32_t shift = header & 0xF;
  if (shift > 12) shift = 9;
  const int32_t f0 = kAdpcmCoef[filter][0], f1 = kAdpcmCoef[filter][1];
  int32_t s1 = voice.s1, s2 = voice.s2;
  for (uint32_t i = 0; i < 28; ++i) {
    uint32_t nibble = (block[1 + i / 4] >> ((i & 3) * 4)) & 0xF;
    int32_t s = static_cast<int16_t>(nibble << 12) >> shift;
    s += (s1 * f0 + s2 * f1 + 32) >> 6;
    s = clampS16(s);
    voice.window[3 + i] = static_cast<int16_t>(s);
    s2 = s1;
    s1 = s;
  }
  voice.s1 = s1;
  voice.s2 = s2;
  voice.nextAddress = (voice.nextAddress + 8) & kSpu2AddressMask;
  voice.blockPosition = 0;
}

Spu2::VoiceOutput Spu2::stepVoice(uint32_t core, uint32_t v, int32_t modulator, bool render) {
  Spu2Core& c = m_.cores[core];
  Spu2Voice& voice = c.voices[v];
  const uint32_t bit = 1u << v;
  if (voice.blockPosition >= 28) decodeBlock(voice);

  VoiceOutput out;
  bool modulatesNext = v + 1 < kSpu2VoicesPerCore && (c.pmon & (bit << 1)) && c.voices[v + 1].active;
  if (render || modulatesNext) {
    float raw;
    if (c.non & bit) {
      raw = static_cast<float>(static_cast<int16_t>(c.noiseLevel));
    } else {
      const auto& w = spu2GaussianTable()[(voice.pitchFraction >> 4) & 0xFF];
      // blockPosition < 28 here, so window index p .. p + 3 stays inside 31.
      const int16_t* s = &voice.window[voice.blockPosition];
      raw = w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3];
    }
    out.raw = raw * voice.envelope;
    out.sample = spu2RoundToS16(out.raw);
  }

  stepVolumeSweep(voice.volLeftReg, voice.volLeftLevel);
  stepVolumeSweep(voice.volRightReg, voice.volRightLevel);
  stepEnvelope(voice);

  uint32_t step = std::min<uint32_t>(voice.pitch, 0x3FFF);
  if (v != 0 && (c.pmon & bit)) {
    uint32_t scaled = (static_cast<uint32_t>(voice.pitch) * static_cast<uint32_t>(modulator + 32768)) >> 15;
    step = std::min<uint32_t>(scaled, 0x3FFF);
  }
  voice.pitchFraction += step;
  voice.blockPosition += voice.pitchFraction >> 12;
  voice.pitchFraction &= 0xFFF;

  auto stop = [&] {
    voice.active = false;
    voice.phase = kPhaseOff;
    voice.envelope = 0.0f;
  };
  if (voice.blockPosition >= 28) {
    if (voice.blockFlags & 1) {
      c.endx |= bit;
      if (voice.blockFlags & 2) {
        voice.nextAddress = voice.loopAddress & kSpu2AddressMask;
        voice.blockPosition = 28;
      } else {
        stop();
      }
    } else {
      while (voice.blockPosition >= 28) {
        uint32_t carry = voice.blockPosition - 28;
        decodeBlock(voice);
        voice.blockPosition = carry;
        if (voice.blockFlags & 1) {
          c.endx |= bit;
          if (voice.blockFlags & 2) {
            voice.nextAddress = voice.loopAddress & kSpu2AddressMask;
          } else {
            stop();
            break;
          }
        }
      }
    }
  }
  return out;
}

void Spu2::stepEnvelope(Spu2Voice& voice) {
  float& e = voice.envelope;
  const uint16_t a1 = voice.adsr1, a2 = voice.adsr2;
  switch (voice.phase) {
    case kPhaseAttack: {
      uint32_t shift = (a1 >> 10) & 0x1F;
      float inc = spu2Rate(shift, 7 - ((a1 >> 8) & 3));
      if ((a1 & 0x8000) && e > 0.75f) inc *= 0.25f;
      e += inc;
      if (e >= 1.0f) {
        e = 1.0f;
        voice.phase = kPhaseDecay;
      }
      break;
    }
    case kPhaseDecay: {
      uint32_t shift = (a1 >> 4) & 0xF;
      float dec = std::max(spu2MinStep(shift), e * spu2Rate(shift, 8));
      e -= dec;
      float sustain = static_cast<float>((a1 & 0xF) + 1) * 0.0625f;
      if (e <= sustain) {
        e = sustain;
        voice.phase = kPhaseSustain;
      }
      break;
    }
    case kPhaseSustain: {
      uint32_t shift = (a2 >> 8) & 0x1F;
      if (shift == 31) break;
      uint32_t k = (a2 >> 6) & 3;
      if (!(a2 & 0x4000)) {
        float inc = spu2Rate(shift, 7 - k);
        if ((a2 & 0x8000) && e > 0.75f) inc *= 0.25f;
        e = std::min(e + inc, 1.0f);
      } else {
        float dec = spu2Rate(shift, 8 - k);
        if (a2 & 0x8000) dec = std::max(spu2MinStep(shift), dec * e);
        e = std::max(e - dec, 0.0f);
      }
      break;
    }
    case kPhaseRelease: {
      uint32_t shift = a2 & 0x1F;
      float dec = spu2Rate(shift, 8);
      if (a2 & 0x20) dec = std::max(spu2MinStep(shift), spu2Rate(shift, 8) * e);
      e -= dec;
      if (e <= kReleaseFloor) {
        e = 0.0f;
        voice.phase = kPhaseOff;
        voice.active = false;
      }
      break;
    }
    default:
      e = 0.0f;
      voice.active = false;
      break;
  }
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
