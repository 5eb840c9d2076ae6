// Integer, HI/LO, trap, system and COP0 operations.
#include "tools/ee_translate/emitter_internal.h"

namespace ee_translate::emit {

// ---- integer operations -----------------------------------------------------
void alu32(Ctx& c, const Insn& i, const char* op) {
  // Works on the low 32 bits of both sources and leaves the widening of the result to set32.
  set32(c, i.rd, u32r(i.rs) + " " + op + " " + u32r(i.rt));
}
void alu64(Ctx& c, const Insn& i, const char* op) {
  set64(c, i.rd, u64r(i.rs) + " " + op + " " + u64r(i.rt));
}
// An all-zero word is the usual MIPS NOP and decodes as SLL, so it renders nothing.
void emit_SLL(Ctx& c, const Insn& i) { if (i.raw) set32(c, i.rd, u32r(i.rt) + " << " + std::to_string(i.sa)); }
void emit_SRL(Ctx& c, const Insn& i) { set32(c, i.rd, u32r(i.rt) + " >> " + std::to_string(i.sa)); }
// The cast makes the shift copy the sign bit: 0x80000000 shifted by 4 gives 0xF8000000, where SRL
// gives 0x08000000.
void emit_SRA(Ctx& c, const Insn& i) {
  set32(c, i.rd, "static_cast<s32>(" + u32r(i.rt) + ") >> " + std::to_string(i.sa));
}
// The mask does what the console does with a register count, and also keeps the host shift
// defined, since C++ gives no meaning to a count of 32 or more. A count of 33 shifts by 1.
void emit_SLLV(Ctx& c, const Insn& i) { set32(c, i.rd, u32r(i.rt) + " << (" + u32r(i.rs) + " & 31)"); }
void emit_SRLV(Ctx& c, const Insn& i) { set32(c, i.rd, u32r(i.rt) + " >> (" + u32r(i.rs) + " & 31)"); }
void emit_SRAV(Ctx& c, const Insn& i) {
  set32(c, i.rd, "static_cast<s32>(" + u32r(i.rt) + ") >> (" + u32r(i.rs) + " & 31)");
}
// Doubleword shifts use six bits of the count, so 65 shifts by 1.
void emit_DSLLV(Ctx& c, const Insn& i) { set64(c, i.rd, u64r(i.rt) + " << (" + u32r(i.rs) + " & 63)"); }
void emit_DSRLV(Ctx& c, const Insn& i) { set64(c, i.rd, u64r(i.rt) + " >> (" + u32r(i.rs) + " & 63)"); }
void emit_DSRAV(Ctx& c, const Insn& i) { set64(c, i.rd, s64r(i.rt) + " >> (" + u32r(i.rs) + " & 63)"); }
void emit_DSLL(Ctx& c, const Insn& i) { set64(c, i.rd, u64r(i.rt) + " << " + std::to_string(i.sa)); }
void emit_DSRL(Ctx& c, const Insn& i) { set64(c, i.rd, u64r(i.rt) + " >> " + std::to_string(i.sa)); }
void emit_DSRA(Ctx& c, const Insn& i) { set64(c, i.rd, s64r(i.rt) + " >> " + std::to_string(i.sa)); }
// The sa field has five bits, so counts from 32 to 63 have opcodes of their own: sa = 4 shifts by
// 36.
void emit_DSLL32(Ctx& c, const Insn& i) { set64(c, i.rd, u64r(i.rt) + " << " + std::to_string(i.sa + 32)); }
void emit_DSRL32(Ctx& c, const Insn& i) { set64(c, i.rd, u64r(i.rt) + " >> " + std::to_string(i.sa + 32)); }
void emit_DSRA32(Ctx& c, const Insn& i) { set64(c, i.rd, s64r(i.rt) + " >> " + std::to_string(i.sa + 32)); }
// A failed test must leave rd as it was, so the assignment sits under the condition instead of
// going through set64. With rd = 0 there is nothing to render.
void emit_MOVZ(Ctx& c, const Insn& i) {
  if (i.rd) c.ln("if (%s == 0) %s = %s;", u64r(i.rt).c_str(), w(i.rd).c_str(), u64r(i.rs).c_str());
}
void emit_MOVN(Ctx& c, const Insn& i) {
  if (i.rd) c.ln("if (%s != 0) %s = %s;", u64r(i.rt).c_str(), w(i.rd).c_str(), u64r(i.rs).c_str());
}
void emit_ADDU(Ctx& c, const Insn& i) { alu32(c, i, "+"); }
void emit_SUBU(Ctx& c, const Insn& i) { alu32(c, i, "-"); }
void emit_AND(Ctx& c, const Insn& i) { alu64(c, i, "&"); }
void emit_OR(Ctx& c, const Insn& i) { alu64(c, i, "|"); }
void emit_XOR(Ctx& c, const Insn& i) { alu64(c, i, "^"); }
void emit_NOR(Ctx& c, const Insn& i) { set64(c, i.rd, "~(" + u64r(i.rs) + " | " + u64r(i.rt) + ")"); }
void emit_DADDU(Ctx& c, const Insn& i) { alu64(c, i, "+"); }
void emit_DSUBU(Ctx& c, const Insn& i) { alu64(c, i, "-"); }
// Compares all 64 bits; the bool result becomes 0 or 1 in rd.
void emit_SLT(Ctx& c, const Insn& i) { set64(c, i.rd, s64r(i.rs) + " < " + s64r(i.rt)); }
void emit_SLTU(Ctx& c, const Insn& i) { set64(c, i.rd, u64r(i.rs) + " < " + u64r(i.rt)); }

// pc (and the delay-slot bracket) for a runtime call made only on some path.
std::string enter(const Ctx& c) { return "ee_prelude::enterRuntime(ctx, " + hex(c.pc) + ", " + hex(c.branch) + ");"; }
// Closes what enter() opened. It is empty when c.branch is 0, so outside a delay slot just the
// call remains.
std::string leave(const Ctx& c) { return c.branch ? "leaveDelaySlot(ctx);" : ""; }

// Overflow-checked forms: signal 12 and leave the destination alone.
void checked32(Ctx& c, unsigned rd, const std::string& a, const std::string& b, bool sub) {
  c.ln("{ const u32 a = %s, b = %s, s = a %c b;", a.c_str(), b.c_str(), sub ? '-' : '+');
  c.ln("  if (((%s) >> 31) != 0) { %s runtime->signalException(ctx, EXC_OVERFLOW); %s }",
       sub ? "(a ^ b) & (a ^ s)" : "(a ^ s) & (b ^ s)", enter(c).c_str(), leave(c).c_str());
  // With rd = 0 the assignment goes but the test stays, because the exception is still due.
  if (rd) c.ln("  else %s = static_cast<u64>(s64{static_cast<s32>(s)});", w(rd).c_str());
  c.ln("}");
}
// The same rule with the sign in bit 63; the result fills the register, so it needs no extension.
void checked64(Ctx& c, unsigned rd, const std::string& a, const std::string& b, bool sub) {
  c.ln("{ const u64 a = %s, b = %s, s = a %c b;", a.c_str(), b.c_str(), sub ? '-' : '+');
  c.ln("  if (((%s) >> 63) != 0) { %s runtime->signalException(ctx, EXC_OVERFLOW); %s }",
       sub ? "(a ^ b) & (a ^ s)" : "(a ^ s) & (b ^ s)", enter(c).c_str(), leave(c).c_str());
  if (rd) c.ln("  else %s = s;", w(rd).c_str());
  c.ln("}");
}
void emit_ADD(Ctx& c, const Insn& i) { checked32(c, i.rd, u32r(i.rs), u32r(i.rt), false); }
void emit_SUB(Ctx& c, const Insn& i) { checked32(c, i.rd, u32r(i.rs), u32r(i.rt), true); }
void emit_DADD(Ctx& c, const Insn& i) { checked64(c, i.rd, u64r(i.rs), u64r(i.rt), false); }
void emit_DSUB(Ctx& c, const Insn& i) { checked64(c, i.rd, u64r(i.rs), u64r(i.rt), true); }
// The immediate is sign-extended and then passed as a bit pattern: -1 becomes 0xFFFFFFFFu, and
// adding it wraps to a subtraction of 1.
void emit_ADDI(Ctx& c, const Insn& i) { checked32(c, i.rt, u32r(i.rs), hex(uint32_t(i.simm)), false); }
void emit_DADDI(Ctx& c, const Insn& i) {
  checked64(c, i.rt, u64r(i.rs), "static_cast<u64>(s64{" + std::to_string(i.simm) + "})", false);
}
// emitQuadStep gets the first chance; the plain addition is rendered when it returns false.
void emit_ADDIU(Ctx& c, const Insn& i) {
  if (!emitQuadStep(c, i)) set32(c, i.rt, u32r(i.rs) + " + " + hex(uint32_t(i.simm)));
}
void emit_DADDIU(Ctx& c, const Insn& i) {
  set64(c, i.rt, u64r(i.rs) + " + static_cast<u64>(s64{" + std::to_string(i.simm) + "})");
}
void emit_SLTI(Ctx& c, const Insn& i) { set64(c, i.rt, s64r(i.rs) + " < s64{" + std::to_string(i.simm) + "}"); }
// The immediate is sign-extended first and then compared as unsigned, so -1 stands for the largest
// 64-bit value and every other register value is below it.
void emit_SLTIU(Ctx& c, const Insn& i) {
  set64(c, i.rt, u64r(i.rs) + " < static_cast<u64>(s64{" + std::to_string(i.simm) + "})");
}
// The logical immediates use the unsigned field, unlike the arithmetic ones, so this AND also
// clears the bits above the immediate.
void emit_ANDI(Ctx& c, const Insn& i) { set64(c, i.rt, u64r(i.rs) + " & " + hex(i.uimm)); }
void emit_ORI(Ctx& c, const Insn& i) { set64(c, i.rt, u64r(i.rs) + " | " + hex(i.uimm)); }
void emit_XORI(Ctx& c, const Insn& i) { set64(c, i.rt, u64r(i.rs) + " ^ " + hex(i.uimm)); }
// An immediate of 0x1234 renders as 0x12340000u.
void emit_LUI(Ctx& c, const Insn& i) { set32(c, i.rt, hex(i.uimm << 16)); }

// ---- HI/LO --------------------------------------------------------------------
// HI/LO pairs are cached like the registers (pseudo-registers 32..35).
const char* pair(unsigned k) {
  cur->used |= uint64_t{1} << (32 + k);
  cur->written |= uint64_t{1} << (32 + k);
  return kPairLocal[k];
}
const char* hiName(bool p1) { return pair(p1 ? 2 : 0); }
const char* loName(bool p1) { return pair(p1 ? 3 : 1); }
// The full product goes into p before any register changes, so rd may equal rs or rt. Each 32-bit
// half is then sign-extended, for the unsigned form too: 0x10000 * 0x8000 = 0x80000000 leaves LO =
// 0xFFFFFFFF80000000 and HI = 0.
void mult(Ctx& c, const Insn& i, bool sign, bool p1) {
  if (sign)
    c.ln("{ const s64 p = s64{static_cast<s32>(%s)} * s64{static_cast<s32>(%s)};", u32r(i.rs).c_str(), u32r(i.rt).c_str());
  else
    c.ln("{ const u64 p = u64{%s} * u64{%s};", u32r(i.rs).c_str(), u32r(i.rt).c_str());
  c.ln("  %s = static_cast<u64>(s64{static_cast<s32>(static_cast<u32>(p))});", loName(p1));
  c.ln("  %s = static_cast<u64>(s64{static_cast<s32>(static_cast<u32>(static_cast<u64>(p) >> 32))});", hiName(p1));
  // The three-operand form also copies LO to rd; rd = 0 is the plain form.
  if (i.rd) c.ln("  %s = %s;", w(i.rd).c_str(), loName(p1));
  c.ln("}");
}
// Rebuilds the 64-bit accumulator from the low 32 bits of HI and LO, dropping their sign
// extension. With HI = 0 and LO all ones it starts at 0xFFFFFFFF; adding 1 * 1 gives 0x100000000,
// so LO = 0 and HI = 1.
void madd(Ctx& c, const Insn& i, bool sign, bool p1) {
  c.ln("{ const u64 acc0 = (u64{static_cast<u32>(%s)} << 32) | u64{static_cast<u32>(%s)};", hiName(p1), loName(p1));
  // A product of two s32 values fits in s64, but the sum might not. The addition is therefore done
  // in u64, where it wraps instead of being undefined.
  if (sign)
    c.ln("  const u64 acc = acc0 + static_cast<u64>(s64{static_cast<s32>(%s)} * s64{static_cast<s32>(%s)});",
         u32r(i.rs).c_str(), u32r(i.rt).c_str());
  else
    c.ln("  const u64 acc = acc0 + u64{%s} * u64{%s};", u32r(i.rs).c_str(), u32r(i.rt).c_str());
  c.ln("  %s = static_cast<u64>(s64{static_cast<s32>(static_cast<u32>(acc))});", loName(p1));
  c.ln("  %s = static_cast<u64>(s64{static_cast<s32>(static_cast<u32>(acc >> 32))});", hiName(p1));
  if (i.rd) c.ln("  %s = %s;", w(i.rd).c_str(), loName(p1));
  c.ln("}");
}
// Division never faults on the host: the console's answers for a zero
// divisor and INT_MIN / -1 are spelled out.
void divide(Ctx& c, const Insn& i, bool sign, bool p1) {
  const char* lo = loName(p1);
  const char* hi = hiName(p1);
  if (sign) {
    c.ln("{ const s32 n = static_cast<s32>(%s), d = static_cast<s32>(%s);", u32r(i.rs).c_str(), u32r(i.rt).c_str());
    // For a zero divisor LO becomes 1 when n is negative and -1 otherwise, and HI keeps n: -5 / 0
    // gives LO = 1, HI = -5.
    c.ln("  if (d == 0) { %s = n < 0 ? 1u : ~u64{0}; %s = static_cast<u64>(s64{n}); }", lo, hi);
    // The quotient 2147483648 does not fit in s32, and an x86 host would fault on it. LO gets
    // INT32_MIN, sign-extended, and HI gets 0.
    c.ln("  else if (n == INT32_MIN && d == -1) { %s = static_cast<u64>(s64{INT32_MIN}); %s = 0; }", lo, hi);
    // The doubled percent sign comes out of ln() as a single one, the remainder operator. Both
    // results round towards zero: -7 / 2 gives LO = -3, HI = -1.
    c.ln("  else { %s = static_cast<u64>(s64{n / d}); %s = static_cast<u64>(s64{n %% d}); }", lo, hi);
  } else {
    c.ln("{ const u32 n = %s, d = %s;", u32r(i.rs).c_str(), u32r(i.rt).c_str());
    c.ln("  if (d == 0) { %s = ~u64{0}; %s = static_cast<u64>(s64{static_cast<s32>(n)}); }", lo, hi);
    // Unsigned results are still sign-extended from bit 31: 0xFFFFFFFE / 1 leaves LO =
    // 0xFFFFFFFFFFFFFFFE.
    c.ln("  else { %s = static_cast<u64>(s64{static_cast<s32>(n / d)}); %s = static_cast<u64>(s64{static_cast<s32>(n %% d)}); }", lo, hi);
  }
  c.ln("}");
}
void emit_MULT(Ctx& c, const Insn& i) { mult(c, i, true, false); }
void emit_MULTU(Ctx& c, const Insn& i) { mult(c, i, false, false); }
void emit_MULT1(Ctx& c, const Insn& i) { mult(c, i, true, true); }
void emit_MULTU1(Ctx& c, const Insn& i) { mult(c, i, false, true); }
void emit_MADD(Ctx& c, const Insn& i) { madd(c, i, true, false); }
void emit_MADDU(Ctx& c, const Insn& i) { madd(c, i, false, false); }
void emit_MADD1(Ctx& c, const Insn& i) { madd(c, i, true, true); }
void emit_MADDU1(Ctx& c, const Insn& i) { madd(c, i, false, true); }
void emit_DIV(Ctx& c, const Insn& i) { divide(c, i, true, false); }
void emit_DIVU(Ctx& c, const Insn& i) { divide(c, i, false, false); }
void emit_DIV1(Ctx& c, const Insn& i) { divide(c, i, true, true); }
void emit_DIVU1(Ctx& c, const Insn& i) { divide(c, i, false, true); }
// HI/LO moves carry all 64 bits, whereas multiplication and division leave sign-extended 32-bit
// values there.
void emit_MFHI(Ctx& c, const Insn& i) { set64(c, i.rd, pair(0)); }
void emit_MFLO(Ctx& c, const Insn& i) { set64(c, i.rd, pair(1)); }
void emit_MFHI1(Ctx& c, const Insn& i) { set64(c, i.rd, pair(2)); }
void emit_MFLO1(Ctx& c, const Insn& i) { set64(c, i.rd, pair(3)); }
void emit_MTHI(Ctx& c, const Insn& i) { c.ln("%s = %s;", pair(0), u64r(i.rs).c_str()); }
void emit_MTLO(Ctx& c, const Insn& i) { c.ln("%s = %s;", pair(1), u64r(i.rs).c_str()); }
void emit_MTHI1(Ctx& c, const Insn& i) { c.ln("%s = %s;", pair(2), u64r(i.rs).c_str()); }
void emit_MTLO1(Ctx& c, const Insn& i) { c.ln("%s = %s;", pair(3), u64r(i.rs).c_str()); }
void emit_MFSA(Ctx& c, const Insn& i) { set32(c, i.rd, shiftAmount()); }
// The three writers of the shift amount each use their own helper, because a count, a byte offset
// and a halfword offset are in different units.
void emit_MTSA(Ctx& c, const Insn& i) { c.ln("%s = mmiSaFromCount(%s);", shiftAmountDest().c_str(), u32r(i.rs).c_str()); }
void emit_MTSAB(Ctx& c, const Insn& i) {
  c.ln("%s = mmiSaFromByteOffset(%s, %s);", shiftAmountDest().c_str(), u32r(i.rs).c_str(), hex(i.uimm).c_str());
}
void emit_MTSAH(Ctx& c, const Insn& i) {
  c.ln("%s = mmiSaFromHalfOffset(%s, %s);", shiftAmountDest().c_str(), u32r(i.rs).c_str(), hex(i.uimm).c_str());
}
// Counts, for each 32-bit half on its own, the bits after the sign bit that repeat it. A high word
// of 1 gives 30 and a low word of 0xFFFFFFFF gives 31, so rd becomes 0x0000001E0000001F. The
// builtin is defined for zero as well, which gives 31, so no special case is needed.
void emit_PLZCW(Ctx& c, const Insn& i) {
  if (!i.rd) return;
  c.ln("{ const u64 v = %s;", u64r(i.rs).c_str());
  c.ln("  %s = (u64(__builtin_clrsb(static_cast<s32>(v >> 32))) << 32) | u32(__builtin_clrsb(static_cast<s32>(v))); }", w(i.rd).c_str());
}

// ---- traps, system --------------------------------------------------------------
void trap(Ctx& c, const std::string& cond) {
  c.ln("if (%s) { %s runtime->handleTrap(rdram, ctx); %s }", cond.c_str(), enter(c).c_str(), leave(c).c_str());
}
std::string imm64(const Insn& i) { return "s64{" + std::to_string(i.simm) + "}"; }
// Sign-extends first and then reinterprets, so that both sides of an unsigned comparison have the
// same type: -1 becomes 0xFFFFFFFFFFFFFFFF.
std::string uimm64(const Insn& i) { return "static_cast<u64>(s64{" + std::to_string(i.simm) + "})"; }
void emit_TGE(Ctx& c, const Insn& i) { trap(c, s64r(i.rs) + " >= " + s64r(i.rt)); }
void emit_TGEU(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " >= " + u64r(i.rt)); }
void emit_TLT(Ctx& c, const Insn& i) { trap(c, s64r(i.rs) + " < " + s64r(i.rt)); }
void emit_TLTU(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " < " + u64r(i.rt)); }
// Equality depends on the bits alone, so the unsigned views serve here and for TNE, TEQI and TNEI.
void emit_TEQ(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " == " + u64r(i.rt)); }
void emit_TNE(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " != " + u64r(i.rt)); }
void emit_TGEI(Ctx& c, const Insn& i) { trap(c, s64r(i.rs) + " >= " + imm64(i)); }
void emit_TGEIU(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " >= " + uimm64(i)); }
void emit_TLTI(Ctx& c, const Insn& i) { trap(c, s64r(i.rs) + " < " + imm64(i)); }
void emit_TLTIU(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " < " + uimm64(i)); }
void emit_TEQI(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " == " + uimm64(i)); }
void emit_TNEI(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " != " + uimm64(i)); }
void emit_BREAK(Ctx& c, const Insn&) { c.ln("runtime->handleBreak(rdram, ctx);"); }
// Renders no code at all, as do CACHE and PREF below.
void emit_SYNC(Ctx&, const Insn&) {}
void emit_CACHE(Ctx&, const Insn&) {}
void emit_PREF(Ctx&, const Insn&) {}
// The order matters: the resume address and the cached registers must be in ctx before the handler
// runs, and the reload picks up what the handler changed there. The second assignment puts pc back
// to the next instruction, whatever the handler left in it.
void emit_SYSCALL(Ctx& c, const Insn& i) {
  c.ln("ctx->pc = %s;", hex(i.pc + 4).c_str());
  c.ln("VQ_SPILL();");
  c.ln("runtime->handleSyscall(rdram, ctx, %s);", hex(i.code20()).c_str());
  c.ln("VQ_RELOAD();");
  c.ln("ctx->pc = %s;", hex(i.pc + 4).c_str());
}
void emit_MFC0(Ctx& c, const Insn& i) { set64(c, i.rt, "cop0Read(ctx, " + std::to_string(i.rd) + ")"); }
// Passes the low 32 bits of the source register.
void emit_MTC0(Ctx& c, const Insn& i) { c.ln("cop0Write(ctx, %u, %s);", i.rd, u32r(i.rt).c_str()); }
// The counters are plain state: moves read and write them whole.
void emit_MFPS(Ctx& c, const Insn& i) { set32(c, i.rt, "ctx->cop0Perf"); }
void emit_MTPS(Ctx& c, const Insn& i) { c.ln("ctx->cop0Perf = %s;", u32r(i.rt).c_str()); }
void emit_MFPC(Ctx& c, const Insn& i) { set32(c, i.rt, "ctx->cop0Pcr[" + std::to_string(i.counterSelect()) + "]"); }
void emit_MTPC(Ctx& c, const Insn& i) { c.ln("ctx->cop0Pcr[%u] = %s;", i.counterSelect(), u32r(i.rt).c_str()); }
void emit_EI(Ctx& c, const Insn&) { c.ln("cop0EnableInterrupts(ctx);"); }
void emit_DI(Ctx& c, const Insn&) { c.ln("cop0DisableInterrupts(ctx);"); }
void emit_TLBR(Ctx& c, const Insn&) { c.ln("runtime->tlbRead(rdram, ctx);"); }
void emit_TLBWI(Ctx& c, const Insn&) { c.ln("runtime->tlbWriteIndexed(rdram, ctx);"); }
void emit_TLBWR(Ctx& c, const Insn&) { c.ln("runtime->tlbWriteRandom(rdram, ctx);"); }
void emit_TLBP(Ctx& c, const Insn&) { c.ln("runtime->tlbProbe(rdram, ctx);"); }
// The locals end with the generated function, so they are written back before the return. Control
// leaves here, and no rendered line after this one runs on this path.
void emit_ERET(Ctx& c, const Insn&) {
  c.ln("guestEret(ctx, runtime);");
  c.ln("VQ_SPILL();");
  c.ln("return;");
}
// An undecodable word does not stop the generation; the generated code throws if it is ever
// reached, after writing its registers back. The message lands inside a C++ string literal, so it
// must not hold quotes or backslashes that need escaping.
void unhandled(Ctx& c, const Insn& i) { c.ln("VQ_SPILL(); throw std::runtime_error(\"%s\");", unhandledMessage(i).c_str()); }
void emit_BadOpcode(Ctx& c, const Insn& i) { unhandled(c, i); }
void emit_BadSpecial(Ctx& c, const Insn& i) { unhandled(c, i); }
void emit_BadRegimm(Ctx& c, const Insn& i) { unhandled(c, i); }
void emit_BadCop0Format(Ctx& c, const Insn& i) { unhandled(c, i); }
void emit_BadCop0Co(Ctx& c, const Insn& i) { unhandled(c, i); }
void emit_BadCop1(Ctx& c, const Insn& i) { unhandled(c, i); }
void emit_BadCop2Format(Ctx& c, const Insn& i) { unhandled(c, i); }
void emit_BadMmi(Ctx& c, const Insn& i) { unhandled(c, i); }

}  // namespace ee_translate::emit
