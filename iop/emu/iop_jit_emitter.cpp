/*
 * Encodes x86-64 instructions into a buffer the caller supplies. Methods lay down an instruction
 * in the order the processor reads it: any 0x66 prefix, REX, opcode, ModRM and SIB, displacement,
 * immediate. Instruction bytes all pass through one bounds-checked writer that advances the
 * offset. Forward jumps start with a zero displacement, and the offset they answer is later given
 * to patch or bind. Failure is sticky, so a caller can emit a whole sequence and check it once at
 * the end.
 */
#include "iop/emu/iop_jit_emitter.h"

#include <cstring>

namespace halx::iop {

void IopJitEmitter::byte(uint8_t b) {
  // offset_ stays at limit_ from here on, so later bytes fail as well; the last instruction may be
  // cut off in the middle.
  if (offset_ >= limit_) {
    failed_ = true;
    return;
  }
  base_[offset_++] = b;
}

void IopJitEmitter::imm32(uint32_t v) {
  for (int k = 0; k < 4; ++k) byte(static_cast<uint8_t>(v >> (8 * k)));
}

// force: byte forms of rsp..rdi need a REX to mean spl..dil.
void IopJitEmitter::rex(bool w, unsigned reg, unsigned index, unsigned base, bool force) {
  // Each register number gives its fourth bit here and its low three to ModRM or SIB: reg 9 with
  // base 12 gives 0x45.
  const uint8_t r = static_cast<uint8_t>(0x40 | (w ? 8 : 0) | ((reg >> 3) << 2) | ((index >> 3) << 1) | (base >> 3));
  if (r != 0x40 || force) byte(r);
}

void IopJitEmitter::modrm(unsigned reg, X86Reg base, int32_t disp) {
  const unsigned low = base & 7;
  // Low bits 5 with mod 0 would mean rip-relative, so rbp and r13 take a zero disp8 instead.
  const unsigned mod = (disp == 0 && low != 5) ? 0 : (disp >= -128 && disp <= 127) ? 1 : 2;
  byte(static_cast<uint8_t>((mod << 6) | ((reg & 7) << 3) | low));
  // Low bits 4 announce a SIB byte; 0x24 says no index, with rsp or r12 as base.
  if (low == 4) byte(0x24);
  if (mod == 1) byte(static_cast<uint8_t>(disp));
  if (mod == 2) imm32(static_cast<uint32_t>(disp));
}

void IopJitEmitter::rm(uint8_t op, X86Reg reg, X86Reg base, int32_t disp, bool wide) {
  rex(wide, reg, 0, base);
  byte(op);
  modrm(reg, base, disp);
}

void IopJitEmitter::rm2(uint8_t op0, uint8_t op1, X86Reg reg, X86Reg base, int32_t disp) {
  rex(false, reg, 0, base);
  byte(op0);
  byte(op1);
  modrm(reg, base, disp);
}

void IopJitEmitter::rr(uint8_t op, X86Reg reg, X86Reg rmReg, bool wide) {
  rex(wide, reg, 0, rmReg);
  byte(op);
  byte(static_cast<uint8_t>(0xC0 | ((reg & 7) << 3) | (rmReg & 7)));
}

void IopJitEmitter::group(uint8_t op, unsigned ext, X86Reg r) {
  rex(false, 0, 0, r);
  byte(op);
  byte(static_cast<uint8_t>(0xC0 | (ext << 3) | (r & 7)));
}

void IopJitEmitter::mov8Store(X86Reg base, int32_t disp, X86Reg src) {
  rex(false, src, 0, base, src >= RSP && src < R8);
  byte(0x88);
  modrm(src, base, disp);
}

void IopJitEmitter::store32Imm(X86Reg base, int32_t disp, uint32_t imm) {
  rm(0xC7, RAX, base, disp, false);
  imm32(imm);
}

void IopJitEmitter::store16Imm(X86Reg base, int32_t disp, uint16_t imm) {
  // The operand-size prefix has to precede REX, which only counts directly before the opcode.
  byte(0x66);
  rm(0xC7, RAX, base, disp, false);
  byte(static_cast<uint8_t>(imm));
  byte(static_cast<uint8_t>(imm >> 8));
}

void IopJitEmitter::store8Imm(X86Reg base, int32_t disp, uint8_t imm) {
  rm(0xC6, RAX, base, disp, false);
  byte(imm);
}

void IopJitEmitter::cmp8Imm(X86Reg base, int32_t disp, uint8_t imm) {
  rm(0x80, RDI, base, disp, false);  // 80 /7
  byte(imm);
}

void IopJitEmitter::movImm32(X86Reg dst, uint32_t imm) {
  // The xor form overwrites the flags, while a nonzero immediate leaves them alone.
  if (imm == 0) return zero(dst);
  rex(false, 0, 0, dst);
  byte(static_cast<uint8_t>(0xB8 | (dst & 7)));
  imm32(imm);
}

void IopJitEmitter::alu32Imm(X86Alu op, X86Reg r, uint32_t imm) {
  const int32_t v = static_cast<int32_t>(imm);
  // The processor sign-extends the byte: 0xFFFFFFFF fits as -1, but 0x80 needs the long form.
  const bool short8 = v >= -128 && v <= 127;
  if (!short8 && r == RAX) {  // the accumulator's own form
    byte(static_cast<uint8_t>(op * 8 + 5));
    return imm32(imm);
  }
  group(short8 ? 0x83 : 0x81, op, r);
  if (short8) byte(static_cast<uint8_t>(v));
  else imm32(imm);
}

void IopJitEmitter::shiftImm(X86Shift op, X86Reg r, uint8_t count) {
  if (count == 1) return group(0xD1, op, r);
  group(0xC1, op, r);
  byte(count);
}

void IopJitEmitter::setccZx(X86Cond cc, X86Reg r) {
  rex(false, 0, 0, r);
  byte(0x0F);
  byte(static_cast<uint8_t>(0x90 | cc));
  byte(static_cast<uint8_t>(0xC0 | (r & 7)));
  // Widening afterwards keeps the flags intact for setcc; clearing the register first with xor
  // would destroy them.
  rex(false, r, 0, r);
  byte(0x0F);
  byte(0xB6);
  byte(static_cast<uint8_t>(0xC0 | ((r & 7) << 3) | (r & 7)));
}

void IopJitEmitter::testImm(X86Reg r, uint32_t imm) {
  if (r == RAX) {
    byte(imm <= 0xFF ? 0xA8 : 0xA9);
    if (imm <= 0xFF) return byte(static_cast<uint8_t>(imm));
    return imm32(imm);
  }
  // Without REX, byte registers 4 to 7 mean ah to bh, so only the first four qualify.
  if (imm <= 0xFF && r < RSP) {
    group(0xF6, 0, r);
    byte(static_cast<uint8_t>(imm));
    return;
  }
  group(0xF7, 0, r);
  imm32(imm);
}

// [base + index * 1]; rbp/r13 as base take a zero disp8.
void IopJitEmitter::indexed(X86Reg reg, X86Reg base, X86Reg index) {
  // SIB base 5 with mod 0 would mean a bare disp32 without base, hence the zero disp8.
  const bool disp8 = (base & 7) == 5;
  byte(static_cast<uint8_t>((disp8 ? 0x44 : 0x04) | ((reg & 7) << 3)));
  byte(static_cast<uint8_t>(((index & 7) << 3) | (base & 7)));
  if (disp8) byte(0);
}

void IopJitEmitter::loadIndexed(X86Reg dst, X86Reg base, X86Reg index, int width, bool sign) {
  rex(false, dst, index, base);
  if (width == 4) {
    byte(0x8B);
  } else {
    byte(0x0F);
    byte(static_cast<uint8_t>((sign ? 0xBE : 0xB6) | (width == 2 ? 1 : 0)));
  }
  indexed(dst, base, index);
}

void IopJitEmitter::storeIndexed(X86Reg base, X86Reg index, X86Reg src, int width) {
  if (width == 2) byte(0x66);
  rex(false, src, index, base, width == 1 && src >= RSP && src < R8);
  byte(width == 1 ? 0x88 : 0x89);
  indexed(src, base, index);
}

void IopJitEmitter::storeIndexedImm(X86Reg base, X86Reg index, int width, uint32_t imm) {
  if (width == 2) byte(0x66);
  rex(false, 0, index, base);
  byte(width == 1 ? 0xC6 : 0xC7);
  indexed(RAX, base, index);
  for (int k = 0; k < width; ++k) byte(static_cast<uint8_t>(imm >> (8 * k)));
}

void IopJitEmitter::push(X86Reg r) {
  rex(false, 0, 0, r);
  byte(static_cast<uint8_t>(0x50 | (r & 7)));
}

void IopJitEmitter::pop(X86Reg r) {
  rex(false, 0, 0, r);
  byte(static_cast<uint8_t>(0x58 | (r & 7)));
}

size_t IopJitEmitter::jcc(X86Cond cc) {
  byte(0x0F);
  byte(static_cast<uint8_t>(0x80 | cc));
  const size_t at = offset_;
  imm32(0);
  return at;
}

size_t IopJitEmitter::jmp() {
  byte(0xE9);
  const size_t at = offset_;
  imm32(0);
  return at;
}

void IopJitEmitter::patch(size_t dispOffset, size_t target) {
  if (failed_ || dispOffset + 4 > limit_) return;
  // Relative to the end of the displacement: a field at 2 with target 20 gets 14.
  const int32_t rel = static_cast<int32_t>(static_cast<int64_t>(target) - static_cast<int64_t>(dispOffset + 4));
  std::memcpy(base_ + dispOffset, &rel, 4);
}

// Aligns the offset, not the address. Testing failed_ ends the loop once the offset can no longer
// advance.
void IopJitEmitter::align(size_t to, uint8_t fill) {
  while (offset_ % to && !failed_) byte(fill);
}

}  // namespace halx::iop
