/*
 * Turns one instruction word into a line of assembly text. The word is decoded to its row, and the
 * row's format selects how the operand fields are printed after the mnemonic. Branch and jump
 * operands appear as absolute addresses, so the caller has to pass the address the word is located
 * at.
 */
#include "iop/emu/r3000_ops.h"

#include <cstdio>

namespace halx::iop {

// All fields are extracted up front, whether or not the format uses them.
std::string disassembleR3000(uint32_t w, uint32_t pc) {
  const R3000Op op = decodeR3000(w);
  const R3000OpInfo& o = r3000Info(op);
  const unsigned rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31, sa = (w >> 6) & 31;
  const int simm = static_cast<int16_t>(w);
  // The offset is made unsigned before the shift, so a backward branch wraps correctly: offset -1
  // at 0x1000 prints 0x1000.
  const unsigned uimm = w & 0xFFFF, branch = pc + 4 + (static_cast<unsigned>(simm) << 2);
  const unsigned jump = ((pc + 4) & 0xF0000000) | ((w & 0x03FFFFFF) << 2), code = (w >> 6) & 0xFFFFF;
  char ops[64] = "";
  switch (o.format) {
    case R3000Format::None: break;
    case R3000Format::RdRtSa: std::snprintf(ops, sizeof ops, "$%u,$%u,0x%x", rd, rt, sa); break;
    case R3000Format::RdRtRs: std::snprintf(ops, sizeof ops, "$%u,$%u,$%u", rd, rt, rs); break;
    case R3000Format::Rs: std::snprintf(ops, sizeof ops, "$%u", rs); break;
    case R3000Format::RdRs:
      // Register 31 is the usual link register and is left out of the text.
      if (rd == 31) std::snprintf(ops, sizeof ops, "$%u", rs);
      else std::snprintf(ops, sizeof ops, "$%u,$%u", rd, rs);
      break;
    case R3000Format::Code:
      // BREAK splits its 20-bit code into two ten-bit halves and omits a zero lower half:
      // 0x0007000D has code 0x1C00 and prints 0x7.
      if (op == R3000Op::Break && (code & 0x3FF)) std::snprintf(ops, sizeof ops, "0x%x,0x%x", code >> 10, code & 0x3FF);
      else if (op == R3000Op::Break && code) std::snprintf(ops, sizeof ops, "0x%x", code >> 10);
      else if (op != R3000Op::Break && code) std::snprintf(ops, sizeof ops, "0x%x", code);
      break;
    case R3000Format::Rd: std::snprintf(ops, sizeof ops, "$%u", rd); break;
    case R3000Format::RsRt:
      std::snprintf(ops, sizeof ops, "%s$%u,$%u", op == R3000Op::Div || op == R3000Op::Divu ? "$0," : "", rs, rt);
      break;
    case R3000Format::RdRsRt: std::snprintf(ops, sizeof ops, "$%u,$%u,$%u", rd, rs, rt); break;
    case R3000Format::RsOff: std::snprintf(ops, sizeof ops, "$%u,0x%x", rs, branch); break;
    case R3000Format::Target: std::snprintf(ops, sizeof ops, "0x%x", jump); break;
    case R3000Format::RsRtOff: std::snprintf(ops, sizeof ops, "$%u,$%u,0x%x", rs, rt, branch); break;
    case R3000Format::RtRsImm: std::snprintf(ops, sizeof ops, "$%u,$%u,%d", rt, rs, simm); break;
    case R3000Format::RtRsUimm: std::snprintf(ops, sizeof ops, "$%u,$%u,0x%x", rt, rs, uimm); break;
    case R3000Format::RtUimm: std::snprintf(ops, sizeof ops, "$%u,0x%x", rt, uimm); break;
    case R3000Format::RtCop0: std::snprintf(ops, sizeof ops, "$%u,$%u", rt, rd); break;
    case R3000Format::RtMem: std::snprintf(ops, sizeof ops, "$%u,%d($%u)", rt, simm, rs); break;
    case R3000Format::Word: std::snprintf(ops, sizeof ops, "0x%08x", w); break;
  }
  std::string out = o.mnemonic;
  // Without operands no tab is added, so the text ends at the mnemonic.
  if (ops[0]) out += '\t' + std::string(ops);
  return out;
}

}  // namespace halx::iop
