// The block compiler: a straight run of up to 24 instructions, or up to a
// compilable branch with its delay slot. Guest registers live in the context
// between instructions; only the pending delayed load stays in a host
// register. Side exits sit after the block and leave the context exactly as
// the interpreter expects it before the instruction they name.
#include <algorithm>

#include "iop/emu/iop_jit.h"
#include "iop/emu/iop_jit_layout.h"
#include "iop/emu/iop_memory.h"

namespace halx::iop {

using namespace jit;

namespace {

constexpr uint32_t kJrRa = 0x03E00008;

bool isImportStub(uint32_t word, uint32_t next) { return word == kJrRa && (next >> 16) == 0x2400; }

void sideExit(CodeEmitter& e, std::vector<IopJitExitStub>& exits, Cond cc, uint32_t pc, uint32_t pending) {
  exits.push_back({e.jccRel32(cc), pc, pending, 0, 1});
}

Alu aluOf(uint32_t word) {
  switch (opcode(word) ? opcode(word) : funct(word)) {
    case 12: case 36: return kAnd;
    case 13: case 37: return kOr;
    case 14: case 38: return kXor;
    case 35: return kSub;
    default: return kAdd;  // ADDIU, ADDU
  }
}

// rd = rs op rt for the three-register ALU forms.
void emitAlu(CodeEmitter& e, uint32_t word, uint32_t rd) {
  loadReg(e, rax, fieldRs(word));
  loadReg(e, rcx, fieldRt(word));
  switch (funct(word)) {
    case 39: e.alu32(kOr, rax, rcx); e.not32(rax); break;
    case 42: e.alu32(kCmp, rax, rcx); setccZx(e, kL, rax); break;
    case 43: e.alu32(kCmp, rax, rcx); setccZx(e, kB, rax); break;
    default: e.alu32(aluOf(word), rax, rcx); break;
  }
  e.store32(kCtx, gprAt(rd), rax);
}

void emitImmediate(CodeEmitter& e, uint32_t word) {
  const uint32_t rs = fieldRs(word), rt = fieldRt(word), op = opcode(word);
  if (op == 15) return e.storeImm32(kCtx, gprAt(rt), word << 16);
  if (op == 9 && rs == 0) return e.storeImm32(kCtx, gprAt(rt), simm(word));
  loadReg(e, rax, rs);
  if (op == 10 || op == 11) {
    e.aluImm32(kCmp, rax, simm(word));
    setccZx(e, op == 10 ? kL : kB, rax);
  } else {
    e.aluImm32(aluOf(word), rax, op == 9 ? simm(word) : (word & 0xFFFF));
  }
  e.store32(kCtx, gprAt(rt), rax);
}

void emitShift(CodeEmitter& e, uint32_t word) {
  static constexpr Shift kinds[4] = {kShl, kShl, kShr, kSar};
  const Shift kind = kinds[funct(word) & 3];
  loadReg(e, rax, fieldRt(word));
  if (funct(word) & 4) {
    loadReg(e, rcx, fieldRs(word));
    e.shiftCl32(kind, rax);
  } else if (const uint32_t sa = (word >> 6) & 31) {
    e.shiftImm32(kind, rax, static_cast<uint8_t>(sa));
  }
  e.store32(kCtx, gprAt(fieldRd(word)), rax);
}

void storeHiLo(CodeEmitter& e, Gpr lo, Gpr hi) {
  e.store32(kCtx, kLo, lo);
  e.store32(kCtx, kHi, hi);
}

// Division by zero and 0x80000000 / -1 are settled before dividing.
void emitDivide(CodeEmitter& e, bool sign) {
  e.testReg32(rcx, rcx);
  const size_t byZero = e.jccRel32(kE);
  size_t overflow = 0;
  if (sign) {
    e.aluImm32(kCmp, rcx, 0xFFFFFFFF);
    const size_t ordinary = e.jccRel32(kNe);
    e.aluImm32(kCmp, rax, 0x80000000);
    const size_t ordinary2 = e.jccRel32(kNe);
    e.storeImm32(kCtx, kLo, 0x80000000);
    e.storeImm32(kCtx, kHi, 0);
    overflow = e.jmpRel32();
    e.bind(ordinary);
    e.bind(ordinary2);
    e.cdq();
    e.idiv32(rcx);
  } else {
    e.xorReg32(rdx, rdx);
    e.div32(rcx);
  }
  storeHiLo(e, rax, rdx);
  const size_t done = e.jmpRel32();
  e.bind(byZero);
  e.store32(kCtx, kHi, rax);
  if (sign) {
    e.shiftImm32(kSar, rax, 31);  // -1 when negative, else 0
    e.shiftImm32(kShl, rax, 1);
    e.not32(rax);               // 1 when negative, else 0xFFFFFFFF
    e.store32(kCtx, kLo, rax);
  } else {
    e.storeImm32(kCtx, kLo, 0xFFFFFFFF);
  }
  e.bind(done);
  if (sign) e.bind(overflow);
}

// HI/LO forms; answers the register written (0 for none).
uint32_t emitHiLo(CodeEmitter& e, uint32_t word) {
  const uint32_t f = funct(word), rd = fieldRd(word);
  if (f == 16 || f == 18) {
    if (!rd) return 0;
    e.load32(rax, kCtx, f == 16 ? kHi : kLo);
    e.store32(kCtx, gprAt(rd), rax);
    return rd;
  }
  loadReg(e, rax, fieldRs(word));
  if (f == 17 || f == 19) {
    e.store32(kCtx, f == 17 ? kHi : kLo, rax);
    return 0;
  }
  loadReg(e, rcx, fieldRt(word));
  if (f == 24) e.imul32(rcx);
  if (f == 25) e.mul32(rcx);
  if (f >= 26) return emitDivide(e, f == 26), 0;
  storeHiLo(e, rax, rdx);
  return 0;
}

// eax = RAM index of gpr[rs] + simm, or a side exit to the interpreter.
void emitAddress(CodeEmitter& e, std::vector<IopJitExitStub>& exits, uint32_t pc, uint32_t word, int width,
                 uint32_t pending) {
  loadReg(e, rax, fieldRs(word));
  if (simm(word)) e.aluImm32(kAdd, rax, simm(word));
  if (width > 1) {
    e.testImm8(rax, static_cast<uint8_t>(width - 1));
    sideExit(e, exits, kNe, pc, pending);
  }
  e.aluImm32(kAnd, rax, kIopAddressMask);
  e.aluImm32(kCmp, rax, kIopRamBytes);
  sideExit(e, exits, kAe, pc, pending);
}

int widthOf(uint32_t op) { return (op & 3) == 0 ? 1 : (op & 3) == 1 ? 2 : 4; }

// ecx = the `width` bytes at RAM index eax, extended.
void loadRam(CodeEmitter& e, int width, bool sign) {
  if (width == 4) return e.load32Indexed(rcx, kRam, rax, 0);
  if (width == 2) return sign ? e.loadSx16Indexed(rcx, kRam, rax, 0) : e.loadZx16Indexed(rcx, kRam, rax, 0, 0);
  return sign ? e.loadSx8Indexed(rcx, kRam, rax, 0) : e.loadZx8Indexed(rcx, kRam, rax, 0);
}

// The low `width` bytes of ecx to RAM index eax, their defined bytes set.
void storeRam(CodeEmitter& e, int width) {
  if (width == 4) {
    e.store32Indexed(kRam, rax, 0, rcx);
    return e.storeImm32Indexed(kDefined, rax, 0, 0x01010101);
  }
  if (width == 2) {
    e.store16Indexed(kRam, rax, 0, rcx);
    return e.storeImm16Indexed(kDefined, rax, 0, 0x0101);
  }
  e.store8Indexed(kRam, rax, 0, rcx);
  e.storeImm8Indexed(kDefined, rax, 0, 1);
}

void emitLoad(CodeEmitter& e, std::vector<IopJitExitStub>& exits, uint32_t pc, uint32_t word, uint32_t& pending) {
  const uint32_t op = opcode(word), rt = fieldRt(word);
  emitAddress(e, exits, pc, word, widthOf(op), pending);
  loadRam(e, widthOf(op), op < 36);
  commit(e, pending, 0);
  // The interpreter keeps the last load's register and value, even for r0.
  e.storeImm32(kCtx, kLoadRegister, rt);
  e.store32(kCtx, kLoadValue, rcx);
  if (rt) e.movReg32(kPending, rcx);
  pending = rt ? rt : kPendingR0;
}

// Stores into pages holding compiled code go to the interpreter, which
// invalidates; compiled code thus never changes the code generation.
void emitStore(CodeEmitter& e, std::vector<IopJitExitStub>& exits, uint32_t pc, uint32_t word, uint32_t& pending) {
  const int width = widthOf(opcode(word));
  emitAddress(e, exits, pc, word, width, pending);
  e.movReg32(rcx, rax);
  e.shiftImm32(kShr, rcx, 8);
  e.btMem32(kPages, 0, rcx);
  sideExit(e, exits, kB, pc, pending);
  loadReg(e, rcx, fieldRt(word));
  storeRam(e, width);
  commit(e, pending, 0);
}

}  // namespace

bool IopJit::isBranch(uint32_t word) {
  const uint32_t op = opcode(word);
  return (op >= 1 && op <= 7) || (op == 0 && (funct(word) == 8 || funct(word) == 9));
}

bool IopJit::isCompilableBranch(uint32_t word) {
  const uint32_t op = opcode(word);
  if (op == 1) return (fieldRt(word) & 0xE) == 0;
  return (op >= 2 && op <= 7) || (op == 0 && (funct(word) == 8 || funct(word) == 9));
}

bool IopJit::isCompilable(uint32_t word) {
  static constexpr uint64_t kPrimary = 0xFE00ull | (1ull << 32) | (1ull << 33) | (1ull << 35) | (1ull << 36) |
                                       (1ull << 37) | (1ull << 40) | (1ull << 41) | (1ull << 43);
  static constexpr uint64_t kSpecial = 0xDDull | (0xFull << 16) | (0xFull << 24) | (1ull << 33) | (0x1Full << 35) |
                                       (3ull << 42);
  const uint32_t op = opcode(word);
  if (op) return (kPrimary >> op) & 1;
  return (kSpecial >> funct(word)) & 1;
}

bool IopJit::canStartBlock(uint32_t word, uint32_t next) {
  return !isImportStub(word, next) && (isCompilable(word) || isCompilableBranch(word));
}

uint32_t IopJit::wordAt(uint32_t physical) const {
  return physical + 3 < kIopRamBytes ? memory_->ramWord(physical) : 0;
}

bool IopJit::emitInstruction(CodeEmitter& e, uint32_t pc, uint32_t word, uint32_t& pending,
                             std::vector<IopJitExitStub>& exits) const {
  const uint32_t op = opcode(word);
  if (op >= 32 && op < 40) return emitLoad(e, exits, pc, word, pending), true;
  if (op >= 40) return emitStore(e, exits, pc, word, pending), true;
  uint32_t written = 0;
  if (op >= 9) {
    written = fieldRt(word);
    if (written) emitImmediate(e, word);
  } else if (funct(word) < 8) {
    written = fieldRd(word);
    if (written) emitShift(e, word);
  } else if (funct(word) < 32) {
    written = emitHiLo(e, word);
  } else {
    written = fieldRd(word);
    if (written) emitAlu(e, word, written);
  }
  commit(e, pending, written);
  return true;
}

}  // namespace halx::iop
