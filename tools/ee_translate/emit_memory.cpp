// Loads and stores: aligned, quadword and the unaligned merges.
#include "tools/ee_translate/emitter_internal.h"

#include <cstdlib>

namespace ee_translate::emit {

// ---- memory ---------------------------------------------------------------------
// Arguments naming the instruction for the slow path: its pc and, in a
// delay slot, the branch (0 otherwise).
// and the function's cycle budget (vq_clock, declared by emitFunction).
std::string at(const Ctx& c) { return ", " + hex(c.pc) + ", " + hex(c.branch) + ", vq_clock)"; }
// Any text other than the four listed widths gives u128, so a new width needs a case here.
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
// The value goes in front of the common tail, and the semicolon makes this exactly one statement,
// which the quad form below relies on.
void st(Ctx& c, const char* w, const std::string& a, const std::string& v) {
  c.ln("ee_prelude::store<%s>(rdram, ctx, runtime, %s, %s%s;", widthType(w), a.c_str(), v.c_str(), at(c).c_str());
}
// The accesses off one base share one test, and a test of a base the host
// already knows in range (a stack guard, a base exit, an earlier access)
// folds away.
bool based(const Insn& i) { return i.rs != 0 && i.simm >= 0; }
// An address exit (base_exits.cpp) has tested the address itself.
bool basedHere(const Ctx& c, const Insn& i) { return based(i) && !c.exits.addresses.count(c.pc); }
std::string baseAndOffset(const Insn& i) { return u32r(i.rs) + ", " + hex(static_cast<uint32_t>(i.simm)); }
std::string ld(const Ctx& c, const char* w, const Insn& i) {
  if (!basedHere(c, i)) return ld(c, w, addr(i));
  return std::string("ee_prelude::loadBased<") + widthType(w) + ">(rdram, ctx, runtime, " + baseAndOffset(i) + at(c);
}
// A word access a word loop's test covers (main body): the general form
// stays for the wide body.
std::string wordPlain(const Insn& i, const char* type) {
  return "ee_prelude::" + std::string(type) + "(rdram, " + u64r(i.rs) + ", " + std::to_string(i.simm);
}
void st(Ctx& c, const char* w, const Insn& i, const std::string& v) {
  // This line ends in a bare else, so what follows must be one statement. Both ways below render a
  // single store, which keeps that true; a second line there would run unconditionally.
  if (quadPlain(c, i)) c.ln("if (VQ_QUAD_IN_RANGE) %s, %s); else", wordPlain(i, "storeWordPlain").c_str(), v.c_str());
  if (!basedHere(c, i)) return st(c, w, addr(i), v);
  c.ln("ee_prelude::storeBased<%s>(rdram, ctx, runtime, %s, %s%s;", widthType(w), baseAndOffset(i).c_str(), v.c_str(),
       at(c).c_str());
}
// wrap opens a brace that the last line closes: s64{static_cast<int8_t> becomes
// s64{static_cast<int8_t>(load)}, so a byte of 0x80 reads as -128. An empty wrap leaves the value
// zero-extended, and sign32 sends it through set32 instead.
void loadInto(Ctx& c, const Insn& i, const char* w, const std::string& wrap, bool sign32) {
  const std::string e =
      quadPlain(c, i) ? "(VQ_QUAD_IN_RANGE ? " + wordPlain(i, "loadWordPlain<u32>") + ") : " + ld(c, w, i) + ")" : ld(c, w, i);
  // A load to register 0 is still performed, since the access itself may have an effect; just its
  // value is dropped.
  if (!i.rt) c.ln("(void)%s;", e.c_str());
  else if (sign32) set32(c, i.rt, e);
  else set64(c, i.rt, wrap.empty() ? e : wrap + "(" + e + ")}");
}
void emit_LB(Ctx& c, const Insn& i) { loadInto(c, i, "8", "s64{static_cast<int8_t>", false); }
void emit_LBU(Ctx& c, const Insn& i) { loadInto(c, i, "8", "", false); }
void emit_LH(Ctx& c, const Insn& i) { loadInto(c, i, "16", "s64{static_cast<int16_t>", false); }
void emit_LHU(Ctx& c, const Insn& i) { loadInto(c, i, "16", "", false); }
// Overlay code may share its range with another overlay's tables: only
// the module's own read-only data is trusted.
void emit_LW(Ctx& c, const Insn& i) {
  // The table dispatch is rendered ahead of the ordinary load and does not replace it: the load
  // below follows in either case.
  if (auto t = c.f.tableLoads.find(i.pc); t != c.f.tableLoads.end() && !c.opt.overlay) tableLoadDispatch(c, i, t->second);
  loadInto(c, i, "32", "", true);
}
void emit_LWU(Ctx& c, const Insn& i) { loadInto(c, i, "32", "", false); }
void emit_LD(Ctx& c, const Insn& i) { loadInto(c, i, "64", "", false); }
// Quadword accesses ignore the low four address bits, as the console does.
// Vector-register quadwords: the based form where the access has one.
std::string vectorAccess(const Ctx& c, const Insn& i, const char* fn) {
  if (basedHere(c, i)) return std::string("ee_prelude::") + fn + "Based(rdram, ctx, runtime, " + baseAndOffset(i);
  return std::string("ee_prelude::") + fn + "(rdram, ctx, runtime, " + addr(i) + " & ~0xFu";
}
// Inside a quadword loop whose test passed (the main body), untested.
std::string quadPlainAccess(const Insn& i, const char* fn) {
  return std::string("ee_prelude::") + fn + "Plain(" + rowLocal(i.rs) + ", " + u64r(i.rs) + ", " +
         hex(static_cast<uint32_t>(i.simm));
}
// The first path serves registers that have a vector local. Both arms of the conditional yield the
// same vector type, so the quad test merely chooses how memory is reached.
void emit_LQ(Ctx& c, const Insn& i) {
  if (const std::string q = vecw(i.rt); !q.empty()) {
    const std::string general = vectorAccess(c, i, "loadVec") + at(c);
    if (quadPlain(c, i))
      c.ln("%s = VQ_QUAD_IN_RANGE ? %s) : %s;", q.c_str(), quadPlainAccess(i, "loadVec").c_str(), general.c_str());
    else
      c.ln("%s = %s;", q.c_str(), general.c_str());
    // Keeps the scalar local equal to the vector's low half; without it later 64-bit reads would
    // see the old value.
    c.ln("%s = mmi::v::low(%s);", w(i.rt).c_str(), q.c_str());
    return;
  }
  // Without a vector local, the upper half goes to ctx->gpr and the lower half to the scalar
  // local. For register 0 the load still happens, and the cast to void uses the otherwise unread
  // v.
  c.ln("{ const u128 v = %s;", ld(c, "128", addr(i) + " & ~0xFu").c_str());
  if (i.rt) c.ln("  ctx->gpr[%u].d[1] = static_cast<u64>(v >> 64); %s = static_cast<u64>(v);", i.rt, w(i.rt).c_str());
  c.ln("  (void)v; }");
}
void emit_LQC2(Ctx& c, const Insn& i) {
  const std::string v = vectorAccess(c, i, "loadVec") + at(c);
  // VF0 is constant on the console, so the loaded value is dropped but the access stays.
  if (!i.rt) return c.ln("(void)%s;", v.c_str());
  // The cast reinterprets the 128 bits and converts nothing.
  c.ln("%s = _mm_castsi128_ps(%s);", vfw(i.rt).c_str(), v.c_str());
}
// Register 0 gets no special case, because f0 is an ordinary float register.
void emit_LWC1(Ctx& c, const Insn& i) {
  const std::string general = basedHere(c, i)
                                  ? "ee_prelude::loadFloatBased(rdram, ctx, runtime, " + baseAndOffset(i) + at(c)
                                  : "ee_prelude::loadFloat(rdram, ctx, runtime, " + addr(i) + at(c);
  if (quadPlain(c, i))
    return c.ln("%s = VQ_QUAD_IN_RANGE ? %s) : %s;", fw(i.rt).c_str(), wordPlain(i, "loadWordPlain<float>").c_str(),
                general.c_str());
  c.ln("%s = %s;", fw(i.rt).c_str(), general.c_str());
}
// The cast cuts the register down to its low byte, as SH does to its low halfword.
void emit_SB(Ctx& c, const Insn& i) { st(c, "8", i, "static_cast<u8>(" + u32r(i.rt) + ")"); }
void emit_SH(Ctx& c, const Insn& i) { st(c, "16", i, "static_cast<u16>(" + u32r(i.rt) + ")"); }
void emit_SW(Ctx& c, const Insn& i) { st(c, "32", i, u32r(i.rt)); }
void emit_SD(Ctx& c, const Insn& i) { st(c, "64", i, u64r(i.rt)); }
void emit_SQ(Ctx& c, const Insn& i) {
  // An empty name means no vector local; the store below then joins the two halves as LQ's
  // fallback splits them, and register 0 stores zero.
  if (const std::string q = vecr(i.rt); !q.empty()) {
    if (quadPlain(c, i))
      return c.ln("if (VQ_QUAD_IN_RANGE) %s, %s); else %s, %s%s;", quadPlainAccess(i, "storeVec").c_str(), q.c_str(),
                  vectorAccess(c, i, "storeVec").c_str(), q.c_str(), at(c).c_str());
    return c.ln("%s, %s%s;", vectorAccess(c, i, "storeVec").c_str(), q.c_str(), at(c).c_str());
  }
  st(c, "128", addr(i) + " & ~0xFu",
     i.rt ? "((static_cast<u128>(ctx->gpr[" + std::to_string(i.rt) + "].d[1]) << 64) | " + u64r(i.rt) + ")"
          : std::string("u128{0}"));
}
void emit_SQC2(Ctx& c, const Insn& i) {
  c.ln("%s, _mm_castps_si128(%s)%s;", vectorAccess(c, i, "storeVec").c_str(), vfr(i.rt).c_str(), at(c).c_str());
}
// Stores the raw pattern, so no float conversion can alter it.
void emit_SWC1(Ctx& c, const Insn& i) {
  st(c, "32", i, "fpuBits(" + fr(i.rt) + ")");
}
// Unaligned forms: the aligned word (doubleword) is read through the normal
// path and merged; stores write the merge back.
void unalignedWord(Ctx& c, const Insn& i, bool left, bool isStore) {
  c.ln("{ const u32 ea = %s; const u32 k = ea & 3u; const u32 w = %s;", addr(i).c_str(), ld(c, "32", "ea & ~3u").c_str());
  if (!isStore) {
    if (left) {
      c.ln("  const u32 s = 8u * (3u - k); const u32 keep = s ? ((1u << s) - 1u) : 0u;");
      set32(c, i.rt, std::string("(") + u32r(i.rt) + " & keep) | (w << s)");
    } else {
      // The test for k = 0 is needed: s would be 0, and a shift of a 32-bit value by 32 is
      // undefined.
      c.ln("  const u32 s = 8u * k; const u32 keep = k ? (0xFFFFFFFFu << (32u - s)) : 0u;");
      c.ln("  const u32 v = (%s & keep) | (w >> s);", u32r(i.rt).c_str());
      if (i.rt) {
        const std::string d = w(i.rt);
        // With k = 0 the whole word is replaced and sign-extended. A partial LWR changes the low
        // 32 bits and keeps the upper half of the register.
        c.ln("  if (k == 0) %s = static_cast<u64>(s64{static_cast<s32>(v)});", d.c_str());
        c.ln("  else %s = (%s & 0xFFFFFFFF00000000ull) | v;", d.c_str(), d.c_str());
      }
    }
  } else {
    // m covers the bytes to replace. With the same values as for the loads, SWL has m = 0x0000FFFF
    // and writes 0x4433AABB, while SWR has m = 0xFFFFFF00 and writes 0xBBCCDD11.
    if (left) c.ln("  const u32 s = 8u * (3u - k); const u32 m = 0xFFFFFFFFu >> s;");
    else c.ln("  const u32 s = 8u * k; const u32 m = 0xFFFFFFFFu << s;");
    // The whole aligned word is written, so the neighbouring bytes are stored again with the
    // values just read.
    st(c, "32", "ea & ~3u", "(w & ~m) | ((" + u32r(i.rt) + (left ? " >> " : " << ") + "s) & m)");
  }
  c.ln("}");
}
// The same merge over eight bytes. A result fills the whole 64-bit register, so LDR needs no
// separate case for its upper half.
void unalignedDouble(Ctx& c, const Insn& i, bool left, bool isStore) {
  c.ln("{ const u32 ea = %s; const u32 k = ea & 7u; const u64 d = %s;", addr(i).c_str(), ld(c, "64", "ea & ~7u").c_str());
  if (!isStore) {
    // For LDL, k = 7 gives s = 0 and takes the whole doubleword. For LDR that happens at k = 0,
    // where the test avoids an undefined shift by 64.
    if (left) c.ln("  const u32 s = 8u * (7u - k); const u64 keep = s ? ((u64{1} << s) - 1u) : 0u;");
    else c.ln("  const u32 s = 8u * k; const u64 keep = k ? (~u64{0} << (64u - s)) : 0u;");
    set64(c, i.rt, std::string("(") + u64r(i.rt) + " & keep) | (d " + (left ? "<<" : ">>") + " s)");
  } else {
    if (left) c.ln("  const u32 s = 8u * (7u - k); const u64 m = ~u64{0} >> s;");
    else c.ln("  const u32 s = 8u * k; const u64 m = ~u64{0} << s;");
    st(c, "64", "ea & ~7u", "(d & ~m) | ((" + u64r(i.rt) + (left ? " >> " : " << ") + "s) & m)");
  }
  c.ln("}");
}
// The flags are left and isStore. The two halves complete each other: for a word at 0x1001, LWR at
// 0x1001 fetches three bytes and LWL at 0x1004 the last one, in either order.
void emit_LWL(Ctx& c, const Insn& i) { unalignedWord(c, i, true, false); }
void emit_LWR(Ctx& c, const Insn& i) { unalignedWord(c, i, false, false); }
void emit_SWL(Ctx& c, const Insn& i) { unalignedWord(c, i, true, true); }
void emit_SWR(Ctx& c, const Insn& i) { unalignedWord(c, i, false, true); }
void emit_LDL(Ctx& c, const Insn& i) { unalignedDouble(c, i, true, false); }
void emit_LDR(Ctx& c, const Insn& i) { unalignedDouble(c, i, false, false); }
void emit_SDL(Ctx& c, const Insn& i) { unalignedDouble(c, i, true, true); }
void emit_SDR(Ctx& c, const Insn& i) { unalignedDouble(c, i, false, true); }

}  // namespace ee_translate::emit
