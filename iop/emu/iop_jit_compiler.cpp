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

void sideExit(IopJitEmitter& e, std::vector<IopJitExitStub>& exits, X86Cond cc, uint32_t pc, uint32_t pending) {
  exits.push_back({e.jcc(cc), pc, pending, 0, 1});
}

X86Alu aluOf(uint32_t word) {
  switch (opcode(word) ? opcode(word) : funct(word)) {
    case 12: case 36: return kAnd;
    case 13: case 37: return kOr;
    case 14: case 38: return kXor;
    case 35: return kSub;
    default: return kAdd;  // ADDIU, ADDU
  }
}

// rd = rs op rt for the three-register ALU forms.
void emitAlu(IopJitEmitter& e, uint32_t word, uint32_t rd) {
  loadReg(e, RAX, fieldRs(word));
  loadReg(e, RCX, fieldRt(word));
  switch (funct(word)) {
    case 39: e.alu32(kOr, RAX, RCX); e.not32(RAX); break;
    case 42: e.alu32(kCmp, RAX, RCX); e.setccZx(kLess, RAX); break;
    case 43: e.alu32(kCmp, RAX, RCX); e.setccZx(kBelow, RAX); break;
    default: e.alu32(aluOf(word), RAX, RCX); break;
  }
  e.mov32Store(kCtx, gprAt(rd), RAX);
}

void emitImmediate(IopJitEmitter& e, uint32_t word) {
  const uint32_t rs = fieldRs(word), rt = fieldRt(word), op = opcode(word);
  if (op == 15) return e.store32Imm(kCtx, gprAt(rt), word << 16);
  if (op == 9 && rs == 0) return e.store32Imm(kCtx, gprAt(rt), simm(word));
  loadReg(e, RAX, rs);
  if (op == 10 || op == 11) {
    e.alu32Imm(kCmp, RAX, simm(word));
    e.setccZx(op == 10 ? kLess : kBelow, RAX);
  } else {
    e.alu32Imm(aluOf(word), RAX, op == 9 ? simm(word) : (word & 0xFFFF));
  }
  e.mov32Store(kCtx, gprAt(rt), RAX);
}

void emitShift(IopJitEmitter& e, uint32_t word) {
  static constexpr X86Shift kinds[4] = {kShl, kShl, kShr, kSar};
  const X86Shift kind = kinds[funct(word) & 3];
  loadReg(e, RAX, fieldRt(word));
  if (funct(word) & 4) {
    loadReg(e, RCX, fieldRs(word));
    e.shiftCl(kind, RAX);
  } else if (const uint32_t sa = (word >> 6) & 31) {
    e.shiftImm(kind, RAX, static_cast<uint8_t>(sa));
  }
  e.mov32Store(kCtx, gprAt(fieldRd(word)), RAX);
}

void storeHiLo(IopJitEmitter& e, X86Reg lo, X86Reg hi) {
  e.mov32Store(kCtx, kLo, lo);
  e.mov32Store(kCtx, kHi, hi);
}

// Division by zero and 0x80000000 / -1 are settled before dividing.
void emitDivide(IopJitEmitter& e, bool sign) {
  e.testImm(RCX, 0xFFFFFFFF);
  const size_t byZero = e.jcc(kEq);
  size_t overflow = 0;
  if (sign) {
    e.alu32Imm(kCmp, RCX, 0xFFFFFFFF);
    const size_t ordinary = e.jcc(kNe);
    e.alu32Imm(kCmp, RAX, 0x80000000);
    const size_t ordinary2 = e.jcc(kNe);
    e.store32Imm(kCtx, kLo, 0x80000000);
    e.store32Imm(kCtx, kHi, 0);
    overflow = e.jmp();
    e.bind(ordinary);
    e.bind(ordinary2);
    e.cdq();
    e.idiv32(RCX);
  } else {
    e.zero(RDX);
    e.div32(RCX);
  }
  storeHiLo(e, RAX, RDX);
  const size_t done = e.jmp();
  e.bind(byZero);
  e.mov32Store(kCtx, kHi, RAX);
  if (sign) {
    e.shiftImm(kSar, RAX, 31);  // -1 when negative, else 0
    e.shiftImm(kShl, RAX, 1);
    e.not32(RAX);               // 1 when negative, else 0xFFFFFFFF
    e.mov32Store(kCtx, kLo, RAX);
  } else {
    e.store32Imm(kCtx, kLo, 0xFFFFFFFF);
  }
  e.bind(done);
  if (sign) e.bind(overflow);
}

// HI/LO forms; answers the register written (0 for none).
uint32_t emitHiLo(IopJitEmitter& e, uint32_t word) {
  const uint32_t f = funct(word), rd = fieldRd(word);
  if (f == 16 || f == 18) {
    if (!rd) return 0;
    e.mov32Load(RAX, kCtx, f == 16 ? kHi : kLo);
    e.mov32Store(kCtx, gprAt(rd), RAX);
    return rd;
  }
  loadReg(e, RAX, fieldRs(word));
  if (f == 17 || f == 19) {
    e.mov32Store(kCtx, f == 17 ? kHi : kLo, RAX);
    return 0;
  }
  loadReg(e, RCX, fieldRt(word));
  if (f == 24) e.imul32(RCX);
  if (f == 25) e.mul32(RCX);
  if (f >= 26) return emitDivide(e, f == 26), 0;
  storeHiLo(e, RAX, RDX);
  return 0;
}

// eax = RAM index of gpr[rs] + simm, or a side exit to the interpreter.
void emitAddress(IopJitEmitter& e, std::vector<IopJitExitStub>& exits, uint32_t pc, uint32_t word, int width,
                 uint32_t pending) {
  loadReg(e, RAX, fieldRs(word));
  if (simm(word)) e.alu32Imm(kAdd, RAX, simm(word));
  if (width > 1) {
    e.testImm(RAX, static_cast<uint32_t>(width - 1));
    sideExit(e, exits, kNe, pc, pending);
  }
  e.alu32Imm(kAnd, RAX, kIopAddressMask);
  e.alu32Imm(kCmp, RAX, kIopRamBytes);
  sideExit(e, exits, kAboveEq, pc, pending);
}

int widthOf(uint32_t op) { return (op & 3) == 0 ? 1 : (op & 3) == 1 ? 2 : 4; }

void emitLoad(IopJitEmitter& e, std::vector<IopJitExitStub>& exits, uint32_t pc, uint32_t word, uint32_t& pending) {
  const uint32_t op = opcode(word), rt = fieldRt(word);
  emitAddress(e, exits, pc, word, widthOf(op), pending);
  e.loadIndexed(RCX, kRam, RAX, widthOf(op), op < 36);
  commit(e, pending, 0);
  // The interpreter keeps the last load's register and value, even for r0.
  e.store32Imm(kCtx, kLoadRegister, rt);
  e.mov32Store(kCtx, kLoadValue, RCX);
  if (rt) e.mov32(kPending, RCX);
  pending = rt ? rt : kPendingR0;
}

// Stores into pages holding compiled code go to the interpreter, which
// invalidates; compiled code thus never changes the code generation.
void emitStore(IopJitEmitter& e, std::vector<IopJitExitStub>& exits, uint32_t pc, uint32_t word, uint32_t& pending) {
  const int width = widthOf(opcode(word));
  emitAddress(e, exits, pc, word, width, pending);
  e.mov32(RCX, RAX);
  e.shiftImm(kShr, RCX, 8);
  e.btLoad(kPages, RCX);
  sideExit(e, exits, kBelow, pc, pending);
  loadReg(e, RCX, fieldRt(word));
  e.storeIndexed(kRam, RAX, RCX, width);
  e.storeIndexedImm(kDefined, RAX, width, 0x01010101);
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

bool IopJit::emitInstruction(IopJitEmitter& e, uint32_t pc, uint32_t word, uint32_t& pending,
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
