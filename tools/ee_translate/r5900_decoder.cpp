/*
 * Turns a raw instruction word and its address into an Insn, and an Insn back into text. decode
 * splits the word into bit fields, then lets the major opcode choose between the primary table and
 * a second-level one indexed by funct or rt; COP1, COP2 and the MMI words missing from kMmi go on
 * to the extension decoder. The resulting Op is the key by which the Insn accessors find format,
 * control flow and mnemonic in kOps. disassemble switches on that format, unhandledMessage on the
 * Bad* rows. The tables are compile-time constants, so no set-up call is needed.
 */
#include "tools/ee_translate/r5900_decoder.h"
#include "tools/ee_translate/r5900_ext_decoder.h"

#include <array>
#include <cstdio>

namespace ee_translate {
namespace {

// Static facts about one Op. They depend on the op alone, so an Insn with nothing but op set can
// already answer fmt(), flow() and mnemonic().
struct OpInfo {
  const char* name;
  const char* mnemonic;
  Fmt fmt;
  Flow flow;
};

// Expands the same .def list as enum Op, so row k describes the Op with value k. info() relies on
// that order.
constexpr OpInfo kOps[] = {
#define X(name, mn, fmt, flow) {#name, mn, Fmt::fmt, Flow::flow},
#include "r5900_ops.def"
#undef X
};
static_assert(sizeof(kOps) / sizeof(kOps[0]) == static_cast<size_t>(Op::Count));

using Table64 = std::array<Op, 64>;
using Table32 = std::array<Op, 32>;

// Tables start filled with the class's Bad* row so an unlisted encoding is
// never silently given a meaning.
template <size_t N>
constexpr std::array<Op, N> filled(Op bad) {
  // The braces matter: before C++20 a constexpr function may not leave a local uninitialized, even
  // one that the loop overwrites at once.
  std::array<Op, N> t{};
  for (auto& e : t) e = bad;
  return t;
}

constexpr Table64 makePrimary() {
  Table64 t = filled<64>(Op::BadOpcode);
  t[0x02] = Op::J; t[0x03] = Op::JAL; t[0x04] = Op::BEQ; t[0x05] = Op::BNE;
  t[0x06] = Op::BLEZ; t[0x07] = Op::BGTZ; t[0x08] = Op::ADDI; t[0x09] = Op::ADDIU;
  t[0x0A] = Op::SLTI; t[0x0B] = Op::SLTIU; t[0x0C] = Op::ANDI; t[0x0D] = Op::ORI;
  t[0x0E] = Op::XORI; t[0x0F] = Op::LUI;
  t[0x14] = Op::BEQL; t[0x15] = Op::BNEL; t[0x16] = Op::BLEZL; t[0x17] = Op::BGTZL;
  t[0x18] = Op::DADDI; t[0x19] = Op::DADDIU; t[0x1A] = Op::LDL; t[0x1B] = Op::LDR;
  t[0x1E] = Op::LQ; t[0x1F] = Op::SQ;
  t[0x20] = Op::LB; t[0x21] = Op::LH; t[0x22] = Op::LWL; t[0x23] = Op::LW;
  t[0x24] = Op::LBU; t[0x25] = Op::LHU; t[0x26] = Op::LWR; t[0x27] = Op::LWU;
  t[0x28] = Op::SB; t[0x29] = Op::SH; t[0x2A] = Op::SWL; t[0x2B] = Op::SW;
  t[0x2C] = Op::SDL; t[0x2D] = Op::SDR; t[0x2E] = Op::SWR; t[0x2F] = Op::CACHE;
  t[0x31] = Op::LWC1; t[0x33] = Op::PREF; t[0x36] = Op::LQC2; t[0x37] = Op::LD;
  t[0x39] = Op::SWC1; t[0x3E] = Op::SQC2; t[0x3F] = Op::SD;
  // 0x00 SPECIAL, 0x01 REGIMM, 0x10 COP0, 0x11 COP1, 0x12 COP2, 0x1C MMI:
  // resolved through their own tables.
  return t;
}

// Indexed by the 6-bit funct field. Gaps such as 0x01 and 0x1C keep BadSpecial, which the message
// later reports with the funct value.
constexpr Table64 makeSpecial() {
  Table64 t = filled<64>(Op::BadSpecial);
  t[0x00] = Op::SLL; t[0x02] = Op::SRL; t[0x03] = Op::SRA; t[0x04] = Op::SLLV;
  t[0x06] = Op::SRLV; t[0x07] = Op::SRAV; t[0x08] = Op::JR; t[0x09] = Op::JALR;
  t[0x0A] = Op::MOVZ; t[0x0B] = Op::MOVN; t[0x0C] = Op::SYSCALL; t[0x0D] = Op::BREAK;
  t[0x0F] = Op::SYNC; t[0x10] = Op::MFHI; t[0x11] = Op::MTHI; t[0x12] = Op::MFLO;
  t[0x13] = Op::MTLO; t[0x14] = Op::DSLLV; t[0x16] = Op::DSRLV; t[0x17] = Op::DSRAV;
  t[0x18] = Op::MULT; t[0x19] = Op::MULTU; t[0x1A] = Op::DIV; t[0x1B] = Op::DIVU;
  t[0x20] = Op::ADD; t[0x21] = Op::ADDU; t[0x22] = Op::SUB; t[0x23] = Op::SUBU;
  t[0x24] = Op::AND; t[0x25] = Op::OR; t[0x26] = Op::XOR; t[0x27] = Op::NOR;
  t[0x28] = Op::MFSA; t[0x29] = Op::MTSA; t[0x2A] = Op::SLT; t[0x2B] = Op::SLTU;
  t[0x2C] = Op::DADD; t[0x2D] = Op::DADDU; t[0x2E] = Op::DSUB; t[0x2F] = Op::DSUBU;
  t[0x30] = Op::TGE; t[0x31] = Op::TGEU; t[0x32] = Op::TLT; t[0x33] = Op::TLTU;
  t[0x34] = Op::TEQ; t[0x36] = Op::TNE; t[0x38] = Op::DSLL; t[0x3A] = Op::DSRL;
  t[0x3B] = Op::DSRA; t[0x3C] = Op::DSLL32; t[0x3E] = Op::DSRL32; t[0x3F] = Op::DSRA32;
  return t;
}

// Indexed by rt, which REGIMM words use as a sub-opcode. The field has 5 bits, so 32 entries cover
// it without a range check.
constexpr Table32 makeRegimm() {
  Table32 t = filled<32>(Op::BadRegimm);
  t[0x00] = Op::BLTZ; t[0x01] = Op::BGEZ; t[0x02] = Op::BLTZL; t[0x03] = Op::BGEZL;
  t[0x08] = Op::TGEI; t[0x09] = Op::TGEIU; t[0x0A] = Op::TLTI; t[0x0B] = Op::TLTIU;
  t[0x0C] = Op::TEQI; t[0x0E] = Op::TNEI; t[0x10] = Op::BLTZAL; t[0x11] = Op::BGEZAL;
  t[0x12] = Op::BLTZALL; t[0x13] = Op::BGEZALL; t[0x18] = Op::MTSAB; t[0x19] = Op::MTSAH;
  return t;
}

// Reached only when rs is 0x10. The row depends on funct alone; rt, rd and sa play no part in the
// choice.
constexpr Table64 makeCop0Co() {
  Table64 t = filled<64>(Op::BadCop0Co);
  t[0x01] = Op::TLBR; t[0x02] = Op::TLBWI; t[0x06] = Op::TLBWR; t[0x08] = Op::TLBP;
  t[0x18] = Op::ERET; t[0x38] = Op::EI; t[0x39] = Op::DI;
  return t;
}

// BadMmi is not final here: decode reads it as "ask decodeMmiExt". The filler must therefore stay
// BadMmi, or the sub-tables selected by sa would never be reached.
constexpr Table64 makeMmi() {
  Table64 t = filled<64>(Op::BadMmi);
  t[0x00] = Op::MADD; t[0x01] = Op::MADDU; t[0x04] = Op::PLZCW;
  t[0x10] = Op::MFHI1; t[0x11] = Op::MTHI1; t[0x12] = Op::MFLO1; t[0x13] = Op::MTLO1;
  t[0x18] = Op::MULT1; t[0x19] = Op::MULTU1; t[0x1A] = Op::DIV1; t[0x1B] = Op::DIVU1;
  t[0x20] = Op::MADD1; t[0x21] = Op::MADDU1;
  return t;
}

constexpr Table64 kPrimary = makePrimary();
constexpr Table64 kSpecial = makeSpecial();
constexpr Table32 kRegimm = makeRegimm();
constexpr Table64 kCop0Co = makeCop0Co();
constexpr Table64 kMmi = makeMmi();

// Indexes without a bounds check, so op must be a real row, below Op::Count.
const OpInfo& info(Op op) { return kOps[static_cast<size_t>(op)]; }

}  // namespace

Fmt Insn::fmt() const { return info(op).fmt; }
Flow Insn::flow() const { return info(op).flow; }
const char* Insn::mnemonic() const { return info(op).mnemonic; }
const char* opName(Op op) { return info(op).name; }

// Syscall, Eret and Unhandled fall to the default: the instruction after them is not a delay slot.
// A new Flow value with a delay slot has to be added to this list.
bool Insn::hasDelaySlot() const {
  switch (flow()) {
    case Flow::Branch: case Flow::BranchLikely: case Flow::BranchLink:
    case Flow::BranchLinkLikely: case Flow::Jump: case Flow::JumpLink:
    case Flow::JumpReg: case Flow::JumpRegLink:
      return true;
    default:
      return false;
  }
}

// A likely branch nullifies its delay slot when it is not taken, so the slot cannot be treated as
// unconditional code.
bool Insn::isLikely() const {
  return flow() == Flow::BranchLikely || flow() == Flow::BranchLinkLikely;
}

uint32_t Insn::target() const {
  // J and JAL carry 26 bits of word address; the top four bits come from the delay slot's address,
  // pc + 4, not from pc. 0x08040002 at 0x100000 gives 0x40002 << 2 = 0x100008.
  if (flow() == Flow::Jump || flow() == Flow::JumpLink)
    return ((pc + 4) & 0xF0000000u) | ((raw & 0x03FFFFFFu) << 2);
  // The cast makes the shift and the sum wrap modulo 2^32, so negative offsets work. 0x1085FFDD at
  // 0x88 has simm -35, and 0x8C - 0x8C = 0.
  return pc + 4 + (static_cast<uint32_t>(simm) << 2);
}

// MFPC/MTPC: bit 0 set, the counter (0 or 1) in bits 1..5, bits 6..10 clear.
static Op counterMove(const Insn& i) {
  const uint32_t low = i.raw & 0x7FF;
  // Comparing all 11 low bits rejects other counters and stray bits together: 0x005 would be
  // counter 2, and 0x041 has bit 6 set.
  if (low != 0x001 && low != 0x003) return Op::BadCop0Format;
  // decode calls this only with rs 0x00 or 0x04, so anything but 0x00 is the move to the counter.
  return i.rs == 0x00 ? Op::MFPC : Op::MTPC;
}

// Never fails: an unknown word gets a Bad* op. The fields are filled before the switch because
// counterMove and the extension decoders read them from the Insn.
Insn decode(uint32_t raw, uint32_t pc) {
  Insn i;
  i.raw = raw;
  i.pc = pc;
  i.opcode = raw >> 26;
  i.rs = (raw >> 21) & 31;
  i.rt = (raw >> 16) & 31;
  i.rd = (raw >> 11) & 31;
  i.sa = (raw >> 6) & 31;
  i.funct = raw & 63;
  i.uimm = raw & 0xFFFF;
  // Going through int16_t sign-extends: 0xFFF0 becomes -16.
  i.simm = static_cast<int16_t>(raw & 0xFFFF);
  switch (i.opcode) {
    case 0x00: i.op = kSpecial[i.funct]; break;
    case 0x01: i.op = kRegimm[i.rt]; break;
    case 0x10:
      // Register 25 with nonzero low bits is a counter move and is settled first. With the low
      // bits zero, the next two tests give MFPS or MTPS for register 25 and a plain MFC0 or MTC0
      // otherwise. rs 0x08 accepts only rt 0 and 1, so the likely forms end as BadCop0Format.
      if ((i.rs == 0x00 || i.rs == 0x04) && i.rd == 25 && (raw & 0x7FF) != 0) i.op = counterMove(i);
      else if (i.rs == 0x00 && (raw & 0x7FF) == 0) i.op = i.rd == 25 ? Op::MFPS : Op::MFC0;
      else if (i.rs == 0x04 && (raw & 0x7FF) == 0) i.op = i.rd == 25 ? Op::MTPS : Op::MTC0;
      else if (i.rs == 0x08 && i.rt < 2) i.op = i.rt ? Op::BC0T : Op::BC0F;
      else if (i.rs == 0x10) i.op = kCop0Co[i.funct];
      else i.op = Op::BadCop0Format;
      break;
    case 0x11: i.op = decodeCop1(i); break;
    case 0x12: i.op = decodeCop2(i); break;
    // The funct table has priority; the extension decoder sees only what it leaves open, and
    // answers BadMmi itself if it finds nothing either.
    case 0x1C: i.op = kMmi[i.funct] != Op::BadMmi ? kMmi[i.funct] : decodeMmiExt(i); break;
    default: i.op = kPrimary[i.opcode]; break;
  }
  return i;
}

// Meant for Bad* ops. The number shown is the field that failed to select a row: 0x420F005A has
// funct 0x1A and reads "Unhandled COP0 CO-OP: 0x1A". Any op not listed is reported by its major
// opcode.
std::string unhandledMessage(const Insn& i) {
  char buf[160];
  const char* cls = nullptr;
  unsigned field = 0;
  switch (i.op) {
    case Op::BadSpecial: cls = "Unhandled SPECIAL instruction"; field = i.funct; break;
    case Op::BadRegimm: cls = "Unhandled REGIMM instruction"; field = i.rt; break;
    case Op::BadCop0Format: cls = "Unhandled COP0 instruction format"; field = i.rs; break;
    case Op::BadCop0Co: cls = "Unhandled COP0 CO-OP"; field = i.funct; break;
    case Op::BadCop1: cls = "Unhandled COP1 instruction format"; field = i.rs; break;
    case Op::BadCop2Format: cls = "Unhandled COP2 format"; field = i.rs; break;
    // Names funct even when the miss was in a sub-table selected by sa; sa can still be read from
    // the raw word.
    case Op::BadMmi: cls = "Unhandled MMI instruction"; field = i.funct; break;
    default: cls = "Unhandled opcode"; field = i.opcode; break;
  }
  std::snprintf(buf, sizeof buf, "%s: 0x%X at 0x%X raw=0x%08X", cls, field, i.pc, i.raw);
  return buf;
}

std::string disassemble(const Insn& i) {
  // Stays empty for instructions without operands, which is how the end of the function knows to
  // omit the tab.
  char ops[96] = "";
  // Returns a std::string by value; the c_str() taken from it at the call sites lives until the
  // enclosing snprintf has returned.
  auto hex = [](unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return std::string(b);
  };
  switch (i.fmt()) {
    case Fmt::None: break;
    case Fmt::RdRtSa: std::snprintf(ops, sizeof ops, "$%u,$%u,%s", i.rd, i.rt, hex(i.sa).c_str()); break;
    case Fmt::RdRtRs: std::snprintf(ops, sizeof ops, "$%u,$%u,$%u", i.rd, i.rt, i.rs); break;
    case Fmt::Rs: std::snprintf(ops, sizeof ops, "$%u", i.rs); break;
    case Fmt::RdRs:
      // Register 31 is the default link register and is left out, so 0x0080F809 prints as "jalr
      // $4".
      if (i.op == Op::JALR && i.rd == 31) std::snprintf(ops, sizeof ops, "$%u", i.rs);
      else std::snprintf(ops, sizeof ops, "$%u,$%u", i.rd, i.rs);
      break;
    case Fmt::RdRsRt: std::snprintf(ops, sizeof ops, "$%u,$%u,$%u", i.rd, i.rs, i.rt); break;
    case Fmt::Code20: {
      unsigned code = i.code20();
      if (i.op == Op::BREAK) {
        // BREAK's 20-bit code prints as two 10-bit halves. 0x000700CD has code 0x1C03, giving 0x7
        // and 0x3. A zero low half is dropped, and a code of zero prints nothing.
        unsigned hi = code >> 10, lo = code & 0x3FF;
        if (lo) std::snprintf(ops, sizeof ops, "%s,%s", hex(hi).c_str(), hex(lo).c_str());
        else if (hi) std::snprintf(ops, sizeof ops, "%s", hex(hi).c_str());
      } else if (code) {
        std::snprintf(ops, sizeof ops, "%s", hex(code).c_str());
      }
      break;
    }
    case Fmt::Rd: std::snprintf(ops, sizeof ops, "$%u", i.rd); break;
    case Fmt::MulRdRsRt:
      // The three-operand form appears only when rd is not $0: "mult $3,$4,$5" against "mult
      // $4,$5".
      if (i.rd) std::snprintf(ops, sizeof ops, "$%u,$%u,$%u", i.rd, i.rs, i.rt);
      else std::snprintf(ops, sizeof ops, "$%u,$%u", i.rs, i.rt);
      break;
    case Fmt::DivRsRt: std::snprintf(ops, sizeof ops, "$0,$%u,$%u", i.rs, i.rt); break;
    case Fmt::RsRtCode: {
      unsigned code = (i.raw >> 6) & 0x3FF;
      if (code) std::snprintf(ops, sizeof ops, "$%u,$%u,%s", i.rs, i.rt, hex(code).c_str());
      else std::snprintf(ops, sizeof ops, "$%u,$%u", i.rs, i.rt);
      break;
    }
    case Fmt::RsOff: std::snprintf(ops, sizeof ops, "$%u,%x", i.rs, i.target()); break;
    case Fmt::RsImm: std::snprintf(ops, sizeof ops, "$%u,%d", i.rs, i.simm); break;
    case Fmt::Target: std::snprintf(ops, sizeof ops, "%x", i.target()); break;
    case Fmt::RsRtOff: std::snprintf(ops, sizeof ops, "$%u,$%u,%x", i.rs, i.rt, i.target()); break;
    case Fmt::RtRsImm: std::snprintf(ops, sizeof ops, "$%u,$%u,%d", i.rt, i.rs, i.simm); break;
    case Fmt::RtRsUimm: std::snprintf(ops, sizeof ops, "$%u,$%u,%s", i.rt, i.rs, hex(i.uimm).c_str()); break;
    case Fmt::RtUimm: std::snprintf(ops, sizeof ops, "$%u,%s", i.rt, hex(i.uimm).c_str()); break;
    case Fmt::RtMem: std::snprintf(ops, sizeof ops, "$%u,%d($%u)", i.rt, i.simm, i.rs); break;
    case Fmt::CacheMem: std::snprintf(ops, sizeof ops, "%s,%d($%u)", hex(i.rt).c_str(), i.simm, i.rs); break;
    case Fmt::FtMem: std::snprintf(ops, sizeof ops, "$f%u,%d($%u)", i.rt, i.simm, i.rs); break;
    case Fmt::VfMem: std::snprintf(ops, sizeof ops, "$vf%u,%d($%u)", i.rt, i.simm, i.rs); break;
    case Fmt::RtCop0: std::snprintf(ops, sizeof ops, "$%u,$%u", i.rt, i.rd); break;
    case Fmt::RtCounter: std::snprintf(ops, sizeof ops, "$%u,%u", i.rt, i.counterSelect()); break;
    case Fmt::Word: std::snprintf(ops, sizeof ops, "0x%08x", i.raw); break;
    // disassembleExt builds the whole line, mnemonic included, so this returns past the assembly
    // below.
    case Fmt::Ext: return disassembleExt(i);
  }
  std::string out = i.fmt() == Fmt::Word ? std::string("?") : std::string(i.mnemonic());
  if (ops[0]) {
    out += '\t';
    out += ops;
  }
  return out;
}

}  // namespace ee_translate
