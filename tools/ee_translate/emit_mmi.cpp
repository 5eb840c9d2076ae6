// MMI renderings: full 128-bit results through translated/mmi_semantics.h.
// Operations with a host vector form work on the registers' vector locals;
// the rest take and give u128 values.
#include "tools/ee_translate/emit_sink.h"

namespace ee_translate::ext {
namespace {

// The form the lane facts give the operation, when they give one: each has
// the operation's own result.
bool laneForm(EmitSink& s, const Insn& i) {
  // A true result means the statement writing rd is already out, so the caller must return at
  // once; false means nothing was written and the caller emits its own form.
  const LaneForm f = s.laneForm();
  switch (f.kind) {
    case LaneForm::None:
      return false;
    case LaneForm::Average:
      // The operands are the registers the facts name, f.a and f.b, which need not be the
      // instruction's rs and rt. The upper flag chooses between the two averaging helpers.
      setGprVec(s, i.rd, std::string("mmi::v::") + (f.upper ? "averageBytesHigh(" : "averageBytesLow(") + gprVec(s, f.a) +
                             ", " + gprVec(s, f.b) + ")");
      return true;
    case LaneForm::Copy:
      // The whole operation reduces to a register move, so no mmi helper is called and only f.a is
      // read.
      setGprVec(s, i.rd, gprVec(s, f.a));
      return true;
    case LaneForm::Pack:
      // Unlike the two forms above, this one keeps the instruction's own sources; only the helper
      // changes.
      setGprVec(s, i.rd, "mmi::v::ppacbBytes(" + gprVec(s, i.rs) + ", " + gprVec(s, i.rt) + ")");
      return true;
  }
  // Reached only by a kind the switch has no case for, which then gets the general rendering like
  // None.
  return false;
}
// The name fn is pasted into the generated text, so a misspelt one passes here and shows up only
// when the generated code is compiled. With fn "paddw" the value is mmi::v::paddw(rs, rt), in that
// operand order. The lane form is asked first because it replaces the call entirely.
void binary(EmitSink& s, const Insn& i, const char* fn) {
  if (laneForm(s, i)) return;
  setGprVec(s, i.rd, std::string("mmi::v::") + fn + "(" + gprVec(s, i.rs) + ", " + gprVec(s, i.rt) + ")");
}
// The single source is rt, not rs. Lane facts are not consulted on this path.
void unary(EmitSink& s, const Insn& i, const char* fn) {
  setGprVec(s, i.rd, std::string("mmi::v::") + fn + "(" + gprVec(s, i.rt) + ")");
}
// The count is the constant sa from the instruction, written as an unsigned literal: sa = 4 gives
// the argument 4u. The value shifted is rt.
void shift(EmitSink& s, const Insn& i, const char* fn) {
  if (laneForm(s, i)) return;
  setGprVec(s, i.rd, std::string("mmi::v::") + fn + "(" + gprVec(s, i.rt) + ", " + std::to_string(i.sa) + "u)");
}
// Lane loops without a host vector form.
void binary128(EmitSink& s, const Insn& i, const char* fn) {
  setGpr128(s, i.rd, std::string("mmi::") + fn + "(" + gpr128(s, i.rs) + ", " + gpr128(s, i.rt) + ")");
}
void unary128(EmitSink& s, const Insn& i, const char* fn) {
  setGpr128(s, i.rd, std::string("mmi::") + fn + "(" + gpr128(s, i.rt) + ")");
}
// The operands are swapped against binary128: rt, the value to shift, comes first and rs, which
// supplies the counts, second. Exchanging them would still compile, since both are u128.
void variableShift(EmitSink& s, const Insn& i, const char* fn) {
  setGpr128(s, i.rd, std::string("mmi::") + fn + "(" + gpr128(s, i.rt) + ", " + gpr128(s, i.rs) + ")");
}
// The order is fixed by position: HI, LO, HI1, LO1, matching the indices of EmitSink::hiLo. The
// text names the locals themselves, and the helpers that take this pair list change the guest's
// HI/LO through it.
std::string hiLo(EmitSink& s) {
  return "mmi::HiLo{" + s.hiLo(0) + ", " + s.hiLo(1) + ", " + s.hiLo(2) + ", " + s.hiLo(3) + "}";
}
// Products and divisions update HI/LO first; rd (when written) gets the
// returned lanes.
void withHiLo(EmitSink& s, const Insn& i, const char* fn) {
  // The sources and the HI/LO locals appear in one call expression, so rs and rt are read before
  // rd is assigned, even where rd is the same register as one of them.
  const std::string call = std::string("mmi::") + fn + "(" + gpr128(s, i.rs) + ", " + gpr128(s, i.rt) + ", " + hiLo(s) + ")";
  // With rd = 0 the call cannot be dropped, because it still has to update HI/LO; only its
  // returned value is discarded.
  if (i.rd) setGpr128(s, i.rd, call);
  else s.line("(void)" + call + ";");
}
// Divisions deliver their results through HI/LO alone, so rd is not looked at and the call stands
// as a statement.
void divide(EmitSink& s, const Insn& i, const char* fn) {
  s.line(std::string("mmi::") + fn + "(" + gpr128(s, i.rs) + ", " + gpr128(s, i.rt) + ", " + hiLo(s) + ");");
}
// The arguments low and high are hiLo indices, not register numbers. The high half is widened to
// u128 before the shift, since shifting a 64-bit value by 64 is undefined in C++. For example, a
// low local of 5 and a high local of 1 give 2^64 + 5.
void fromPair(EmitSink& s, const Insn& i, unsigned low, unsigned high) {
  setGpr128(s, i.rd, "(static_cast<u128>(" + s.hiLo(high) + ") << 64) | " + s.hiLo(low));
}
// The inverse of fromPair: bits 0 to 63 of rs go to the low index and bits 64 to 127 to the high
// one. The braces give v its own scope, so several of these can stand in one generated function.
void toPair(EmitSink& s, const Insn& i, unsigned low, unsigned high) {
  s.line("{ const u128 v = " + gpr128(s, i.rs) + "; " + s.hiLo(low) + " = static_cast<u64>(v); " + s.hiLo(high) +
         " = static_cast<u64>(v >> 64); }");
}
// The format number becomes the first argument of the generated call, so one runtime helper serves
// the five PMFHL emitters below. HI/LO are the only source; rs and rt are not read.
void pmfhl(EmitSink& s, const Insn& i, unsigned fmt) {
  setGpr128(s, i.rd, "mmi::pmfhl(" + std::to_string(fmt) + ", " + hiLo(s) + ")");
}

}  // namespace

// These definitions must match the declarations that emit_sink.h makes from r5900_ext_ops.def, in
// both row name and signature. Each one only picks the operand pattern and the helper's name.
void emit_PADDW(EmitSink& s, const Insn& i) { binary(s, i, "paddw"); }
void emit_PSUBW(EmitSink& s, const Insn& i) { binary(s, i, "psubw"); }
void emit_PCGTW(EmitSink& s, const Insn& i) { binary(s, i, "pcgtw"); }
void emit_PMAXW(EmitSink& s, const Insn& i) { binary(s, i, "pmaxw"); }
void emit_PADDH(EmitSink& s, const Insn& i) { binary(s, i, "paddh"); }
void emit_PSUBH(EmitSink& s, const Insn& i) { binary(s, i, "psubh"); }
void emit_PCGTH(EmitSink& s, const Insn& i) { binary(s, i, "pcgth"); }
void emit_PMAXH(EmitSink& s, const Insn& i) { binary(s, i, "pmaxh"); }
void emit_PADDB(EmitSink& s, const Insn& i) { binary(s, i, "paddb"); }
void emit_PSUBB(EmitSink& s, const Insn& i) { binary(s, i, "psubb"); }
void emit_PCGTB(EmitSink& s, const Insn& i) { binary(s, i, "pcgtb"); }
// The saturating word forms go through u128 values, while their halfword and byte counterparts
// below use the vector path. As a result they never ask for a lane form.
void emit_PADDSW(EmitSink& s, const Insn& i) { binary128(s, i, "paddsw"); }
void emit_PSUBSW(EmitSink& s, const Insn& i) { binary128(s, i, "psubsw"); }
void emit_PEXTLW(EmitSink& s, const Insn& i) { binary(s, i, "pextlw"); }
void emit_PPACW(EmitSink& s, const Insn& i) { binary(s, i, "ppacw"); }
void emit_PADDSH(EmitSink& s, const Insn& i) { binary(s, i, "paddsh"); }
void emit_PSUBSH(EmitSink& s, const Insn& i) { binary(s, i, "psubsh"); }
void emit_PEXTLH(EmitSink& s, const Insn& i) { binary(s, i, "pextlh"); }
void emit_PPACH(EmitSink& s, const Insn& i) { binary(s, i, "ppach"); }
void emit_PADDSB(EmitSink& s, const Insn& i) { binary(s, i, "paddsb"); }
void emit_PSUBSB(EmitSink& s, const Insn& i) { binary(s, i, "psubsb"); }
void emit_PEXTLB(EmitSink& s, const Insn& i) { binary(s, i, "pextlb"); }
void emit_PPACB(EmitSink& s, const Insn& i) { binary(s, i, "ppacb"); }
void emit_PEXT5(EmitSink& s, const Insn& i) { unary128(s, i, "pext5"); }
void emit_PPAC5(EmitSink& s, const Insn& i) { unary128(s, i, "ppac5"); }
void emit_PABSW(EmitSink& s, const Insn& i) { unary128(s, i, "pabsw"); }
void emit_PCEQW(EmitSink& s, const Insn& i) { binary(s, i, "pceqw"); }
void emit_PMINW(EmitSink& s, const Insn& i) { binary(s, i, "pminw"); }
void emit_PADSBH(EmitSink& s, const Insn& i) { binary(s, i, "padsbh"); }
void emit_PABSH(EmitSink& s, const Insn& i) { unary(s, i, "pabsh"); }
void emit_PCEQH(EmitSink& s, const Insn& i) { binary(s, i, "pceqh"); }
void emit_PMINH(EmitSink& s, const Insn& i) { binary(s, i, "pminh"); }
void emit_PCEQB(EmitSink& s, const Insn& i) { binary(s, i, "pceqb"); }
void emit_PADDUW(EmitSink& s, const Insn& i) { binary128(s, i, "padduw"); }
void emit_PSUBUW(EmitSink& s, const Insn& i) { binary128(s, i, "psubuw"); }
void emit_PEXTUW(EmitSink& s, const Insn& i) { binary(s, i, "pextuw"); }
void emit_PADDUH(EmitSink& s, const Insn& i) { binary(s, i, "padduh"); }
void emit_PSUBUH(EmitSink& s, const Insn& i) { binary(s, i, "psubuh"); }
void emit_PEXTUH(EmitSink& s, const Insn& i) { binary(s, i, "pextuh"); }
void emit_PADDUB(EmitSink& s, const Insn& i) { binary(s, i, "paddub"); }
void emit_PSUBUB(EmitSink& s, const Insn& i) { binary(s, i, "psubub"); }
void emit_PEXTUB(EmitSink& s, const Insn& i) { binary(s, i, "pextub"); }
// Sources the generator loaded from adjacent quadwords it proved plain:
// the bytes SA selects are one unaligned load.
void emit_QFSRV(EmitSink& s, const Insn& i) {
  // The general form is built even when a funnel load exists, because the wide body needs it.
  const std::string general = "mmi::v::qfsrv(" + gprVec(s, i.rs) + ", " + gprVec(s, i.rt) + ", " + s.shiftAmount() + ")";
  const std::string funnel = s.quadFunnel();
  // Both bodies share this text, and VQ_QUAD_IN_RANGE is 1 in the main body, where the loop guard
  // has passed, and 0 in the wide one, so each settles on one arm. The macro is defined only for
  // functions with quadword loops, so a funnel may be offered only there.
  setGprVec(s, i.rd, funnel.empty() ? general : "(VQ_QUAD_IN_RANGE ? " + funnel + " : " + general + ")");
}
void emit_PMADDW(EmitSink& s, const Insn& i) { withHiLo(s, i, "pmaddw"); }
void emit_PSLLVW(EmitSink& s, const Insn& i) { variableShift(s, i, "psllvw"); }
void emit_PSRLVW(EmitSink& s, const Insn& i) { variableShift(s, i, "psrlvw"); }
void emit_PMSUBW(EmitSink& s, const Insn& i) { withHiLo(s, i, "pmsubw"); }
// Indices 0 and 2 are HI and HI1, so HI fills the lower half of rd and HI1 the upper. PMFLO does
// the same with 1 and 3, LO and LO1.
void emit_PMFHI(EmitSink& s, const Insn& i) { fromPair(s, i, 0, 2); }
void emit_PMFLO(EmitSink& s, const Insn& i) { fromPair(s, i, 1, 3); }
void emit_PINTH(EmitSink& s, const Insn& i) { binary(s, i, "pinth"); }
void emit_PMULTW(EmitSink& s, const Insn& i) { withHiLo(s, i, "pmultw"); }
void emit_PDIVW(EmitSink& s, const Insn& i) { divide(s, i, "pdivw"); }
void emit_PCPYLD(EmitSink& s, const Insn& i) { binary(s, i, "pcpyld"); }
void emit_PMADDH(EmitSink& s, const Insn& i) { withHiLo(s, i, "pmaddh"); }
void emit_PHMADH(EmitSink& s, const Insn& i) { withHiLo(s, i, "phmadh"); }
void emit_PAND(EmitSink& s, const Insn& i) { binary(s, i, "pand"); }
void emit_PXOR(EmitSink& s, const Insn& i) { binary(s, i, "pxor"); }
void emit_PMSUBH(EmitSink& s, const Insn& i) { withHiLo(s, i, "pmsubh"); }
void emit_PHMSBH(EmitSink& s, const Insn& i) { withHiLo(s, i, "phmsbh"); }
void emit_PEXEH(EmitSink& s, const Insn& i) { unary(s, i, "pexeh"); }
void emit_PREVH(EmitSink& s, const Insn& i) { unary(s, i, "prevh"); }
void emit_PMULTH(EmitSink& s, const Insn& i) { withHiLo(s, i, "pmulth"); }
void emit_PDIVBW(EmitSink& s, const Insn& i) { divide(s, i, "pdivbw"); }
void emit_PEXEW(EmitSink& s, const Insn& i) { unary(s, i, "pexew"); }
void emit_PROT3W(EmitSink& s, const Insn& i) { unary(s, i, "prot3w"); }
void emit_PMADDUW(EmitSink& s, const Insn& i) { withHiLo(s, i, "pmadduw"); }
void emit_PSRAVW(EmitSink& s, const Insn& i) { variableShift(s, i, "psravw"); }
// The index pairs must stay the same as in PMFHI and PMFLO, or a value moved to HI/LO and back
// would return with its halves misplaced.
void emit_PMTHI(EmitSink& s, const Insn& i) { toPair(s, i, 0, 2); }
void emit_PMTLO(EmitSink& s, const Insn& i) { toPair(s, i, 1, 3); }
void emit_PINTEH(EmitSink& s, const Insn& i) { binary(s, i, "pinteh"); }
void emit_PMULTUW(EmitSink& s, const Insn& i) { withHiLo(s, i, "pmultuw"); }
void emit_PDIVUW(EmitSink& s, const Insn& i) { divide(s, i, "pdivuw"); }
void emit_PCPYUD(EmitSink& s, const Insn& i) { binary(s, i, "pcpyud"); }
void emit_POR(EmitSink& s, const Insn& i) { binary(s, i, "por"); }
void emit_PNOR(EmitSink& s, const Insn& i) { binary(s, i, "pnor"); }
void emit_PEXCH(EmitSink& s, const Insn& i) { unary(s, i, "pexch"); }
void emit_PCPYH(EmitSink& s, const Insn& i) { unary(s, i, "pcpyh"); }
void emit_PEXCW(EmitSink& s, const Insn& i) { unary(s, i, "pexcw"); }
void emit_PSLLH(EmitSink& s, const Insn& i) { shift(s, i, "psllh"); }
void emit_PSRLH(EmitSink& s, const Insn& i) { shift(s, i, "psrlh"); }
void emit_PSRAH(EmitSink& s, const Insn& i) { shift(s, i, "psrah"); }
void emit_PSLLW(EmitSink& s, const Insn& i) { shift(s, i, "psllw"); }
void emit_PSRLW(EmitSink& s, const Insn& i) { shift(s, i, "psrlw"); }
void emit_PSRAW(EmitSink& s, const Insn& i) { shift(s, i, "psraw"); }
// Only rs is read and no general register is written; the result goes to the HI/LO locals.
void emit_PMTHL_LW(EmitSink& s, const Insn& i) { s.line("mmi::pmthl(" + gpr128(s, i.rs) + ", " + hiLo(s) + ");"); }
// The last argument must agree with the format numbering mmi::pmfhl uses; here the generated call
// begins mmi::pmfhl(0, and the next four count up to 4.
void emit_PMFHL_LW(EmitSink& s, const Insn& i) { pmfhl(s, i, 0); }
void emit_PMFHL_UW(EmitSink& s, const Insn& i) { pmfhl(s, i, 1); }
void emit_PMFHL_SLW(EmitSink& s, const Insn& i) { pmfhl(s, i, 2); }
void emit_PMFHL_LH(EmitSink& s, const Insn& i) { pmfhl(s, i, 3); }
void emit_PMFHL_SH(EmitSink& s, const Insn& i) { pmfhl(s, i, 4); }

}  // namespace ee_translate::ext
