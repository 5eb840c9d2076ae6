// Operation classes of the translator, read from the instruction rows;
// anything without an inline form is handed back to the interpreter.
#include "vu/jit/vu_jit.h"

namespace velquor::vu::jit {

namespace {

constexpr Operand kSecondOperand[4] = {Operand::Vector, Operand::Broadcast, Operand::I, Operand::Q};
static_assert(static_cast<u8>(VuSecond::Vec) == 0 && static_cast<u8>(VuSecond::Bc) == 1 &&
              static_cast<u8>(VuSecond::I) == 2 && static_cast<u8>(VuSecond::Q) == 3);

// The translator's handling of each lower row (its jit column).
constexpr LowerKind kLowerKinds[kVuLowerOpCount] = {
#define X(name, mn, match, mask, format, pipe, latency, fsRead, ftRead, vfWrite, viRead, viWrite, effects, units, \
          jit)                                                                                                \
  LowerKind::jit,
#include "vu/vu_lower_ops.def"
#undef X
    LowerKind::Other,
};

}  // namespace

UpperOp classifyUpper(u32 upper) { return classifyUpper(decodeUpper(upper)); }

UpperOp classifyUpper(VuUpperOp op) {
  const VuUpperRow& row = upperRow(op);
  return {row.kind, kSecondOperand[static_cast<u8>(row.second)], row.result == VuResult::Acc};
}

LowerKind classifyLower(u32 lower, u8 unit) { return classifyLower(decodeLower(lower, unit)); }

LowerKind classifyLower(VuLowerOp op) { return kLowerKinds[static_cast<u8>(op)]; }

bool pairTranslatable(const VectorUnit& u, u32 index) {
  const DecodedPair& pr = u.decodedPairs[index];
  if (pr.upperDeps.reserved || pr.lowerDeps.reserved) return false;
  const u8 skip = u.jitState->skipBits[index];
  if (!(skip & 1)) {
    UpperOp op = classifyUpper(pr.upperOp);
    if (op.kind == UpperKind::Other) return false;
  }
  if (pr.iBit || (skip & 2)) return true;
  return classifyLower(pr.lowerOp) != LowerKind::Other;
}

}  // namespace velquor::vu::jit
