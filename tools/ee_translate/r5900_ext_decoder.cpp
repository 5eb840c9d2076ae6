#include "tools/ee_translate/r5900_ext_decoder.h"

#include <array>
#include <cstdio>

namespace ee_translate {
namespace {

template <size_t N>
constexpr std::array<Op, N> filled(Op bad) {
  std::array<Op, N> t{};
  for (auto& e : t) e = bad;
  return t;
}

// COP1 S format (rs = 0x10), by funct.
constexpr std::array<Op, 64> makeCop1S() {
  // Gaps such as 0x08 stay BadCop1, so an S-format word with an unlisted funct is refused.
  auto t = filled<64>(Op::BadCop1);
  t[0x00] = Op::ADD_S; t[0x01] = Op::SUB_S; t[0x02] = Op::MUL_S; t[0x03] = Op::DIV_S;
  t[0x04] = Op::SQRT_S; t[0x05] = Op::ABS_S; t[0x06] = Op::MOV_S; t[0x07] = Op::NEG_S;
  t[0x16] = Op::RSQRT_S; t[0x18] = Op::ADDA_S; t[0x19] = Op::SUBA_S; t[0x1A] = Op::MULA_S;
  t[0x1C] = Op::MADD_S; t[0x1D] = Op::MSUB_S; t[0x1E] = Op::MADDA_S; t[0x1F] = Op::MSUBA_S;
  t[0x24] = Op::CVT_W_S; t[0x28] = Op::MAX_S; t[0x29] = Op::MIN_S;
  t[0x30] = Op::C_F_S; t[0x32] = Op::C_EQ_S; t[0x34] = Op::C_LT_S; t[0x36] = Op::C_LE_S;
  return t;
}

// COP2 CO words with funct below 0x3C.
constexpr std::array<Op, 64> makeVuSpecial1() {
  auto t = filled<64>(Op::BadCop2Format);
  const Op bc[7] = {Op::VADD, Op::VSUB, Op::VMADD, Op::VMSUB, Op::VMAX, Op::VMINI, Op::VMUL};
  // The first 28 entries are seven groups of four, one entry per broadcast lane. Index 0x13 is
  // group 4, lane 3: VMAX with the w lane. The lane is not kept in the Op; vuForm reads it again
  // from the low two bits.
  for (int g = 0; g < 7; ++g)
    for (int l = 0; l < 4; ++l) t[g * 4 + l] = bc[g];
  t[0x1C] = Op::VMUL; t[0x1D] = Op::VMAX; t[0x1E] = Op::VMUL; t[0x1F] = Op::VMINI;
  t[0x20] = Op::VADD; t[0x21] = Op::VMADD; t[0x22] = Op::VADD; t[0x23] = Op::VMADD;
  t[0x24] = Op::VSUB; t[0x25] = Op::VMSUB; t[0x26] = Op::VSUB; t[0x27] = Op::VMSUB;
  t[0x28] = Op::VADD; t[0x29] = Op::VMADD; t[0x2A] = Op::VMUL; t[0x2B] = Op::VMAX;
  t[0x2C] = Op::VSUB; t[0x2D] = Op::VMSUB; t[0x2E] = Op::VOPMSUB; t[0x2F] = Op::VMINI;
  t[0x30] = Op::VIADD; t[0x31] = Op::VISUB; t[0x32] = Op::VIADDI; t[0x34] = Op::VIAND;
  t[0x35] = Op::VIOR; t[0x38] = Op::VCALLMS; t[0x39] = Op::VCALLMSR;
  return t;
}

// COP2 CO words with funct 0x3C..0x3F, by (funct & 3) | (sa << 2).
constexpr std::array<Op, 128> makeVuSpecial2() {
  auto t = filled<128>(Op::BadCop2Format);
  const Op bc[4] = {Op::VADDA, Op::VSUBA, Op::VMADDA, Op::VMSUBA};
  // Same layout as the other table, with the accumulator as destination: index 0x06 is VSUBA with
  // the z lane.
  for (int g = 0; g < 4; ++g)
    for (int l = 0; l < 4; ++l) t[g * 4 + l] = bc[g];
  for (int l = 0; l < 4; ++l) {
    // The low two bits of the index choose the number of fraction bits here, not a lane;
    // vuFractionBits decodes them.
    t[0x10 + l] = Op::VITOF;
    t[0x14 + l] = Op::VFTOI;
    t[0x18 + l] = Op::VMULA;
  }
  t[0x1C] = Op::VMULA; t[0x1D] = Op::VABS; t[0x1E] = Op::VMULA;
  t[0x20] = Op::VADDA; t[0x21] = Op::VMADDA; t[0x22] = Op::VADDA; t[0x23] = Op::VMADDA;
  t[0x24] = Op::VSUBA; t[0x25] = Op::VMSUBA; t[0x26] = Op::VSUBA; t[0x27] = Op::VMSUBA;
  t[0x28] = Op::VADDA; t[0x29] = Op::VMADDA; t[0x2A] = Op::VMULA; t[0x2C] = Op::VSUBA;
  t[0x2D] = Op::VMSUBA; t[0x2E] = Op::VOPMULA; t[0x2F] = Op::VNOP;
  t[0x30] = Op::VMOVE; t[0x31] = Op::VMR32;
  t[0x38] = Op::VDIV; t[0x39] = Op::VSQRT; t[0x3A] = Op::VRSQRT; t[0x3B] = Op::VWAITQ;
  t[0x3C] = Op::VMTIR; t[0x3D] = Op::VMFIR;
  t[0x1F] = Op::VCLIP;
  t[0x34] = Op::VLQI; t[0x35] = Op::VSQI; t[0x36] = Op::VLQD; t[0x37] = Op::VSQD;
  t[0x3E] = Op::VILWR; t[0x3F] = Op::VISWR;
  t[0x40] = Op::VRNEXT; t[0x41] = Op::VRGET; t[0x42] = Op::VRINIT; t[0x43] = Op::VRXOR;
  return t;
}

// MMI sub-tables by the sa field.
constexpr std::array<Op, 32> makeMmi0() {
  // The four MMI sub-tables are filled with BadMmi, so a gap in sa gives the same result as an
  // unknown funct.
  auto t = filled<32>(Op::BadMmi);
  t[0x00] = Op::PADDW; t[0x01] = Op::PSUBW; t[0x02] = Op::PCGTW; t[0x03] = Op::PMAXW;
  t[0x04] = Op::PADDH; t[0x05] = Op::PSUBH; t[0x06] = Op::PCGTH; t[0x07] = Op::PMAXH;
  t[0x08] = Op::PADDB; t[0x09] = Op::PSUBB; t[0x0A] = Op::PCGTB;
  t[0x10] = Op::PADDSW; t[0x11] = Op::PSUBSW; t[0x12] = Op::PEXTLW; t[0x13] = Op::PPACW;
  t[0x14] = Op::PADDSH; t[0x15] = Op::PSUBSH; t[0x16] = Op::PEXTLH; t[0x17] = Op::PPACH;
  t[0x18] = Op::PADDSB; t[0x19] = Op::PSUBSB; t[0x1A] = Op::PEXTLB; t[0x1B] = Op::PPACB;
  t[0x1E] = Op::PEXT5; t[0x1F] = Op::PPAC5;
  return t;
}
constexpr std::array<Op, 32> makeMmi1() {
  auto t = filled<32>(Op::BadMmi);
  t[0x01] = Op::PABSW; t[0x02] = Op::PCEQW; t[0x03] = Op::PMINW; t[0x04] = Op::PADSBH;
  t[0x05] = Op::PABSH; t[0x06] = Op::PCEQH; t[0x07] = Op::PMINH; t[0x0A] = Op::PCEQB;
  t[0x10] = Op::PADDUW; t[0x11] = Op::PSUBUW; t[0x12] = Op::PEXTUW;
  t[0x14] = Op::PADDUH; t[0x15] = Op::PSUBUH; t[0x16] = Op::PEXTUH;
  t[0x18] = Op::PADDUB; t[0x19] = Op::PSUBUB; t[0x1A] = Op::PEXTUB; t[0x1B] = Op::QFSRV;
  return t;
}
constexpr std::array<Op, 32> makeMmi2() {
  auto t = filled<32>(Op::BadMmi);
  t[0x00] = Op::PMADDW; t[0x02] = Op::PSLLVW; t[0x03] = Op::PSRLVW; t[0x04] = Op::PMSUBW;
  t[0x08] = Op::PMFHI; t[0x09] = Op::PMFLO; t[0x0A] = Op::PINTH; t[0x0C] = Op::PMULTW;
  t[0x0D] = Op::PDIVW; t[0x0E] = Op::PCPYLD; t[0x10] = Op::PMADDH; t[0x11] = Op::PHMADH;
  t[0x12] = Op::PAND; t[0x13] = Op::PXOR; t[0x14] = Op::PMSUBH; t[0x15] = Op::PHMSBH;
  t[0x1A] = Op::PEXEH; t[0x1B] = Op::PREVH; t[0x1C] = Op::PMULTH; t[0x1D] = Op::PDIVBW;
  t[0x1E] = Op::PEXEW; t[0x1F] = Op::PROT3W;
  return t;
}
constexpr std::array<Op, 32> makeMmi3() {
  auto t = filled<32>(Op::BadMmi);
  t[0x00] = Op::PMADDUW; t[0x03] = Op::PSRAVW; t[0x08] = Op::PMTHI; t[0x09] = Op::PMTLO;
  t[0x0A] = Op::PINTEH; t[0x0C] = Op::PMULTUW; t[0x0D] = Op::PDIVUW; t[0x0E] = Op::PCPYUD;
  t[0x12] = Op::POR; t[0x13] = Op::PNOR; t[0x1A] = Op::PEXCH; t[0x1B] = Op::PCPYH;
  t[0x1E] = Op::PEXCW;
  return t;
}

constexpr auto kCop1S = makeCop1S();
constexpr auto kVuSpecial1 = makeVuSpecial1();
constexpr auto kVuSpecial2 = makeVuSpecial2();
constexpr auto kMmi0 = makeMmi0();
constexpr auto kMmi1 = makeMmi1();
constexpr auto kMmi2 = makeMmi2();
constexpr auto kMmi3 = makeMmi3();

bool special2(const Insn& i) { return i.funct >= 0x3C; }
// Joins two separate fields into 7 bits, at most 3 | 31 << 2 = 127, so the 128-entry table needs
// no range check. funct 0x3D with sa 7 gives 0x1D, VABS.
unsigned special2Index(const Insn& i) { return (i.funct & 3u) | (unsigned{i.sa} << 2); }

}  // namespace

// The rs field chooses the class: register moves, branches, single format (0x10) or word format
// (0x14).
Op decodeCop1(const Insn& i) {
  // The register moves leave the low 11 bits unused; a word with any of them set is refused, not
  // decoded as a move.
  const bool moveZeros = (i.raw & 0x7FF) == 0;
  switch (i.rs) {
    case 0x00: return moveZeros ? Op::MFC1 : Op::BadCop1;
    case 0x02: return moveZeros ? Op::CFC1 : Op::BadCop1;
    case 0x04: return moveZeros ? Op::MTC1 : Op::BadCop1;
    case 0x06: return moveZeros ? Op::CTC1 : Op::BadCop1;
    case 0x08: {
      // Bit 0 of rt selects branch on true, bit 1 the likely form, so rt 3 is BC1TL. Larger values
      // are refused.
      constexpr Op bc[4] = {Op::BC1F, Op::BC1T, Op::BC1FL, Op::BC1TL};
      return i.rt < 4 ? bc[i.rt] : Op::BadCop1;
    }
    case 0x10: return kCop1S[i.funct];
    case 0x14: return i.funct == 0x20 ? Op::CVT_S_W : Op::BadCop1;
    default: return Op::BadCop1;
  }
}

Op decodeCop2(const Insn& i) {
  // Bit 0 of the moves is the interlock flag (.i); the rest must be zero.
  const bool moveZeros = (i.raw & 0x7FE) == 0;
  switch (i.rs) {
    case 0x01: return moveZeros ? Op::QMFC2 : Op::BadCop2Format;
    case 0x02: return moveZeros ? Op::CFC2 : Op::BadCop2Format;
    case 0x05: return moveZeros ? Op::QMTC2 : Op::BadCop2Format;
    case 0x06: return moveZeros ? Op::CTC2 : Op::BadCop2Format;
    default: break;
  }
  // Bit 4 of rs marks a CO word. Below it only the four moves above are known, so 0x48007800 with
  // rs 0 ends here. In a CO word the lower rs bits do not affect which op is chosen.
  if (i.rs < 0x10) return Op::BadCop2Format;
  return special2(i) ? kVuSpecial2[special2Index(i)] : kVuSpecial1[i.funct];
}

// Called for funct values that kMmi leaves open. Four of them lead to a sub-table indexed by sa,
// and since sa has 5 bits the 32 entries suffice.
Op decodeMmiExt(const Insn& i) {
  switch (i.funct) {
    case 0x08: return kMmi0[i.sa];
    case 0x28: return kMmi1[i.sa];
    case 0x09: return kMmi2[i.sa];
    case 0x29: return kMmi3[i.sa];
    case 0x30: {
      constexpr Op f[5] = {Op::PMFHL_LW, Op::PMFHL_UW, Op::PMFHL_SLW, Op::PMFHL_LH, Op::PMFHL_SH};
      return i.sa < 5 ? f[i.sa] : Op::BadMmi;
    }
    case 0x31: return i.sa == 0 ? Op::PMTHL_LW : Op::BadMmi;
    // For these shifts sa is the shift amount, so funct alone decides and no value of sa is
    // refused.
    case 0x34: return Op::PSLLH;
    case 0x36: return Op::PSRLH;
    case 0x37: return Op::PSRAH;
    case 0x3C: return Op::PSLLW;
    case 0x3E: return Op::PSRLW;
    case 0x3F: return Op::PSRAW;
    default: return Op::BadMmi;
  }
}

// Works out what the third operand of a COP2 arithmetic instruction is. It means something only
// for ops that have these forms, the ones vuArith prints.
VuForm vuForm(const Insn& i) {
  // The same number has different meanings in the two tables, so the tests below need both k and
  // special2().
  const unsigned k = special2(i) ? special2Index(i) : i.funct;
  VuForm f;
  if (k < 0x10 || (k >= 0x18 && k < 0x1C) || (!special2(i) && k < 0x1C)) {
    // Indices 0x10 to 0x17 count as broadcast only in the first table, where they are VMAX and
    // VMINI; in the second they are the conversions.
    f.kind = VuOperand::Broadcast;
    f.lane = static_cast<int>(k & 3);
    return f;
  }
  switch (k) {
    case 0x1C: case 0x20: case 0x21: case 0x24: case 0x25: f.kind = VuOperand::Q; break;
    case 0x1E: case 0x22: case 0x23: case 0x26: case 0x27: f.kind = VuOperand::I; break;
    case 0x1D: case 0x1F: if (!special2(i)) f.kind = VuOperand::I; break;  // VMAXi, VMINIi
    default: break;
  }
  return f;
}

// Valid for VITOF and VFTOI only. funct 0x3E has low bits 2 and gives 12, printed as vftoi12.
int vuFractionBits(const Insn& i) {
  constexpr int bits[4] = {0, 4, 12, 15};
  return bits[i.funct & 3];
}

namespace {

// Spells a 4-bit lane mask with x as the highest bit: 0xA gives "xz", 0xF gives "xyzw" and 0 an
// empty string.
std::string fields(unsigned field) {
  std::string s;
  if (field & 8) s += 'x';
  if (field & 4) s += 'y';
  if (field & 2) s += 'z';
  if (field & 1) s += 'w';
  return s;
}
// The mask keeps the index inside the four letters whatever is passed in.
std::string lane(unsigned l) { return std::string(1, "xyzw"[l & 3]); }
std::string named(const char* prefix, unsigned n) {
  char b[16];
  std::snprintf(b, sizeof b, "%s%u", prefix, n);
  return b;
}
std::string vf(unsigned n, const std::string& sel) { return named("$vf", n) + sel; }
std::string vi(unsigned n) { return named("$vi", n); }
std::string gpr(unsigned n) { return named("$", n); }
std::string fpr(unsigned n) { return named("$f", n); }
// Prints control registers 31 and 0 by the names binutils uses; other numbers stay numeric.
std::string fcr(unsigned n) { return n == 31 ? "c1_fcsr" : n == 0 ? "c1_fir" : named("$", n); }
std::string around(const char* before, const std::string& s, const char* after) {
  std::string r = before;
  r += s;
  r += after;
  return r;
}
// Takes the mnemonic by value because it is extended in place into the result. A tab precedes the
// first operand and a comma the later ones.
std::string join(std::string mn, std::initializer_list<std::string> ops) {
  bool first = true;
  for (const auto& o : ops) {
    mn += first ? '\t' : ',';
    mn += o;
    first = false;
  }
  return mn;
}

// With acc set the destination is printed as $ACC and the fd field is ignored.
std::string vuArith(const Insn& i, bool acc) {
  const VuForm f = vuForm(i);
  // binutils reads the two source fields of the plain VADDA and VMSUBA the
  // other way round; the text follows binutils, the rendering the unit.
  if ((i.op == Op::VADDA || i.op == Op::VMSUBA) && f.kind == VuOperand::Plain) {
    const std::string d = fields(vuField(i));
    return join(std::string(i.mnemonic()) + "." + d, {"$ACC" + d, vf(vuFt(i), d), vf(vuFs(i), d)});
  }
  const std::string d = fields(vuField(i));
  std::string mn = i.mnemonic();
  std::string third;
  switch (f.kind) {
    case VuOperand::Plain: third = vf(vuFt(i), d); break;
    // The lane letter appears twice, after the mnemonic and after the register: "vaddx.xyzw
    // $vf1xyzw,$vf2xyzw,$vf3x".
    case VuOperand::Broadcast: mn += lane(f.lane); third = vf(vuFt(i), lane(f.lane)); break;
    case VuOperand::Q: mn += 'q'; third = "$Q"; break;
    case VuOperand::I: mn += 'i'; third = "$I"; break;
  }
  return join(mn + "." + d, {acc ? "$ACC" + d : vf(vuFd(i), d), vf(vuFs(i), d), third});
}

}  // namespace

std::string disassembleExt(const Insn& i) {
  const std::string mn = i.mnemonic();
  // Computed for every op but used only in the COP2 cases; for COP1 and MMI words these bits are
  // not a lane mask.
  const std::string d = fields(vuField(i));
  switch (i.op) {
    // COP1
    case Op::MFC1: case Op::MTC1: return join(mn, {gpr(i.rt), fpr(i.rd)});
    case Op::CFC1: case Op::CTC1: return join(mn, {gpr(i.rt), fcr(i.rd)});
    case Op::BC1F: case Op::BC1T: case Op::BC1FL: case Op::BC1TL: {
      char b[16];
      std::snprintf(b, sizeof b, "%x", i.target());
      return join(mn, {b});
    }
    case Op::ADD_S: case Op::SUB_S: case Op::MUL_S: case Op::DIV_S: case Op::RSQRT_S: case Op::MADD_S:
    case Op::MSUB_S: case Op::MAX_S: case Op::MIN_S:
      // COP1 arithmetic keeps fd in sa, fs in rd and ft in rt, so this prints fd,fs,ft.
      return join(mn, {fpr(i.sa), fpr(i.rd), fpr(i.rt)});
    // The console takes SQRT.S's operand from ft; binutils knows only the
    // fs form and prints any other as a raw coprocessor word.
    case Op::SQRT_S:
      if (i.rt != 0) {
        char b[24];
        // Keeps the low 25 bits, dropping the major opcode and the top bit of rs: 0x46020044
        // prints as "c1 0x20044".
        std::snprintf(b, sizeof b, "0x%x", i.raw & 0x1FFFFFF);
        return join("c1", {b});
      }
      return join(mn, {fpr(i.sa), fpr(i.rd)});
    case Op::ABS_S: case Op::MOV_S: case Op::NEG_S: case Op::CVT_W_S: case Op::CVT_S_W:
      return join(mn, {fpr(i.sa), fpr(i.rd)});
    case Op::ADDA_S: case Op::SUBA_S: case Op::MULA_S: case Op::MADDA_S: case Op::MSUBA_S: case Op::C_F_S:
    case Op::C_EQ_S: case Op::C_LT_S: case Op::C_LE_S:
      return join(mn, {fpr(i.rd), fpr(i.rt)});
    // COP2
    case Op::QMFC2: case Op::QMTC2: return join(mn + ((i.raw & 1) ? ".i" : ""), {gpr(i.rt), vf(i.rd, "")});
    // decodeCop2 lets bit 0 through on the moves without giving it an Op of its own, so the .i
    // suffix has to come from the raw word.
    case Op::CFC2: case Op::CTC2: return join(mn + ((i.raw & 1) ? ".i" : ""), {gpr(i.rt), vi(i.rd)});
    case Op::VADD: case Op::VSUB: case Op::VMUL: case Op::VMADD: case Op::VMSUB: case Op::VMAX: case Op::VMINI:
      return vuArith(i, false);
    case Op::VADDA: case Op::VSUBA: case Op::VMULA: case Op::VMADDA: case Op::VMSUBA: return vuArith(i, true);
    case Op::VOPMULA: return join(mn + "." + d, {"$ACC" + d, vf(vuFs(i), d), vf(vuFt(i), d)});
    case Op::VOPMSUB: return join(mn + "." + d, {vf(vuFd(i), d), vf(vuFs(i), d), vf(vuFt(i), d)});
    case Op::VFTOI: case Op::VITOF:
      return join(mn + std::to_string(vuFractionBits(i)) + "." + d, {vf(vuFt(i), d), vf(vuFs(i), d)});
    // These one-source instructions write ft and read fs, unlike the arithmetic ones, whose
    // destination is fd.
    case Op::VABS: case Op::VMOVE: case Op::VMR32: return join(mn + "." + d, {vf(vuFt(i), d), vf(vuFs(i), d)});
    case Op::VMFIR: return join(mn + "." + d, {vf(vuFt(i), d), vi(vuFs(i))});
    case Op::VMTIR: return join(mn, {vi(vuFt(i)), vf(vuFs(i), lane(vuFsf(i)))});
    case Op::VCLIP: return join(mn + "." + d, {vf(vuFs(i), d), vf(vuFt(i), "w")});
    case Op::VLQI: return join(mn + "." + d, {vf(vuFt(i), d), around("(", vi(vuFs(i)), "++)")});
    case Op::VLQD: return join(mn + "." + d, {vf(vuFt(i), d), around("(--", vi(vuFs(i)), ")")});
    // Stores swap the roles of the fields: data comes from fs and the address register from ft,
    // while the loads above use ft for data and fs for the address.
    case Op::VSQI: return join(mn + "." + d, {vf(vuFs(i), d), around("(", vi(vuFt(i)), "++)")});
    case Op::VSQD: return join(mn + "." + d, {vf(vuFs(i), d), around("(--", vi(vuFt(i)), ")")});
    case Op::VILWR: case Op::VISWR: return join(mn + "." + d, {vi(vuFt(i)), around("(", vi(vuFs(i)), ")")});
    case Op::VRNEXT: case Op::VRGET: return join(mn + "." + d, {vf(vuFt(i), d), "$R"});
    case Op::VRINIT: case Op::VRXOR: return join(mn, {"$R", vf(vuFs(i), lane(vuFsf(i)))});
    case Op::VDIV: case Op::VRSQRT:
      return join(mn, {"$Q", vf(vuFs(i), lane(vuFsf(i))), vf(vuFt(i), lane(vuFtf(i)))});
    case Op::VSQRT: return join(mn, {"$Q", vf(vuFt(i), lane(vuFtf(i)))});
    case Op::VIADD: case Op::VISUB: case Op::VIAND: case Op::VIOR:
      return join(mn, {vi(vuFd(i)), vi(vuFs(i)), vi(vuFt(i))});
    case Op::VIADDI: {
      const int imm = static_cast<int>((i.raw >> 6) & 0x1F);
      // Sign-extends the 5-bit immediate by hand: 15 stays 15, 16 becomes -16 and 31 becomes -1.
      return join(mn, {vi(vuFt(i)), vi(vuFs(i)), std::to_string(imm >= 16 ? imm - 32 : imm)});
    }
    case Op::VCALLMS: {
      char b[16];
      // The 15-bit field counts units of 8 bytes, so a field of 2 prints as the address 0x10.
      std::snprintf(b, sizeof b, "0x%x", ((i.raw >> 6) & 0x7FFF) * 8);
      return join(mn, {b});
    }
    case Op::VCALLMSR: return join(mn, {"$vi27"});
    case Op::VNOP: case Op::VWAITQ: return mn;
    // MMI
    case Op::PABSW: case Op::PABSH: case Op::PCPYH: case Op::PEXEH: case Op::PREVH: case Op::PEXCH:
    case Op::PEXEW: case Op::PEXCW: case Op::PROT3W: case Op::PEXT5: case Op::PPAC5:
      return join(mn, {gpr(i.rd), gpr(i.rt)});
    case Op::PSLLH: case Op::PSRLH: case Op::PSRAH: case Op::PSLLW: case Op::PSRLW: case Op::PSRAW: {
      char b[16];
      std::snprintf(b, sizeof b, "0x%x", i.sa);
      return join(mn, {gpr(i.rd), gpr(i.rt), b});
    }
    // The value being shifted is in rt and the amounts in rs, so rt is printed first, against the
    // usual rs,rt order.
    case Op::PSLLVW: case Op::PSRLVW: case Op::PSRAVW: return join(mn, {gpr(i.rd), gpr(i.rt), gpr(i.rs)});
    case Op::PMFHI: case Op::PMFLO: case Op::PMFHL_LW: case Op::PMFHL_UW: case Op::PMFHL_SLW:
    case Op::PMFHL_LH: case Op::PMFHL_SH:
      return join(mn, {gpr(i.rd)});
    case Op::PMTHI: case Op::PMTLO: case Op::PMTHL_LW: return join(mn, {gpr(i.rs)});
    // The packed divides name no destination because their results go to HI and LO.
    case Op::PDIVW: case Op::PDIVUW: case Op::PDIVBW: return join(mn, {gpr(i.rs), gpr(i.rt)});
    // Every Ext op without a case above prints as rd,rs,rt. A new op with another operand layout
    // needs its own case, as nothing here would reject it.
    default: return join(mn, {gpr(i.rd), gpr(i.rs), gpr(i.rt)});
  }
}

}  // namespace ee_translate
