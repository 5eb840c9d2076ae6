/*
 * Feeds raw instruction words to decode() and compares the resulting rows with expected ones for
 * the COP1, COP2 macro and MMI classes. One test follows a word from decode() through
 * disassemble() and on to an emitter lookup, another checks how VU0 operand forms are derived, and
 * the last covers words that must end in a Bad* row.
 */
#include "tools/ee_translate/r5900_ext_decoder.h"

#include <gtest/gtest.h>

#include "tools/ee_translate/emit_sink.h"

namespace ee_translate {
namespace {

struct DecodeCase {
  uint32_t raw;
  Op op;
  const char* text;
};

// Words as binutils assembles them, with its disassembly.
TEST(R5900ExtDecoder, RowsAndOperands) {
  // Register numbers come straight from the bit fields: 0x4be31040 has mask 0xF, rt 3, rd 2 and sa
  // 1, hence vf3, vf2 and vf1. The SQRT_S entry expects a recognised op with raw text, since
  // 0x10084 is what remains of 0x46010084 below the opcode bits.
  const DecodeCase cases[] = {
      {0x46020800, Op::ADD_S, "add.s\t$f0,$f1,$f2"},
      {0x460520c3, Op::DIV_S, "div.s\t$f3,$f4,$f5"},
      {0x46031056, Op::RSQRT_S, "rsqrt.s\t$f1,$f2,$f3"},
      {0x4603105c, Op::MADD_S, "madd.s\t$f1,$f2,$f3"},
      {0x4602081e, Op::MADDA_S, "madda.s\t$f1,$f2"},
      {0x46001064, Op::CVT_W_S, "trunc.w.s\t$f1,$f2"},
      {0x46801060, Op::CVT_S_W, "cvt.s.w\t$f1,$f2"},
      {0x46020834, Op::C_LT_S, "c.lt.s\t$f1,$f2"},
      {0x4442f800, Op::CFC1, "cfc1\t$2,c1_fcsr"},
      {0x4503fffb, Op::BC1TL, "bc1tl\tfff0"},
      {0x46010084, Op::SQRT_S, "c1\t0x10084"},  // operand in ft
      {0x48221801, Op::QMFC2, "qmfc2.i\t$2,$vf3"},
      {0x48c2d800, Op::CTC2, "ctc2\t$2,$vi27"},
      {0x4bc31068, Op::VADD, "vadd.xyz\t$vf1xyz,$vf2xyz,$vf3xyz"},
      {0x4be31040, Op::VADD, "vaddx.xyzw\t$vf1xyzw,$vf2xyzw,$vf3x"},
      {0x4b001060, Op::VADD, "vaddq.x\t$vf1x,$vf2x,$Q"},
      {0x4be310bf, Op::VMADDA, "vmaddaw.xyzw\t$ACCxyzw,$vf2xyzw,$vf3w"},
      {0x4be21abc, Op::VADDA, "vadda.xyzw\t$ACCxyzw,$vf2xyzw,$vf3xyzw"},
      {0x4be1117e, Op::VFTOI, "vftoi12.xyzw\t$vf1xyzw,$vf2xyzw"},
      {0x4a00d839, Op::VCALLMSR, "vcallmsr\t$vi27"},
      {0x4bc209ff, Op::VCLIP, "vclipw.xyz\t$vf1xyz,$vf2w"},
      {0x4be1137c, Op::VLQI, "vlqi.xyzw\t$vf1xyzw,($vi2++)"},
      {0x4be20b7d, Op::VSQI, "vsqi.xyzw\t$vf1xyzw,($vi2++)"},
      {0x4be1137e, Op::VLQD, "vlqd.xyzw\t$vf1xyzw,(--$vi2)"},
      {0x4be20b7f, Op::VSQD, "vsqd.xyzw\t$vf1xyzw,(--$vi2)"},
      {0x4b0113fe, Op::VILWR, "vilwr.x\t$vi1,($vi2)"},
      {0x4b0113ff, Op::VISWR, "viswr.x\t$vi1,($vi2)"},
      {0x4be1043c, Op::VRNEXT, "vrnext.xyzw\t$vf1xyzw,$R"},
      {0x4be1043d, Op::VRGET, "vrget.xyzw\t$vf1xyzw,$R"},
      {0x4a000c3e, Op::VRINIT, "vrinit\t$R,$vf1x"},
      {0x4a000c3f, Op::VRXOR, "vrxor\t$R,$vf1x"},
      {0x4a000438, Op::VCALLMS, "vcallms\t0x80"},
      {0x4a820bbc, Op::VDIV, "vdiv\t$Q,$vf1x,$vf2y"},
      {0x4a011772, Op::VIADDI, "viaddi\t$vi1,$vi2,-3"},
      {0x4be0105f, Op::VMINI, "vminii.xyzw\t$vf1xyzw,$vf2xyzw,$I"},
      {0x70641108, Op::PADDH, "paddh\t$2,$3,$4"},
      {0x706416e8, Op::QFSRV, "qfsrv\t$2,$3,$4"},
      {0x700313f4, Op::PSLLH, "psllh\t$2,$3,0xf"},
      {0x70831089, Op::PSLLVW, "psllvw\t$2,$3,$4"},
      {0x70001130, Op::PMFHL_SH, "pmfhl.sh\t$2"},
      {0x70600031, Op::PMTHL_LW, "pmthl.lw\t$3"},
      {0x70640749, Op::PDIVBW, "pdivbw\t$3,$4"},
      {0x700316e9, Op::PCPYH, "pcpyh\t$2,$3"},
  };
  for (const auto& c : cases) {
    // The address matters for the branch row: 0x4503fffb holds offset -5, so its target is 0x10000
    // + 4 - 20 = 0xfff0.
    const Insn i = decode(c.raw, 0x10000);
    EXPECT_EQ(i.op, c.op) << std::hex << c.raw;
    EXPECT_EQ(disassemble(i), c.text) << std::hex << c.raw;
    // A row that decodes and prints must also have an emitter, so a table entry added without one
    // fails here.
    EXPECT_NE(extEmitter(i.op), nullptr) << std::hex << c.raw;
  }
}

TEST(R5900ExtDecoder, OperandForms) {
  EXPECT_EQ(vuForm(decode(0x4be3104b, 0)).kind, VuOperand::Broadcast);  // vmaddw
  // The low two bits of a broadcast word select the lane; 0x4b ends in binary 11, which is 3, or
  // w.
  EXPECT_EQ(vuForm(decode(0x4be3104b, 0)).lane, 3);
  EXPECT_EQ(vuForm(decode(0x4b001062, 0)).kind, VuOperand::I);          // vaddi
  EXPECT_EQ(vuForm(decode(0x4be0123c, 0)).kind, VuOperand::Q);          // vaddaq
  // vabs has no third operand, and Plain is the expected answer for it.
  EXPECT_EQ(vuForm(decode(0x4be311fd, 0)).kind, VuOperand::Plain);      // vabs
  // The low two bits choose the scale: 2 in this word means 12 fraction bits, 3 in the next means
  // 15. The two words also cover both conversion directions.
  EXPECT_EQ(vuFractionBits(decode(0x4be1117e, 0)), 12);
  EXPECT_EQ(vuFractionBits(decode(0x4be1113f, 0)), 15);
}

// Encodings without a rendering keep their class's message.
TEST(R5900ExtDecoder, UnknownEncodingsStayUnhandled) {
  const struct {
    uint32_t raw;
    Op op;
  } cases[] = {
      {0x46200000, Op::BadCop1},        // D format
      {0x4602083a, Op::BadCop1},        // C.cond the R5900 lacks
      {0x45040000, Op::BadCop1},        // BC1 with rt 4
      {0x44021801, Op::BadCop1},        // MFC1 with low bits set
      {0x4be0047c, Op::BadCop2Format},  // special index 0x44: no macro form
      {0x48001800, Op::BadCop2Format},  // rs 0
      {0x700002c8, Op::BadMmi},         // MMI0 sa 0x0B is free
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.raw, 0).op, c.op) << std::hex << c.raw;
  // The reported format is the rs field, bits 21 to 25, which is 0x11 in 0x46200000.
  EXPECT_EQ(unhandledMessage(decode(0x46200000, 0x100)), "Unhandled COP1 instruction format: 0x11 at 0x100 raw=0x46200000");
}

}  // namespace
}  // namespace ee_translate
