// COP1 renderings: raw patterns in host locals, console arithmetic through
// translated/fpu_semantics.h (inline fast path, slow helpers out of line).
#include <cstdio>
#include <stdexcept>

#include "tools/ee_translate/emit_sink.h"

namespace ee_translate::ext {
namespace {

// COP1 fields: ft = rt, fs = rd, fd = sa (the registers live in the sink's locals).
std::string ft(EmitSink& s, const Insn& i) { return s.fpr(i.rt); }
std::string fs(EmitSink& s, const Insn& i) { return s.fpr(i.rd); }
std::string fd(EmitSink& s, const Insn& i) { return s.fprDest(i.sa); }

// Renders one whole statement; dst and e are pasted in as they are, so e needs its own parentheses
// where precedence matters.
void assign(EmitSink& s, const std::string& dst, const std::string& e) { s.line(dst + " = " + e + ";"); }
std::string onSources(EmitSink& s, const Insn& i, const char* fn) {
  return std::string(fn) + "(" + fs(s, i) + ", " + ft(s, i) + ")";
}
// Lane groups (float_lanes.h): the compute point runs its batch, host
// operations first, then one test and, when it flags a lane, the scalar
// rule for every group of the batch in order; every member then takes its
// lane into its register at its own place.
struct LaneOpRow {
  Op op;
  const char* hostOperator;
  const char* slow;
};
// Operations that may form a lane group: the operator for the host's vector arithmetic and the
// helper that redoes the group when the test flags a lane.
constexpr LaneOpRow kLaneOps[] = {
    {Op::ADD_S, " + ", "ps2FpuAddLanesSlow"},
    {Op::SUB_S, " - ", "ps2FpuSubLanesSlow"},
    {Op::MUL_S, " * ", "ps2FpuMulLanesSlow"},
};
// An operation without a row stops the generation with an exception instead of rendering wrong
// arithmetic.
const LaneOpRow& laneOpRow(Op op) {
  for (const LaneOpRow& row : kLaneOps)
    if (row.op == op) return row;
  throw std::logic_error(std::string("no lane rendering for ") + opName(op));
}
std::string laneVector(size_t group) { return "vq_lanes" + std::to_string(group); }
// Builds operand o (0 or 1) of all four lanes. A negative source group means a scalar register;
// otherwise the lane comes from another group's result, so group 1, lane 3 renders as
// vq_lanes1[3].
std::string laneOperands(EmitSink& s, const LaneGroup& g, int o) {
  std::string out = "FpuLanes{";
  for (unsigned k = 0; k < 4; ++k) {
    const LaneSource& src = g.src[k][o];
    if (k) out += ", ";
    out += src.group < 0 ? s.fpr(src.reg) : laneVector(static_cast<size_t>(src.group)) + "[" + std::to_string(src.lane) + "]";
  }
  return out + "}";
}
// Renders every group whose compute point is pc, in index order. The order matters because a group
// can take operands from another group's vector, which must hold its result by then.
void laneBatch(EmitSink& s, uint32_t pc) {
  const std::vector<LaneGroup>& groups = s.floatLanes().groups;
  std::vector<size_t> batch;
  for (size_t g = 0; g < groups.size(); ++g)
    if (groups[g].at == pc) batch.push_back(g);
  std::string results;
  for (size_t g : batch) {
    assign(s, laneVector(g), laneOperands(s, groups[g], 0) + laneOpRow(groups[g].op).hostOperator + laneOperands(s, groups[g], 1));
    results += (results.empty() ? "" : ", ") + laneVector(g);
  }
  // One test takes the results of the whole batch. If it fires, all groups are redone in the same
  // order, so a later group reads the corrected lanes of an earlier one and not the host's.
  s.line("if (fpuLanesBatchNeedSlowPath(" + results + ")) {");
  for (size_t g : batch)
    assign(s, "  " + laneVector(g),
           std::string(laneOpRow(groups[g].op).slow) + "(" + laneOperands(s, groups[g], 0) + ", " + laneOperands(s, groups[g], 1) + ")");
  s.line("}");
}
// The batch is rendered ahead of this member's own assignment, so its operands are read before
// that register changes. Members at other addresses emit just the copy out of the vector, which
// must have been computed by then.
void laneMember(EmitSink& s, const Insn& i, const LaneSlot& slot) {
  if (s.floatLanes().groups[slot.group].at == i.pc) laneBatch(s, i.pc);
  assign(s, fd(s, i), laneVector(slot.group) + "[" + std::to_string(slot.lane) + "]");
}
// A planned slot replaces the scalar call. MAX.S and MIN.S pass through here too but have no row
// in kLaneOps, so a batch holding one of them would throw.
void binary(EmitSink& s, const Insn& i, const char* fn) {
  if (const LaneSlot* slot = s.floatLanes().slot(i.pc)) return laneMember(s, i, *slot);
  assign(s, fd(s, i), onSources(s, i, fn));
}
void toAcc(EmitSink& s, const Insn& i, const char* fn) { assign(s, s.fpuAccDest(), onSources(s, i, fn)); }
// The condition bit is changed in place, so the control register is requested as a destination.
void compare(EmitSink& s, const Insn& i, const char* fn) {
  s.line("fpuSetCondition(" + s.fcr31Dest() + ", " + onSources(s, i, fn) + ");");
}
// MADD.S and MSUB.S: the accumulator with the product of the sources.
std::string withAcc(EmitSink& s, const Insn& i, const char* fn) {
  return std::string(fn) + "(" + s.fpuAcc() + ", " + fs(s, i) + ", " + ft(s, i) + ")";
}

}  // namespace

// The u suffix makes the literal unsigned: 31 gives 0x1Fu. The longest result, 0x, eight digits,
// the suffix and the terminator, takes 12 of the 16 bytes.
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%Xu", v);
  return b;
}
// Register 0 reads as zero. With no vector local, the value is joined from two places: the upper
// half from ctx->gpr and the lower half from the scalar text, which may be newer than the context.
std::string gpr128(EmitSink& s, unsigned n) {
  if (!n) return "u128{0}";
  if (const std::string q = s.gprVector(n); !q.empty()) return "mmi::val(" + q + ")";
  return "((static_cast<u128>(ctx->gpr[" + std::to_string(n) + "].d[1]) << 64) | " + s.gpr(n) + ")";
}
std::string gprVec(EmitSink& s, unsigned n) {
  if (!n) return "_mm_setzero_si128()";
  if (const std::string q = s.gprVector(n); !q.empty()) return q;
  return "mmi::vec(" + gpr128(s, n) + ")";
}
// This setter and setGpr128 hand over to each other, depending on whether the register has a
// vector local. gprVector and gprVectorDest must agree on that: an empty destination beside a
// non-empty source would recurse without end. A write to register 0 is dropped along with its
// value expression.
void setGprVec(EmitSink& s, unsigned n, const std::string& value) {
  if (!n) return;
  const std::string q = s.gprVectorDest(n);
  if (q.empty()) return setGpr128(s, n, "mmi::val(" + value + ")");
  // The low half is copied to the scalar local as well, so later 64-bit reads see the new value.
  s.line("{ " + q + " = " + value + "; " + s.gprDest(n) + " = mmi::v::low(" + q + "); }");
}
// The value is held in v128 before either half is stored, because its expression may read register
// n itself.
void setGpr128(EmitSink& s, unsigned n, const std::string& value) {
  if (!n) return;
  if (!s.gprVector(n).empty()) return setGprVec(s, n, "mmi::vec(" + value + ")");
  s.line("{ const u128 v128 = " + value + "; ctx->gpr[" + std::to_string(n) +
         "].d[1] = static_cast<u64>(v128 >> 64); " + s.gprDest(n) + " = static_cast<u64>(v128); }");
}
// Keeps the low 32 bits and sign-extends them: 0x80000000 becomes 0xFFFFFFFF80000000.
void setGpr32(EmitSink& s, unsigned n, const std::string& value) {
  if (n) s.line(s.gprDest(n) + " = static_cast<u64>(s64{static_cast<s32>(static_cast<u32>(" + value + "))});");
}

void emit_MFC1(EmitSink& s, const Insn& i) { setGpr32(s, i.rt, "fpuBits(" + fs(s, i) + ")"); }
// Moves the low 32 bits as a raw pattern, without converting the number.
void emit_MTC1(EmitSink& s, const Insn& i) { assign(s, s.fprDest(i.rd), "fpuFloat(static_cast<u32>(" + s.gpr(i.rt) + "))"); }
// Here rd is the number of a control register and not a float register; CTC1 uses it the same way.
void emit_CFC1(EmitSink& s, const Insn& i) {
  setGpr32(s, i.rt, "fpuReadControl(" + s.fcr31() + ", " + std::to_string(i.rd) + ")");
}
void emit_CTC1(EmitSink& s, const Insn& i) {
  s.line("fpuWriteControl(" + s.fcr31Dest() + ", " + std::to_string(i.rd) + ", static_cast<u32>(" + s.gpr(i.rt) + "));");
}
void emit_BC1F(EmitSink& s, const Insn& i) { s.branch(i, "!fpuConditionSet(" + s.fcr31() + ")"); }
void emit_BC1T(EmitSink& s, const Insn& i) { s.branch(i, "fpuConditionSet(" + s.fcr31() + ")"); }
// The likely forms share the condition. The branch renderer gets the instruction and can tell them
// apart by its op.
void emit_BC1FL(EmitSink& s, const Insn& i) { emit_BC1F(s, i); }
void emit_BC1TL(EmitSink& s, const Insn& i) { emit_BC1T(s, i); }

void emit_ADD_S(EmitSink& s, const Insn& i) { binary(s, i, "ps2FpuAdd"); }
void emit_SUB_S(EmitSink& s, const Insn& i) { binary(s, i, "ps2FpuSub"); }
void emit_MUL_S(EmitSink& s, const Insn& i) { binary(s, i, "ps2FpuMul"); }
void emit_MAX_S(EmitSink& s, const Insn& i) { binary(s, i, "ps2FpuMax"); }
void emit_MIN_S(EmitSink& s, const Insn& i) { binary(s, i, "ps2FpuMin"); }
void emit_DIV_S(EmitSink& s, const Insn& i) {
  assign(s, fd(s, i), "ps2FpuDivInsn(" + fs(s, i) + ", " + ft(s, i) + ", " + s.fcr31Dest() + ")");
}
void emit_RSQRT_S(EmitSink& s, const Insn& i) {
  assign(s, fd(s, i), "ps2FpuRsqrt(" + fs(s, i) + ", " + ft(s, i) + ", " + s.fcr31Dest() + ")");
}
// The console takes SQRT.S's operand from the ft field.
void emit_SQRT_S(EmitSink& s, const Insn& i) { assign(s, fd(s, i), "ps2FpuSqrt(" + ft(s, i) + ")"); }
void emit_ABS_S(EmitSink& s, const Insn& i) { assign(s, fd(s, i), "ps2FpuAbs(" + fs(s, i) + ")"); }
void emit_NEG_S(EmitSink& s, const Insn& i) { assign(s, fd(s, i), "ps2FpuNeg(" + fs(s, i) + ")"); }
void emit_MOV_S(EmitSink& s, const Insn& i) { assign(s, fd(s, i), fs(s, i)); }
void emit_ADDA_S(EmitSink& s, const Insn& i) { toAcc(s, i, "ps2FpuAdd"); }
void emit_SUBA_S(EmitSink& s, const Insn& i) { toAcc(s, i, "ps2FpuSub"); }
void emit_MULA_S(EmitSink& s, const Insn& i) { toAcc(s, i, "ps2FpuMul"); }
void emit_MADD_S(EmitSink& s, const Insn& i) { assign(s, fd(s, i), withAcc(s, i, "ps2FpuMadd")); }
void emit_MSUB_S(EmitSink& s, const Insn& i) { assign(s, fd(s, i), withAcc(s, i, "ps2FpuMsub")); }
// The expression is built in its own statement so that the sink sees the accumulator's read before
// its write: C++ leaves the order of evaluating call arguments open. MSUBA.S does the same.
void emit_MADDA_S(EmitSink& s, const Insn& i) {
  const std::string e = withAcc(s, i, "ps2FpuMadd");
  assign(s, s.fpuAccDest(), e);
}
void emit_MSUBA_S(EmitSink& s, const Insn& i) {
  const std::string e = withAcc(s, i, "ps2FpuMsub");
  assign(s, s.fpuAccDest(), e);
}
void emit_CVT_W_S(EmitSink& s, const Insn& i) { assign(s, fd(s, i), "fpuFloat(ps2FpuCvtWS(" + fs(s, i) + "))"); }
void emit_CVT_S_W(EmitSink& s, const Insn& i) { assign(s, fd(s, i), "ps2FpuCvtSW(fpuBits(" + fs(s, i) + "))"); }
// The condition is false whatever the operands hold, so no source register is requested.
void emit_C_F_S(EmitSink& s, const Insn&) { s.line("fpuSetCondition(" + s.fcr31Dest() + ", false);"); }
void emit_C_EQ_S(EmitSink& s, const Insn& i) { compare(s, i, "ps2FpuCompareEq"); }
void emit_C_LT_S(EmitSink& s, const Insn& i) { compare(s, i, "ps2FpuCompareLt"); }
void emit_C_LE_S(EmitSink& s, const Insn& i) { compare(s, i, "ps2FpuCompareLe"); }

}  // namespace ee_translate::ext

namespace ee_translate {

// Returns null for operations outside the extension list; a caller that cannot rule those out has
// to test the result, as probeExt does.
ExtEmitFn extEmitter(Op op) {
  switch (op) {
#define XE(name, mn, fmt, flow) \
  case Op::name:                \
    return &ext::emit_##name;
#include "tools/ee_translate/r5900_ext_ops.def"
#undef XE
    default:
      return nullptr;
  }
}

}  // namespace ee_translate
