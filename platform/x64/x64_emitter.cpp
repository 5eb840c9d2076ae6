/*
 * Builds each instruction from the same few parts. The operation methods choose opcode bytes and
 * pass them to gpMem, gpIndexed or gpRr, which write prefixes, opcode and operand bytes in the
 * order the processor expects; an immediate is then appended by the operation itself. It all ends
 * in byte, imm32 and imm64, which move the shared position on. Forward jumps return the position
 * of their offset field, to be filled by bind or patchRel32 once the target is known.
 */
#include "platform/x64/x64_emitter.h"

namespace platform::x64 {

// Little-endian: 0x11223344 is stored as 44 33 22 11. With only two bytes left nothing is stored,
// yet the position still moves by 4.
void CodeEmitter::imm32(uint32_t v) {
  if (position_ + 4 <= capacity_)
    for (int k = 0; k < 4; ++k) code_[position_ + k] = static_cast<uint8_t>(v >> (8 * k));
  position_ += 4;
}

void CodeEmitter::imm64(uint64_t v) {
  if (position_ + 8 <= capacity_)
    for (int k = 0; k < 8; ++k) code_[position_ + k] = static_cast<uint8_t>(v >> (8 * k));
  position_ += 8;
}

// Rewrites bytes already emitted and leaves the position alone, so it can be called at any later
// point.
void CodeEmitter::patch32(uint64_t at, uint32_t v) {
  if (at + 4 > capacity_) return;
  for (int k = 0; k < 4; ++k) code_[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// The processor counts the offset from the end of the field, hence at + 4. A field at 2 with
// target 16 gets 16 - 6 = 10; a target before the field gives a negative offset in two's
// complement.
void CodeEmitter::patchRel32(uint64_t at, uint64_t target) {
  patch32(at, static_cast<uint32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(at + 4)));
}

// Aligns the position, not the address: the code is aligned in memory only as far as the buffer's
// start is. From position 13, aligning to 16 adds three bytes. The value of to must not be zero.
void CodeEmitter::align(uint64_t to, uint8_t fill) {
  while (position_ % to) byte(fill);
}

namespace {
// Returns the ModRM mode: 0 for no displacement, 1 for a signed byte, 2 for 32 bits. 127 fits mode
// 1, 128 needs mode 2. Mode 0 with low bits 5 does not mean rbp or r13 as base, so those take mode
// 1 even for zero.
int dispMode(int base, int32_t disp) {
  if (disp == 0 && (base & 7) != 5) return 0;
  return disp >= -128 && disp <= 127 ? 1 : 2;
}
}  // namespace

void CodeEmitter::modRm(int reg, int base, int32_t disp) {
  const int low = base & 7, mode = dispMode(base, disp);
  byte(mode << 6 | (reg & 7) << 3 | low);
  // Low bits 4 announce a SIB byte instead of naming a base; 0x24 says base 4 and no index. For
  // reg rcx and [rsp + 8] the bytes are 4C 24 08.
  if (low == 4) byte(0x24);
  if (mode == 1) byte(static_cast<uint8_t>(disp));
  else if (mode == 2) imm32(static_cast<uint32_t>(disp));
}

void CodeEmitter::modRmSib(int reg, int base, int index, int scale, int32_t disp) {
  const int mode = dispMode(base, disp);
  byte(mode << 6 | (reg & 7) << 3 | 4);
  // Scale is the power of two: base rbx, index rcx and scale 2 give 0x8B, meaning [rbx + rcx * 4].
  byte(scale << 6 | (index & 7) << 3 | (base & 7));
  if (mode == 1) byte(static_cast<uint8_t>(disp));
  else if (mode == 2) imm32(static_cast<uint32_t>(disp));
}

// Carries the fourth bit of each register number, which ModRM and SIB have no room for, plus the
// 64-bit flag. With w set, reg r9 and base r12 the prefix is 0x48 | 4 | 1 = 0x4D. A plain 0x40 is
// left out unless forced.
void CodeEmitter::rex(bool w, int reg, int index, int base, bool force) {
  uint8_t r = 0x40 | (w ? 8 : 0) | ((reg >> 3) & 1) << 2 | ((index >> 3) & 1) << 1 | ((base >> 3) & 1);
  if (r != 0x40 || force) byte(r);
}

bool CodeEmitter::reachable(const uint8_t* from, const void* target) {
  int64_t d = reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(from);
  return d >= INT32_MIN && d <= INT32_MAX;
}

namespace {
// Registers 4..7 as byte operands need a REX to mean spl..dil.
bool byteRex(int reg) { return reg >= 4 && reg < 8; }
}  // namespace

void CodeEmitter::gpMem(bool w, bool force, int prefix66, const uint8_t* op, int opLen, int reg, int base,
                        int32_t disp) {
  // The 66 prefix has to precede REX, because a REX not directly before the opcode is ignored.
  if (prefix66) byte(0x66);
  rex(w, reg, 0, base, force);
  for (int k = 0; k < opLen; ++k) byte(op[k]);
  modRm(reg, base, disp);
}

void CodeEmitter::gpIndexed(bool force, int prefix66, const uint8_t* op, int opLen, int reg, int base, int index,
                            int scale, int32_t disp) {
  if (prefix66) byte(0x66);
  rex(false, reg, index, base, force);
  for (int k = 0; k < opLen; ++k) byte(op[k]);
  modRmSib(reg, base, index, scale, disp);
}

// The arguments follow the encoding, not assembly order: reg fills the ModRM reg field with a
// register or an opcode's group number, and rm is the other operand.
void CodeEmitter::gpRr(bool w, bool force, const uint8_t* op, int opLen, int reg, int rm) {
  rex(w, reg, 0, rm, force);
  for (int k = 0; k < opLen; ++k) byte(op[k]);
  modRr(reg, rm);
}

void CodeEmitter::unary32(uint8_t op, int ext, int reg) { gpRr(false, false, &op, 1, ext, reg); }

// The short form holds one byte that the processor sign-extends. Without allowShort the length
// does not depend on the value: comparing ecx with 5 gives 81 F9 05 00 00 00 rather than 83 F9 05.
// With w set, the 32-bit immediate is sign-extended to 64 bits.
void CodeEmitter::aluImm(bool w, int ext, int reg, int32_t imm, bool allowShort) {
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

void CodeEmitter::alu32(Alu op, int dst, int src) {
  // The operation's number times 8 plus 1 is its "r/m, reg" opcode, so xor (6) gives 0x31 and the
  // source goes in the reg field.
  const uint8_t o = static_cast<uint8_t>(static_cast<int>(op) * 8 + 1);
  gpRr(false, false, &o, 1, src, dst);
}

void CodeEmitter::aluImm32(Alu op, int reg, uint32_t imm) {
  const int32_t v = static_cast<int32_t>(imm);
  // For eax this form saves the ModRM byte, but a value that fits a signed byte is shorter still
  // as 83. So 0xFFFFFFFF, which is -1, skips this branch, while 0x80 takes it.
  if (reg == rax && (v < -128 || v > 127)) {  // the accumulator's own form
    byte(static_cast<int>(op) * 8 + 5);
    return imm32(imm);
  }
  aluImm(false, static_cast<int>(op), reg, v, true);
}

void CodeEmitter::shiftImm32(Shift op, int reg, uint8_t count) {
  // Opcode D1 shifts by one without a count byte. shlImm32 and shrImm32 use C1 even for a count of
  // one.
  const uint8_t o = count == 1 ? 0xD1 : 0xC1;
  gpRr(false, false, &o, 1, static_cast<int>(op), reg);
  if (count != 1) byte(count);
}

void CodeEmitter::shiftCl32(Shift op, int reg) { unary32(0xD3, static_cast<int>(op), reg); }

void CodeEmitter::addImm64(int reg, int32_t imm) { aluImm(true, 0, reg, imm, true); }
void CodeEmitter::addImm32(int reg, int32_t imm) { aluImm(false, 0, reg, imm, true); }
void CodeEmitter::andImm32(int reg, uint32_t imm) { aluImm(false, 4, reg, static_cast<int32_t>(imm), false); }
void CodeEmitter::orImm32(int reg, uint32_t imm) { aluImm(false, 1, reg, static_cast<int32_t>(imm), false); }
void CodeEmitter::cmpImm32(int reg, uint32_t imm) { aluImm(false, 7, reg, static_cast<int32_t>(imm), false); }

void CodeEmitter::addReg64(int dst, int src) { const uint8_t o = 0x01; gpRr(true, false, &o, 1, src, dst); }
void CodeEmitter::cmpReg64(int a, int b) { const uint8_t o = 0x39; gpRr(true, false, &o, 1, b, a); }
void CodeEmitter::testReg32(int a, int b) { const uint8_t o = 0x85; gpRr(false, false, &o, 1, b, a); }
void CodeEmitter::movReg32(int dst, int src) { const uint8_t o = 0x89; gpRr(false, false, &o, 1, src, dst); }
void CodeEmitter::movReg64(int dst, int src) { const uint8_t o = 0x89; gpRr(true, false, &o, 1, src, dst); }
// Unlike the moves above, the extending moves and cmov put the destination in the reg field, so
// the arguments are not swapped.
void CodeEmitter::sxReg16(int dst, int src) { const uint8_t o[2] = {0x0F, 0xBF}; gpRr(false, false, o, 2, dst, src); }
void CodeEmitter::zxReg8(int dst, int src) { const uint8_t o[2] = {0x0F, 0xB6}; gpRr(false, byteRex(src), o, 2, dst, src); }
void CodeEmitter::zxReg16(int dst, int src) { const uint8_t o[2] = {0x0F, 0xB7}; gpRr(false, false, o, 2, dst, src); }
void CodeEmitter::cmovcc64(int cc, int dst, int src) {
  const uint8_t o[2] = {0x0F, static_cast<uint8_t>(0x40 + cc)};
  gpRr(true, false, o, 2, dst, src);
}

void CodeEmitter::cmpMemImm32(int base, int32_t disp, uint32_t imm) {
  const uint8_t o = 0x81;
  gpMem(false, false, 0, &o, 1, 7, base, disp);
  imm32(imm);
}
void CodeEmitter::cmpMemImm8(int base, int32_t disp, uint8_t imm) {
  const uint8_t o = 0x80;
  gpMem(false, false, 0, &o, 1, 7, base, disp);
  byte(imm);
}
void CodeEmitter::cmpRegMem64(int reg, int base, int32_t disp) { const uint8_t o = 0x3B; gpMem(true, false, 0, &o, 1, reg, base, disp); }
void CodeEmitter::cmpRegMem32(int reg, int base, int32_t disp) { const uint8_t o = 0x3B; gpMem(false, false, 0, &o, 1, reg, base, disp); }

// Returns the position of the offset field, not of the instruction. Until it is patched the offset
// is zero, so a taken jump simply falls to the next instruction.
uint64_t CodeEmitter::jccRel32(int cc) {
  byte(0x0F);
  byte(0x80 + cc);
  uint64_t at = position_;
  imm32(0);
  return at;
}

uint64_t CodeEmitter::jmpRel32() {
  byte(0xE9);
  uint64_t at = position_;
  imm32(0);
  return at;
}

// Takes 5 bytes when the target is within a signed 32-bit offset, otherwise 12 through rax, whose
// value is lost. The length therefore depends on where the buffer lies.
void CodeEmitter::jumpTo(const void* target) {
  if (reachable(here() + 5, target)) {
    byte(0xE9);
    // The opcode byte has already moved here() by one, so adding 4 reaches the same instruction
    // end that was tested with 5.
    imm32(static_cast<uint32_t>(reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(here() + 4)));
    return;
  }
  movImm64(rax, reinterpret_cast<uint64_t>(target));
  byte(0xFF);
  byte(0xE0);
}

void CodeEmitter::callTo(const void* target) {
  if (reachable(here() + 5, target)) {
    byte(0xE8);
    imm32(static_cast<uint32_t>(reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(here() + 4)));
    return;
  }
  movImm64(rax, reinterpret_cast<uint64_t>(target));
  byte(0xFF);
  byte(0xD0);
}

// Group 4 of opcode FF is the indirect jump; its operand is 64 bits wide without a REX prefix.
void CodeEmitter::jumpIndexed(int base, int index) { const uint8_t o = 0xFF; gpIndexed(false, 0, &o, 1, 4, base, index, 3, 0); }
void CodeEmitter::jumpMem64(int base, int32_t disp) { const uint8_t o = 0xFF; gpMem(false, false, 0, &o, 1, 4, base, disp); }

void CodeEmitter::lea32(int dst, int base, int32_t disp) { const uint8_t o = 0x8D; gpMem(false, false, 0, &o, 1, dst, base, disp); }
void CodeEmitter::lea64(int dst, int base, int32_t disp) { const uint8_t o = 0x8D; gpMem(true, false, 0, &o, 1, dst, base, disp); }
void CodeEmitter::loadSx16(int dst, int base, int32_t disp) { const uint8_t o[2] = {0x0F, 0xBF}; gpMem(false, false, 0, o, 2, dst, base, disp); }
void CodeEmitter::loadZx16(int dst, int base, int32_t disp) { const uint8_t o[2] = {0x0F, 0xB7}; gpMem(false, false, 0, o, 2, dst, base, disp); }
void CodeEmitter::loadZx8(int dst, int base, int32_t disp) { const uint8_t o[2] = {0x0F, 0xB6}; gpMem(false, false, 0, o, 2, dst, base, disp); }
void CodeEmitter::load32(int dst, int base, int32_t disp) { const uint8_t o = 0x8B; gpMem(false, false, 0, &o, 1, dst, base, disp); }
void CodeEmitter::load64(int dst, int base, int32_t disp) { const uint8_t o = 0x8B; gpMem(true, false, 0, &o, 1, dst, base, disp); }
// Without the forced prefix, storing from rdi would write bh instead of dil.
void CodeEmitter::store8(int base, int32_t disp, int src) { const uint8_t o = 0x88; gpMem(false, byteRex(src), 0, &o, 1, src, base, disp); }
void CodeEmitter::store16(int base, int32_t disp, int src) { const uint8_t o = 0x89; gpMem(false, false, 1, &o, 1, src, base, disp); }
void CodeEmitter::store32(int base, int32_t disp, int src) { const uint8_t o = 0x89; gpMem(false, false, 0, &o, 1, src, base, disp); }
void CodeEmitter::store64(int base, int32_t disp, int src) { const uint8_t o = 0x89; gpMem(true, false, 0, &o, 1, src, base, disp); }
void CodeEmitter::andReg32Mem(int reg, int base, int32_t disp) { const uint8_t o = 0x23; gpMem(false, false, 0, &o, 1, reg, base, disp); }
// Here bit is the register holding the bit number, which may exceed 31: with 37 in it, the
// processor tests bit 5 of the dword 4 bytes further on.
void CodeEmitter::btMem32(int base, int32_t disp, int bit) { const uint8_t o[2] = {0x0F, 0xA3}; gpMem(false, false, 0, o, 2, bit, base, disp); }

void CodeEmitter::loadSx8Indexed(int dst, int base, int index, int32_t disp) {
  const uint8_t o[2] = {0x0F, 0xBE};
  gpIndexed(false, 0, o, 2, dst, base, index, 0, disp);
}
void CodeEmitter::loadZx8Indexed(int dst, int base, int index, int32_t disp) {
  const uint8_t o[2] = {0x0F, 0xB6};
  gpIndexed(false, 0, o, 2, dst, base, index, 0, disp);
}
void CodeEmitter::loadSx16Indexed(int dst, int base, int index, int32_t disp) {
  const uint8_t o[2] = {0x0F, 0xBF};
  gpIndexed(false, 0, o, 2, dst, base, index, 0, disp);
}
void CodeEmitter::loadZx16Indexed(int dst, int base, int index, int scale, int32_t disp) {
  const uint8_t o[2] = {0x0F, 0xB7};
  gpIndexed(false, 0, o, 2, dst, base, index, scale, disp);
}
// Scale 0 makes the index a byte offset, even for this 4-byte load; a caller with an element
// number must multiply it first.
void CodeEmitter::load32Indexed(int dst, int base, int index, int32_t disp) {
  const uint8_t o = 0x8B;
  gpIndexed(false, 0, &o, 1, dst, base, index, 0, disp);
}
void CodeEmitter::store8Indexed(int base, int index, int32_t disp, int src) {
  const uint8_t o = 0x88;
  gpIndexed(byteRex(src), 0, &o, 1, src, base, index, 0, disp);
}
void CodeEmitter::store16Indexed(int base, int index, int32_t disp, int src) {
  const uint8_t o = 0x89;
  gpIndexed(false, 1, &o, 1, src, base, index, 0, disp);
}
void CodeEmitter::store32Indexed(int base, int index, int32_t disp, int src) {
  const uint8_t o = 0x89;
  gpIndexed(false, 0, &o, 1, src, base, index, 0, disp);
}

void CodeEmitter::storeImm32(int base, int32_t disp, uint32_t imm) {
  const uint8_t o = 0xC7;
  gpMem(false, false, 0, &o, 1, 0, base, disp);
  imm32(imm);
}
// Under the 66 prefix the processor expects a two-byte immediate; four bytes here would make it
// read the last two as the next instruction.
void CodeEmitter::storeImm16(int base, int32_t disp, uint16_t imm) {
  const uint8_t o = 0xC7;
  gpMem(false, false, 1, &o, 1, 0, base, disp);
  byte(imm & 0xFF);
  byte(imm >> 8);
}
void CodeEmitter::storeImm8(int base, int32_t disp, uint8_t imm) {
  const uint8_t o = 0xC6;
  gpMem(false, false, 0, &o, 1, 0, base, disp);
  byte(imm);
}
void CodeEmitter::storeImm8Indexed(int base, int index, int32_t disp, uint8_t imm) {
  const uint8_t o = 0xC6;
  gpIndexed(false, 0, &o, 1, 0, base, index, 0, disp);
  byte(imm);
}
void CodeEmitter::storeImm16Indexed(int base, int index, int32_t disp, uint16_t imm) {
  const uint8_t o = 0xC7;
  gpIndexed(false, 1, &o, 1, 0, base, index, 0, disp);
  byte(imm & 0xFF);
  byte(imm >> 8);
}
void CodeEmitter::storeImm32Indexed(int base, int index, int32_t disp, uint32_t imm) {
  const uint8_t o = 0xC7;
  gpIndexed(false, 0, &o, 1, 0, base, index, 0, disp);
  imm32(imm);
}

// Clears the upper half of the 64-bit register and leaves the flags alone, as an xor for zero
// would not.
void CodeEmitter::movImm32(int reg, uint32_t imm) {
  rex(false, 0, 0, reg);
  byte(0xB8 + (reg & 7));
  imm32(imm);
}

void CodeEmitter::movImm64(int reg, uint64_t imm) {
  rex(true, 0, 0, reg);
  byte(0xB8 + (reg & 7));
  imm64(imm);
}

// Writes just the low byte of the register; the other bits keep their old value until the caller
// clears or extends them.
void CodeEmitter::setcc(int cc, int reg) {
  const uint8_t o[2] = {0x0F, static_cast<uint8_t>(0x90 + cc)};
  gpRr(false, byteRex(reg), o, 2, 0, reg);
}

void CodeEmitter::shlImm32(int reg, uint8_t count) {
  unary32(0xC1, 4, reg);
  byte(count);
}

void CodeEmitter::shrImm32(int reg, uint8_t count) {
  unary32(0xC1, 5, reg);
  byte(count);
}

void CodeEmitter::testImm8(int reg, uint8_t imm) {
  // The al form needs no ModRM byte, so it takes two bytes instead of three.
  if (reg == rax) {
    byte(0xA8);
    return byte(imm);
  }
  const uint8_t o = 0xF6;
  gpRr(false, byteRex(reg), &o, 1, 0, reg);
  byte(imm);
}

void CodeEmitter::testImm32(int reg, uint32_t imm) {
  unary32(0xF7, 0, reg);
  imm32(imm);
}

// Pushes 64 bits without REX.W; only r8 to r15 need a prefix, so push r12 is 41 54.
void CodeEmitter::push(int reg) {
  rex(false, 0, 0, reg);
  byte(0x50 + (reg & 7));
}

void CodeEmitter::pop(int reg) {
  rex(false, 0, 0, reg);
  byte(0x58 + (reg & 7));
}

}  // namespace platform::x64
