// Per-voice work for one output frame: ADPCM decode, pitch stepping,
// interpolation, envelope, volume sweeps, and the per-core noise generator.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "audio/spu2/spu2.h"

namespace audio {

namespace {

constexpr int32_t kAdpcmCoef[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

int32_t clampS16(int32_t v) { return std::min(std::max(v, -32768), 32767); }

// The prediction over one block's 28 shifted nibbles; s1 and s2 carry the
// last two samples across blocks.
template <int kFilter>
void predictBlock(const int16_t* in, int16_t* out, int32_t& s1, int32_t& s2) {
  constexpr int32_t f0 = kAdpcmCoef[kFilter][0], f1 = kAdpcmCoef[kFilter][1];
  int32_t a = s1, b = s2;
#pragma GCC unroll 28
  for (uint32_t i = 0; i < 28; ++i) {
    // in + (x >> 6) == (x + 64 * in) >> 6 (the shift floors), which moves the
    // add off the chain as well.
    int32_t s = (a * f0 + (b * f1 + 32 + 64 * in[i])) >> 6;
    // Rarely out of range: a branch keeps the clamp off the chain that
    // links each sample to the next.
    // The range test is on s + 32768, so the next step reads s itself and
    // not a sign-extended copy one instruction later.
    if (__builtin_expect(static_cast<uint32_t>(s + 32768) > 0xFFFFu, 0)) s = clampS16(s);
    out[i] = static_cast<int16_t>(s);
    b = a;
    a = s;
  }
  s1 = a;
  s2 = b;
}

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
  // The 28 nibbles of words 1..7, each as the top four bits of a halfword
  // shifted right arithmetically: lane 4 * word + k holds nibble k.
  const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const __m128i top = _mm_set1_epi16(static_cast<int16_t>(0xF000));
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m128i k0 = _mm_sra_epi16(_mm_and_si128(_mm_slli_epi16(words, 12), top), count);
  const __m128i k1 = _mm_sra_epi16(_mm_and_si128(_mm_slli_epi16(words, 8), top), count);
  const __m128i k2 = _mm_sra_epi16(_mm_and_si128(_mm_slli_epi16(words, 4), top), count);
  const __m128i k3 = _mm_sra_epi16(_mm_and_si128(words, top), count);
  const __m128i lo01 = _mm_unpacklo_epi16(k0, k1), lo23 = _mm_unpacklo_epi16(k2, k3);
  const __m128i hi01 = _mm_unpackhi_epi16(k0, k1), hi23 = _mm_unpackhi_epi16(k2, k3);
  alignas(16) int16_t nibbles[32];  // word 0 (the header) fills the first four
  _mm_store_si128(reinterpret_cast<__m128i*>(nibbles), _mm_unpacklo_epi32(lo01, lo23));
  _mm_store_si128(reinterpret_cast<__m128i*>(nibbles + 8), _mm_unpackhi_epi32(lo01, lo23));
  _mm_store_si128(reinterpret_cast<__m128i*>(nibbles + 16), _mm_unpacklo_epi32(hi01, hi23));
  _mm_store_si128(reinterpret_cast<__m128i*>(nibbles + 24), _mm_unpackhi_epi32(hi01, hi23));
  const int16_t* const in = nibbles + 4;

  int32_t s1 = voice.s1, s2 = voice.s2;
  int16_t decoded[28];
  if (filter == 0) {
    // No prediction: (0 + 32) >> 6 adds nothing and the nibble is in range.
    std::memcpy(decoded, in, sizeof decoded);
    s1 = in[27];
    s2 = in[26];
  } else {
    // One unrolled copy per filter, so the coefficients are immediates.
    using Predict = void (*)(const int16_t*, int16_t*, int32_t&, int32_t&);
    static constexpr Predict kPredict[4] = {predictBlock<1>, predictBlock<2>, predictBlock<3>, predictBlock<4>};
    kPredict[filter - 1](in, decoded, s1, s2);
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
