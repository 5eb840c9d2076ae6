/*
 * Encodes x86-64 integer and 128-bit AVX instructions into a bounded byte buffer. The named
 * instructions choose an opcode and operand order, then hand over to a few shared encoders that
 * write prefix, opcode, ModRM and displacement; immediates come last. The position keeps advancing
 * when the buffer is full while the bytes are dropped, so it must be compared with the capacity
 * before the code is run. Forward jumps return the offset of their displacement field, to be
 * patched once the target is known.
 */
#include "vu/jit/vu_emitter.h"

namespace velquor::vu::jit {

namespace {
// Map numbers go into the low bits of the second VEX byte and stand for the opcode escapes 0F, 0F
// 38 and 0F 3A.
constexpr int kMap0F = 1, kMap0F38 = 2, kMap0F3A = 3;
// In VEX code these two bits replace the legacy 66 and F3 prefix bytes.
constexpr int kPpNone = 0, kPp66 = 1, kPpF3 = 2;
}  // namespace

void VuCodeEmitter::byte(uint32_t b) {
  if (position < capacity) code[position] = static_cast<uint8_t>(b);
  position += 1;
}

// Writes low byte first, so 0x12345678 becomes 78 56 34 12. If the four bytes don't all fit, none
// is stored, but the position still moves by four.
void VuCodeEmitter::imm32(uint32_t v) {
  if (position + 4 <= capacity)
    for (int k = 0; k < 4; ++k) code[position + k] = static_cast<uint8_t>(v >> (8 * k));
  position += 4;
}

void VuCodeEmitter::imm64(uint64_t v) {
  if (position + 8 <= capacity)
    for (int k = 0; k < 8; ++k) code[position + k] = static_cast<uint8_t>(v >> (8 * k));
  position += 8;
}

// Rewrites bytes already emitted without moving the position. A field beyond the capacity is
// ignored, which covers jumps that were themselves dropped.
void VuCodeEmitter::patch32(uint64_t at, uint32_t v) {
  if (at + 4 > capacity) return;
  for (int k = 0; k < 4; ++k) code[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// The CPU counts from the end of the four-byte field: a field at 10 with target 50 gets 36, and
// with target 0 gets -14.
void VuCodeEmitter::patchRel32(uint64_t at, uint64_t target) {
  patch32(at, static_cast<uint32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(at + 4)));
}

// Picks the shortest displacement: none, one signed byte or four bytes. With no displacement, low
// bits 5 would mean RIP-relative, so rbp and r13 take a zero byte instead: [rbp] with reg 0
// becomes 45 00.
void VuCodeEmitter::modRm(int reg, int base, int32_t disp) {
  const int low = base & 7;
  int mode = 2;
  if (disp == 0 && low != 5) mode = 0;
  else if (disp >= -128 && disp <= 127) mode = 1;
  byte(mode << 6 | (reg & 7) << 3 | low);
  // Low bits 4 announce a SIB byte, so rsp and r12 as base need one; 0x24 says no index.
  if (low == 4) byte(0x24);
  if (mode == 1) byte(static_cast<uint8_t>(disp));
  else if (mode == 2) imm32(static_cast<uint32_t>(disp));
}

// The scale is a power of two, so 3 multiplies the index by 8. rsp can't be the index, as its
// encoding means none. Base low bits 5 again need a displacement, or they would mean no base at
// all.
void VuCodeEmitter::modRmSib(int reg, int base, int index, int scale, int32_t disp) {
  const int low = base & 7;
  int mode = 2;
  if (disp == 0 && low != 5) mode = 0;
  else if (disp >= -128 && disp <= 127) mode = 1;
  byte(mode << 6 | (reg & 7) << 3 | 4);
  byte(scale << 6 | (index & 7) << 3 | low);
  if (mode == 1) byte(static_cast<uint8_t>(disp));
  else if (mode == 2) imm32(static_cast<uint32_t>(disp));
}

// Carries bit 3 of each register number, which ModRM and SIB have no room for. A plain 0x40 is
// left out unless forced: w with reg 9 and base 0 gives 0x4C.
void VuCodeEmitter::rex(bool w, int reg, int index, int base, bool force) {
  uint8_t r = 0x40 | (w ? 8 : 0) | ((reg >> 3) & 1) << 2 | ((index >> 3) & 1) << 1 | ((base >> 3) & 1);
  if (r != 0x40 || force) byte(r);
}

// The register extension bits and vvvv are stored inverted, so passing 0 for an unused operand
// yields the required all-ones field. The length bit stays 0, for 128 bits. All registers 0 in map
// 0F with no prefix gives C4 E1 78.
void VuCodeEmitter::vex3(int map, int w, int pp, int reg, int vvvv, int base, int index) {
  byte(0xC4);
  byte((~reg >> 3 & 1) << 7 | (~index >> 3 & 1) << 6 | (~base >> 3 & 1) << 5 | map);
  byte((w & 1) << 7 | (~vvvv & 15) << 3 | pp);
}

// A rel32 spans about 2 GiB either way, measured from the end of the instruction, so callers pass
// that address.
bool VuCodeEmitter::reachable(const uint8_t* from, const void* target) {
  int64_t d = reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(from);
  return d >= INT32_MIN && d <= INT32_MAX;
}

// The 66 prefix has to come before REX, and REX directly before the opcode, or the CPU ignores it.
// A caller's immediate goes after this returns.
void VuCodeEmitter::gpMem(bool w, bool force, int prefix66, const uint8_t* op, int opLen, int reg,
                          int base, int32_t disp) {
  if (prefix66) byte(0x66);
  rex(w, reg, 0, base, force);
  for (int k = 0; k < opLen; ++k) byte(op[k]);
  modRm(reg, base, disp);
}

void VuCodeEmitter::gpRr(bool w, bool force, const uint8_t* op, int opLen, int reg, int rm) {
  rex(w, reg, 0, rm, force);
  for (int k = 0; k < opLen; ++k) byte(op[k]);
  modRr(reg, rm);
}

// ext is the operation in ModRM's reg field: 0 add, 1 or, 4 and, 7 cmp. The short form
// sign-extends one byte, so adding 8 to a low 32-bit register takes 3 bytes and adding 200 takes
// 6.
void VuCodeEmitter::aluImm(bool w, int ext, int reg, int32_t imm, bool allowShort) {
  rex(w, 0, 0, reg);
  if (allowShort && imm >= -128 && imm <= 127) {
    byte(0x83);
    modRr(ext, reg);
    byte(static_cast<uint8_t>(imm));
  } else {
    byte(0x81);
    modRr(ext, reg);
    imm32(static_cast<uint32_t>(imm));
  }
}

void VuCodeEmitter::addImm64(int reg, int32_t imm) { aluImm(true, 0, reg, imm, true); }
void VuCodeEmitter::addImm32(int reg, int32_t imm) { aluImm(false, 0, reg, imm, true); }
// These three keep the four-byte immediate for every value, so their length doesn't depend on it.
void VuCodeEmitter::andImm32(int reg, uint32_t imm) { aluImm(false, 4, reg, static_cast<int32_t>(imm), false); }
void VuCodeEmitter::orImm32(int reg, uint32_t imm) { aluImm(false, 1, reg, static_cast<int32_t>(imm), false); }
void VuCodeEmitter::cmpImm32(int reg, uint32_t imm) { aluImm(false, 7, reg, static_cast<int32_t>(imm), false); }

// The opcodes in this group write to the rm operand, so the source is passed as reg and the
// destination as rm.
void VuCodeEmitter::addReg64(int dst, int src) { const uint8_t o = 0x01; gpRr(true, false, &o, 1, src, dst); }
void VuCodeEmitter::addReg32(int dst, int src) { const uint8_t o = 0x01; gpRr(false, false, &o, 1, src, dst); }
void VuCodeEmitter::subReg32(int dst, int src) { const uint8_t o = 0x29; gpRr(false, false, &o, 1, src, dst); }
void VuCodeEmitter::andReg32(int dst, int src) { const uint8_t o = 0x21; gpRr(false, false, &o, 1, src, dst); }
void VuCodeEmitter::orReg32(int dst, int src) { const uint8_t o = 0x09; gpRr(false, false, &o, 1, src, dst); }
void VuCodeEmitter::xorReg32(int dst, int src) { const uint8_t o = 0x31; gpRr(false, false, &o, 1, src, dst); }
// The flags come from a minus b, which is why b goes in the reg field.
void VuCodeEmitter::cmpReg32(int a, int b) { const uint8_t o = 0x39; gpRr(false, false, &o, 1, b, a); }
void VuCodeEmitter::cmpReg64(int a, int b) { const uint8_t o = 0x39; gpRr(true, false, &o, 1, b, a); }
void VuCodeEmitter::testReg32(int a, int b) { const uint8_t o = 0x85; gpRr(false, false, &o, 1, b, a); }
void VuCodeEmitter::movReg32(int dst, int src) { const uint8_t o = 0x89; gpRr(false, false, &o, 1, src, dst); }
void VuCodeEmitter::movReg64(int dst, int src) { const uint8_t o = 0x89; gpRr(true, false, &o, 1, src, dst); }
// Here the destination is the reg operand, the reverse of the moves above.
void VuCodeEmitter::sxReg16(int dst, int src) { const uint8_t o[2] = {0x0F, 0xBF}; gpRr(false, false, o, 2, dst, src); }
void VuCodeEmitter::zxReg16(int dst, int src) { const uint8_t o[2] = {0x0F, 0xB7}; gpRr(false, false, o, 2, dst, src); }
// cc is the x86 condition number, 0 to 15, added to the base opcode; 4, for equal, gives 0x44.
void VuCodeEmitter::cmovcc64(int cc, int dst, int src) {
  const uint8_t o[2] = {0x0F, static_cast<uint8_t>(0x40 + cc)};
  gpRr(true, false, o, 2, dst, src);
}

void VuCodeEmitter::cmpMemImm32(int base, int32_t disp, uint32_t imm) {
  const uint8_t o = 0x81;
  gpMem(false, false, 0, &o, 1, 7, base, disp);
  imm32(imm);
}
void VuCodeEmitter::cmpMemImm8(int base, int32_t disp, uint8_t imm) {
  const uint8_t o = 0x80;
  gpMem(false, false, 0, &o, 1, 7, base, disp);
  byte(imm);
}
// Compares register minus memory, while the immediate forms above have memory on the left; ordered
// conditions must be chosen to match.
void VuCodeEmitter::cmpRegMem64(int reg, int base, int32_t disp) { const uint8_t o = 0x3B; gpMem(true, false, 0, &o, 1, reg, base, disp); }
void VuCodeEmitter::cmpRegMem32(int reg, int base, int32_t disp) { const uint8_t o = 0x3B; gpMem(false, false, 0, &o, 1, reg, base, disp); }

// Returns the offset of the displacement for patchRel32. Left at zero, the jump goes to the next
// instruction whether taken or not.
uint64_t VuCodeEmitter::jccRel32(int cc) {
  byte(0x0F);
  byte(0x80 + cc);
  uint64_t at = position;
  imm32(0);
  return at;
}

uint64_t VuCodeEmitter::jmpRel32() {
  byte(0xE9);
  uint64_t at = position;
  imm32(0);
  return at;
}

// The near form depends on where the buffer lies, so the code must run at the address it was
// emitted for. The far form overwrites rax and takes 12 bytes instead of 5.
void VuCodeEmitter::jumpTo(const void* target) {
  if (reachable(here() + 5, target)) {
    byte(0xE9);
    // The opcode byte is already out, so the instruction ends 4 bytes on, not 5 as in the check
    // above.
    imm32(static_cast<uint32_t>(reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(here() + 4)));
    return;
  }
  movImm64(rax, reinterpret_cast<uint64_t>(target));
  byte(0xFF);
  byte(0xE0);
}

// Follows jumpTo, including the loss of rax for far targets. Stack alignment and saving registers
// are left to the code around the call.
void VuCodeEmitter::callTo(const void* target) {
  if (reachable(here() + 5, target)) {
    byte(0xE8);
    imm32(static_cast<uint32_t>(reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(here() + 4)));
    return;
  }
  movImm64(rax, reinterpret_cast<uint64_t>(target));
  byte(0xFF);
  byte(0xD0);
}

// Jumps through a table of 8-byte addresses at base + index * 8. The whole 64-bit index register
// counts, so its upper half must be clear, and no range check is emitted.
void VuCodeEmitter::jumpIndexed(int base, int index) {
  rex(false, 0, index, base);
  byte(0xFF);
  modRmSib(4, base, index, 3, 0);
}

void VuCodeEmitter::lea32(int dst, int base, int32_t disp) { const uint8_t o = 0x8D; gpMem(false, false, 0, &o, 1, dst, base, disp); }
void VuCodeEmitter::lea64(int dst, int base, int32_t disp) { const uint8_t o = 0x8D; gpMem(true, false, 0, &o, 1, dst, base, disp); }
void VuCodeEmitter::loadSx16(int dst, int base, int32_t disp) { const uint8_t o[2] = {0x0F, 0xBF}; gpMem(false, false, 0, o, 2, dst, base, disp); }
void VuCodeEmitter::loadZx16(int dst, int base, int32_t disp) { const uint8_t o[2] = {0x0F, 0xB7}; gpMem(false, false, 0, o, 2, dst, base, disp); }
void VuCodeEmitter::loadZx8(int dst, int base, int32_t disp) { const uint8_t o[2] = {0x0F, 0xB6}; gpMem(false, false, 0, o, 2, dst, base, disp); }
void VuCodeEmitter::load32(int dst, int base, int32_t disp) { const uint8_t o = 0x8B; gpMem(false, false, 0, &o, 1, dst, base, disp); }
void VuCodeEmitter::load64(int dst, int base, int32_t disp) { const uint8_t o = 0x8B; gpMem(true, false, 0, &o, 1, dst, base, disp); }
// The 66 prefix narrows this store to two bytes.
void VuCodeEmitter::store16(int base, int32_t disp, int src) { const uint8_t o = 0x89; gpMem(false, false, 1, &o, 1, src, base, disp); }
void VuCodeEmitter::store32(int base, int32_t disp, int src) { const uint8_t o = 0x89; gpMem(false, false, 0, &o, 1, src, base, disp); }
void VuCodeEmitter::store64(int base, int32_t disp, int src) { const uint8_t o = 0x89; gpMem(true, false, 0, &o, 1, src, base, disp); }

// Scale 0 means the index is a byte offset, not an element number.
void VuCodeEmitter::loadSx16Indexed(int dst, int base, int index, int32_t disp) {
  rex(false, dst, index, base);
  byte(0x0F);
  byte(0xBF);
  modRmSib(dst, base, index, 0, disp);
}

void VuCodeEmitter::loadZx16Indexed(int dst, int base, int index, int scale, int32_t disp) {
  rex(false, dst, index, base);
  byte(0x0F);
  byte(0xB7);
  modRmSib(dst, base, index, scale, disp);
}

void VuCodeEmitter::store32Indexed(int base, int index, int32_t disp, int src) {
  rex(false, src, index, base);
  byte(0x89);
  modRmSib(src, base, index, 0, disp);
}

void VuCodeEmitter::storeImm32(int base, int32_t disp, uint32_t imm) {
  const uint8_t o = 0xC7;
  gpMem(false, false, 0, &o, 1, 0, base, disp);
  imm32(imm);
}

void VuCodeEmitter::storeImm8(int base, int32_t disp, uint8_t imm) {
  const uint8_t o = 0xC6;
  gpMem(false, false, 0, &o, 1, 0, base, disp);
  byte(imm);
}

// A 32-bit write clears the upper half of the register, and mov leaves the flags alone, so this
// can sit between a compare and its jump.
void VuCodeEmitter::movImm32(int reg, uint32_t imm) {
  rex(false, 0, 0, reg);
  byte(0xB8 + (reg & 7));
  imm32(imm);
}

void VuCodeEmitter::movImm64(int reg, uint64_t imm) {
  rex(true, 0, 0, reg);
  byte(0xB8 + (reg & 7));
  imm64(imm);
}

// Registers 4 to 7 need a forced REX, or the byte encoding would mean ah, ch, dh and bh. Only the
// low byte is written; the upper bits keep their old value.
void VuCodeEmitter::setcc(int cc, int reg) {
  const uint8_t o[2] = {0x0F, static_cast<uint8_t>(0x90 + cc)};
  gpRr(false, reg >= 4 && reg < 8, o, 2, 0, reg);
}

// The CPU uses the low five bits of the count, so 32 shifts by nothing.
void VuCodeEmitter::shlImm32(int reg, uint8_t count) {
  rex(false, 0, 0, reg);
  byte(0xC1);
  modRr(4, reg);
  byte(count);
}

void VuCodeEmitter::shrImm32(int reg, uint8_t count) {
  rex(false, 0, 0, reg);
  byte(0xC1);
  modRr(5, reg);
  byte(count);
}

void VuCodeEmitter::andReg32Mem(int reg, int base, int32_t disp) {
  const uint8_t o = 0x23;
  gpMem(false, false, 0, &o, 1, reg, base, disp);
}

void VuCodeEmitter::testImm32(int reg, uint32_t imm) {
  rex(false, 0, 0, reg);
  byte(0xF7);
  modRr(0, reg);
  imm32(imm);
}

// Push and pop are 64 bits wide by default, so REX serves only to reach r8 to r15.
void VuCodeEmitter::push(int reg) {
  rex(false, 0, 0, reg);
  byte(0x50 + (reg & 7));
}

void VuCodeEmitter::pop(int reg) {
  rex(false, 0, 0, reg);
  byte(0x58 + (reg & 7));
}

// Vector forms.

void VuCodeEmitter::vexRr(int map, int pp, uint8_t opcode, int reg, int vvvv, int rm) {
  vex3(map, 0, pp, reg, vvvv, rm, 0);
  byte(opcode);
  modRr(reg, rm);
}

void VuCodeEmitter::vexMem(int map, int pp, uint8_t opcode, int reg, int vvvv, int base, int32_t disp) {
  vex3(map, 0, pp, reg, vvvv, base, 0);
  byte(opcode);
  modRm(reg, base, disp);
}

// The address is base plus index in bytes, with no displacement.
void VuCodeEmitter::vexIndexed(int pp, uint8_t opcode, int reg, int base, int index) {
  vex3(kMap0F, 0, pp, reg, 0, base, index);
  byte(opcode);
  modRmSib(reg, base, index, 0, 0);
}

// Mask bit k takes lane k from src2, otherwise from src1; 3 takes lanes 0 and 1 from src2.
void VuCodeEmitter::vblendps(int dst, int src1, int src2, uint8_t imm) { vexRr(kMap0F3A, kPp66, 0x0C, dst, src1, src2); byte(imm); }
void VuCodeEmitter::vblendpsMem(int dst, int src1, int base, int32_t disp, uint8_t imm) { vexMem(kMap0F3A, kPp66, 0x0C, dst, src1, base, disp); byte(imm); }
void VuCodeEmitter::vbroadcastssMem(int dst, int base, int32_t disp) { vexMem(kMap0F38, kPp66, 0x18, dst, 0, base, disp); }
void VuCodeEmitter::vextractpsMem(int base, int32_t disp, int src, uint8_t lane) { vexMem(kMap0F3A, kPp66, 0x17, src, 0, base, disp); byte(lane & 3); }
void VuCodeEmitter::vmovdFromReg(int dst, int src) { vexRr(kMap0F, kPp66, 0x6E, dst, 0, src); }
// The vector source sits in the reg field here, so the operands are swapped.
void VuCodeEmitter::vmovdToReg(int dst, int src) { vexRr(kMap0F, kPp66, 0x7E, src, 0, dst); }
// Built by hand because vexRr fixes W at 0, and W = 1 is what makes this a 64-bit move.
void VuCodeEmitter::vmovqFromReg(int dst, int src) {
  vex3(kMap0F, 1, kPp66, dst, 0, src, 0);
  byte(0x6E);
  modRr(dst, src);
}
void VuCodeEmitter::vmovdquLoad(int dst, int base, int32_t disp) { vexMem(kMap0F, kPpF3, 0x6F, dst, 0, base, disp); }
void VuCodeEmitter::vmovdquStore(int base, int32_t disp, int src) { vexMem(kMap0F, kPpF3, 0x7F, src, 0, base, disp); }
void VuCodeEmitter::vmovmskps(int dst, int src) { vexRr(kMap0F, kPpNone, 0x50, dst, 0, src); }
void VuCodeEmitter::vmovupsLoad(int dst, int base, int32_t disp) { vexMem(kMap0F, kPpNone, 0x10, dst, 0, base, disp); }
void VuCodeEmitter::vmovupsStore(int base, int32_t disp, int src) { vexMem(kMap0F, kPpNone, 0x11, src, 0, base, disp); }
void VuCodeEmitter::vmovupsLoadIndexed(int dst, int base, int index) { vexIndexed(kPpNone, 0x10, dst, base, index); }
void VuCodeEmitter::vmovupsStoreIndexed(int base, int index, int src) { vexIndexed(kPpNone, 0x11, src, base, index); }
void VuCodeEmitter::vexOp66(uint8_t opcode, int dst, int src1, int src2) { vexRr(kMap0F, kPp66, opcode, dst, src1, src2); }
void VuCodeEmitter::vexOp66Mem(uint8_t opcode, int dst, int src1, int base, int32_t disp) { vexMem(kMap0F, kPp66, opcode, dst, src1, base, disp); }
void VuCodeEmitter::vexOpPs(uint8_t opcode, int dst, int src1, int src2) { vexRr(kMap0F, kPpNone, opcode, dst, src1, src2); }
void VuCodeEmitter::vexOpPsMem(uint8_t opcode, int dst, int src1, int base, int32_t disp) { vexMem(kMap0F, kPpNone, opcode, dst, src1, base, disp); }
void VuCodeEmitter::vexOp38(uint8_t opcode, int dst, int src1, int src2) { vexRr(kMap0F38, kPp66, opcode, dst, src1, src2); }
void VuCodeEmitter::vexOp38Mem(uint8_t opcode, int dst, int src1, int base, int32_t disp) { vexMem(kMap0F38, kPp66, opcode, dst, src1, base, disp); }
// Two immediate bits pick the source of each lane, so 0 copies lane 0 to all four.
void VuCodeEmitter::vpermilps(int dst, int src, uint8_t imm) { vexRr(kMap0F3A, kPp66, 0x04, dst, 0, src); byte(imm); }
void VuCodeEmitter::vpmovmskb(int dst, int src) { vexRr(kMap0F, kPp66, 0xD7, dst, 0, src); }
void VuCodeEmitter::vpshufd(int dst, int src, uint8_t imm) { vexRr(kMap0F, kPp66, 0x70, dst, 0, src); byte(imm); }
// Sets ZF when a & b is zero and CF when b & ~a is zero, so operand order matters for CF.
void VuCodeEmitter::vptest(int a, int b) { vexRr(kMap0F38, kPp66, 0x17, a, 0, b); }
// Only lane 0 is computed; lanes 1 to 3 are copied from src1. The same holds for vdivss.
void VuCodeEmitter::vsqrtss(int dst, int src1, int src2) { vexRr(kMap0F, kPpF3, 0x51, dst, src1, src2); }
void VuCodeEmitter::vdivss(int dst, int src1, int src2) { vexRr(kMap0F, kPpF3, 0x5E, dst, src1, src2); }
void VuCodeEmitter::vcvtdq2ps(int dst, int src) { vexRr(kMap0F, kPpNone, 0x5B, dst, 0, src); }
// Rounds toward zero; NaN and out-of-range lanes become 0x80000000.
void VuCodeEmitter::vcvttps2dq(int dst, int src) { vexRr(kMap0F, kPpF3, 0x5B, dst, 0, src); }
void VuCodeEmitter::vcmpps(int dst, int src1, int src2, uint8_t predicate) { vexRr(kMap0F, kPpNone, 0xC2, dst, src1, src2); byte(predicate); }

}  // namespace velquor::vu::jit
