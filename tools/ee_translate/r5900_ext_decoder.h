// Decoder tables and operand text of the COP1, COP2 macro and MMI rows
// (r5900_ext_ops.def). decode() hands the words of these classes here;
// encodings without a rendering give the class's Bad* row.
#pragma once

#include <string>

#include "tools/ee_translate/r5900_decoder.h"

namespace ee_translate {

Op decodeCop1(const Insn& i);
Op decodeCop2(const Insn& i);
// MMI words whose funct the integer table leaves open (the MMI0..MMI3
// sub-tables, PMFHL/PMTHL and the lane shifts).
Op decodeMmiExt(const Insn& i);

// objdump-style text of a row of r5900_ext_ops.def.
std::string disassembleExt(const Insn& i);

// How the third operand of a VU0 macro arithmetic word is formed.
enum class VuOperand { Plain, Broadcast, Q, I };
struct VuForm {
  VuOperand kind = VuOperand::Plain;
  int lane = 0;  // broadcast lane (0 x .. 3 w)
};
VuForm vuForm(const Insn& i);
// Fraction bits of VFTOI/VITOF (0, 4, 12 or 15).
int vuFractionBits(const Insn& i);
inline unsigned vuField(const Insn& i) { return (i.raw >> 21) & 0xF; }
inline unsigned vuFt(const Insn& i) { return i.rt; }
inline unsigned vuFs(const Insn& i) { return i.rd; }
inline unsigned vuFd(const Insn& i) { return i.sa; }
inline unsigned vuFsf(const Insn& i) { return (i.raw >> 21) & 3; }
inline unsigned vuFtf(const Insn& i) { return (i.raw >> 23) & 3; }

}  // namespace ee_translate
