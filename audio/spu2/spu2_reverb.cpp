// Per-core reverb: a 24 kHz network in a sound-RAM work area, fed through a
// 39-tap half-band decimator and returned through its odd half.
#include <algorithm>
#include <iterator>

#include <emmintrin.h>

#include "audio/spu2/spu2.h"
#include "audio/spu2/spu2_reverb_run.h"

namespace audio {

namespace {

enum ReverbAddr {
  FB_SRC_A, FB_SRC_B, IIR_DEST_A0, IIR_DEST_A1, ACC_SRC_A0, ACC_SRC_A1, ACC_SRC_B0, ACC_SRC_B1,
  IIR_SRC_A0, IIR_SRC_A1, IIR_DEST_B0, IIR_DEST_B1, ACC_SRC_C0, ACC_SRC_C1, ACC_SRC_D0, ACC_SRC_D1,
  IIR_SRC_B1, IIR_SRC_B0, MIX_DEST_A0, MIX_DEST_A1, MIX_DEST_B0, MIX_DEST_B1
};
enum ReverbCoef {
  IIR_ALPHA, ACC_COEF_A, ACC_COEF_B, ACC_COEF_C, ACC_COEF_D, IIR_COEF, FB_ALPHA, FB_X, IN_COEF_L, IN_COEF_R
};

// Nonzero taps of the decimator: h[k] for even k, and h[19].
constexpr int32_t kHalfBand[39] = {
    -1, 0, 2, 0, -10, 0, 35, 0, -103, 0, 266, 0, -616, 0, 1332, 0, -2960, 0, 10246, 16384,
    10246, 0, -2960, 0, 1332, 0, -616, 0, 266, 0, -103, 0, 35, 0, -10, 0, 2, 0, -1};
constexpr int32_t kInterp[20] = {-1,    2,     -10,  35,   -103, 266, -616, 1332, -2960, 10246,
                                 10246, -2960, 1332, -616, 266,  -103, 35,  -10,  2,     -1};

// The filters' taps in window order: the decimator's 38 older taps behind
// two zeros, for a window that ends just before the newest sample (its tap
// is added apart, so the vector loads never wait on the store that just put
// it in the history); the interpolator's 20 behind four, for a window that
// ends at the newest sample. Every partial sum stays below 2^31, so 32-bit
// lanes are exact.
constexpr auto kHalfBandTaps = [] {
  std::array<int16_t, 40> t{};
  for (int j = 2; j < 40; ++j) t[j] = static_cast<int16_t>(kHalfBand[40 - j]);
  return t;
}();
constexpr auto kInterpTaps = [] {
  std::array<int16_t, 24> t{};
  for (int j = 4; j < 24; ++j) t[j] = static_cast<int16_t>(kInterp[23 - j]);
  return t;
}();

template <size_t kTaps>
int32_t fir(const int16_t* window, const std::array<int16_t, kTaps>& taps) {
  __m128i acc = _mm_setzero_si128();
  for (size_t j = 0; j < kTaps; j += 8)
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window + j)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps.data() + j))));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
  return _mm_cvtsi128_si32(acc);
}

// The network's accesses in the order it makes them: the register they
// address, the register subtracted from it (or none) and a constant.
struct Access {
  int addr, minus, offset;
};
enum : int { kNone = -1 };
constexpr Access kAccesses[28] = {
    {IIR_SRC_A0, kNone, 0}, {IIR_SRC_A1, kNone, 0}, {IIR_SRC_B0, kNone, 0}, {IIR_SRC_B1, kNone, 0},
    {IIR_DEST_A0, kNone, -1}, {IIR_DEST_A1, kNone, -1}, {IIR_DEST_B0, kNone, -1}, {IIR_DEST_B1, kNone, -1},
    {IIR_DEST_A0, kNone, 0}, {IIR_DEST_A1, kNone, 0}, {IIR_DEST_B0, kNone, 0}, {IIR_DEST_B1, kNone, 0},
    {ACC_SRC_A0, kNone, 0}, {ACC_SRC_B0, kNone, 0}, {ACC_SRC_C0, kNone, 0}, {ACC_SRC_D0, kNone, 0},
    {ACC_SRC_A1, kNone, 0}, {ACC_SRC_B1, kNone, 0}, {ACC_SRC_C1, kNone, 0}, {ACC_SRC_D1, kNone, 0},
    {MIX_DEST_A0, FB_SRC_A, 0}, {MIX_DEST_A0, kNone, 0}, {MIX_DEST_B0, FB_SRC_B, 0}, {MIX_DEST_B0, kNone, 0},
    {MIX_DEST_A1, FB_SRC_A, 0}, {MIX_DEST_A1, kNone, 0}, {MIX_DEST_B1, FB_SRC_B, 0}, {MIX_DEST_B1, kNone, 0}};
enum Tap {
  T_IIR_SRC_A0, T_IIR_SRC_A1, T_IIR_SRC_B0, T_IIR_SRC_B1, T_IIR_PREV_A0, T_IIR_PREV_A1, T_IIR_PREV_B0,
  T_IIR_PREV_B1, T_IIR_DEST_A0, T_IIR_DEST_A1, T_IIR_DEST_B0, T_IIR_DEST_B1, T_ACC_A0, T_ACC_B0, T_ACC_C0,
  T_ACC_D0, T_ACC_A1, T_ACC_B1, T_ACC_C1, T_ACC_D1, T_FB_A0, T_MIX_A0, T_FB_B0, T_MIX_B0, T_FB_A1, T_MIX_A1,
  T_FB_B1, T_MIX_B1
};

// a mod size in [0, size); addresses usually land within one size of the
// area, so a compare and an add or subtract saves the division.
uint32_t fold(int64_t a, int64_t size) {
  if (a >= size) {
    a -= size;
    if (a >= size) a %= size;
  } else if (a < 0) {
    a += size;
    if (a < 0) {
      a %= size;
      if (a < 0) a += size;
    }
  }
  return static_cast<uint32_t>(a);
}

int32_t sat(int64_t x) { return static_cast<int32_t>(std::clamp<int64_t>(x, -32768, 32767)); }
int64_t mul(int64_t x, int64_t y) { return (x * y) >> 15; }

}  // namespace

void Spu2::processReverb(uint32_t core, int16_t inL, int16_t inR, int16_t& outL, int16_t& outR) {
  Spu2ReverbRun run;
  prepareReverb(core, run);
  runReverb(core, run, inL, inR, outL, outR);
}

void Spu2::prepareReverb(uint32_t core, Spu2ReverbRun& run) {
  Spu2Core& c = m_.cores[core];
  run.prepared = true;
  for (uint32_t k = 0; k < 64; ++k) run.inL[k] = run.inL[k + 64] = c.inHistL[k];
  for (uint32_t k = 0; k < 64; ++k) run.inR[k] = run.inR[k + 64] = c.inHistR[k];
  for (uint32_t k = 0; k < 32; ++k) run.outL[k] = run.outL[k + 32] = c.outHistL[k];
  for (uint32_t k = 0; k < 32; ++k) run.outR[k] = run.outR[k + 32] = c.outHistR[k];
  const uint32_t esa = c.esa & kSpu2AddressMask;
  const uint32_t end = ((c.eea & 0xFu) << 16) | 0xFFFF;
  run.network = c.reverbConfigured && esa <= end;
  if (!run.network) return;
  run.writes = c.attr & 0x80;
  run.esa = esa;
  run.size = end - esa + 1;
  // (a + p) mod size equals ((a mod size) + p) mod size for 0 <= p < size.
  for (size_t i = 0; i < std::size(kAccesses); ++i) {
    const Access& x = kAccesses[i];
    int64_t a = int64_t{c.reverbAddr[x.addr]} + x.offset;
    if (x.minus != kNone) a -= c.reverbAddr[x.minus];
    run.base[i] = fold(a, run.size);
  }
}

void Spu2::runReverb(uint32_t core, Spu2ReverbRun& run, int16_t inL, int16_t inR, int16_t& outL, int16_t& outR) {
  Spu2Core& c = m_.cores[core];
  c.inIndex = (c.inIndex + 1) & 63;
  const uint32_t in = c.inIndex;
  c.inHistL[in] = run.inL[in] = run.inL[in + 64] = inL;
  c.inHistR[in] = run.inR[in] = run.inR[in + 64] = inR;

  if (c.reverbPhase & 1) {
    const uint32_t from = c.outIndex + 32 - 23;
    outL = static_cast<int16_t>(sat(fir(run.outL + from, kInterpTaps) >> 14));
    outR = static_cast<int16_t>(sat(fir(run.outR + from, kInterpTaps) >> 14));
    c.reverbPhase = 0;
    return;
  }

  const int64_t dL = sat((fir(run.inL + in + 64 - 40, kHalfBandTaps) + kHalfBand[0] * inL) >> 15);
  const int64_t dR = sat((fir(run.inR + in + 64 - 40, kHalfBandTaps) + kHalfBand[0] * inR) >> 15);

  int32_t netL = 0, netR = 0;
  if (run.network) {
    const uint32_t size = run.size;
    if (c.workOffset >= size) c.workOffset %= size;
    const uint32_t p = c.workOffset;
    uint16_t* const ram = m_.ram.data();
    auto at = [&](Tap t) -> uint32_t {
      const uint32_t m = run.base[t] + p;
      return run.esa + (m >= size ? m - size : m);
    };
    auto rd = [&](Tap t) -> int64_t { return static_cast<int16_t>(ram[at(t)]); };
    auto wr = [&](Tap t, int32_t x) {
      if (run.writes) ram[at(t)] = static_cast<uint16_t>(x);
    };
    auto coef = [&](int j) -> int64_t { return c.reverbCoef[j]; };

    const int64_t alpha = coef(IIR_ALPHA), beta = 0x8000 - alpha;
    const int64_t iL = mul(coef(IN_COEF_L), dL), iR = mul(coef(IN_COEF_R), dR);
    const int64_t a0 = sat(iL + mul(coef(IIR_COEF), rd(T_IIR_SRC_A0)));
    const int64_t a1 = sat(iR + mul(coef(IIR_COEF), rd(T_IIR_SRC_A1)));
    const int64_t b0 = sat(iL + mul(coef(IIR_COEF), rd(T_IIR_SRC_B0)));
    const int64_t b1 = sat(iR + mul(coef(IIR_COEF), rd(T_IIR_SRC_B1)));
    const int32_t zA0 = sat(mul(a0, alpha) + mul(beta, rd(T_IIR_PREV_A0)));
    const int32_t zA1 = sat(mul(a1, alpha) + mul(beta, rd(T_IIR_PREV_A1)));
    const int32_t zB0 = sat(mul(b0, alpha) + mul(beta, rd(T_IIR_PREV_B0)));
    const int32_t zB1 = sat(mul(b1, alpha) + mul(beta, rd(T_IIR_PREV_B1)));
    wr(T_IIR_DEST_A0, zA0);
    wr(T_IIR_DEST_A1, zA1);
    wr(T_IIR_DEST_B0, zB0);
    wr(T_IIR_DEST_B1, zB1);

    const int64_t accL = sat(mul(coef(ACC_COEF_A), rd(T_ACC_A0)) + mul(coef(ACC_COEF_B), rd(T_ACC_B0)) +
                             mul(coef(ACC_COEF_C), rd(T_ACC_C0)) + mul(coef(ACC_COEF_D), rd(T_ACC_D0)));
    const int64_t accR = sat(mul(coef(ACC_COEF_A), rd(T_ACC_A1)) + mul(coef(ACC_COEF_B), rd(T_ACC_B1)) +
                             mul(coef(ACC_COEF_C), rd(T_ACC_C1)) + mul(coef(ACC_COEF_D), rd(T_ACC_D1)));

    auto feedback = [&](int64_t acc, Tap fbA, Tap mixA, Tap fbB, Tap mixB) -> int32_t {
      const int64_t fa = rd(fbA);
      const int32_t t = sat(acc - mul(coef(FB_ALPHA), fa));
      wr(mixA, t);
      const int64_t u = sat(mul(coef(FB_ALPHA), t) + fa);
      const int64_t fb = rd(fbB);
      const int32_t v = sat(u - mul(coef(FB_X), fb));
      wr(mixB, v);
      return sat(mul(coef(FB_X), v) + fb);
    };
    netL = feedback(accL, T_FB_A0, T_MIX_A0, T_FB_B0, T_MIX_B0);
    netR = feedback(accR, T_FB_A1, T_MIX_A1, T_FB_B1, T_MIX_B1);

    c.workOffset = p + 1 == size ? 0 : p + 1;
  }

  c.outIndex = (c.outIndex + 1) & 31;
  const uint32_t out = c.outIndex;
  c.outHistL[out] = run.outL[out] = run.outL[out + 32] = static_cast<int16_t>(netL);
  c.outHistR[out] = run.outR[out] = run.outR[out + 32] = static_cast<int16_t>(netR);
  outL = c.outHistL[(out - 10) & 31];
  outR = c.outHistR[(out - 10) & 31];
  c.reverbPhase = 1;
}

}  // namespace audio
