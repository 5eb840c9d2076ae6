#include "tools/ee_translate/emitter.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace ee_translate {
namespace {

struct Ctx {
  const ElfImage& elf;
  const ModuleAnalysis& mod;
  const GuestFunctionInfo& f;
  const EmitOptions& opt;
  std::string out;
  bool inSlot = false;
  uint32_t pc = 0;       // instruction being emitted
  uint32_t branch = 0;   // its branch when it sits in a delay slot, else 0
  uint64_t used = 0;     // guest registers the function touches (kept in locals);
  uint64_t written = 0;  // bits 32..35 are HI, LO, HI1, LO1


  void ln(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out += "  ";
    out += buf;
    out += '\n';
  }
  bool local(uint32_t pc) const { return pc >= f.start && pc < f.end; }
};

using EmitFn = void (*)(Ctx&, const Insn&);

void emitInsn(Ctx& c, const Insn& i);
void emitSlot(Ctx& c, const Insn& branch);

// ---- operand spellings (r0 folds to a constant) ----------------------------
// The low 64 bits of each guest register a function uses live in a host
// local gN for the whole function: loaded at entry, written back (VQ_SPILL)
// before anything that leaves the function or runs other guest code, and
// reloaded (VQ_RELOAD) after a call returns. Bits 64..127 stay in ctx.
// The generator is single-threaded; `cur` is the function being emitted.
Ctx* cur = nullptr;
std::string u64r(unsigned n) {
  if (!n) return "u64{0}";
  cur->used |= uint64_t{1} << n;
  return "g" + std::to_string(n);
}
std::string s64r(unsigned n) { return n ? "static_cast<s64>(" + u64r(n) + ")" : "s64{0}"; }
std::string u32r(unsigned n) { return n ? "static_cast<u32>(" + u64r(n) + ")" : "u32{0}"; }
// Destination spelling; marks the register written.
std::string w(unsigned n) {
  cur->written |= uint64_t{1} << n;
  return u64r(n);
}
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%Xu", v);
  return b;
}
std::string addr(const Insn& i) {
  if (i.rs == 0) return hex(static_cast<uint32_t>(i.simm));
  return "static_cast<u32>(" + u32r(i.rs) + " + " + hex(static_cast<uint32_t>(i.simm)) + ")";
}
void set32(Ctx& c, unsigned rd, const std::string& e) {
  if (rd) c.ln("%s = static_cast<u64>(s64{static_cast<s32>(static_cast<u32>(%s))});", w(rd).c_str(), e.c_str());
}
void set64(Ctx& c, unsigned rd, const std::string& e) {
  if (rd) c.ln("%s = static_cast<u64>(%s);", w(rd).c_str(), e.c_str());
}

// ---- integer operations -----------------------------------------------------
void alu32(Ctx& c, const Insn& i, const char* op) {
  set32(c, i.rd, u32r(i.rs) + " " + op + " " + u32r(i.rt));
}
void alu64(Ctx& c, const Insn& i, const char* op) {
  set64(c, i.rd, u64r(i.rs) + " " + op + " " + u64r(i.rt));
}
void emit_SLL(Ctx& c, const Insn& i) { if (i.raw) set32(c, i.rd, u32r(i.rt) + " << " + std::to_string(i.sa)); }
void emit_SRL(Ctx& c, const Insn& i) { set32(c, i.rd, u32r(i.rt) + " >> " + std::to_string(i.sa)); }
void emit_SRA(Ctx& c, const Insn& i) {
  set32(c, i.rd, "static_cast<s32>(" + u32r(i.rt) + ") >> " + std::to_string(i.sa));
}
void emit_SLLV(Ctx& c, const Insn& i) { set32(c, i.rd, u32r(i.rt) + " << (" + u32r(i.rs) + " & 31)"); }
void emit_SRLV(Ctx& c, const Insn& i) { set32(c, i.rd, u32r(i.rt) + " >> (" + u32r(i.rs) + " & 31)"); }
void emit_SRAV(Ctx& c, const Insn& i) {
  set32(c, i.rd, "static_cast<s32>(" + u32r(i.rt) + ") >> (" + u32r(i.rs) + " & 31)");
}
void emit_DSLLV(Ctx& c, const Insn& i) { set64(c, i.rd, u64r(i.rt) + " << (" + u32r(i.rs) + " & 63)"); }
void emit_DSRLV(Ctx& c, const Insn& i) { set64(c, i.rd, u64r(i.rt) + " >> (" + u32r(i.rs) + " & 63)"); }
void emit_DSRAV(Ctx& c, const Insn& i) { set64(c, i.rd, s64r(i.rt) + " >> (" + u32r(i.rs) + " & 63)"); }
void emit_DSLL(Ctx& c, const Insn& i) { set64(c, i.rd, u64r(i.rt) + " << " + std::to_string(i.sa)); }
void emit_DSRL(Ctx& c, const Insn& i) { set64(c, i.rd, u64r(i.rt) + " >> " + std::to_string(i.sa)); }
void emit_DSRA(Ctx& c, const Insn& i) { set64(c, i.rd, s64r(i.rt) + " >> " + std::to_string(i.sa)); }
void emit_DSLL32(Ctx& c, const Insn& i) { set64(c, i.rd, u64r(i.rt) + " << " + std::to_string(i.sa + 32)); }
void emit_DSRL32(Ctx& c, const Insn& i) { set64(c, i.rd, u64r(i.rt) + " >> " + std::to_string(i.sa + 32)); }
void emit_DSRA32(Ctx& c, const Insn& i) { set64(c, i.rd, s64r(i.rt) + " >> " + std::to_string(i.sa + 32)); }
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
void emit_SLT(Ctx& c, const Insn& i) { set64(c, i.rd, s64r(i.rs) + " < " + s64r(i.rt)); }
void emit_SLTU(Ctx& c, const Insn& i) { set64(c, i.rd, u64r(i.rs) + " < " + u64r(i.rt)); }

// pc (and the delay-slot bracket) for a runtime call made only on some path.
std::string enter(const Ctx& c) { return "ee_prelude::enterRuntime(ctx, " + hex(c.pc) + ", " + hex(c.branch) + ");"; }
std::string leave(const Ctx& c) { return c.branch ? "leaveDelaySlot(ctx);" : ""; }

// Overflow-checked forms: signal 12 and leave the destination alone.
void checked32(Ctx& c, unsigned rd, const std::string& a, const std::string& b, bool sub) {
  c.ln("{ const u32 a = %s, b = %s, s = a %c b;", a.c_str(), b.c_str(), sub ? '-' : '+');
  c.ln("  if (((%s) >> 31) != 0) { %s runtime->signalException(ctx, EXC_OVERFLOW); %s }",
       sub ? "(a ^ b) & (a ^ s)" : "(a ^ s) & (b ^ s)", enter(c).c_str(), leave(c).c_str());
  if (rd) c.ln("  else %s = static_cast<u64>(s64{static_cast<s32>(s)});", w(rd).c_str());
  c.ln("}");
}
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
void emit_ADDI(Ctx& c, const Insn& i) { checked32(c, i.rt, u32r(i.rs), hex(uint32_t(i.simm)), false); }
void emit_DADDI(Ctx& c, const Insn& i) {
  checked64(c, i.rt, u64r(i.rs), "static_cast<u64>(s64{" + std::to_string(i.simm) + "})", false);
}
void emit_ADDIU(Ctx& c, const Insn& i) { set32(c, i.rt, u32r(i.rs) + " + " + hex(uint32_t(i.simm))); }
void emit_DADDIU(Ctx& c, const Insn& i) {
  set64(c, i.rt, u64r(i.rs) + " + static_cast<u64>(s64{" + std::to_string(i.simm) + "})");
}
void emit_SLTI(Ctx& c, const Insn& i) { set64(c, i.rt, s64r(i.rs) + " < s64{" + std::to_string(i.simm) + "}"); }
void emit_SLTIU(Ctx& c, const Insn& i) {
  set64(c, i.rt, u64r(i.rs) + " < static_cast<u64>(s64{" + std::to_string(i.simm) + "})");
}
void emit_ANDI(Ctx& c, const Insn& i) { set64(c, i.rt, u64r(i.rs) + " & " + hex(i.uimm)); }
void emit_ORI(Ctx& c, const Insn& i) { set64(c, i.rt, u64r(i.rs) + " | " + hex(i.uimm)); }
void emit_XORI(Ctx& c, const Insn& i) { set64(c, i.rt, u64r(i.rs) + " ^ " + hex(i.uimm)); }
void emit_LUI(Ctx& c, const Insn& i) { set32(c, i.rt, hex(i.uimm << 16)); }

// ---- HI/LO --------------------------------------------------------------------
// HI/LO pairs are cached like the registers (pseudo-registers 32..35).
constexpr const char* kPairLocal[4] = {"ghi", "glo", "ghi1", "glo1"};
constexpr const char* kPairSlot[4] = {"ctx->hi", "ctx->lo", "ctx->hi1", "ctx->lo1"};
const char* pair(unsigned k) {
  cur->used |= uint64_t{1} << (32 + k);
  cur->written |= uint64_t{1} << (32 + k);
  return kPairLocal[k];
}
const char* hiName(bool p1) { return pair(p1 ? 2 : 0); }
const char* loName(bool p1) { return pair(p1 ? 3 : 1); }
void mult(Ctx& c, const Insn& i, bool sign, bool p1) {
  if (sign)
    c.ln("{ const s64 p = s64{static_cast<s32>(%s)} * s64{static_cast<s32>(%s)};", u32r(i.rs).c_str(), u32r(i.rt).c_str());
  else
    c.ln("{ const u64 p = u64{%s} * u64{%s};", u32r(i.rs).c_str(), u32r(i.rt).c_str());
  c.ln("  %s = static_cast<u64>(s64{static_cast<s32>(static_cast<u32>(p))});", loName(p1));
  c.ln("  %s = static_cast<u64>(s64{static_cast<s32>(static_cast<u32>(static_cast<u64>(p) >> 32))});", hiName(p1));
  if (i.rd) c.ln("  %s = %s;", w(i.rd).c_str(), loName(p1));
  c.ln("}");
}
void madd(Ctx& c, const Insn& i, bool sign, bool p1) {
  c.ln("{ const u64 acc0 = (u64{static_cast<u32>(%s)} << 32) | u64{static_cast<u32>(%s)};", hiName(p1), loName(p1));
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
    c.ln("  if (d == 0) { %s = n < 0 ? 1u : ~u64{0}; %s = static_cast<u64>(s64{n}); }", lo, hi);
    c.ln("  else if (n == INT32_MIN && d == -1) { %s = static_cast<u64>(s64{INT32_MIN}); %s = 0; }", lo, hi);
    c.ln("  else { %s = static_cast<u64>(s64{n / d}); %s = static_cast<u64>(s64{n %% d}); }", lo, hi);
  } else {
    c.ln("{ const u32 n = %s, d = %s;", u32r(i.rs).c_str(), u32r(i.rt).c_str());
    c.ln("  if (d == 0) { %s = ~u64{0}; %s = static_cast<u64>(s64{static_cast<s32>(n)}); }", lo, hi);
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
void emit_MFHI(Ctx& c, const Insn& i) { set64(c, i.rd, pair(0)); }
void emit_MFLO(Ctx& c, const Insn& i) { set64(c, i.rd, pair(1)); }
void emit_MFHI1(Ctx& c, const Insn& i) { set64(c, i.rd, pair(2)); }
void emit_MFLO1(Ctx& c, const Insn& i) { set64(c, i.rd, pair(3)); }
void emit_MTHI(Ctx& c, const Insn& i) { c.ln("%s = %s;", pair(0), u64r(i.rs).c_str()); }
void emit_MTLO(Ctx& c, const Insn& i) { c.ln("%s = %s;", pair(1), u64r(i.rs).c_str()); }
void emit_MTHI1(Ctx& c, const Insn& i) { c.ln("%s = %s;", pair(2), u64r(i.rs).c_str()); }
void emit_MTLO1(Ctx& c, const Insn& i) { c.ln("%s = %s;", pair(3), u64r(i.rs).c_str()); }
void emit_MFSA(Ctx& c, const Insn& i) { set32(c, i.rd, "ctx->sa"); }
void emit_MTSA(Ctx& c, const Insn& i) { c.ln("ctx->sa = %s & 0x7Fu;", u32r(i.rs).c_str()); }
void emit_MTSAB(Ctx& c, const Insn& i) { c.ln("ctx->sa = ((%s ^ %s) & 15u) * 8u;", u32r(i.rs).c_str(), hex(i.uimm).c_str()); }
void emit_MTSAH(Ctx& c, const Insn& i) { c.ln("ctx->sa = ((%s ^ %s) & 7u) * 16u;", u32r(i.rs).c_str(), hex(i.uimm).c_str()); }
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
std::string uimm64(const Insn& i) { return "static_cast<u64>(s64{" + std::to_string(i.simm) + "})"; }
void emit_TGE(Ctx& c, const Insn& i) { trap(c, s64r(i.rs) + " >= " + s64r(i.rt)); }
void emit_TGEU(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " >= " + u64r(i.rt)); }
void emit_TLT(Ctx& c, const Insn& i) { trap(c, s64r(i.rs) + " < " + s64r(i.rt)); }
void emit_TLTU(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " < " + u64r(i.rt)); }
void emit_TEQ(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " == " + u64r(i.rt)); }
void emit_TNE(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " != " + u64r(i.rt)); }
void emit_TGEI(Ctx& c, const Insn& i) { trap(c, s64r(i.rs) + " >= " + imm64(i)); }
void emit_TGEIU(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " >= " + uimm64(i)); }
void emit_TLTI(Ctx& c, const Insn& i) { trap(c, s64r(i.rs) + " < " + imm64(i)); }
void emit_TLTIU(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " < " + uimm64(i)); }
void emit_TEQI(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " == " + uimm64(i)); }
void emit_TNEI(Ctx& c, const Insn& i) { trap(c, u64r(i.rs) + " != " + uimm64(i)); }
void emit_BREAK(Ctx& c, const Insn&) { c.ln("runtime->handleBreak(rdram, ctx);"); }
void emit_SYNC(Ctx&, const Insn&) {}
void emit_CACHE(Ctx&, const Insn&) {}
void emit_PREF(Ctx&, const Insn&) {}
void emit_SYSCALL(Ctx& c, const Insn& i) {
  c.ln("ctx->pc = %s;", hex(i.pc + 4).c_str());
  c.ln("VQ_SPILL();");
  c.ln("runtime->handleSyscall(rdram, ctx, %s);", hex(i.code20()).c_str());
  c.ln("VQ_RELOAD();");
  c.ln("ctx->pc = %s;", hex(i.pc + 4).c_str());
}
void emit_MFC0(Ctx& c, const Insn& i) { set64(c, i.rt, "cop0Read(ctx, " + std::to_string(i.rd) + ")"); }
void emit_MTC0(Ctx& c, const Insn& i) { c.ln("cop0Write(ctx, %u, %s);", i.rd, u32r(i.rt).c_str()); }
void emit_EI(Ctx& c, const Insn&) { c.ln("cop0EnableInterrupts(ctx);"); }
void emit_DI(Ctx& c, const Insn&) { c.ln("cop0DisableInterrupts(ctx);"); }
void emit_TLBR(Ctx& c, const Insn&) { c.ln("runtime->tlbRead(rdram, ctx);"); }
void emit_TLBWI(Ctx& c, const Insn&) { c.ln("runtime->tlbWriteIndexed(rdram, ctx);"); }
void emit_TLBWR(Ctx& c, const Insn&) { c.ln("runtime->tlbWriteRandom(rdram, ctx);"); }
void emit_TLBP(Ctx& c, const Insn&) { c.ln("runtime->tlbProbe(rdram, ctx);"); }
void emit_ERET(Ctx& c, const Insn&) {
  c.ln("guestEret(ctx, runtime);");
  c.ln("VQ_SPILL();");
  c.ln("return;");
}
void unhandled(Ctx& c, const Insn& i) { c.ln("VQ_SPILL(); throw std::runtime_error(\"%s\");", unhandledMessage(i).c_str()); }
void emit_BadOpcode(Ctx& c, const Insn& i) { unhandled(c, i); }
void emit_BadSpecial(Ctx& c, const Insn& i) { unhandled(c, i); }
void emit_BadRegimm(Ctx& c, const Insn& i) { unhandled(c, i); }
void emit_BadCop0Format(Ctx& c, const Insn& i) { unhandled(c, i); }
void emit_BadCop0Co(Ctx& c, const Insn& i) { unhandled(c, i); }
void emit_BadCop1(Ctx& c, const Insn& i) { unhandled(c, i); }
void emit_BadCop2Format(Ctx& c, const Insn& i) { unhandled(c, i); }
void emit_BadMmi(Ctx& c, const Insn& i) { unhandled(c, i); }

// ---- memory ---------------------------------------------------------------------
// Arguments naming the instruction for the slow path: its pc and, in a
// delay slot, the branch (0 otherwise).
std::string at(const Ctx& c) { return ", " + hex(c.pc) + ", " + hex(c.branch) + ")"; }
const char* widthType(const char* w) {
  switch (std::atoi(w)) {
    case 8: return "u8";
    case 16: return "u16";
    case 32: return "u32";
    case 64: return "u64";
    default: return "u128";
  }
}
std::string ld(const Ctx& c, const char* w, const std::string& a) {
  return std::string("ee_prelude::load<") + widthType(w) + ">(rdram, ctx, runtime, " + a + at(c);
}
void st(Ctx& c, const char* w, const std::string& a, const std::string& v) {
  c.ln("ee_prelude::store<%s>(rdram, ctx, runtime, %s, %s%s;", widthType(w), a.c_str(), v.c_str(), at(c).c_str());
}
void loadInto(Ctx& c, const Insn& i, const char* w, const std::string& wrap, bool sign32) {
  const std::string e = ld(c, w, addr(i));
  if (!i.rt) c.ln("(void)%s;", e.c_str());
  else if (sign32) set32(c, i.rt, e);
  else set64(c, i.rt, wrap.empty() ? e : wrap + "(" + e + ")}");
}
void emit_LB(Ctx& c, const Insn& i) { loadInto(c, i, "8", "s64{static_cast<int8_t>", false); }
void emit_LBU(Ctx& c, const Insn& i) { loadInto(c, i, "8", "", false); }
void emit_LH(Ctx& c, const Insn& i) { loadInto(c, i, "16", "s64{static_cast<int16_t>", false); }
void emit_LHU(Ctx& c, const Insn& i) { loadInto(c, i, "16", "", false); }
void emit_LW(Ctx& c, const Insn& i) { loadInto(c, i, "32", "", true); }
void emit_LWU(Ctx& c, const Insn& i) { loadInto(c, i, "32", "", false); }
void emit_LD(Ctx& c, const Insn& i) { loadInto(c, i, "64", "", false); }
// Quadword accesses ignore the low four address bits, as the console does.
void emit_LQ(Ctx& c, const Insn& i) {
  c.ln("{ const u128 v = %s;", ld(c, "128", addr(i) + " & ~0xFu").c_str());
  if (i.rt) c.ln("  ctx->gpr[%u].d[1] = static_cast<u64>(v >> 64); %s = static_cast<u64>(v);", i.rt, w(i.rt).c_str());
  c.ln("  (void)v; }");
}
void emit_LQC2(Ctx& c, const Insn& i) {
  c.ln("{ const u128 v = %s;", ld(c, "128", addr(i) + " & ~0xFu").c_str());
  if (i.rt) c.ln("  ctx->vf[%u].q = v;", i.rt);
  c.ln("  (void)v; }");
}
void emit_LWC1(Ctx& c, const Insn& i) {
  c.ln("{ const u32 v = %s; std::memcpy(&ctx->fpr[%u], &v, 4); }", ld(c, "32", addr(i)).c_str(), i.rt);
}
void emit_SB(Ctx& c, const Insn& i) { st(c, "8", addr(i), "static_cast<u8>(" + u32r(i.rt) + ")"); }
void emit_SH(Ctx& c, const Insn& i) { st(c, "16", addr(i), "static_cast<u16>(" + u32r(i.rt) + ")"); }
void emit_SW(Ctx& c, const Insn& i) { st(c, "32", addr(i), u32r(i.rt)); }
void emit_SD(Ctx& c, const Insn& i) { st(c, "64", addr(i), u64r(i.rt)); }
void emit_SQ(Ctx& c, const Insn& i) {
  st(c, "128", addr(i) + " & ~0xFu",
     i.rt ? "((static_cast<u128>(ctx->gpr[" + std::to_string(i.rt) + "].d[1]) << 64) | " + u64r(i.rt) + ")"
          : std::string("u128{0}"));
}
void emit_SQC2(Ctx& c, const Insn& i) { st(c, "128", addr(i) + " & ~0xFu", "ctx->vf[" + std::to_string(i.rt) + "].q"); }
void emit_SWC1(Ctx& c, const Insn& i) {
  c.ln("{ u32 v; std::memcpy(&v, &ctx->fpr[%u], 4);", i.rt);
  st(c, "32", addr(i), "v");
  c.ln("}");
}
// Unaligned forms: the aligned word (doubleword) is read through the normal
// path and merged; stores write the merge back.
void unalignedWord(Ctx& c, const Insn& i, bool left, bool isStore) {
  c.ln("{ const u32 ea = %s; const u32 k = ea & 3u; const u32 w = %s;", addr(i).c_str(), ld(c, "32", "ea & ~3u").c_str());
  if (!isStore) {
    if (left) {
      c.ln("  const u32 s = 8u * (3u - k); const u32 keep = s ? ((1u << s) - 1u) : 0u;");
      set32(c, i.rt, "(" + u32r(i.rt) + " & keep) | (w << s)");
    } else {
      c.ln("  const u32 s = 8u * k; const u32 keep = k ? (0xFFFFFFFFu << (32u - s)) : 0u;");
      c.ln("  const u32 v = (%s & keep) | (w >> s);", u32r(i.rt).c_str());
      if (i.rt) {
        const std::string d = w(i.rt);
        c.ln("  if (k == 0) %s = static_cast<u64>(s64{static_cast<s32>(v)});", d.c_str());
        c.ln("  else %s = (%s & 0xFFFFFFFF00000000ull) | v;", d.c_str(), d.c_str());
      }
    }
  } else {
    if (left) c.ln("  const u32 s = 8u * (3u - k); const u32 m = 0xFFFFFFFFu >> s;");
    else c.ln("  const u32 s = 8u * k; const u32 m = 0xFFFFFFFFu << s;");
    st(c, "32", "ea & ~3u", "(w & ~m) | ((" + u32r(i.rt) + (left ? " >> " : " << ") + "s) & m)");
  }
  c.ln("}");
}
void unalignedDouble(Ctx& c, const Insn& i, bool left, bool isStore) {
  c.ln("{ const u32 ea = %s; const u32 k = ea & 7u; const u64 d = %s;", addr(i).c_str(), ld(c, "64", "ea & ~7u").c_str());
  if (!isStore) {
    if (left) c.ln("  const u32 s = 8u * (7u - k); const u64 keep = s ? ((u64{1} << s) - 1u) : 0u;");
    else c.ln("  const u32 s = 8u * k; const u64 keep = k ? (~u64{0} << (64u - s)) : 0u;");
    set64(c, i.rt, "(" + u64r(i.rt) + " & keep) | (d " + (left ? "<<" : ">>") + " s)");
  } else {
    if (left) c.ln("  const u32 s = 8u * (7u - k); const u64 m = ~u64{0} >> s;");
    else c.ln("  const u32 s = 8u * k; const u64 m = ~u64{0} << s;");
    st(c, "64", "ea & ~7u", "(d & ~m) | ((" + u64r(i.rt) + (left ? " >> " : " << ") + "s) & m)");
  }
  c.ln("}");
}
void emit_LWL(Ctx& c, const Insn& i) { unalignedWord(c, i, true, false); }
void emit_LWR(Ctx& c, const Insn& i) { unalignedWord(c, i, false, false); }
void emit_SWL(Ctx& c, const Insn& i) { unalignedWord(c, i, true, true); }
void emit_SWR(Ctx& c, const Insn& i) { unalignedWord(c, i, false, true); }
void emit_LDL(Ctx& c, const Insn& i) { unalignedDouble(c, i, true, false); }
void emit_LDR(Ctx& c, const Insn& i) { unalignedDouble(c, i, false, false); }
void emit_SDL(Ctx& c, const Insn& i) { unalignedDouble(c, i, true, true); }
void emit_SDR(Ctx& c, const Insn& i) { unalignedDouble(c, i, false, true); }

// ---- control flow ---------------------------------------------------------------
// Back edge: the charge's fast path inline; pc and the registers are
// written only when the scheduler is asked (nothing else observes them).
// pollRequest is set by other threads: a relaxed atomic load keeps the host
// compiler from hoisting it out of a loop that never calls out.
void backEdgeOrGoto(Ctx& c, uint32_t from, uint32_t t) {
  if (t <= from) {
    c.ln("if (__builtin_expect(runtime->cycleBudget > BACK_EDGE_CYCLES &&");
    c.ln("                     __atomic_load_n(&runtime->pollRequest, __ATOMIC_RELAXED) == 0, 1)) {");
    c.ln("  runtime->cycleBudget -= BACK_EDGE_CYCLES; runtime->chargedCycles += BACK_EDGE_CYCLES;");
    c.ln("} else {");
    c.ln("  ctx->pc = %s; VQ_SPILL();", hex(t).c_str());
    c.ln("  if (runtime->pollScheduler(BACK_EDGE_CYCLES)) return;");
    c.ln("}");
  }
  c.ln("goto L_%x;", t);
}
void callThroughDispatch(Ctx& c, const std::string& target, uint32_t pc, const char* kind, const char* name) {
  c.ln("ctx->pc = %s;", target.c_str());
  c.ln("VQ_SPILL();");
  c.ln("if (!runtime->dispatchBranch(rdram, ctx, %s, %s, %s, %s, \"%s\")) return;", target.c_str(), hex(pc).c_str(),
       hex(pc + 8).c_str(), kind, name);
  c.ln("VQ_RELOAD();");
}
void takenBranch(Ctx& c, const Insn& i, bool link) {
  uint32_t t = i.target();
  if (link) {
    callThroughDispatch(c, hex(t), i.pc, "BRANCH_JAL", "JAL");
    if (c.local(i.pc + 8)) {
      c.ln("goto L_%x;", i.pc + 8);
    } else {  // the return point lies in the next function
      c.ln("ctx->pc = %s; VQ_SPILL();", hex(i.pc + 8).c_str());
      c.ln("return;");
    }
  } else if (c.local(t)) {
    backEdgeOrGoto(c, i.pc, t);
  } else {
    c.ln("ctx->pc = %s;", hex(t).c_str());
    c.ln("VQ_SPILL();");
    c.ln("return;");
  }
}
void branch(Ctx& c, const Insn& i, const std::string& cond) {
  bool link = i.flow() == Flow::BranchLink || i.flow() == Flow::BranchLinkLikely;
  if (link) c.ln("%s = %s;", w(31).c_str(), hex(i.pc + 8).c_str());
  if (i.isLikely()) {
    c.ln("if (%s) {", cond.c_str());
    emitSlot(c, i);
    takenBranch(c, i, link);
    c.ln("}");
  } else {
    c.ln("{ const bool taken = %s;", cond.c_str());
    emitSlot(c, i);
    c.ln("if (taken) {");
    takenBranch(c, i, link);
    c.ln("} }");
  }
}
std::string eq(const Insn& i) {
  if (i.rs == i.rt) return "true";
  return u64r(i.rs) + " == " + u64r(i.rt);
}
void emit_BEQ(Ctx& c, const Insn& i) { branch(c, i, eq(i)); }
void emit_BEQL(Ctx& c, const Insn& i) { branch(c, i, eq(i)); }
void emit_BNE(Ctx& c, const Insn& i) { branch(c, i, i.rs == i.rt ? "false" : u64r(i.rs) + " != " + u64r(i.rt)); }
void emit_BNEL(Ctx& c, const Insn& i) { emit_BNE(c, i); }
void emit_BLEZ(Ctx& c, const Insn& i) { branch(c, i, s64r(i.rs) + " <= 0"); }
void emit_BLEZL(Ctx& c, const Insn& i) { emit_BLEZ(c, i); }
void emit_BGTZ(Ctx& c, const Insn& i) { branch(c, i, s64r(i.rs) + " > 0"); }
void emit_BGTZL(Ctx& c, const Insn& i) { emit_BGTZ(c, i); }
void emit_BLTZ(Ctx& c, const Insn& i) { branch(c, i, s64r(i.rs) + " < 0"); }
void emit_BLTZL(Ctx& c, const Insn& i) { emit_BLTZ(c, i); }
void emit_BLTZAL(Ctx& c, const Insn& i) { emit_BLTZ(c, i); }
void emit_BLTZALL(Ctx& c, const Insn& i) { emit_BLTZ(c, i); }
void emit_BGEZ(Ctx& c, const Insn& i) { branch(c, i, s64r(i.rs) + " >= 0"); }
void emit_BGEZL(Ctx& c, const Insn& i) { emit_BGEZ(c, i); }
void emit_BGEZAL(Ctx& c, const Insn& i) { emit_BGEZ(c, i); }
void emit_BGEZALL(Ctx& c, const Insn& i) { emit_BGEZ(c, i); }

void emit_J(Ctx& c, const Insn& i) {
  uint32_t t = i.target();
  emitSlot(c, i);
  if (c.local(t)) {
    backEdgeOrGoto(c, i.pc, t);
    return;
  }
  auto it = c.mod.entryIndex.find(t);
  if (it != c.mod.entryIndex.end() && !c.opt.overlay) {
    c.ln("ctx->pc = %s;", hex(t).c_str());
    c.ln("VQ_SPILL();");
    c.ln("%s(rdram, ctx, runtime);", hostFunctionName(c.mod.functions[it->second]).c_str());
    c.ln("return;");
    return;
  }
  c.ln("ctx->pc = %s;", hex(t).c_str());
  c.ln("VQ_SPILL();");
  c.ln("if (!runtime->dispatchBranch(rdram, ctx, %s, %s, 0, BRANCH_J, \"J\")) return;", hex(t).c_str(), hex(i.pc).c_str());
  c.ln("VQ_RELOAD();");
}
void emit_JAL(Ctx& c, const Insn& i) {
  c.ln("%s = %s;", w(31).c_str(), hex(i.pc + 8).c_str());
  emitSlot(c, i);
  callThroughDispatch(c, hex(i.target()), i.pc, "BRANCH_JAL", "JAL");
}
void emit_JALR(Ctx& c, const Insn& i) {
  c.ln("{ const u32 target = %s;", u32r(i.rs).c_str());
  if (i.rd) c.ln("%s = %s;", w(i.rd).c_str(), hex(i.pc + 8).c_str());
  emitSlot(c, i);
  callThroughDispatch(c, "target", i.pc, "BRANCH_JALR", "JALR");
  c.ln("}");
}
void emit_JR(Ctx& c, const Insn& i) {
  c.ln("{ const u32 target = %s;", u32r(i.rs).c_str());
  emitSlot(c, i);
  if (i.rs == 31) {
    c.ln("ctx->pc = target;");
    c.ln("VQ_SPILL();");
    c.ln("return; }");
    return;
  }
  auto jt = c.f.jumpTables.find(i.pc);
  if (jt != c.f.jumpTables.end() && !jt->second.empty()) {
    // Indexed by word so the host compiler can build a dense table.
    const uint32_t base = jt->second.front();
    c.ln("if (((target - %s) & 3u) == 0) switch ((target - %s) >> 2) {", hex(base).c_str(), hex(base).c_str());
    for (uint32_t t : jt->second) {
      c.ln("case %uu:", (t - base) >> 2);
      backEdgeOrGoto(c, i.pc, t);
    }
    c.ln("default: break;");
    c.ln("}");
  }
  c.ln("ctx->pc = target;");
  c.ln("VQ_SPILL();");
  c.ln("if (!runtime->dispatchBranch(rdram, ctx, target, %s, 0, BRANCH_JR, \"JR\")) return;", hex(i.pc).c_str());
  c.ln("VQ_RELOAD();");
  c.ln("}");
}

constexpr std::array<EmitFn, static_cast<size_t>(Op::Count)> kEmitters = {
#define X(name, mn, fmt, flow) &emit_##name,
#include "tools/ee_translate/r5900_ops.def"
#undef X
};

// Instructions that always enter the runtime get pc (and, in a delay slot,
// the bracket) first. Memory accesses, overflow checks and traps set them
// themselves on the path that calls out; nothing else can observe pc.
bool reachesRuntime(Op op) {
  switch (op) {
    case Op::BREAK: case Op::SYSCALL: case Op::TLBR: case Op::TLBWI: case Op::TLBWR: case Op::TLBP:
    case Op::ERET:
      return true;
    default: {
      Insn probe;
      probe.op = op;
      return probe.flow() == Flow::Unhandled;
    }
  }
}

std::string label(uint32_t pc) {
  char b[24];
  std::snprintf(b, sizeof b, "L_%x:;\n", pc);
  return b;
}

Insn insnAt(const Ctx& c, uint32_t pc) { return decode(c.elf.word(pc).value_or(0), pc); }

void emitSlot(Ctx& c, const Insn& branch) {
  Insn s = insnAt(c, branch.pc + 4);
  if (s.raw == 0) return;
  if (s.hasDelaySlot() || s.flow() == Flow::Eret) {
    c.ln("enterDelaySlot(ctx, %s, %s);", hex(s.pc).c_str(), hex(branch.pc).c_str());
    c.ln("VQ_SPILL();");
    c.ln("throw std::runtime_error(\"Unhandled control transfer in a delay slot at 0x%X raw=0x%08X\");", s.pc, s.raw);
    return;
  }
  c.pc = s.pc;
  c.branch = branch.pc;
  bool bracket = reachesRuntime(s.op);
  if (bracket) c.ln("enterDelaySlot(ctx, %s, %s);", hex(s.pc).c_str(), hex(branch.pc).c_str());
  kEmitters[static_cast<size_t>(s.op)](c, s);
  if (bracket && s.flow() != Flow::Unhandled) c.ln("leaveDelaySlot(ctx);");
  c.pc = branch.pc;
  c.branch = 0;
}

void emitInsn(Ctx& c, const Insn& i) {
  if (i.raw == 0) return;
  c.pc = i.pc;
  c.branch = 0;
  if (reachesRuntime(i.op) && i.op != Op::SYSCALL) c.ln("ctx->pc = %s;", hex(i.pc).c_str());
  kEmitters[static_cast<size_t>(i.op)](c, i);
}

}  // namespace

void checkEmitterTable() {
  for (size_t k = 0; k < kEmitters.size(); ++k)
    if (!kEmitters[k]) throw std::logic_error(std::string("no emitter for ") + opName(static_cast<Op>(k)));
}

std::string hostFunctionName(const GuestFunctionInfo& f) {
  if (!f.shared.empty()) return "::" + f.shared;
  char b[32];
  std::snprintf(b, sizeof b, "fn_%08x", f.start);
  std::string n = b;
  if (!f.name.empty() && f.name.rfind("fn_", 0) != 0) {
    n += '_';
    for (char ch : f.name.substr(0, 40))
      n += (std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  }
  return n;
}

std::string emitFunction(const ElfImage& elf, const ModuleAnalysis& module, const GuestFunctionInfo& f,
                         const EmitOptions& options) {
  if (!f.shared.empty()) return {};  // hand-written, shared by every such function
  Ctx c{elf, module, f, options, {}};
  cur = &c;
  std::string head = "void " + hostFunctionName(f) + "(u8* rdram, R5900Context* ctx, PS2Runtime* runtime) {\n";
  // Guest memory and the register file never overlap: telling the host
  // compiler so lets it keep registers across guest stores.
  const std::string restrictHead = "void " + hostFunctionName(f) +
                                   "(u8* __restrict rdram, R5900Context* __restrict ctx, PS2Runtime* runtime) {\n";
  if (!f.binding.empty()) {
    return head + "  hleWrapperStub<&" + f.binding + ">(rdram, ctx, runtime);\n}\n";
  }
  if (!f.labels.empty()) {
    c.ln("switch (ctx->pc) {");
    for (uint32_t l : f.labels) c.ln("case %s: goto L_%x;", hex(l).c_str(), l);
    c.ln("default: break;");
    c.ln("}");
  }
  std::set<uint32_t> need = f.localTargets;
  uint32_t pc = f.start;
  while (pc < f.end) {
    if (need.count(pc)) c.out += label(pc);
    Insn i = insnAt(c, pc);
    if (!i.hasDelaySlot()) {
      emitInsn(c, i);
      pc += 4;
      continue;
    }
    emitInsn(c, i);
    // Entered at the delay slot: only the slot runs, then straight on.
    if (need.count(pc + 4)) {
      c.ln("goto L_%x;", pc + 8);
      c.out += label(pc + 4);
      emitSlot(c, i);  // inside its bracket, the branch not taken
      need.insert(pc + 8);
    }
    pc += 8;
  }
  if (need.count(pc)) c.out += label(pc);
  c.ln("ctx->pc = %s;", hex(pc).c_str());
  c.ln("VQ_SPILL();");
  std::string spill = "#define VQ_SPILL() do {", reload = "#define VQ_RELOAD() do {", locals;
  for (unsigned n = 1; n < 36; ++n) {
    if (!(c.used & (uint64_t{1} << n))) continue;
    char g[8], slot[24];
    if (n < 32) {
      std::snprintf(g, sizeof g, "g%u", n);
      std::snprintf(slot, sizeof slot, "ctx->gpr[%u].d[0]", n);
    } else {
      std::snprintf(g, sizeof g, "%s", kPairLocal[n - 32]);
      std::snprintf(slot, sizeof slot, "%s", kPairSlot[n - 32]);
    }
    locals += std::string("  u64 ") + g + " = " + slot + ";\n";
    reload += std::string(" ") + g + " = " + slot + ";";
    if (c.written & (uint64_t{1} << n)) spill += std::string(" ") + slot + " = " + g + ";";
  }
  spill += " } while (0)\n";
  reload += " } while (0)\n";
  cur = nullptr;
  return spill + reload + restrictHead + locals + c.out + "}\n#undef VQ_SPILL\n#undef VQ_RELOAD\n";
}

}  // namespace ee_translate
