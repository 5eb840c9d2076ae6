// The interpreter loops' upper executor: the common FMAC arithmetic and
// conversions on four lanes at once. Packed SSE operations round and flush
// exactly like the scalar ones under the run's MXCSR, so every row here
// gives the bits the immediate executor gives; rows not here, and results
// whose flags are live, go to that executor.
#include <emmintrin.h>

#include "vu/vu_loop_pair.h"

namespace halx::vu {

namespace {

__m128i load(const Vec4& v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.lane)); }
__m128i splat(u32 v) { return _mm_set1_epi32(static_cast<int>(v)); }

// Lane masks by the destination field (x in bit 3 is lane 0).
constexpr auto kLaneMasks = [] {
  struct Table {
    alignas(16) u32 mask[16][4];
  } t{};
  for (int d = 0; d < 16; ++d)
    for (int k = 0; k < 4; ++k) t.mask[d][k] = (d & laneBit(k)) ? ~0u : 0;
  return t;
}();
__m128i laneMask(u8 dest) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kLaneMasks.mask[dest & 15])); }

void storeMasked(Vec4& dst, __m128i v, u8 dest) {
  __m128i* p = reinterpret_cast<__m128i*>(dst.lane);
  if (dest == 15) {
    _mm_storeu_si128(p, v);
    return;
  }
  const __m128i m = laneMask(dest);
  _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(m, v), _mm_andnot_si128(m, _mm_loadu_si128(p))));
}

bool anyExponent255(__m128i v) {
  const __m128i e = _mm_and_si128(v, splat(0x7F800000));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(e, splat(0x7F800000))) != 0;
}

// clampFloat on every lane.
__m128i clamp(__m128i v) {
  const __m128i e = _mm_and_si128(v, splat(0x7F800000));
  const __m128i sign = _mm_and_si128(v, splat(0x80000000));
  const __m128i big = _mm_cmpeq_epi32(e, splat(0x7F800000));
  const __m128i tiny = _mm_cmpeq_epi32(e, _mm_setzero_si128());
  const __m128i keep = _mm_andnot_si128(_mm_or_si128(big, tiny), v);
  return _mm_or_si128(_mm_or_si128(keep, _mm_and_si128(tiny, sign)),
                      _mm_and_si128(big, _mm_or_si128(sign, splat(kFloatMax))));
}

// The lanes clamp changes in exact mode: exponent 255, or exponent 0 with
// a fraction (a zero keeps its sign either way).
__m128i exactSpecial(__m128i v) {
  const __m128i m = _mm_and_si128(v, splat(0x7FFFFFFF));
  // m - 1 below 0x7FFFFF as unsigned: a denormal (zero wraps above it);
  // the bias by 2^31 turns that into a signed compare.
  const __m128i denormal =
      _mm_cmplt_epi32(_mm_add_epi32(m, splat(0x7FFFFFFF)), splat(static_cast<int>(0x807FFFFFu)));
  return _mm_or_si128(_mm_cmpgt_epi32(m, splat(0x7F7FFFFF)), denormal);
}
bool anyExactSpecial(__m128i a, __m128i b = _mm_setzero_si128(), __m128i c = _mm_setzero_si128()) {
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(exactSpecial(a), exactSpecial(b)), exactSpecial(c))) != 0;
}

// Exact mode clamps every operand, fast mode only one with a lane of
// exponent 255; either skips the clamp where it changes nothing.
template <bool kExact>
__m128i clampOperand(__m128i x) {
  if (kExact) return anyExactSpecial(x) ? clamp(x) : x;
  return anyExponent255(x) ? clamp(x) : x;
}
template <bool kExact>
__m128i operand(const Vec4& v) {
  return clampOperand<kExact>(load(v));
}

__m128 asFloat(__m128i v) { return _mm_castsi128_ps(v); }
__m128i asBits(__m128 v) { return _mm_castps_si128(v); }

// acc +/- a*b with the product exact in double, as the scalar model.
template <bool kSubtract>
__m128i fused(__m128i accIn, __m128i a, __m128i b) {
  auto half = [](__m128 c, __m128 x, __m128 y) {
    const __m128d prod = _mm_mul_pd(_mm_cvtps_pd(x), _mm_cvtps_pd(y));
    return kSubtract ? _mm_sub_pd(_mm_cvtps_pd(c), prod) : _mm_add_pd(_mm_cvtps_pd(c), prod);
  };
  const __m128 c = asFloat(accIn), x = asFloat(a), y = asFloat(b);
  const __m128 lo = _mm_cvtpd_ps(half(c, x, y));
  const __m128 hi = _mm_cvtpd_ps(half(_mm_movehl_ps(c, c), _mm_movehl_ps(x, x), _mm_movehl_ps(y, y)));
  return asBits(_mm_movelh_ps(lo, hi));
}

// Whether any lane of the inputs has exponent 255 (fast mode clamps only
// such an input, each on its own).
bool anySpecial(__m128i a, __m128i b, __m128i c) {
  const __m128i e = splat(0x7F800000);
  const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(a, e), e),
                                                _mm_cmpeq_epi32(_mm_and_si128(b, e), e)),
                                   _mm_cmpeq_epi32(_mm_and_si128(c, e), e));
  return _mm_movemask_epi8(hit) != 0;
}

// Written lanes with exponent 1..254, below the clamp value, flag only
// their signs; so do products of operands with exponents 66..188. Such a
// result queues its slot here, packed; anything else takes the lane rules.
template <FmacKind kKind>
bool queueSignOnlyFlags(VectorUnit& u, __m128i a, __m128i b, __m128i r, u8 dest) {
  constexpr u8 kByDest[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  const __m128i lanes = laneMask(dest), expMask = splat(0x7F800000);
  const __m128i e = _mm_and_si128(r, expMask);
  const __m128i odd = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi32(e, _mm_setzero_si128()), _mm_cmpeq_epi32(e, expMask)),
      _mm_cmpeq_epi32(_mm_and_si128(r, splat(0x7FFFFFFF)), splat(kFloatMax)));
  if (_mm_movemask_epi8(_mm_and_si128(odd, lanes))) return false;
  u32 extra = 0;
  if constexpr (kKind == FmacKind::Madd || kKind == FmacKind::Msub) {
    auto outside = [&](__m128i v) {
      const __m128i x = _mm_srli_epi32(_mm_and_si128(v, expMask), 23);
      return _mm_or_si128(_mm_cmplt_epi32(x, splat(66)), _mm_cmpgt_epi32(x, splat(188)));
    };
    if (_mm_movemask_epi8(_mm_and_si128(_mm_or_si128(outside(a), outside(b)), lanes))) return false;
    if (_mm_movemask_ps(asFloat(_mm_and_si128(_mm_xor_si128(a, b), lanes)))) extra = kFlagS;
  }
  // Sign bits by lane to the MAC's S nibble, x in its top bit.
  const u32 signs = kByDest[_mm_movemask_ps(asFloat(_mm_and_si128(r, lanes)))];
  u.queuePackedFlagSlot(signs << 4, signs ? kFlagS : 0, extra);
  return true;
}

// Exact-mode flags of a result: the lanes normalised as the flag rules
// say, the slot queued as the immediate executor queues it.
template <FmacKind kKind>
void queueFlags(VectorUnit& u, __m128i a, __m128i b, __m128i c, __m128i& r, u8 dest) {
  if (queueSignOnlyFlags<kKind>(u, a, b, r, dest)) return;
  FmacOperands ops;
  ops.kind = kKind;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ops.a.lane), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ops.b.lane), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ops.accIn.lane), c);
  ops.accumulating = ops.productFlags = kKind == FmacKind::Madd || kKind == FmacKind::Msub;
  Vec4 value;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(value.lane), r);
  u8 flags[4];
  computeLaneFlags(ops, value, dest, flags);
  u.queueFlagSlot(flags, dest, productStatus(ops, dest));
  r = load(value);
}

template <FmacKind kKind, VuSecond kForm, bool kToAcc, bool kExact, bool kFlags = false>
void arithmetic(VectorUnit& u, u32 w, VuUpperOp) {
  constexpr bool kFused = kKind == FmacKind::Madd || kKind == FmacKind::Msub;
  constexpr bool kFromFt = kForm == VuSecond::Vec || kForm == VuSecond::Bc;
  const u8 dest = (w >> 21) & 15;
  if (dest == 0) return;
  __m128i a = load(u.vf[(w >> 11) & 31]);
  // A broadcast operand is its one lane: the others are never read, so
  // they neither clamp nor count as special.
  __m128i b = kForm == VuSecond::Bc    ? splat(u.vf[(w >> 16) & 31][w & 3])
              : kForm == VuSecond::Vec ? load(u.vf[(w >> 16) & 31])
                                       : splat(clampFloat(kForm == VuSecond::Q ? u.q : u.i));
  __m128i c = kFused ? load(u.acc) : _mm_setzero_si128();
  if (kExact ? anyExactSpecial(a, b, c) : anySpecial(a, b, c)) {
    a = clampOperand<kExact>(a);
    if (kFromFt) b = clampOperand<kExact>(b);
    if (kFused) c = clampOperand<kExact>(c);
  }
  __m128i r;
  if constexpr (kKind == FmacKind::Add) r = asBits(_mm_add_ps(asFloat(a), asFloat(b)));
  else if constexpr (kKind == FmacKind::Sub) r = asBits(_mm_sub_ps(asFloat(a), asFloat(b)));
  else if constexpr (kKind == FmacKind::Mul) r = asBits(_mm_mul_ps(asFloat(a), asFloat(b)));
  else r = fused<kKind == FmacKind::Msub>(c, a, b);
  if constexpr (kFlags)
    queueFlags<kKind>(u, a, b, c, r, dest);
  else if (kExact ? anyExactSpecial(r) : anyExponent255(r))
    r = clamp(r);
  if constexpr (kToAcc) {
    storeMasked(u.acc, r, dest);
  } else {
    const u8 fd = (w >> 6) & 31;
    if (fd) storeMasked(u.vf[fd], r, dest);
  }
}

constexpr float kItofScale[4] = {1.0f, 0.0625f, 0.000244140625f, 0.000030517578125f};
constexpr float kFtoiScale[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};

template <bool kExact>
void itof(VectorUnit& u, u32 w, VuUpperOp) {
  const u8 ft = (w >> 16) & 31, dest = (w >> 21) & 15;
  if (ft == 0 || dest == 0) return;
  __m128 v = _mm_cvtepi32_ps(load(u.vf[(w >> 11) & 31]));
  if (w & 3) v = _mm_mul_ps(v, _mm_set1_ps(kItofScale[w & 3]));
  storeMasked(u.vf[ft], asBits(v), dest);
}

// Products out of the 32-bit range take the immediate executor's path.
template <bool kExact>
void ftoi(VectorUnit& u, u32 w, VuUpperOp op) {
  const u8 ft = (w >> 16) & 31, dest = (w >> 21) & 15;
  if (ft == 0 || dest == 0) return;
  const __m128 prod = _mm_mul_ps(asFloat(operand<kExact>(u.vf[(w >> 11) & 31])), _mm_set1_ps(kFtoiScale[w & 3]));
  const __m128 out = _mm_or_ps(_mm_cmpge_ps(prod, _mm_set1_ps(2147483520.0f)),
                               _mm_cmple_ps(prod, _mm_set1_ps(-2147483520.0f)));
  if (_mm_movemask_ps(out)) {
    u.executeUpper(op, w);
    return;
  }
  storeMasked(u.vf[ft], _mm_cvttps_epi32(prod), dest);
}

// CLIP's judgement goes to the flag pipeline in every mode.
void clip(VectorUnit& u, u32 w, VuUpperOp) {
  u.queueClipJudgement(clipJudgement(u.vf[(w >> 11) & 31], u.vf[(w >> 16) & 31][3]));
}

// kMode: 0 fast, 1 exact, 2 exact with the flags computed.
template <VuUpperKind kKind, VuSecond kForm, VuResult kResult, int kMode>
constexpr LoopUpper loopHandler() {
  constexpr bool toAcc = kResult == VuResult::Acc, exact = kMode > 0, flags = kMode == 2;
  if constexpr (kKind == VuUpperKind::Add) return &arithmetic<FmacKind::Add, kForm, toAcc, exact, flags>;
  else if constexpr (kKind == VuUpperKind::Sub) return &arithmetic<FmacKind::Sub, kForm, toAcc, exact, flags>;
  else if constexpr (kKind == VuUpperKind::Mul) return &arithmetic<FmacKind::Mul, kForm, toAcc, exact, flags>;
  else if constexpr (kKind == VuUpperKind::Madd) return &arithmetic<FmacKind::Madd, kForm, toAcc, exact, flags>;
  else if constexpr (kKind == VuUpperKind::Msub) return &arithmetic<FmacKind::Msub, kForm, toAcc, exact, flags>;
  else if constexpr (kKind == VuUpperKind::Itof) return &itof<exact>;
  else if constexpr (kKind == VuUpperKind::Ftoi) return &ftoi<exact>;
  else if constexpr (kKind == VuUpperKind::Clip) return &clip;
  else return nullptr;
}

template <int kMode>
constexpr LoopUpper kLoopUpper[kVuUpperOpCount + 1] = {
#define X(name, mn, match, mask, kind, second, result, ...) \
  loopHandler<VuUpperKind::kind, VuSecond::second, VuResult::result, kMode>(),
#include "vu/vu_upper_ops.def"
#undef X
    nullptr,
};

}  // namespace

LoopUpper loopUpperHandler(VuUpperOp op, bool exact, bool flags) {
  const u8 n = static_cast<u8>(op);
  if (n > kVuUpperOpCount) return nullptr;
  if (!exact) return kLoopUpper<0>[n];
  return flags ? kLoopUpper<2>[n] : kLoopUpper<1>[n];
}

}  // namespace halx::vu
