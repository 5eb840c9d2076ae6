// VU0 macro mode renderings on the context's VU0 registers, through
// translated/vu0_macro.h. Writes to VF0 and VI0 are dropped: they are the
// unit's constants.
#include "tools/ee_translate/emit_sink.h"
#include "tools/ee_translate/r5900_ext_decoder.h"

namespace ee_translate::ext {
namespace {

std::string vf(unsigned n) { return "ctx->vf[" + std::to_string(n) + "]"; }
std::string num(unsigned n) { return std::to_string(n); }

// The third operand as a 128-bit value: ft, one of its lanes broadcast, Q or I.
std::string operandB(const Insn& i) {
  const VuForm f = vuForm(i);
  switch (f.kind) {
    case VuOperand::Broadcast: return "vu0::broadcast(" + vf(vuFt(i)) + ", " + num(f.lane) + ")";
    case VuOperand::Q: return "vu0::broadcast(ctx->vuQ)";
    case VuOperand::I: return "vu0::broadcast(ctx->vuI)";
    default: return vf(vuFt(i));
  }
}
void writeFields(EmitSink& s, const std::string& dst, unsigned reg, const std::string& value, const Insn& i) {
  if (reg == 0) return;
  s.line("vu0::writeFields(" + dst + ", " + value + ", " + num(vuField(i)) + "u);");
}
void toFd(EmitSink& s, const Insn& i, const std::string& value) { writeFields(s, vf(vuFd(i)), vuFd(i), value, i); }
void toFt(EmitSink& s, const Insn& i, const std::string& value) { writeFields(s, vf(vuFt(i)), vuFt(i), value, i); }
void toAcc(EmitSink& s, const Insn& i, const std::string& value) { writeFields(s, "ctx->vuAcc", 1, value, i); }
std::string two(const char* fn, const Insn& i) { return std::string("vu0::") + fn + "(" + vf(vuFs(i)) + ", " + operandB(i) + ")"; }
std::string withAcc(const char* fn, const Insn& i) {
  return std::string("vu0::") + fn + "(ctx->vuAcc, " + vf(vuFs(i)) + ", " + operandB(i) + ")";
}
void viOp(EmitSink& s, const Insn& i, const char* op) {
  s.line("vu0SetVi(ctx, " + num(vuFd(i) & 15) + ", u32{ctx->vi[" + num(vuFs(i) & 15) + "]} " + op + " u32{ctx->vi[" +
         num(vuFt(i) & 15) + "]});");
}
void call(EmitSink& s, const std::string& address) {
  s.line(s.enterRuntime());
  s.line("ctx->vuCallAddress = " + address + ";");
  s.line("runtime->vu0CallMicroProgram(rdram, ctx, ctx->vuCallAddress);");
  const std::string leave = s.leaveRuntime();
  if (!leave.empty()) s.line(leave);
}

}  // namespace

void emit_QMFC2(EmitSink& s, const Insn& i) { setGpr128(s, i.rt, vf(i.rd) + ".q"); }
void emit_QMTC2(EmitSink& s, const Insn& i) {
  if (i.rd) s.line(vf(i.rd) + ".q = " + gpr128(s, i.rt) + ";");
}
void emit_CFC2(EmitSink& s, const Insn& i) {
  if (i.rt) s.line(s.gprDest(i.rt) + " = vu0ReadControl(ctx, " + num(i.rd) + ");");
}
void emit_CTC2(EmitSink& s, const Insn& i) {
  s.line("vu0WriteControl(ctx, " + num(i.rd) + ", static_cast<u32>(" + s.gpr(i.rt) + "));");
}

void emit_VADD(EmitSink& s, const Insn& i) { toFd(s, i, two("add", i)); }
void emit_VSUB(EmitSink& s, const Insn& i) { toFd(s, i, two("sub", i)); }
void emit_VMUL(EmitSink& s, const Insn& i) { toFd(s, i, two("mul", i)); }
void emit_VMAX(EmitSink& s, const Insn& i) { toFd(s, i, two("max", i)); }
void emit_VMINI(EmitSink& s, const Insn& i) { toFd(s, i, two("mini", i)); }
void emit_VMADD(EmitSink& s, const Insn& i) { toFd(s, i, withAcc("madd", i)); }
void emit_VMSUB(EmitSink& s, const Insn& i) { toFd(s, i, withAcc("msub", i)); }
void emit_VADDA(EmitSink& s, const Insn& i) { toAcc(s, i, two("add", i)); }
void emit_VSUBA(EmitSink& s, const Insn& i) { toAcc(s, i, two("sub", i)); }
void emit_VMULA(EmitSink& s, const Insn& i) { toAcc(s, i, two("mul", i)); }
void emit_VMADDA(EmitSink& s, const Insn& i) { toAcc(s, i, withAcc("madd", i)); }
void emit_VMSUBA(EmitSink& s, const Insn& i) { toAcc(s, i, withAcc("msub", i)); }
void emit_VOPMULA(EmitSink& s, const Insn& i) {
  toAcc(s, i, "vu0::outerProduct(" + vf(vuFs(i)) + ", " + vf(vuFt(i)) + ")");
}
void emit_VOPMSUB(EmitSink& s, const Insn& i) {
  toFd(s, i, "vu0::sub(ctx->vuAcc, vu0::outerProduct(" + vf(vuFs(i)) + ", " + vf(vuFt(i)) + "))");
}
void emit_VFTOI(EmitSink& s, const Insn& i) {
  toFt(s, i, "vu0::ftoi(" + vf(vuFs(i)) + ", " + std::to_string(vuFractionBits(i)) + ")");
}
void emit_VITOF(EmitSink& s, const Insn& i) {
  toFt(s, i, "vu0::itof(" + vf(vuFs(i)) + ", " + std::to_string(vuFractionBits(i)) + ")");
}
void emit_VABS(EmitSink& s, const Insn& i) { toFt(s, i, "vu0::abs(" + vf(vuFs(i)) + ")"); }
void emit_VMOVE(EmitSink& s, const Insn& i) { toFt(s, i, vf(vuFs(i))); }
void emit_VMR32(EmitSink& s, const Insn& i) { toFt(s, i, "vu0::rotate(" + vf(vuFs(i)) + ")"); }
// Macro instructions finish before the next one starts: nothing to wait for.
void emit_VNOP(EmitSink&, const Insn&) {}
void emit_VWAITQ(EmitSink&, const Insn&) {}
void emit_VDIV(EmitSink& s, const Insn& i) {
  s.line("ctx->vuQ = vu0::div(" + vf(vuFs(i)) + ".f[" + num(vuFsf(i)) + "], " + vf(vuFt(i)) + ".f[" + num(vuFtf(i)) + "]);");
}
void emit_VSQRT(EmitSink& s, const Insn& i) { s.line("ctx->vuQ = vu0::sqrt(" + vf(vuFt(i)) + ".f[" + num(vuFtf(i)) + "]);"); }
void emit_VRSQRT(EmitSink& s, const Insn& i) {
  s.line("ctx->vuQ = vu0::rsqrt(" + vf(vuFs(i)) + ".f[" + num(vuFsf(i)) + "], " + vf(vuFt(i)) + ".f[" + num(vuFtf(i)) + "]);");
}
void emit_VIADD(EmitSink& s, const Insn& i) { viOp(s, i, "+"); }
void emit_VISUB(EmitSink& s, const Insn& i) { viOp(s, i, "-"); }
void emit_VIAND(EmitSink& s, const Insn& i) { viOp(s, i, "&"); }
void emit_VIOR(EmitSink& s, const Insn& i) { viOp(s, i, "|"); }
void emit_VIADDI(EmitSink& s, const Insn& i) {
  const int imm5 = static_cast<int>((i.raw >> 6) & 0x1F);
  s.line("vu0SetVi(ctx, " + num(vuFt(i) & 15) + ", u32{ctx->vi[" + num(vuFs(i) & 15) + "]} + " +
         hex(static_cast<uint32_t>(imm5 >= 16 ? imm5 - 32 : imm5)) + ");");
}
void emit_VMTIR(EmitSink& s, const Insn& i) {
  s.line("vu0SetVi(ctx, " + num(vuFt(i) & 15) + ", " + vf(vuFs(i)) + ".w[" + num(vuFsf(i)) + "]);");
}
void emit_VMFIR(EmitSink& s, const Insn& i) {
  if (vuFt(i) == 0) return;
  s.line("{ GuestReg128 v; for (u32& w : v.w) w = static_cast<u32>(static_cast<s32>(static_cast<int16_t>(ctx->vi[" +
         num(vuFs(i) & 15) + "])));");
  toFt(s, i, "v");
  s.line("}");
}
// VCLIP, the R register and VU0 data-memory accesses (vu0_macro.h).
void emit_VCLIP(EmitSink& s, const Insn& i) {
  s.line("vu0::clip(ctx, " + vf(vuFs(i)) + ", " + vf(vuFt(i)) + ");");
}
void dataAccess(EmitSink& s, const Insn& i, const char* fn, unsigned vfReg, unsigned viReg) {
  s.line(std::string("vu0::") + fn + "(ctx, runtime->vu0Data(), " + num(vfReg) + ", " + num(viReg & 15) + ", " +
         num(vuField(i)) + "u);");
}
void emit_VLQI(EmitSink& s, const Insn& i) { dataAccess(s, i, "loadIncrement", vuFt(i), vuFs(i)); }
void emit_VLQD(EmitSink& s, const Insn& i) { dataAccess(s, i, "loadDecrement", vuFt(i), vuFs(i)); }
void emit_VSQI(EmitSink& s, const Insn& i) { dataAccess(s, i, "storeIncrement", vuFs(i), vuFt(i)); }
void emit_VSQD(EmitSink& s, const Insn& i) { dataAccess(s, i, "storeDecrement", vuFs(i), vuFt(i)); }
void emit_VILWR(EmitSink& s, const Insn& i) { dataAccess(s, i, "loadInteger", vuFt(i) & 15, vuFs(i)); }
void emit_VISWR(EmitSink& s, const Insn& i) { dataAccess(s, i, "storeInteger", vuFt(i) & 15, vuFs(i)); }
void emit_VRNEXT(EmitSink& s, const Insn& i) {
  s.line("vu0::randomNext(ctx);");
  toFt(s, i, "vu0::randomValue(ctx)");
}
void emit_VRGET(EmitSink& s, const Insn& i) { toFt(s, i, "vu0::randomValue(ctx)"); }
void emit_VRINIT(EmitSink& s, const Insn& i) {
  s.line("vu0::randomSet(ctx, " + vf(vuFs(i)) + ".w[" + num(vuFsf(i)) + "]);");
}
void emit_VRXOR(EmitSink& s, const Insn& i) {
  s.line("vu0::randomSet(ctx, " + vf(vuFs(i)) + ".w[" + num(vuFsf(i)) + "] ^ ctx->vuR[0]);");
}
void emit_VCALLMS(EmitSink& s, const Insn& i) { call(s, hex(((i.raw >> 6) & 0x7FFFu) * 8u)); }
void emit_VCALLMSR(EmitSink& s, const Insn&) { call(s, "vu0MsrAddress(ctx)"); }

}  // namespace ee_translate::ext
