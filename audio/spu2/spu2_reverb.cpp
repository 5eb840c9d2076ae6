// Per-core reverb: a 24 kHz network in a sound-RAM work area, fed through a
// 39-tap half-band decimator and returned through its odd half.
#include <algorithm>

#include "audio/spu2/spu2.h"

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

int32_t sat(int64_t x) { return static_cast<int32_t>(std::clamp<int64_t>(x, -32768, 32767)); }
int64_t mul(int64_t x, int64_t y) { return (x * y) >> 15; }

}  // namespace

void Spu2::processReverb(uint32_t core, int16_t inL, int16_t inR, int16_t& outL, int16_t& outR) {
  Spu2Core& c = m_.cores[core];
  c.inIndex = (c.inIndex + 1) & 63;
  c.inHistL[c.inIndex] = inL;
  c.inHistR[c.inIndex] = inR;

  if (c.reverbPhase & 1) {
    int64_t accL = 0, accR = 0;
    for (int j = 0; j < 20; ++j) {
      accL += static_cast<int64_t>(kInterp[j]) * c.outHistL[(c.outIndex - j) & 31];
      accR += static_cast<int64_t>(kInterp[j]) * c.outHistR[(c.outIndex - j) & 31];
    }
    outL = static_cast<int16_t>(sat(accL >> 14));
    outR = static_cast<int16_t>(sat(accR >> 14));
    c.reverbPhase = 0;
    return;
  }

  int64_t sumL = 0, sumR = 0;
  for (int k = 0; k < 39; ++k) {
    if (!kHalfBand[k]) continue;
    sumL += static_cast<int64_t>(kHalfBand[k]) * c.inHistL[(c.inIndex - k) & 63];
    sumR += static_cast<int64_t>(kHalfBand[k]) * c.inHistR[(c.inIndex - k) & 63];
  }
  const int64_t dL = sat(sumL >> 15), dR = sat(sumR >> 15);

  int32_t netL = 0, netR = 0;
  const int64_t esa = c.esa & kSpu2AddressMask;
  const int64_t end = ((c.eea & 0xFu) << 16) | 0xFFFF;
  if (c.reverbConfigured && esa <= end) {
    const int64_t size = end - esa + 1;
    if (c.workOffset >= size) c.workOffset = static_cast<uint32_t>(c.workOffset % size);
    const int64_t p = c.workOffset;
    // Addresses may go below zero (e.g. IIR_DEST - 1); the modulo folds them back.
    // Non-negative (a + P) mod S; addresses usually land within one S of the
    // area, so a compare and subtract saves a division on most accesses.
    auto at = [&](int64_t a) -> uint32_t {
      int64_t m = a + p;
      if (m >= size) {
        m -= size;
        if (m >= size) m %= size;
      } else if (m < 0) {
        m += size;
        if (m < 0) {
          m %= size;
          if (m < 0) m += size;
        }
      }
      return static_cast<uint32_t>((esa + m) & kSpu2AddressMask);
    };
    auto addr = [&](int i) -> int64_t { return c.reverbAddr[i]; };
    auto rd = [&](int64_t a) -> int64_t { return static_cast<int16_t>(m_.ram[at(a)]); };
    const bool writes = c.attr & 0x80;
    auto wr = [&](int64_t a, int32_t x) {
      if (writes) m_.ram[at(a)] = static_cast<uint16_t>(x);
    };
    auto coef = [&](int j) -> int64_t { return c.reverbCoef[j]; };

    const int64_t alpha = coef(IIR_ALPHA), beta = 0x8000 - alpha;
    const int64_t iL = mul(coef(IN_COEF_L), dL), iR = mul(coef(IN_COEF_R), dR);
    const int64_t a0 = sat(iL + mul(coef(IIR_COEF), rd(addr(IIR_SRC_A0))));
    const int64_t a1 = sat(iR + mul(coef(IIR_COEF), rd(addr(IIR_SRC_A1))));
    const int64_t b0 = sat(iL + mul(coef(IIR_COEF), rd(addr(IIR_SRC_B0))));
    const int64_t b1 = sat(iR + mul(coef(IIR_COEF), rd(addr(IIR_SRC_B1))));
    const int32_t zA0 = sat(mul(a0, alpha) + mul(beta, rd(addr(IIR_DEST_A0) - 1)));
    const int32_t zA1 = sat(mul(a1, alpha) + mul(beta, rd(addr(IIR_DEST_A1) - 1)));
    const int32_t zB0 = sat(mul(b0, alpha) + mul(beta, rd(addr(IIR_DEST_B0) - 1)));
    const int32_t zB1 = sat(mul(b1, alpha) + mul(beta, rd(addr(IIR_DEST_B1) - 1)));
    wr(addr(IIR_DEST_A0), zA0);
    wr(addr(IIR_DEST_A1), zA1);
    wr(addr(IIR_DEST_B0), zB0);
    wr(addr(IIR_DEST_B1), zB1);

    const int64_t accL = sat(mul(coef(ACC_COEF_A), rd(addr(ACC_SRC_A0))) + mul(coef(ACC_COEF_B), rd(addr(ACC_SRC_B0))) +
                             mul(coef(ACC_COEF_C), rd(addr(ACC_SRC_C0))) + mul(coef(ACC_COEF_D), rd(addr(ACC_SRC_D0))));
    const int64_t accR = sat(mul(coef(ACC_COEF_A), rd(addr(ACC_SRC_A1))) + mul(coef(ACC_COEF_B), rd(addr(ACC_SRC_B1))) +
                             mul(coef(ACC_COEF_C), rd(addr(ACC_SRC_C1))) + mul(coef(ACC_COEF_D), rd(addr(ACC_SRC_D1))));

    auto feedback = [&](int64_t acc, int mixA, int mixB) -> int32_t {
      const int64_t fa = rd(addr(mixA) - addr(FB_SRC_A));
      const int32_t t = sat(acc - mul(coef(FB_ALPHA), fa));
      wr(addr(mixA), t);
      const int64_t u = sat(mul(coef(FB_ALPHA), t) + fa);
      const int64_t fb = rd(addr(mixB) - addr(FB_SRC_B));
      const int32_t v = sat(u - mul(coef(FB_X), fb));
      wr(addr(mixB), v);
      return sat(mul(coef(FB_X), v) + fb);
    };
    netL = feedback(accL, MIX_DEST_A0, MIX_DEST_B0);
    netR = feedback(accR, MIX_DEST_A1, MIX_DEST_B1);

    c.workOffset = static_cast<uint32_t>(p + 1 == size ? 0 : p + 1);
  }

  c.outIndex = (c.outIndex + 1) & 31;
  c.outHistL[c.outIndex] = static_cast<int16_t>(netL);
  c.outHistR[c.outIndex] = static_cast<int16_t>(netR);
  outL = c.outHistL[(c.outIndex - 10) & 31];
  outR = c.outHistR[(c.outIndex - 10) & 31];
  c.reverbPhase = 1;
}

}  // namespace audio
