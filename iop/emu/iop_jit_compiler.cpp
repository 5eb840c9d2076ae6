// The block compiler's instructions: one emitter per R3000A row it compiles
// (rows without one end the block, for the interpreter). Guest registers
// live in the context between instructions; only the pending delayed load
// stays in a host register. Side exits sit after the block and leave the
// context exactly as the interpreter expects it before the instruction they
// name.
#include <algorithm>

#include "iop/emu/iop_jit.h"
#include "iop/emu/iop_jit_layout.h"
#include "iop/emu/iop_memory.h"

namespace halx::iop {

using namespace jit;

namespace {

constexpr uint32_t kJrRa = 0x03E00008;

bool isImportStub(uint32_t word, uint32_t next) { return word == kJrRa && (next >> 16) == 0x2400; }

// One instruction under compilation.
struct Site {
  CodeEmitter& e;
  std::vector<IopJitExitStub>& exits;
  uint32_t pc, word;
  uint32_t& pending;
  uint32_t rs() const { return fieldRs(word); }
  uint32_t rt() const { return fieldRt(word); }
  uint32_t rd() const { return fieldRd(word); }
  // To the interpreter before this instruction, its cycle refunded.
  void sideExit(Cond cc) { exits.push_back({e.jccRel32(cc), pc, pending, 0, 1}); }
};

// Answers the guest register the instruction wrote at once (0: none), or
// kCommitted when the emitter settled the pending load itself.
using Emit = uint32_t (*)(Site&);
constexpr uint32_t kCommitted = ~0u;

// rd = rs op rt for the three-register forms, then the flag `setOn` as 0/1
// or the result inverted; nothing for rd 0.
uint32_t aluRegs(Site& s, Alu op, Cond setOn = kO, bool invert = false) {
  if (!s.rd()) return 0;
  loadReg(s.e, rax, s.rs());
  loadReg(s.e, rcx, s.rt());
  s.e.alu32(op, rax, rcx);
  if (setOn != kO) setccZx(s.e, setOn, rax);
  if (invert) s.e.not32(rax);
  s.e.store32(kCtx, gprAt(s.rd()), rax);
  return s.rd();
}
uint32_t emitAddu(Site& s) { return aluRegs(s, kAdd); }
uint32_t emitSubu(Site& s) { return aluRegs(s, kSub); }
uint32_t emitAnd(Site& s) { return aluRegs(s, kAnd); }
uint32_t emitOr(Site& s) { return aluRegs(s, kOr); }
uint32_t emitXor(Site& s) { return aluRegs(s, kXor); }
uint32_t emitSlt(Site& s) { return aluRegs(s, kCmp, kL); }
uint32_t emitSltu(Site& s) { return aluRegs(s, kCmp, kB); }
uint32_t emitNor(Site& s) { return aluRegs(s, kOr, kO, true); }

// rt = rs op imm; nothing for rt 0.
uint32_t aluImm(Site& s, Alu op, uint32_t imm, Cond setOn = kO) {
  if (!s.rt()) return 0;
  loadReg(s.e, rax, s.rs());
  s.e.aluImm32(op, rax, imm);
  if (setOn != kO) setccZx(s.e, setOn, rax);
  s.e.store32(kCtx, gprAt(s.rt()), rax);
  return s.rt();
}
uint32_t emitAddiu(Site& s) {
  if (s.rt() && !s.rs()) return s.e.storeImm32(kCtx, gprAt(s.rt()), simm(s.word)), s.rt();
  return aluImm(s, kAdd, simm(s.word));
}
uint32_t emitSlti(Site& s) { return aluImm(s, kCmp, simm(s.word), kL); }
uint32_t emitSltiu(Site& s) { return aluImm(s, kCmp, simm(s.word), kB); }
uint32_t emitAndi(Site& s) { return aluImm(s, kAnd, s.word & 0xFFFF); }
uint32_t emitOri(Site& s) { return aluImm(s, kOr, s.word & 0xFFFF); }
uint32_t emitXori(Site& s) { return aluImm(s, kXor, s.word & 0xFFFF); }
uint32_t emitLui(Site& s) {
  if (!s.rt()) return 0;
  s.e.storeImm32(kCtx, gprAt(s.rt()), s.word << 16);
  return s.rt();
}

// rd = rt shifted by sa, or by rs (cl) when `variable`; nothing for rd 0.
uint32_t shift(Site& s, Shift kind, bool variable) {
  if (!s.rd()) return 0;
  loadReg(s.e, rax, s.rt());
  if (variable) {
    loadReg(s.e, rcx, s.rs());
    s.e.shiftCl32(kind, rax);
  } else if (const uint32_t sa = (s.word >> 6) & 31) {
    s.e.shiftImm32(kind, rax, static_cast<uint8_t>(sa));
  }
  s.e.store32(kCtx, gprAt(s.rd()), rax);
  return s.rd();
}
uint32_t emitSll(Site& s) { return shift(s, kShl, false); }
uint32_t emitSrl(Site& s) { return shift(s, kShr, false); }
uint32_t emitSra(Site& s) { return shift(s, kSar, false); }
uint32_t emitSllv(Site& s) { return shift(s, kShl, true); }
uint32_t emitSrlv(Site& s) { return shift(s, kShr, true); }
uint32_t emitSrav(Site& s) { return shift(s, kSar, true); }

uint32_t moveFromHiLo(Site& s, int32_t field) {
  if (!s.rd()) return 0;
  s.e.load32(rax, kCtx, field);
  s.e.store32(kCtx, gprAt(s.rd()), rax);
  return s.rd();
}
uint32_t moveToHiLo(Site& s, int32_t field) {
  loadReg(s.e, rax, s.rs());
  s.e.store32(kCtx, field, rax);
  return 0;
}
uint32_t emitMfhi(Site& s) { return moveFromHiLo(s, kHi); }
uint32_t emitMflo(Site& s) { return moveFromHiLo(s, kLo); }
uint32_t emitMthi(Site& s) { return moveToHiLo(s, kHi); }
uint32_t emitMtlo(Site& s) { return moveToHiLo(s, kLo); }

void storeHiLo(CodeEmitter& e, Gpr lo, Gpr hi) {
  e.store32(kCtx, kLo, lo);
  e.store32(kCtx, kHi, hi);
}

// eax = rs, ecx = rt.
void loadOperands(Site& s) {
  loadReg(s.e, rax, s.rs());
  loadReg(s.e, rcx, s.rt());
}

uint32_t emitMult(Site& s) {
  loadOperands(s);
  s.e.imul32(rcx);
  storeHiLo(s.e, rax, rdx);
  return 0;
}
uint32_t emitMultu(Site& s) {
  loadOperands(s);
  s.e.mul32(rcx);
  storeHiLo(s.e, rax, rdx);
  return 0;
}

// Division by zero and 0x80000000 / -1 are settled before dividing.
uint32_t divide(Site& s, bool sign) {
  CodeEmitter& e = s.e;
  loadOperands(s);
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
    e.not32(rax);  // 1 when negative, else 0xFFFFFFFF
    e.store32(kCtx, kLo, rax);
  } else {
    e.storeImm32(kCtx, kLo, 0xFFFFFFFF);
  }
  e.bind(done);
  if (sign) e.bind(overflow);
  return 0;
}
uint32_t emitDiv(Site& s) { return divide(s, true); }
uint32_t emitDivu(Site& s) { return divide(s, false); }

// eax = RAM index of gpr[rs] + simm, or a side exit to the interpreter.
void emitAddress(Site& s, int width) {
  loadReg(s.e, rax, s.rs());
  if (simm(s.word)) s.e.aluImm32(kAdd, rax, simm(s.word));
  if (width > 1) {
    s.e.testImm8(rax, static_cast<uint8_t>(width - 1));
    s.sideExit(kNe);
  }
  s.e.aluImm32(kAnd, rax, kIopAddressMask);
  s.e.aluImm32(kCmp, rax, kIopRamBytes);
  s.sideExit(kAe);
}

// A delayed load of `width` bytes into rt.
uint32_t load(Site& s, int width, bool sign) {
  CodeEmitter& e = s.e;
  emitAddress(s, width);
  if (width == 4) e.load32Indexed(rcx, kRam, rax, 0);
  else if (width == 2) sign ? e.loadSx16Indexed(rcx, kRam, rax, 0) : e.loadZx16Indexed(rcx, kRam, rax, 0, 0);
  else sign ? e.loadSx8Indexed(rcx, kRam, rax, 0) : e.loadZx8Indexed(rcx, kRam, rax, 0);
  commit(e, s.pending, 0);
  // The interpreter keeps the last load's register and value, even for r0.
  e.storeImm32(kCtx, kLoadRegister, s.rt());
  e.store32(kCtx, kLoadValue, rcx);
  if (s.rt()) e.movReg32(kPending, rcx);
  s.pending = s.rt() ? s.rt() : kPendingR0;
  return kCommitted;
}
uint32_t emitLb(Site& s) { return load(s, 1, true); }
uint32_t emitLbu(Site& s) { return load(s, 1, false); }
uint32_t emitLh(Site& s) { return load(s, 2, true); }
uint32_t emitLhu(Site& s) { return load(s, 2, false); }
uint32_t emitLw(Site& s) { return load(s, 4, false); }

// Stores into pages holding compiled code go to the interpreter, which
// invalidates; compiled code thus never changes the code generation.
uint32_t store(Site& s, int width) {
  CodeEmitter& e = s.e;
  emitAddress(s, width);
  e.movReg32(rcx, rax);
  e.shrImm32(rcx, 8);
  e.btMem32(kPages, 0, rcx);
  s.sideExit(kB);
  loadReg(e, rcx, s.rt());
  if (width == 4) {
    e.store32Indexed(kRam, rax, 0, rcx);
    e.storeImm32Indexed(kDefined, rax, 0, 0x01010101);
  } else if (width == 2) {
    e.store16Indexed(kRam, rax, 0, rcx);
    e.storeImm16Indexed(kDefined, rax, 0, 0x0101);
  } else {
    e.store8Indexed(kRam, rax, 0, rcx);
    e.storeImm8Indexed(kDefined, rax, 0, 1);
  }
  return 0;
}
uint32_t emitSb(Site& s) { return store(s, 1); }
uint32_t emitSh(Site& s) { return store(s, 2); }
uint32_t emitSw(Site& s) { return store(s, 4); }

// Rows compiled inline; every other row is left to the interpreter (traps,
// merges, system control, reserved words) and branches have their own path.
constexpr std::array<Emit, kR3000OpCount> makeEmitters() {
  std::array<Emit, kR3000OpCount> t{};
  using O = R3000Op;
  const std::pair<O, Emit> rows[] = {
      {O::Sll, emitSll},     {O::Srl, emitSrl},     {O::Sra, emitSra},     {O::Sllv, emitSllv},
      {O::Srlv, emitSrlv},   {O::Srav, emitSrav},   {O::Mfhi, emitMfhi},   {O::Mthi, emitMthi},
      {O::Mflo, emitMflo},   {O::Mtlo, emitMtlo},   {O::Mult, emitMult},   {O::Multu, emitMultu},
      {O::Div, emitDiv},     {O::Divu, emitDivu},   {O::Addu, emitAddu},   {O::Subu, emitSubu},
      {O::And, emitAnd},     {O::Or, emitOr},       {O::Xor, emitXor},     {O::Nor, emitNor},
      {O::Slt, emitSlt},     {O::Sltu, emitSltu},   {O::Addiu, emitAddiu}, {O::Slti, emitSlti},
      {O::Sltiu, emitSltiu}, {O::Andi, emitAndi},   {O::Ori, emitOri},     {O::Xori, emitXori},
      {O::Lui, emitLui},     {O::Lb, emitLb},       {O::Lh, emitLh},       {O::Lw, emitLw},
      {O::Lbu, emitLbu},     {O::Lhu, emitLhu},     {O::Sb, emitSb},       {O::Sh, emitSh},
      {O::Sw, emitSw},
  };
  for (const auto& [op, emit] : rows) t[static_cast<size_t>(op)] = emit;
  return t;
}
constexpr std::array<Emit, kR3000OpCount> kEmitters = makeEmitters();

}  // namespace

namespace jit {

bool isCompilable(uint32_t word) { return kEmitters[static_cast<size_t>(decodeR3000(word))] != nullptr; }

bool canStartBlock(uint32_t word, uint32_t next) {
  return !isImportStub(word, next) && (isCompilable(word) || isR3000Branch(decodeR3000(word)));
}

}  // namespace jit

uint32_t IopJit::wordAt(uint32_t physical) const {
  return physical + 3 < kIopRamBytes ? memory_->ramWord(physical) : 0;
}

void IopJit::emitInstruction(CodeEmitter& e, uint32_t pc, uint32_t word, uint32_t& pending,
                             std::vector<IopJitExitStub>& exits) const {
  Site s{e, exits, pc, word, pending};
  const uint32_t written = kEmitters[static_cast<size_t>(decodeR3000(word))](s);
  if (written != kCommitted) commit(e, pending, written);
}

}  // namespace halx::iop
