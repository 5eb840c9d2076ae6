// Immediate executor of upper (FMAC) instructions.
#include "vu/vector_unit.h"

namespace halx::vu {

namespace {

// Executes one upper instruction word against a VectorUnit. executeUpper picks a handler from a
// table, and the handler takes register numbers and lane mask from the word, clamps its operands
// where needed, computes four lanes and stores the masked ones. FMAC results pass through
// finishUpperResult, which queues flags or normalises before the store; min/max, conversions and
// abs write directly and touch no flags. Registers change at once while flags and clip results are
// queued, and the unit's exactFlags and upperFlagsLive settings choose the path.
constexpr float kItofScale[4] = {1.0f, 0.0625f, 0.000244140625f, 0.000030517578125f};
// Scales for 0, 4, 12 and 15 fraction bits; the table above holds their reciprocals. Powers of two
// keep the scaling free of rounding in the normal range.
constexpr float kFtoiScale[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};

Vec4 broadcast(u32 v) { return Vec4{{v, v, v, v}}; }

Vec4 arith(const FmacOperands& ops) {
  Vec4 r;
  for (int k = 0; k < 4; ++k) {
    // Lane w has no part in an outer product and is fixed at 0, so OPMSUB does not pass ACC's w
    // through.
    if (ops.outerProduct && k == 3) {
      r[k] = 0;
      continue;
    }
    float a = f32(ops.a[k]), b = f32(ops.b[k]);
    switch (ops.kind) {
      case FmacKind::Add: r[k] = floatToBits(a + b); break;
      case FmacKind::Sub: r[k] = floatToBits(a - b); break;
      case FmacKind::Mul: r[k] = floatToBits(a * b); break;
      case FmacKind::Madd: r[k] = fusedMulAdd(ops.accIn[k], ops.a[k], ops.b[k], false); break;
      case FmacKind::Msub: r[k] = fusedMulAdd(ops.accIn[k], ops.a[k], ops.b[k], true); break;
      default: r[k] = 0; break;
    }
  }
  return r;
}

void storeMasked(Vec4& dst, const Vec4& v, u8 mask) {
  // Mask 10 (binary 1010), for example, copies x and z and leaves y and w alone.
  for (int k = 0; k < 4; ++k)
    if (mask & laneBit(k)) dst[k] = v[k];
}

}  // namespace

// Flags first (exact mode), then the normalised lanes; mask 0 does nothing.
static bool finishUpperResult(VectorUnit& vu, Vec4& value, u8 mask, const FmacOperands& ops) {
  // False tells the caller to skip its store, and no flag slot is used.
  if (mask == 0) return false;
  if (vu.exactFlags && vu.upperFlagsLive) {
    u8 flags[4];
    computeLaneFlags(ops, value, mask, flags);
    vu.queueFlagSlot(flags, mask, productStatus(ops, mask));
  } else if (vu.exactFlags || exponentOf(value[0]) == 255 || exponentOf(value[1]) == 255 ||
             exponentOf(value[2]) == 255 || exponentOf(value[3]) == 255) {
    // Exact mode keeps denormals in the host, so they are cleared here too.
    value = clampVector(value);
  }
  return true;
}

void VectorUnit::storeUpperVf(u8 reg, Vec4 value, u8 mask, const FmacOperands& ops) {
  // The order of the && matters: a write to vf0 is dropped, but its flags must still be queued.
  if (finishUpperResult(*this, value, mask, ops) && reg != 0) storeMasked(vf[reg], value, mask);
}

void VectorUnit::storeUpperAcc(Vec4 value, u8 mask, const FmacOperands& ops) {
  if (finishUpperResult(*this, value, mask, ops)) storeMasked(acc, value, mask);
}

namespace {

// One upper instruction word with the unit it runs on.
struct UpperArgs {
  VectorUnit& u;
  const u32 w;

  u8 dest() const { return (w >> 21) & 15; }
  u8 ft() const { return (w >> 16) & 31; }
  u8 fs() const { return (w >> 11) & 31; }
  u8 fd() const { return (w >> 6) & 31; }
  // The same two bits pick the broadcast lane (0 = x, 3 = w) or, in itof and ftoi, the fixed-point
  // scale.
  u32 bc() const { return w & 3; }
  // Fast mode clamps a register only when a lane has exponent 255; other
  // denormals reach the host (which reads them as zero) or pass bitwise.
  Vec4 operand(const Vec4& v) const {
    if (u.exactFlags) return clampVector(v);
    for (int k = 0; k < 4; ++k)
      if (exponentOf(v[k]) == 255) return clampVector(v);
    return v;
  }
  Vec4 a() const { return operand(u.vf[fs()]); }
  Vec4 b() const { return operand(u.vf[ft()]); }
  Vec4 second(VuSecond form) const {
    switch (form) {
      case VuSecond::Bc: return broadcast(b()[bc()]);
      case VuSecond::Q: return broadcast(clampFloat(u.q));
      case VuSecond::I: return broadcast(clampFloat(u.i));
      case VuSecond::Vec: break;
    }
    return b();
  }
};

template <FmacKind kind, VuSecond form, bool toAcc>
void arithmetic(UpperArgs& x) {
  FmacOperands ops;
  ops.kind = kind;
  ops.a = x.a();
  ops.b = x.second(form);
  ops.accIn = x.operand(x.u.acc);
  // Sums with ACC must report the flags of the product as well as those of the result.
  ops.accumulating = ops.productFlags = (kind == FmacKind::Madd || kind == FmacKind::Msub);
  Vec4 res = arith(ops);
  if (toAcc) x.u.storeUpperAcc(res, x.dest(), ops);
  else x.u.storeUpperVf(x.fd(), res, x.dest(), ops);
}

template <bool isMax, VuSecond form>
void minMax(UpperArgs& x) {
  if (x.fd() == 0 || x.dest() == 0) return;
  const Vec4 a = x.a(), b = x.second(form);
  Vec4 res;
  for (int k = 0; k < 4; ++k) {
    float p = f32(a[k]), q = f32(b[k]);
    // Strict comparisons make a tie take b, which shows only for zeros of opposite sign. The
    // chosen lane's bits are copied, not recomputed.
    bool takeA = isMax ? (p > q) : (p < q);
    res[k] = takeA ? a[k] : b[k];
  }
  storeMasked(x.u.vf[x.fd()], res, x.dest());
}

// The outer product's rotated operands: lane x takes fs.y and ft.z.
FmacOperands outerProduct(UpperArgs& x, FmacKind kind) {
  const Vec4 a = x.a(), b = x.b();
  FmacOperands ops;
  ops.kind = kind;
  // Lane y takes fs.z and ft.x, lane z takes fs.x and ft.y.
  ops.a = Vec4{{a[1], a[2], a[0], 0}};
  ops.b = Vec4{{b[2], b[0], b[1], 0}};
  ops.accumulating = ops.outerProduct = true;
  return ops;
}
// Subtracts from ACC, so OPMULA on (a, b) followed by OPMSUB on (b, a) gives the cross product a x
// b; lane x is a.y * b.z - b.y * a.z.
void opmsub(UpperArgs& x) {
  FmacOperands ops = outerProduct(x, FmacKind::Msub);
  ops.accIn = x.operand(x.u.acc);
  ops.productFlags = true;
  x.u.storeUpperVf(x.fd(), arith(ops), x.dest(), ops);
}
void opmula(UpperArgs& x) {
  FmacOperands ops = outerProduct(x, FmacKind::Mul);
  x.u.storeUpperAcc(arith(ops), x.dest(), ops);
}

void itof(UpperArgs& x) {
  if (x.ft() == 0 || x.dest() == 0) return;
  Vec4 res;
  for (int k = 0; k < 4; ++k) {
    // Read without clamping, since the bits are an integer: -1 is 0xFFFFFFFF, which would look
    // like a float with exponent 255. With scale index 1, 24 becomes 1.5.
    float v = static_cast<float>(static_cast<i32>(x.u.vf[x.fs()][k]));
    if (x.bc()) v *= kItofScale[x.bc()];
    res[k] = floatToBits(v);
  }
  storeMasked(x.u.vf[x.ft()], res, x.dest());
}

void ftoi(UpperArgs& x) {
  if (x.ft() == 0 || x.dest() == 0) return;
  const Vec4 a = x.a();
  const float scale = kFtoiScale[x.bc()];
  Vec4 res;
  float prod[4];
  bool outOfRange = false;
  for (int k = 0; k < 4; ++k) {
    prod[k] = f32(a[k]) * scale;
    // 2147483520 is the largest float below 2^31. Casting a float outside the i32 range is
    // undefined in C++, so one such lane sends all four through the saturating double path; lanes
    // in range give the same result there.
    if (prod[k] >= 2147483520.0f || prod[k] <= -2147483520.0f) outOfRange = true;
  }
  for (int k = 0; k < 4; ++k) {
    if (!outOfRange) {
      // The cast drops the fraction towards zero: 1.79 at scale 16 is 28.64 and gives 28.
      res[k] = static_cast<u32>(static_cast<i32>(prod[k]));
      continue;
    }
    double d = static_cast<double>(f32(a[k])) * static_cast<double>(scale);
    if (d >= 2147483647.0) res[k] = 0x7FFFFFFF;
    else if (d > -2147483648.0) res[k] = static_cast<u32>(static_cast<i32>(d));
    else res[k] = 0x80000000u;
  }
  storeMasked(x.u.vf[x.ft()], res, x.dest());
}

void absolute(UpperArgs& x) {
  if (x.ft() == 0 || x.dest() == 0) return;
  const Vec4 a = x.a();
  Vec4 res;
  for (int k = 0; k < 4; ++k) res[k] = a[k] & 0x7FFFFFFF;
  // Like the conversions, this reads fs and writes the register in the ft field.
  storeMasked(x.u.vf[x.ft()], res, x.dest());
}

void clipJudge(UpperArgs& x) { x.u.queueClipJudgement(clipJudgement(x.u.vf[x.fs()], x.u.vf[x.ft()][3])); }
void nothing(UpperArgs&) {}
void reserved(UpperArgs& x) { x.u.reportReservedInstruction(true, x.w); }

// The handler of a row, chosen by its kind, second operand and result.
template <VuUpperKind kind, VuSecond form, VuResult result>
constexpr void (*upperHandler())(UpperArgs&) {
  // Only the arithmetic handlers use this; the other kinds have a fixed destination.
  constexpr bool toAcc = result == VuResult::Acc;
  if constexpr (kind == VuUpperKind::Add) return &arithmetic<FmacKind::Add, form, toAcc>;
  else if constexpr (kind == VuUpperKind::Sub) return &arithmetic<FmacKind::Sub, form, toAcc>;
  else if constexpr (kind == VuUpperKind::Mul) return &arithmetic<FmacKind::Mul, form, toAcc>;
  else if constexpr (kind == VuUpperKind::Madd) return &arithmetic<FmacKind::Madd, form, toAcc>;
  else if constexpr (kind == VuUpperKind::Msub) return &arithmetic<FmacKind::Msub, form, toAcc>;
  else if constexpr (kind == VuUpperKind::Max) return &minMax<true, form>;
  else if constexpr (kind == VuUpperKind::Mini) return &minMax<false, form>;
  else if constexpr (kind == VuUpperKind::OpMsub) return &opmsub;
  else if constexpr (kind == VuUpperKind::OpMula) return &opmula;
  else if constexpr (kind == VuUpperKind::Itof) return &itof;
  else if constexpr (kind == VuUpperKind::Ftoi) return &ftoi;
  else if constexpr (kind == VuUpperKind::Abs) return &absolute;
  else if constexpr (kind == VuUpperKind::Clip) return &clipJudge;
  else return &nothing;
}

using UpperHandler = void (*)(UpperArgs&);
// Indexed by the VuUpperOp value, so the rows must stand in enum order with the reserved op last.
// A missing row would leave a null pointer at the end.
constexpr UpperHandler kUpperHandlers[kVuUpperOpCount] = {
#define X(name, mn, match, mask, kind, second, result, ...) \
  upperHandler<VuUpperKind::kind, VuSecond::second, VuResult::result>(),
#include "vu/vu_upper_ops.def"
#undef X
    &reserved,
};

}  // namespace

void VectorUnit::executeUpper(u32 upper) { executeUpper(decodeUpper(upper), upper); }

// `op` must be the decoding of `upper`: it only selects the handler, which reads registers and
// mask from the word itself.
void VectorUnit::executeUpper(VuUpperOp op, u32 upper) {
  upperWord = upper;
  UpperArgs x{*this, upper};
  kUpperHandlers[static_cast<u8>(op)](x);
}

}  // namespace halx::vu
