// Table-driven decoder for R5900 instruction words. Every word decodes to a
// row; words without a rendering decode to one of the Bad* rows, which carry
// the field the "Unhandled ..." message names.
#pragma once

#include <cstdint>
#include <string>

namespace ee_translate {

enum class Op : uint16_t {
#define X(name, mn, fmt, flow) name,
#include "r5900_ops.def"
#undef X
  Count
};

// Operand layout, used for disassembly and by the analysis.
enum class Fmt : uint8_t {
  None, RdRtSa, RdRtRs, Rs, RdRs, RdRsRt, Code20, Rd, MulRdRsRt, DivRsRt, RsRtCode,
  RsOff, RsImm, Target, RsRtOff, RtRsImm, RtRsUimm, RtUimm, RtMem, CacheMem, FtMem,
  VfMem, RtCop0, RtCounter, Word, Ext
};

enum class Flow : uint8_t {
  None, Branch, BranchLikely, BranchLink, BranchLinkLikely, Jump, JumpLink, JumpReg,
  JumpRegLink, Syscall, Eret, Unhandled
};

struct Insn {
  uint32_t raw = 0;
  uint32_t pc = 0;
  Op op = Op::BadOpcode;
  uint8_t opcode = 0, rs = 0, rt = 0, rd = 0, sa = 0, funct = 0;
  int32_t simm = 0;   // sign-extended 16-bit immediate
  uint32_t uimm = 0;  // zero-extended 16-bit immediate

  Fmt fmt() const;
  Flow flow() const;
  const char* mnemonic() const;
  bool hasDelaySlot() const;
  bool isLikely() const;
  // Branch or J/JAL destination (valid for Branch*, Jump, JumpLink).
  uint32_t target() const;
  uint32_t code20() const { return (raw >> 6) & 0xFFFFF; }
  // Counter of MFPC/MTPC (0 for MFPS/MTPS).
  uint32_t counterSelect() const { return (raw >> 1) & 31; }
};

Insn decode(uint32_t raw, uint32_t pc);

const char* opName(Op op);

// Message thrown for a word without a rendering, fixed at translation time.
std::string unhandledMessage(const Insn& insn);

// objdump-style text ("-M no-aliases,gpr-names=numeric"): mnemonic, a tab,
// operands. Used by the decoder cross-check and the generator's listing.
std::string disassemble(const Insn& insn);

}  // namespace ee_translate
