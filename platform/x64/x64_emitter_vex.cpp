// The vector forms: VEX3 prefix, 128-bit operands, W 0 unless named.
#include "platform/x64/x64_emitter.h"

namespace platform::x64 {

namespace {
// These are the values of the map field in the second VEX byte; each stands for the opcode escape
// bytes in its name.
constexpr int kMap0F = 1, kMap0F38 = 2, kMap0F3A = 3;
// The pp field replaces a legacy prefix byte. Its numbers are defined by the encoding: 1 for 66
// and 2 for F3.
constexpr int kPpNone = 0, kPp66 = 1, kPpF3 = 2;
}  // namespace

// The high bits of reg, index and base, and all of vvvv, are stored inverted. Unused operands are
// passed as 0 and so become ones, as the encoding demands. For reg 1, vvvv 2, base rbp, map 1 and
// pp 1 the bytes are C4 E1 69. Bit 2 of the last byte stays clear, which selects 128-bit operands.
void CodeEmitter::vex3(int map, int w, int pp, int reg, int vvvv, int base, int index) {
  byte(0xC4);
  byte((~reg >> 3 & 1) << 7 | (~index >> 3 & 1) << 6 | (~base >> 3 & 1) << 5 | map);
  byte((w & 1) << 7 | (~vvvv & 15) << 3 | pp);
}

// rm goes in the base slot, since the same prefix bit extends both.
void CodeEmitter::vexRr(int map, int pp, uint8_t opcode, int reg, int vvvv, int rm) {
  vex3(map, 0, pp, reg, vvvv, rm, 0);
  byte(opcode);
  modRr(reg, rm);
}

// modRm writes the displacement too, so an immediate has to be appended by the caller after this
// returns.
void CodeEmitter::vexMem(int map, int pp, uint8_t opcode, int reg, int vvvv, int base, int32_t disp) {
  vex3(map, 0, pp, reg, vvvv, base, 0);
  byte(opcode);
  modRm(reg, base, disp);
}

// For two-operand moves only: vvvv is unused, the scale is 1 and the displacement 0.
void CodeEmitter::vexIndexed(int pp, uint8_t opcode, int reg, int base, int index) {
  vex3(kMap0F, 0, pp, reg, 0, base, index);
  byte(opcode);
  modRmSib(reg, base, index, 0, 0);
}

void CodeEmitter::vblendps(int dst, int src1, int src2, uint8_t imm) { vexRr(kMap0F3A, kPp66, 0x0C, dst, src1, src2); byte(imm); }
void CodeEmitter::vblendpsMem(int dst, int src1, int base, int32_t disp, uint8_t imm) { vexMem(kMap0F3A, kPp66, 0x0C, dst, src1, base, disp); byte(imm); }
void CodeEmitter::vbroadcastssMem(int dst, int base, int32_t disp) { vexMem(kMap0F38, kPp66, 0x18, dst, 0, base, disp); }
// Memory is the destination, so src takes the reg field. Masking keeps the lane in 0 to 3.
void CodeEmitter::vextractpsMem(int base, int32_t disp, int src, uint8_t lane) { vexMem(kMap0F3A, kPp66, 0x17, src, 0, base, disp); byte(lane & 3); }
void CodeEmitter::vmovdFromReg(int dst, int src) { vexRr(kMap0F, kPp66, 0x6E, dst, 0, src); }
// Opcode 7E stores from the reg field, hence src and dst trade places compared with vmovdFromReg.
void CodeEmitter::vmovdToReg(int dst, int src) { vexRr(kMap0F, kPp66, 0x7E, src, 0, dst); }
// Builds the prefix itself because W must be 1 for a 64-bit source, and vexRr fixes it at 0.
void CodeEmitter::vmovqFromReg(int dst, int src) {
  vex3(kMap0F, 1, kPp66, dst, 0, src, 0);
  byte(0x6E);
  modRr(dst, src);
}
void CodeEmitter::vmovdquLoad(int dst, int base, int32_t disp) { vexMem(kMap0F, kPpF3, 0x6F, dst, 0, base, disp); }
void CodeEmitter::vmovdquStore(int base, int32_t disp, int src) { vexMem(kMap0F, kPpF3, 0x7F, src, 0, base, disp); }
void CodeEmitter::vmovmskps(int dst, int src) { vexRr(kMap0F, kPpNone, 0x50, dst, 0, src); }
void CodeEmitter::vmovupsLoad(int dst, int base, int32_t disp) { vexMem(kMap0F, kPpNone, 0x10, dst, 0, base, disp); }
void CodeEmitter::vmovupsStore(int base, int32_t disp, int src) { vexMem(kMap0F, kPpNone, 0x11, src, 0, base, disp); }
void CodeEmitter::vmovupsLoadIndexed(int dst, int base, int index) { vexIndexed(kPpNone, 0x10, dst, base, index); }
void CodeEmitter::vmovupsStoreIndexed(int base, int index, int src) { vexIndexed(kPpNone, 0x11, src, base, index); }
void CodeEmitter::vexOp66(uint8_t opcode, int dst, int src1, int src2) { vexRr(kMap0F, kPp66, opcode, dst, src1, src2); }
void CodeEmitter::vexOp66Mem(uint8_t opcode, int dst, int src1, int base, int32_t disp) { vexMem(kMap0F, kPp66, opcode, dst, src1, base, disp); }
void CodeEmitter::vexOpPs(uint8_t opcode, int dst, int src1, int src2) { vexRr(kMap0F, kPpNone, opcode, dst, src1, src2); }
void CodeEmitter::vexOpPsMem(uint8_t opcode, int dst, int src1, int base, int32_t disp) { vexMem(kMap0F, kPpNone, opcode, dst, src1, base, disp); }
void CodeEmitter::vexOp38(uint8_t opcode, int dst, int src1, int src2) { vexRr(kMap0F38, kPp66, opcode, dst, src1, src2); }
void CodeEmitter::vexOp38Mem(uint8_t opcode, int dst, int src1, int base, int32_t disp) { vexMem(kMap0F38, kPp66, opcode, dst, src1, base, disp); }
void CodeEmitter::vpermilps(int dst, int src, uint8_t imm) { vexRr(kMap0F3A, kPp66, 0x04, dst, 0, src); byte(imm); }
void CodeEmitter::vpmovmskb(int dst, int src) { vexRr(kMap0F, kPp66, 0xD7, dst, 0, src); }
void CodeEmitter::vpshufd(int dst, int src, uint8_t imm) { vexRr(kMap0F, kPp66, 0x70, dst, 0, src); byte(imm); }
// Sets flags only, so neither register is written.
void CodeEmitter::vptest(int a, int b) { vexRr(kMap0F38, kPp66, 0x17, a, 0, b); }
// Only the low lane is computed, from src2; the upper lanes come from src1.
void CodeEmitter::vsqrtss(int dst, int src1, int src2) { vexRr(kMap0F, kPpF3, 0x51, dst, src1, src2); }
void CodeEmitter::vdivss(int dst, int src1, int src2) { vexRr(kMap0F, kPpF3, 0x5E, dst, src1, src2); }
void CodeEmitter::vcvtdq2ps(int dst, int src) { vexRr(kMap0F, kPpNone, 0x5B, dst, 0, src); }
void CodeEmitter::vcvttps2dq(int dst, int src) { vexRr(kMap0F, kPpF3, 0x5B, dst, 0, src); }
void CodeEmitter::vcmpps(int dst, int src1, int src2, uint8_t predicate) { vexRr(kMap0F, kPpNone, 0xC2, dst, src1, src2); byte(predicate); }

}  // namespace platform::x64
