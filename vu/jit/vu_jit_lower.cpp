// Lower half of a translated pair: integer arithmetic, loads and stores of
// data memory (addresses wrap by the data mask in r12d), flag reads and
// branches. It runs after the upper result is in xmm0 and before it is
// written, so both halves read the registers of before the pair; its own VF
// result goes to xmm4 and is written after the upper one.
#include "vu/jit/vu_jit.h"

namespace halx::vu::jit {

namespace {

constexpr i32 kFrameNextBlock = 64;

struct LowerFields {
  u8 dest, ft, fs, it, is, id, fsf;
  i32 imm11, imm15, imm5;
  u32 imm12, imm24;
  explicit LowerFields(u32 w)
      : dest((w >> 21) & 15),
        ft((w >> 16) & 31),
        fs((w >> 11) & 31),
        it(((w >> 16) & 31) & 15),
        is(((w >> 11) & 31) & 15),
        id((w >> 6) & 15),
        fsf((w >> 21) & 3),
        imm11(static_cast<i32>(w << 21) >> 21),
        imm15(static_cast<i32>((((w >> 21) & 0xF) << 11) | (w & 0x7FF))),
        imm5(static_cast<i32>(w << 21) >> 27),
        imm12((((w >> 21) & 1) << 11) | (w & 0x7FF)),
        imm24(w & 0xFFFFFF) {}
};

u8 firstLane(u8 dest) { return dest & 8 ? 0 : dest & 4 ? 1 : dest & 2 ? 2 : 3; }

struct Lower {
  BlockBuilder& b;
  VuCodeEmitter& e;
  const LowerFields f;
  const u32 index;
  const u32 word;

  void loadVi(int dst, u8 reg) {
    if (reg == 0) e.xorReg32(dst, dst);
    else e.load32(dst, rsi, b.viOff(reg));
  }
  // The 16-bit result in `src`, sign-extended as the register holds it.
  void storeVi(u8 reg, int src) {
    if (reg == 0) return;
    e.sxReg16(src, src);
    e.store32(rsi, b.viOff(reg), src);
  }
  // eax: quadword index -> byte offset within data memory.
  void address() {
    e.shlImm32(rax, 4);
    e.andReg32(rax, r12);
  }
  void loadQuad() { e.vmovupsLoadIndexed(4, rdi, rax); }
  // Before a store at eax: a running transfer that has still to read the
  // quadword reads it first (VU0 has none).
  void guard() {
    if (b.unit.unit == 1) b.emitXgkickStoreGuard(index);
  }
  void storeQuadFromVf() {
    guard();
    e.vmovupsLoad(1, rsi, b.vfOff(f.fs));
    if (f.dest == 15) {
      e.vmovupsStoreIndexed(rdi, rax, 1);
      return;
    }
    e.addReg64(rax, rdi);
    b.emitMaskedStore(1, rax, 0, f.dest, 3);
  }
  void storeViLanes(u8 source) {
    guard();
    e.addReg64(rax, rdi);
    e.loadZx16(rdx, rsi, b.viOff(source));
    for (int k = 0; k < 4; ++k)
      if (f.dest & laneBit(k)) e.store32(rax, 4 * k, rdx);
  }
  void viPlusImm(u8 reg, i32 imm) {
    loadVi(rax, reg);
    if (imm) e.addImm32(rax, imm);
  }
  void setFlagResult(int cc, u8 reg) {  // reg = (condition) as 0/1
    e.setcc(cc, rcx);
    e.andImm32(rcx, 1);
    if (reg) e.store32(rsi, b.viOff(reg), rcx);
  }
  void binary(void (VuCodeEmitter::*op)(int, int), bool extend) {
    if (f.id == 0) return;
    loadVi(rax, f.is);
    loadVi(rdx, f.it);
    (e.*op)(rax, rdx);
    if (extend) e.sxReg16(rax, rax);
    e.store32(rsi, b.viOff(f.id), rax);
  }
  void conditional(int takenCc, bool twoOperands) {
    b.emitBranchOperand(rax, f.is);
    if (twoOperands) {
      b.emitBranchOperand(rdx, f.it);
      e.cmpReg32(rax, rdx);
    } else {
      e.testReg32(rax, rax);
    }
    const u32 mask = b.code.blockMask;
    e.storeImm32(rsp, kFrameNextBlock, (index + 2) & mask);
    u64 skip = e.jccRel32(takenCc ^ 1);
    taken();
    e.patchRel32(skip, e.position());
  }
  // A taken branch leaves its target in the unit, as the interpreter does.
  void taken() {
    const u32 target = (index + 1 + static_cast<u32>(f.imm11)) & b.code.blockMask;
    e.storeImm32(rsp, kFrameNextBlock, target);
    e.storeImm32(rsi, b.off.branchTarget, target * 8);
  }
  // eax = the quadword index of a LQI/SQI (old value) or LQD/SQD (new
  // value) access; the register steps by one unless it is VI0.
  void stepIndex(u8 reg, bool post) {
    e.loadZx16(rax, rsi, b.viOff(reg));
    if (reg == 0) return;
    e.lea32(rdx, rax, post ? 1 : -1);
    e.sxReg16(rdx, rdx);
    e.store32(rsi, b.viOff(reg), rdx);
    if (!post) e.zxReg16(rax, rdx);
  }
  void broadcastEax() {
    if (f.ft == 0) return;
    e.vmovdFromReg(4, rax);
    e.vpshufd(4, 4, 0);
  }
  void link() {
    if (f.it == 0) return;
    e.storeImm32(rsi, b.viOff(f.it), index + 2);
  }
  // it = the masked value of a unit register (clip, status, top, itop),
  // or'ed with the 12-bit immediate for FSOR.
  void readMasked(i32 offset, u32 mask, bool orImm12 = false) {
    if (f.it == 0) return;
    e.load32(rax, rsi, offset);
    e.andImm32(rax, mask);
    if (orImm12) e.orImm32(rax, f.imm12);
    e.store32(rsi, b.viOff(f.it), rax);
  }
  void helper(const void* fn) { b.emitHelperCall(fn, index, false); }

  // One emitter per kind, in the order of LowerKind.
  void emitNop() {}
  void emitLq() {
    if (f.ft == 0) return;
    viPlusImm(f.is, f.imm11);
    address();
    loadQuad();
  }
  void emitSq() {
    viPlusImm(f.it, f.imm11);
    address();
    storeQuadFromVf();
  }
  void loadViLane() {
    address();
    e.loadSx16Indexed(rax, rdi, rax, 4 * firstLane(f.dest));
    b.emitViBeforeDelayedWrite(f.it);
    e.store32(rbp, offsetIn(&b.code, b.code.viShadow[f.it]), rcx);
    e.store32(rsi, b.viOff(f.it), rax);
  }
  void emitIlw() {
    if (f.it == 0) return;
    viPlusImm(f.is, f.imm11);
    loadViLane();
  }
  void emitIlwr() {
    if (f.it == 0) return;
    e.loadZx16(rax, rsi, b.viOff(f.is));
    loadViLane();
  }
  void emitIsw() {
    viPlusImm(f.is, f.imm11);
    address();
    storeViLanes(f.it);
  }
  void emitIswr() {
    e.loadZx16(rax, rsi, b.viOff(f.is));
    address();
    storeViLanes(f.it);
  }
  void addImmediate(i32 imm) {
    if (f.it == 0) return;
    viPlusImm(f.is, imm);
    storeVi(f.it, rax);
  }
  void emitIaddiu() { addImmediate(f.imm15); }
  void emitIsubiu() { addImmediate(-f.imm15); }
  void emitIaddi() { addImmediate(f.imm5); }
  void emitIadd() { binary(&VuCodeEmitter::addReg32, true); }
  void emitIsub() { binary(&VuCodeEmitter::subReg32, true); }
  void emitIand() { binary(&VuCodeEmitter::andReg32, true); }
  void emitIor() { binary(&VuCodeEmitter::orReg32, true); }
  void emitB() { taken(); }
  void emitBal() {
    taken();
    link();
  }
  void jump() {
    b.emitBranchOperand(rax, f.is);
    e.andImm32(rax, b.code.blockMask);
    e.store32(rsp, kFrameNextBlock, rax);
    e.lea32(rcx, rax, 0);
    e.shlImm32(rcx, 3);
    e.store32(rsi, b.off.branchTarget, rcx);
  }
  void emitJr() { jump(); }
  void emitJalr() {
    jump();
    link();
  }
  void emitIbeq() { conditional(kE, true); }
  void emitIbne() { conditional(kNe, true); }
  void emitIbltz() { conditional(kL, false); }
  void emitIbgtz() { conditional(kG, false); }
  void emitIblez() { conditional(kLe, false); }
  void emitIbgez() { conditional(kGe, false); }
  void emitMove() {
    if (f.ft) e.vmovupsLoad(4, rsi, b.vfOff(f.fs));
  }
  void emitMr32() {
    if (f.ft == 0) return;
    e.vmovupsLoad(4, rsi, b.vfOff(f.fs));
    e.vpermilps(4, 4, 0x39);
  }
  void loadStepped(bool post) {
    stepIndex(f.is, post);
    if (f.ft == 0) return;
    address();
    loadQuad();
  }
  void storeStepped(bool post) {
    stepIndex(f.it, post);
    address();
    storeQuadFromVf();
  }
  void emitLqi() { loadStepped(true); }
  void emitLqd() { loadStepped(false); }
  void emitSqi() { storeStepped(true); }
  void emitSqd() { storeStepped(false); }
  void emitFceq() {
    e.load32(rax, rsi, b.off.clip);
    e.andImm32(rax, 0xFFFFFF);
    e.cmpImm32(rax, f.imm24);
    setFlagResult(kE, 1);
  }
  void emitFcand() {
    e.load32(rax, rsi, b.off.clip);
    e.testImm32(rax, f.imm24);
    setFlagResult(kNe, 1);
  }
  void emitFcor() {
    e.load32(rax, rsi, b.off.clip);
    e.orImm32(rax, f.imm24);
    e.andImm32(rax, 0xFFFFFF);
    e.cmpImm32(rax, 0xFFFFFF);
    setFlagResult(kE, 1);
  }
  void emitFcget() { readMasked(b.off.clip, 0xFFF); }
  void emitFsand() { readMasked(b.off.status, f.imm12 & 0xFFF); }
  void emitFsor() { readMasked(b.off.status, 0xFFF, true); }
  void emitXtop() { readMasked(b.off.top, 0x3FF); }
  void emitXitop() { readMasked(b.off.itop, 0x3FF); }
  void emitFseq() {
    if (f.it == 0) return;
    e.load32(rax, rsi, b.off.status);
    e.andImm32(rax, 0xFFF);
    e.cmpImm32(rax, f.imm12);
    setFlagResult(kE, f.it);
  }
  void emitFmeq() {
    if (f.it == 0) return;
    e.loadZx16(rax, rsi, b.off.mac);
    e.loadZx16(rdx, rsi, b.viOff(f.is));
    e.cmpReg32(rax, rdx);
    setFlagResult(kE, f.it);
  }
  void macWith(void (VuCodeEmitter::*op)(int, int)) {
    if (f.it == 0) return;
    e.load32(rax, rsi, b.off.mac);
    e.loadZx16(rdx, rsi, b.viOff(f.is));
    (e.*op)(rax, rdx);
    storeVi(f.it, rax);
  }
  void emitFmand() { macWith(&VuCodeEmitter::andReg32); }
  void emitFmor() { macWith(&VuCodeEmitter::orReg32); }
  void emitMtir() {
    if (f.it == 0) return;
    e.loadSx16(rax, rsi, b.vfOff(f.fs, f.fsf));
    e.store32(rsi, b.viOff(f.it), rax);
  }
  void emitMfir() {
    if (f.ft == 0) return;
    e.loadSx16(rax, rsi, b.viOff(f.is));
    broadcastEax();
  }
  // R = its 22 low bits shifted up, bit 4 xor bit 22 shifted in.
  void emitRnext() {
    e.load32(rax, rsi, b.off.r);
    e.movReg32(rcx, rax);
    e.shrImm32(rcx, 4);
    e.movReg32(rdx, rax);
    e.shrImm32(rdx, 22);
    e.xorReg32(rcx, rdx);
    e.andImm32(rcx, 1);
    e.andImm32(rax, 0x3FFFFF);
    e.shlImm32(rax, 1);
    e.orReg32(rax, rcx);
    e.orImm32(rax, 0x3F800000);
    e.store32(rsi, b.off.r, rax);
    broadcastEax();
  }
  void emitRget() {
    e.load32(rax, rsi, b.off.r);
    broadcastEax();
  }
  void seedR(bool withR) {
    e.load32(rax, rsi, b.vfOff(f.fs, f.fsf));
    if (withR) {
      e.load32(rcx, rsi, b.off.r);
      e.xorReg32(rax, rcx);
    }
    e.andImm32(rax, 0x7FFFFF);
    e.orImm32(rax, 0x3F800000);
    e.store32(rsi, b.off.r, rax);
  }
  void emitRinit() { seedR(false); }
  void emitRxor() { seedR(true); }
  void emitMfp() {
    if (f.ft) e.vbroadcastssMem(4, rsi, b.off.p);
  }
  // Flag writes inline where the block can stage them, else the interpreter's.
  void emitFcset() {
    if (!b.emitFlagWrite(index, LowerKind::Fcset, f.imm24)) helper(reinterpret_cast<const void*>(&jitLowerStaged));
  }
  void emitFsset() {
    if (!b.emitFlagWrite(index, LowerKind::Fsset, f.imm12 & 0xFC0))
      helper(reinterpret_cast<const void*>(&jitLowerStaged));
  }
  void emitFdiv() { b.emitDivision(index, word); }
  void emitEfu() { helper(reinterpret_cast<const void*>(&jitLowerStaged)); }
  void emitXgkick() { helper(reinterpret_cast<const void*>(&jitXgkick)); }
  void emitOther() {}
};

constexpr void (Lower::*kEmitters[])() = {
#define VU_JIT_KIND(name) &Lower::emit##name,
    VU_JIT_LOWER_KINDS(VU_JIT_KIND)
#undef VU_JIT_KIND
};

}  // namespace

// Branch operand with the bypass rule: a branch reads the value its
// register had before the integer instruction of the previous pair.
void BlockBuilder::emitBranchOperand(int dst, u8 reg) {
  if (reg == 0) {
    e.xorReg32(dst, dst);
    return;
  }
  if (position > 0) {
    e.loadSx16(dst, rsi, prevOffersBypass && prevBypassReg == reg ? off.viBypassValue : viOff(reg));
    return;
  }
  e.loadSx16(dst, rsi, viOff(reg));
  e.cmpMemImm8(rsi, off.viBypassValid, 0);
  u64 notValid = e.jccRel32(kE);
  e.cmpMemImm8(rsi, off.viBypassReg, reg);
  u64 other = e.jccRel32(kNe);
  e.loadSx16(dst, rsi, off.viBypassValue);
  e.patchRel32(notValid, e.position());
  e.patchRel32(other, e.position());
}

void BlockBuilder::emitLower(u32 index) {
  const u32 word = unit.decodedPairs[index].lowerWord;
  Lower l{*this, e, LowerFields(word), index, word};
  const LowerKind kind = classifyLower(unit.decodedPairs[index].lowerOp);
  if (readsFlags(kind)) emitSettleFlags();
  (l.*kEmitters[static_cast<u8>(kind)])();
}

void BlockBuilder::emitLowerWriteBack(u32 index) {
  const DecodedPair& pr = unit.decodedPairs[index];
  const LowerFields f(pr.lowerWord);
  using L = LowerKind;
  const L k = classifyLower(pr.lowerOp);
  const bool producesVf = k == L::Lq || k == L::Lqi || k == L::Lqd || k == L::Move || k == L::Mr32 ||
                          k == L::Mfir || k == L::Rnext || k == L::Rget || k == L::Mfp;
  // Upper and lower writing one register: the upper result remains.
  if (!producesVf || f.ft == 0 || f.dest == 0 || f.ft == pr.sameDestReg) return;
  emitMaskedStore(4, rsi, vfOff(f.ft), f.dest, 3);
}

}  // namespace halx::vu::jit
