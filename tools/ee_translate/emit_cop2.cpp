// VU0 macro mode renderings on the VU0 registers, held in __m128 locals
// (EmitSink::vf), through translated/vu0_macro.h: the lane rules run four
// wide in vector registers. Writes to VF0 and VI0 are dropped: they are the
// unit's constants.
#include <stdexcept>

#include "tools/ee_translate/emit_sink.h"
#include "tools/ee_translate/r5900_ext_decoder.h"
#include "tools/ee_translate/vu0_runs.h"

namespace ee_translate::ext {
namespace {

std::string num(unsigned n) { return std::to_string(n); }
// The scalar helpers take and give GuestReg128 values.
std::string reg(const std::string& x) { return "vu0::v::reg(" + x + ")"; }
// Inverse of reg: brings a helper's GuestReg128 result back to the __m128 form the locals use.
std::string vec(const std::string& r) { return "vu0::v::vec(" + r + ")"; }

// The third operand: ft, one of its lanes broadcast, Q or I.
std::string operandB(EmitSink& s, const Insn& i) {
  const VuForm f = vuForm(i);
  switch (f.kind) {
    case VuOperand::Broadcast: return "vu0::v::broadcast<" + num(f.lane) + ">(" + s.vf(vuFt(i)) + ")";
    case VuOperand::Q: return "_mm_set1_ps(ctx->vuQ)";
    case VuOperand::I: return "_mm_set1_ps(ctx->vuI)";
    default: return s.vf(vuFt(i));
  }
}
void writeFields(EmitSink& s, unsigned reg, const std::string& value, const Insn& i) {
  // Register 32 is the accumulator here and passes this test. Returning before vfDest means that a
  // dropped write never asks the sink for a destination.
  if (reg == 0 || vuField(i) == 0) return;
  const std::string d = s.vfDest(reg);
  // The destination is also the first argument, so lanes outside the field mask keep their old
  // value.
  s.line(d + " = vu0::v::writeFields<" + num(vuField(i)) + "u>(" + d + ", " + value + ");");
}
void toFd(EmitSink& s, const Insn& i, const std::string& value) { writeFields(s, vuFd(i), value, i); }
void toFt(EmitSink& s, const Insn& i, const std::string& value) { writeFields(s, vuFt(i), value, i); }
void toAcc(EmitSink& s, const Insn& i, const std::string& value) { writeFields(s, 32, value, i); }
// The lane rules, their slow path through the register-keeping thunk.
std::string rule(const char* fn) { return std::string("vu0::v::") + fn + "<ee_prelude::Vu0LaneOpThunk>("; }
// The arithmetic rows: the lane rule, and the host operations that stand
// for it where a run proved the result (vu0_runs.h).
struct ArithRow {
  Op op;
  const char* rule;
  const char* host;  // the sum, difference or product
  bool withAcc;      // host(ACC, fs x ft)
  // The result goes to register 32 instead of fd. Independent of withAcc: VADDA only writes the
  // accumulator, VMADD only reads it, VMADDA does both.
  bool toAcc;
};
constexpr ArithRow kArith[] = {
    {Op::VADD, "add", "_mm_add_ps", false, false},   {Op::VSUB, "sub", "_mm_sub_ps", false, false},
    {Op::VMUL, "mul", "_mm_mul_ps", false, false},   {Op::VADDA, "add", "_mm_add_ps", false, true},
    {Op::VSUBA, "sub", "_mm_sub_ps", false, true},   {Op::VMULA, "mul", "_mm_mul_ps", false, true},
    {Op::VMADD, "madd", "_mm_add_ps", true, false},  {Op::VMSUB, "msub", "_mm_sub_ps", true, false},
    {Op::VMADDA, "madd", "_mm_add_ps", true, true},  {Op::VMSUBA, "msub", "_mm_sub_ps", true, true},
};
const ArithRow& arithRow(Op op) {
  for (const ArithRow& r : kArith)
    if (r.op == op) return r;
  // Reached at generation time if an opcode is routed to arith without a row in kArith; failing
  // here beats emitting a wrong operation.
  throw std::logic_error(std::string("no VU0 arithmetic row for ") + opName(op));
}
void arithOne(EmitSink& s, const Insn& i, bool host) {
  // A run may carry these two among its members. They have no row, so they must leave before the
  // lookup.
  if (i.op == Op::VNOP || i.op == Op::VWAITQ) return;
  const ArithRow& r = arithRow(i.op);
  // The accumulator comes first in both renderings, which matters for subtraction: VMSUB is ACC -
  // fs * ft, not the reverse.
  const std::string acc = r.withAcc ? s.vf(32) + ", " : "", a = s.vf(vuFs(i)), b = operandB(s, i);
  std::string value;
  if (!host) value = rule(r.rule) + acc + a + ", " + b + ")";
  else if (r.withAcc) value = std::string(r.host) + "(" + acc + "_mm_mul_ps(" + a + ", " + b + "))";
  else value = std::string(r.host) + "(" + a + ", " + b + ")";
  writeFields(s, r.toAcc ? 32 : vuFd(i), value, i);
}
// A run's first member renders the run: its input test, the members with
// proven results on host operations, and every member by its rule when
// the test fails. The other members are rendered there.
void arith(EmitSink& s, const Insn& i) {
  // Later members are emitted at the first one's position, so the plan may group only instructions
  // that can move there. Their own addresses are in rest and produce nothing when reached.
  const Vu0RunPlan& plan = s.vu0Runs();
  if (plan.rest.count(i.pc)) return;
  const auto it = plan.runs.find(i.pc);
  if (it == plan.runs.end()) return arithOne(s, i, false);
  const Vu0Run& run = it->second;
  std::string test;
  for (const Vu0RunInput& in : run.inputs) {
    if (!test.empty()) test += ", ";
    // Mask 15 means that all four lanes count, so the register is tested as it is; a smaller mask
    // goes through only, which limits the test to those lanes.
    test += in.lanes == 15 ? s.vf(in.reg) : "float_window::only<" + num(in.lanes) + "u>(" + s.vf(in.reg) + ")";
  }
  // The test is emitted once, ahead of all members, so it sees the inputs before any member
  // overwrites a register.
  s.line("if (__builtin_expect(float_window::holds<" + num(kVu0WindowLow) + ", " + num(kVu0WindowHigh) + ">(" + test +
         "), 1)) {");
  // proven runs parallel to ops. A member without a proven result keeps its lane rule even when
  // the input test passes.
  for (size_t k = 0; k < run.ops.size(); ++k) arithOne(s, run.ops[k], run.proven[k]);
  s.line("} else {");
  for (const Insn& op : run.ops) arithOne(s, op, false);
  s.line("}");
}
// Lane loops of the scalar helpers: fs (and ft or its broadcast) as GuestReg128.
std::string scalar(EmitSink& s, const char* fn, const Insn& i) {
  return vec(std::string("vu0::") + fn + "(" + reg(s.vf(vuFs(i))) + ", " + reg(operandB(s, i)) + ")");
}
// extra is pasted straight after the first argument, so a caller passing one must include the
// leading comma, as in ", 4".
std::string scalarOne(EmitSink& s, const char* fn, const Insn& i, const std::string& extra = "") {
  return vec(std::string("vu0::") + fn + "(" + reg(s.vf(vuFs(i))) + extra + ")");
}
// view selects how the lane's bits are read: "f" as a float for the divide unit, "w" as a raw word
// for integer and R transfers.
std::string laneOf(EmitSink& s, unsigned n, unsigned lane, const char* view) {
  return reg(s.vf(n)) + "." + view + "[" + num(lane) + "]";
}
// Masking with 15 keeps the 5-bit register field inside the sixteen VI registers. The operands are
// widened to u32, so 0 - 1 gives 0xFFFFFFFF for vu0SetVi to store. Index 0 is not tested here;
// that case is left to vu0SetVi.
void viOp(EmitSink& s, const Insn& i, const char* op) {
  s.line("vu0SetVi(ctx, " + num(vuFd(i) & 15) + ", u32{ctx->vi[" + num(vuFs(i) & 15) + "]} " + op + " u32{ctx->vi[" +
         num(vuFt(i) & 15) + "]});");
}
// The microprogram runs on the context's registers.
void call(EmitSink& s, const std::string& address) {
  s.line(s.enterRuntime());
  // The locals must reach the context before the microprogram starts and be read back after it, or
  // it would work on stale registers and its results would be lost.
  s.line(s.saveVu0Locals());
  s.line("ctx->vuCallAddress = " + address + ";");
  s.line("runtime->vu0CallMicroProgram(rdram, ctx, ctx->vuCallAddress);");
  s.line(s.loadVu0Locals());
  const std::string leave = s.leaveRuntime();
  // The sink may have nothing to emit on leaving; an empty string then adds no blank line.
  if (!leave.empty()) s.line(leave);
}

}  // namespace

// The cast only changes the type: all 128 bits move unchanged, with no conversion between float
// and integer.
void emit_QMFC2(EmitSink& s, const Insn& i) { setGprVec(s, i.rt, "_mm_castps_si128(" + s.vf(i.rd) + ")"); }
void emit_QMTC2(EmitSink& s, const Insn& i) {
  if (i.rd) s.line(s.vfDest(i.rd) + " = _mm_castsi128_ps(" + gprVec(s, i.rt) + ");");
}
void emit_CFC2(EmitSink& s, const Insn& i) {
  // With rt = 0 the whole read is omitted, not just the assignment.
  if (i.rt) s.line(s.gprDest(i.rt) + " = vu0ReadControl(ctx, " + num(i.rd) + ");");
}
void emit_CTC2(EmitSink& s, const Insn& i) {
  s.line("vu0WriteControl(ctx, " + num(i.rd) + ", static_cast<u32>(" + s.gpr(i.rt) + "));");
}

void emit_VADD(EmitSink& s, const Insn& i) { arith(s, i); }
void emit_VSUB(EmitSink& s, const Insn& i) { arith(s, i); }
void emit_VMUL(EmitSink& s, const Insn& i) { arith(s, i); }
// VMAX and VMINI have no row in kArith: they go lane by lane through the scalar helpers and never
// take a run's host path.
void emit_VMAX(EmitSink& s, const Insn& i) { toFd(s, i, scalar(s, "max", i)); }
void emit_VMINI(EmitSink& s, const Insn& i) { toFd(s, i, scalar(s, "mini", i)); }
void emit_VMADD(EmitSink& s, const Insn& i) { arith(s, i); }
void emit_VMSUB(EmitSink& s, const Insn& i) { arith(s, i); }
void emit_VADDA(EmitSink& s, const Insn& i) { arith(s, i); }
void emit_VSUBA(EmitSink& s, const Insn& i) { arith(s, i); }
void emit_VMULA(EmitSink& s, const Insn& i) { arith(s, i); }
void emit_VMADDA(EmitSink& s, const Insn& i) { arith(s, i); }
void emit_VMSUBA(EmitSink& s, const Insn& i) { arith(s, i); }
std::string outerProduct(EmitSink& s, const Insn& i) {
  return vec("vu0::outerProduct(" + reg(s.vf(vuFs(i))) + ", " + reg(s.vf(vuFt(i))) + ")");
}
void emit_VOPMULA(EmitSink& s, const Insn& i) { toAcc(s, i, outerProduct(s, i)); }
// The product is subtracted from the accumulator, which VOPMULA can have set just before; the pair
// together forms a cross product.
void emit_VOPMSUB(EmitSink& s, const Insn& i) { toFd(s, i, rule("sub") + s.vf(32) + ", " + outerProduct(s, i) + ")"); }
void emit_VFTOI(EmitSink& s, const Insn& i) { toFt(s, i, scalarOne(s, "ftoi", i, ", " + num(vuFractionBits(i)))); }
void emit_VITOF(EmitSink& s, const Insn& i) { toFt(s, i, scalarOne(s, "itof", i, ", " + num(vuFractionBits(i)))); }
void emit_VABS(EmitSink& s, const Insn& i) { toFt(s, i, scalarOne(s, "abs", i)); }
// Even a plain move goes through the field mask, so only the selected lanes of ft change.
void emit_VMOVE(EmitSink& s, const Insn& i) { toFt(s, i, s.vf(vuFs(i))); }
void emit_VMR32(EmitSink& s, const Insn& i) { toFt(s, i, scalarOne(s, "rotate", i)); }
// Macro instructions finish before the next one starts: nothing to wait for.
void emit_VNOP(EmitSink&, const Insn&) {}
void emit_VWAITQ(EmitSink&, const Insn&) {}
void emit_VDIV(EmitSink& s, const Insn& i) {
  // Q is written at once, which is why VWAITQ can emit nothing and a following Q operand already
  // sees the new value.
  s.line("ctx->vuQ = vu0::div(" + laneOf(s, vuFs(i), vuFsf(i), "f") + ", " + laneOf(s, vuFt(i), vuFtf(i), "f") + ");");
}
void emit_VSQRT(EmitSink& s, const Insn& i) { s.line("ctx->vuQ = vu0::sqrt(" + laneOf(s, vuFt(i), vuFtf(i), "f") + ");"); }
void emit_VRSQRT(EmitSink& s, const Insn& i) {
  s.line("ctx->vuQ = vu0::rsqrt(" + laneOf(s, vuFs(i), vuFsf(i), "f") + ", " + laneOf(s, vuFt(i), vuFtf(i), "f") + ");");
}
void emit_VIADD(EmitSink& s, const Insn& i) { viOp(s, i, "+"); }
void emit_VISUB(EmitSink& s, const Insn& i) { viOp(s, i, "-"); }
void emit_VIAND(EmitSink& s, const Insn& i) { viOp(s, i, "&"); }
void emit_VIOR(EmitSink& s, const Insn& i) { viOp(s, i, "|"); }
void emit_VIADDI(EmitSink& s, const Insn& i) {
  const int imm5 = static_cast<int>((i.raw >> 6) & 0x1F);
  // The 5-bit immediate is sign-extended here: 31 becomes -1 and is emitted as 0xFFFFFFFF, so the
  // unsigned addition wraps and subtracts 1.
  s.line("vu0SetVi(ctx, " + num(vuFt(i) & 15) + ", u32{ctx->vi[" + num(vuFs(i) & 15) + "]} + " +
         hex(static_cast<uint32_t>(imm5 >= 16 ? imm5 - 32 : imm5)) + ");");
}
void emit_VMTIR(EmitSink& s, const Insn& i) {
  s.line("vu0SetVi(ctx, " + num(vuFt(i) & 15) + ", " + laneOf(s, vuFs(i), vuFsf(i), "w") + ");");
}
void emit_VMFIR(EmitSink& s, const Insn& i) {
  if (vuFt(i) == 0) return;
  // The VI value is sign-extended from 16 bits and placed in each lane as integer bits, not
  // converted to float: 0xFFFF becomes 0xFFFFFFFF.
  toFt(s, i, "_mm_castsi128_ps(_mm_set1_epi32(static_cast<int16_t>(ctx->vi[" + num(vuFs(i) & 15) + "])))");
}
// VCLIP, the R register and VU0 data-memory accesses (vu0_macro.h).
void emit_VCLIP(EmitSink& s, const Insn& i) {
  s.line("vu0::clip(ctx, " + reg(s.vf(vuFs(i))) + ", " + reg(s.vf(vuFt(i))) + ");");
}
// The data-memory helpers work on the context's copy of the register.
void dataAccess(EmitSink& s, const Insn& i, const char* fn, unsigned vfReg, unsigned viReg, bool load) {
  const std::string slot = "ctx->vf[" + num(vfReg) + "]";
  s.line("vu0::v::store(" + slot + ", " + s.vf(vfReg) + ");");  // a load keeps the lanes outside its field
  s.line(std::string("vu0::") + fn + "(ctx, runtime->vu0Data(), " + num(vfReg) + ", " + num(viReg & 15) + ", " +
         num(vuField(i)) + "u);");
  // A load into VF0 still calls the helper, so its effect on the VI register is not lost; only the
  // copy back into a local is skipped. Stores leave the local untouched and need no reload.
  if (load && vfReg) s.line(s.vfDest(vfReg) + " = vu0::v::load(" + slot + ");");
}
void emit_VLQI(EmitSink& s, const Insn& i) { dataAccess(s, i, "loadIncrement", vuFt(i), vuFs(i), true); }
void emit_VLQD(EmitSink& s, const Insn& i) { dataAccess(s, i, "loadDecrement", vuFt(i), vuFs(i), true); }
// Stores swap the roles of the fields: fs is the VF data and ft the VI address, the reverse of the
// two loads above.
void emit_VSQI(EmitSink& s, const Insn& i) { dataAccess(s, i, "storeIncrement", vuFs(i), vuFt(i), false); }
void emit_VSQD(EmitSink& s, const Insn& i) { dataAccess(s, i, "storeDecrement", vuFs(i), vuFt(i), false); }
void emit_VILWR(EmitSink& s, const Insn& i) {
  // Only VI registers and data memory take part, and both are reached through the context and
  // runtime, so no VF local needs saving or reloading.
  s.line("vu0::loadInteger(ctx, runtime->vu0Data(), " + num(vuFt(i) & 15) + ", " + num(vuFs(i) & 15) + ", " +
         num(vuField(i)) + "u);");
}
void emit_VISWR(EmitSink& s, const Insn& i) {
  s.line("vu0::storeInteger(ctx, runtime->vu0Data(), " + num(vuFt(i) & 15) + ", " + num(vuFs(i) & 15) + ", " +
         num(vuField(i)) + "u);");
}
void emit_VRNEXT(EmitSink& s, const Insn& i) {
  // The state must advance before it is read: VRNEXT returns the new value, while VRGET reads the
  // current one without advancing.
  s.line("vu0::randomNext(ctx);");
  toFt(s, i, vec("vu0::randomValue(ctx)"));
}
void emit_VRGET(EmitSink& s, const Insn& i) { toFt(s, i, vec("vu0::randomValue(ctx)")); }
void emit_VRINIT(EmitSink& s, const Insn& i) { s.line("vu0::randomSet(ctx, " + laneOf(s, vuFs(i), vuFsf(i), "w") + ");"); }
void emit_VRXOR(EmitSink& s, const Insn& i) {
  // The exclusive or works on the raw bits of the chosen fs lane and the current R, not on float
  // values.
  s.line("vu0::randomSet(ctx, " + laneOf(s, vuFs(i), vuFsf(i), "w") + " ^ ctx->vuR[0]);");
}
// The 15-bit field counts 8-byte instructions, so it is scaled to a byte address: field 3 gives
// 0x18.
void emit_VCALLMS(EmitSink& s, const Insn& i) { call(s, hex(((i.raw >> 6) & 0x7FFFu) * 8u)); }
// The address is known only when the generated code runs, so an expression is passed instead of a
// constant. call stores it in vuCallAddress first, which evaluates it once.
void emit_VCALLMSR(EmitSink& s, const Insn&) { call(s, "vu0MsrAddress(ctx)"); }

}  // namespace ee_translate::ext
