// x86-64 machine-code writer for the IOP JIT: one method per instruction form
// it uses. Memory operands are base + displacement (none, 8 or 32 bits by
// value, SIB for rsp/r12, rbp/r13 never without displacement) or base + index.
// Writes stop at the writer's limit: an overflowing writer is marked failed
// and its bytes must never run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halx::iop {

enum X86Reg : uint8_t { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };
// ALU group numbers (ModRM reg field of 0x81/0x83; opcode group * 8 + 3 is the reg, r/m form).
enum X86Alu : uint8_t { kAdd = 0, kOr = 1, kAnd = 4, kSub = 5, kXor = 6, kCmp = 7 };
enum X86Shift : uint8_t { kShl = 4, kShr = 5, kSar = 7 };
// Condition codes (low nibble of Jcc / SETcc).
enum X86Cond : uint8_t {
  kBelow = 2, kAboveEq = 3, kEq = 4, kNe = 5, kSign = 8, kLess = 0xC, kGreaterEq = 0xD, kLessEq = 0xE, kGreater = 0xF
};

class IopJitEmitter {
 public:
  IopJitEmitter(uint8_t* base, size_t offset, size_t limit) : base_(base), offset_(offset), limit_(limit) {}

  size_t offset() const { return offset_; }
  bool failed() const { return failed_; }

  void mov32Load(X86Reg dst, X86Reg base, int32_t disp) { rm(0x8B, dst, base, disp, false); }
  void mov32Store(X86Reg base, int32_t disp, X86Reg src) { rm(0x89, src, base, disp, false); }
  void mov64Load(X86Reg dst, X86Reg base, int32_t disp) { rm(0x8B, dst, base, disp, true); }
  void mov8Store(X86Reg base, int32_t disp, X86Reg src);
  void store32Imm(X86Reg base, int32_t disp, uint32_t imm);
  void store16Imm(X86Reg base, int32_t disp, uint16_t imm);
  void store8Imm(X86Reg base, int32_t disp, uint8_t imm);
  void cmp8Imm(X86Reg base, int32_t disp, uint8_t imm);
  void movImm32(X86Reg dst, uint32_t imm);
  void mov32(X86Reg dst, X86Reg src) { rr(0x8B, dst, src, false); }
  void mov64(X86Reg dst, X86Reg src) { rr(0x8B, dst, src, true); }
  void zero(X86Reg r) { rr(0x33, r, r, false); }

  void alu32Imm(X86Alu op, X86Reg r, uint32_t imm);
  void alu32(X86Alu op, X86Reg dst, X86Reg src) { rr(static_cast<uint8_t>(op * 8 + 3), dst, src, false); }
  void alu32Load(X86Alu op, X86Reg dst, X86Reg base, int32_t disp) {
    rm(static_cast<uint8_t>(op * 8 + 3), dst, base, disp, false);
  }
  void alu64(X86Alu op, X86Reg dst, X86Reg src) { rr(static_cast<uint8_t>(op * 8 + 3), dst, src, true); }
  void shiftImm(X86Shift op, X86Reg r, uint8_t count);
  void shiftCl(X86Shift op, X86Reg r) { group(0xD3, op, r); }
  void not32(X86Reg r) { group(0xF7, 2, r); }
  void setccZx(X86Cond cc, X86Reg r);  // r = cc ? 1 : 0; r is rax, rcx, rdx or rbx
  void testImm(X86Reg r, uint32_t imm);
  void mul32(X86Reg src) { group(0xF7, 4, src); }  // edx:eax = eax * src
  void imul32(X86Reg src) { group(0xF7, 5, src); }
  void div32(X86Reg src) { group(0xF7, 6, src); }
  void idiv32(X86Reg src) { group(0xF7, 7, src); }
  void cdq() { byte(0x99); }
  void inc32(X86Reg r) { group(0xFF, 0, r); }
  void dec32(X86Reg r) { group(0xFF, 1, r); }

  // Accesses at base + index (the index register already zero-extended).
  void loadIndexed(X86Reg dst, X86Reg base, X86Reg index, int width, bool sign);
  void storeIndexed(X86Reg base, X86Reg index, X86Reg src, int width);
  void storeIndexedImm(X86Reg base, X86Reg index, int width, uint32_t imm);
  void btLoad(X86Reg base, X86Reg bit) { rm2(0x0F, 0xA3, bit, base, 0); }  // CF = bit of the string at [base]

  void push(X86Reg r);
  void pop(X86Reg r);
  void ret() { byte(0xC3); }
  void jmpIndirect(X86Reg base, int32_t disp) { rm(0xFF, RSP, base, disp, false); }  // FF /4
  // Rel32 jumps answer the offset of their displacement, for patch or bind.
  size_t jcc(X86Cond cc);
  size_t jmp();
  void jmpTo(size_t target) { patch(jmp(), target); }
  void patch(size_t dispOffset, size_t target);
  void bind(size_t dispOffset) { patch(dispOffset, offset_); }
  void align(size_t to, uint8_t fill);

 private:
  void byte(uint8_t b);
  void imm32(uint32_t v);
  void rex(bool w, unsigned reg, unsigned index, unsigned base, bool force = false);
  void modrm(unsigned reg, X86Reg base, int32_t disp);
  void rm(uint8_t op, X86Reg reg, X86Reg base, int32_t disp, bool wide);
  void rm2(uint8_t op0, uint8_t op1, X86Reg reg, X86Reg base, int32_t disp);
  void rr(uint8_t op, X86Reg reg, X86Reg rmReg, bool wide);
  void group(uint8_t op, unsigned ext, X86Reg r);
  void indexed(X86Reg reg, X86Reg base, X86Reg index);

  uint8_t* base_;
  size_t offset_;
  size_t limit_;
  bool failed_ = false;
};

}  // namespace halx::iop
