// The x86-64 encoder both JITs write their code with: a fixed repertoire of
// forms appended to a caller's byte buffer. It never allocates and never
// checks operands.
//
// Overflow: a field is stored only when all of it fits below the capacity,
// but the position always advances, so a caller can measure what a piece of
// code needs. Positions only grow, so once anything was dropped overflowed()
// stays true: the bytes written from the first position on must then never
// run. Patches of a field past the capacity are dropped too.
//
// Memory operands are [base + disp]: no displacement, 8 or 32 bits by value;
// rsp/r12 as base take a SIB byte, rbp/r13 a zero displacement byte. Indexed
// forms are [base + index * 2^scale + disp]; an index of rsp means no index
// to the processor, so callers never pass it. General forms use REX prefixes
// (written only when needed; byte forms of registers 4..7 force one so they
// mean spl..dil); vector forms always use the three-byte VEX prefix with
// 128-bit operands. Forms named for one operation keep a fixed encoding; the
// forms taking an Alu or Shift operation pick the shortest one, as GNU as does.
#pragma once

#include <cstdint>

namespace platform::x64 {

// Register numbers in hardware order; xmm registers use the same numbers.
enum Gpr : int { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };
// Condition codes (low nibble of Jcc, SETcc, CMOVcc).
enum Cond : int { kO, kNo, kB, kAe, kE, kNe, kBe, kA, kS, kNs, kP, kNp, kL, kGe, kLe, kG };
// Group numbers of the ALU operations (the ModRM reg field of 81/83).
enum class Alu : int { kAdd = 0, kOr = 1, kAnd = 4, kSub = 5, kXor = 6, kCmp = 7 };
// Group numbers of the shifts (the ModRM reg field of C1/D1/D3).
enum class Shift : int { kShl = 4, kShr = 5, kSar = 7 };

class CodeEmitter {
 public:
  CodeEmitter(uint8_t* code, uint64_t capacity, uint64_t position = 0)
      : code_(code), capacity_(capacity), position_(position) {}

  uint64_t position() const { return position_; }
  bool overflowed() const { return position_ > capacity_; }
  // The address the next byte goes to (past the buffer once overflowed).
  uint8_t* here() const { return code_ + position_; }

  // Primitives.
  void byte(uint32_t b) {
    if (position_ < capacity_) code_[position_] = static_cast<uint8_t>(b);
    position_ += 1;
  }
  void imm32(uint32_t v);
  void imm64(uint64_t v);
  void patch32(uint64_t at, uint32_t v);
  // Points the rel32 field at `at` (ending 4 bytes later) to `target`.
  void patchRel32(uint64_t at, uint64_t target);
  void bind(uint64_t at) { patchRel32(at, position_); }
  void align(uint64_t to, uint8_t fill);
  void modRm(int reg, int base, int32_t disp);
  void modRmSib(int reg, int base, int index, int scale, int32_t disp);
  void modRr(int reg, int rm) { byte(0xC0 | (reg & 7) << 3 | (rm & 7)); }
  void rex(bool w, int reg, int index, int base, bool force = false);
  void vex3(int map, int w, int pp, int reg, int vvvv, int base, int index);
  static bool reachable(const uint8_t* from, const void* target);

  // ALU and shift operations by number (shortest encodings).
  void alu32(Alu op, int dst, int src);
  void aluImm32(Alu op, int reg, uint32_t imm);  // 83 ib, the eax form or 81 id
  void shiftImm32(Shift op, int reg, uint8_t count);
  void shiftCl32(Shift op, int reg);

  // General-purpose forms.
  void addImm64(int reg, int32_t imm);
  void addImm32(int reg, int32_t imm);
  void addReg64(int dst, int src);
  void addReg32(int dst, int src) { alu32(Alu::kAdd, dst, src); }
  void subReg32(int dst, int src) { alu32(Alu::kSub, dst, src); }
  void andImm32(int reg, uint32_t imm);
  void andReg32(int dst, int src) { alu32(Alu::kAnd, dst, src); }
  void cmpImm32(int reg, uint32_t imm);
  void cmpReg32(int a, int b) { alu32(Alu::kCmp, a, b); }
  void cmpReg64(int a, int b);
  void cmpMemImm32(int base, int32_t disp, uint32_t imm);
  void cmpMemImm8(int base, int32_t disp, uint8_t imm);  // cmp byte mem, imm8
  void cmpRegMem64(int reg, int base, int32_t disp);
  void cmpRegMem32(int reg, int base, int32_t disp);
  void cmovcc64(int cc, int dst, int src);
  uint64_t jccRel32(int cc);
  uint64_t jmpRel32();
  void jumpTo(const void* target);
  void callTo(const void* target);
  void jumpIndexed(int base, int index);  // jmp qword [base + index * 8]
  void jumpMem64(int base, int32_t disp);  // jmp qword mem
  void lea32(int dst, int base, int32_t disp);
  void lea64(int dst, int base, int32_t disp);
  void loadSx8Indexed(int dst, int base, int index, int32_t disp);
  void loadZx8Indexed(int dst, int base, int index, int32_t disp);
  void loadSx16(int dst, int base, int32_t disp);
  void loadSx16Indexed(int dst, int base, int index, int32_t disp);
  void loadZx16(int dst, int base, int32_t disp);
  void loadZx16Indexed(int dst, int base, int index, int scale, int32_t disp);
  void load32(int dst, int base, int32_t disp);
  void load32Indexed(int dst, int base, int index, int32_t disp);
  void load64(int dst, int base, int32_t disp);
  void loadZx8(int dst, int base, int32_t disp);
  void movReg32(int dst, int src);
  void movImm32(int reg, uint32_t imm);
  void movImm64(int reg, uint64_t imm);
  void movReg64(int dst, int src);
  void store8(int base, int32_t disp, int src);
  void store8Indexed(int base, int index, int32_t disp, int src);
  void store16(int base, int32_t disp, int src);
  void store16Indexed(int base, int index, int32_t disp, int src);
  void store32(int base, int32_t disp, int src);
  void store32Indexed(int base, int index, int32_t disp, int src);
  void storeImm32(int base, int32_t disp, uint32_t imm);
  void storeImm16(int base, int32_t disp, uint16_t imm);
  void store64(int base, int32_t disp, int src);
  void storeImm8(int base, int32_t disp, uint8_t imm);
  void storeImm8Indexed(int base, int index, int32_t disp, uint8_t imm);
  void storeImm16Indexed(int base, int index, int32_t disp, uint16_t imm);
  void storeImm32Indexed(int base, int index, int32_t disp, uint32_t imm);
  void sxReg16(int dst, int src);
  void zxReg8(int dst, int src);
  void zxReg16(int dst, int src);
  void orImm32(int reg, uint32_t imm);
  void orReg32(int dst, int src) { alu32(Alu::kOr, dst, src); }
  void setcc(int cc, int reg);
  void shlImm32(int reg, uint8_t count);
  void shrImm32(int reg, uint8_t count);
  void andReg32Mem(int reg, int base, int32_t disp);  // and r32, dword mem
  void btMem32(int base, int32_t disp, int bit);     // CF = bit `bit` of the bit string at mem
  void testImm8(int reg, uint8_t imm);               // test r8, imm8
  void testImm32(int reg, uint32_t imm);
  void testReg32(int a, int b);
  void xorReg32(int dst, int src) { alu32(Alu::kXor, dst, src); }
  void not32(int reg) { unary32(0xF7, 2, reg); }
  void mul32(int src) { unary32(0xF7, 4, src); }  // edx:eax = eax * src
  void imul32(int src) { unary32(0xF7, 5, src); }
  void div32(int src) { unary32(0xF7, 6, src); }  // eax, edx = edx:eax / src, % src
  void idiv32(int src) { unary32(0xF7, 7, src); }
  void inc32(int reg) { unary32(0xFF, 0, reg); }
  void dec32(int reg) { unary32(0xFF, 1, reg); }
  void cdq() { byte(0x99); }
  void push(int reg);
  void pop(int reg);
  void ret() { byte(0xC3); }

  // Vector forms (VEX3, 128-bit).
  void vblendps(int dst, int src1, int src2, uint8_t imm);
  void vblendpsMem(int dst, int src1, int base, int32_t disp, uint8_t imm);
  void vbroadcastssMem(int dst, int base, int32_t disp);
  void vextractpsMem(int base, int32_t disp, int src, uint8_t lane);
  void vmovdFromReg(int dst, int src);
  void vmovdToReg(int dst, int src);
  void vmovqFromReg(int dst, int src);
  void vmovdquLoad(int dst, int base, int32_t disp);
  void vmovdquStore(int base, int32_t disp, int src);
  void vmovmskps(int dst, int src);
  void vmovupsLoad(int dst, int base, int32_t disp);
  void vmovupsLoadIndexed(int dst, int base, int index);
  void vmovupsStore(int base, int32_t disp, int src);
  void vmovupsStoreIndexed(int base, int index, int src);
  void vexOp66(uint8_t opcode, int dst, int src1, int src2);
  void vexOp66Mem(uint8_t opcode, int dst, int src1, int base, int32_t disp);
  void vexOpPs(uint8_t opcode, int dst, int src1, int src2);
  void vexOpPsMem(uint8_t opcode, int dst, int src1, int base, int32_t disp);
  // Map 0F38 with prefix 66 (the FMA3 forms, vptest, vpminud ...).
  void vexOp38(uint8_t opcode, int dst, int src1, int src2);
  void vexOp38Mem(uint8_t opcode, int dst, int src1, int base, int32_t disp);
  void vpermilps(int dst, int src, uint8_t imm);
  void vpmovmskb(int dst, int src);
  void vpshufd(int dst, int src, uint8_t imm);
  void vptest(int a, int b);
  void vsqrtss(int dst, int src1, int src2);
  void vdivss(int dst, int src1, int src2);
  void vcvtdq2ps(int dst, int src);
  void vcvttps2dq(int dst, int src);
  void vcmpps(int dst, int src1, int src2, uint8_t predicate);

 private:
  void gpMem(bool w, bool force, int prefix66, const uint8_t* op, int opLen, int reg, int base, int32_t disp);
  void gpIndexed(bool force, int prefix66, const uint8_t* op, int opLen, int reg, int base, int index, int scale,
                 int32_t disp);
  void gpRr(bool w, bool force, const uint8_t* op, int opLen, int reg, int rm);
  void unary32(uint8_t op, int ext, int reg);
  void vexRr(int map, int pp, uint8_t opcode, int reg, int vvvv, int rm);
  void vexMem(int map, int pp, uint8_t opcode, int reg, int vvvv, int base, int32_t disp);
  void vexIndexed(int pp, uint8_t opcode, int reg, int base, int index);
  void aluImm(bool w, int ext, int reg, int32_t imm, bool allowShort);

  uint8_t* code_;
  uint64_t capacity_;
  uint64_t position_;
};

}  // namespace platform::x64
