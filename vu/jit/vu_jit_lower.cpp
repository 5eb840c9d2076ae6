// Lower half of a translated pair: integer arithmetic, loads and stores of
// data memory (addresses wrap by the data mask in r12d), flag reads and
// branches. It runs after the upper result is in xmm0 and before it is
// written, so both halves read the registers of before the pair; its own VF
// result goes to xmm4 and is written after the upper one.
#include "vu/jit/vu_jit.h"

namespace velquor::vu::jit {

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
  Lower l{*this, e, LowerFields(word), index};
  const LowerFields& f = l.f;
  using L = LowerKind;
  const L kind = classifyLower(word, unit.unit);
  if (kind == L::Fcset && emitFlagWrite(index, kind, f.imm24)) return;
  if (kind == L::Fsset && emitFlagWrite(index, kind, f.imm12 & 0xFC0)) return;
  if (kind == L::Fdiv) {
    emitDivision(index, word);
    return;
  }
  if (runsByHelper(kind)) {
    const auto fn = kind == L::Xgkick ? &jitXgkick : &jitLowerStaged;
    emitHelperCall(reinterpret_cast<const void*>(fn), index, false);
    return;
  }
  if (readsFlags(kind)) emitSettleFlags();
  switch (kind) {
    case L::Nop: return;
    case L::Lq:
      if (f.ft == 0) return;
      l.viPlusImm(f.is, f.imm11);
      l.address();
      l.loadQuad();
      return;
    case L::Sq:
      l.viPlusImm(f.it, f.imm11);
      l.address();
      l.storeQuadFromVf();
      return;
    case L::Ilw:
    case L::Ilwr:
      if (f.it == 0) return;
      if (kind == L::Ilw) l.viPlusImm(f.is, f.imm11);
      else e.loadZx16(rax, rsi, viOff(f.is));
      l.address();
      e.loadSx16Indexed(rax, rdi, rax, 4 * firstLane(f.dest));
      emitViBeforeDelayedWrite(f.it);
      e.store32(rbp, offsetIn(&code, code.viShadow[f.it]), rcx);
      e.store32(rsi, viOff(f.it), rax);
      return;
    case L::Isw:
      l.viPlusImm(f.is, f.imm11);
      l.address();
      l.storeViLanes(f.it);
      return;
    case L::Iswr:
      e.loadZx16(rax, rsi, viOff(f.is));
      l.address();
      l.storeViLanes(f.it);
      return;
    case L::Iaddiu:
    case L::Isubiu:
    case L::Iaddi:
      if (f.it == 0) return;
      l.viPlusImm(f.is, kind == L::Iaddiu ? f.imm15
                        : kind == L::Isubiu ? -f.imm15 : f.imm5);
      l.storeVi(f.it, rax);
      return;
    case L::Iadd: l.binary(&VuCodeEmitter::addReg32, true); return;
    case L::Isub: l.binary(&VuCodeEmitter::subReg32, true); return;
    case L::Iand: l.binary(&VuCodeEmitter::andReg32, true); return;
    case L::Ior: l.binary(&VuCodeEmitter::orReg32, true); return;
    case L::B: l.taken(); return;
    case L::Bal:
      l.taken();
      l.link();
      return;
    case L::Jr:
    case L::Jalr:
      emitBranchOperand(rax, f.is);
      e.andImm32(rax, code.blockMask);
      e.store32(rsp, kFrameNextBlock, rax);
      e.lea32(rcx, rax, 0);
      e.shlImm32(rcx, 3);
      e.store32(rsi, off.branchTarget, rcx);
      if (kind == L::Jalr) l.link();
      return;
    case L::Ibeq: l.conditional(kE, true); return;
    case L::Ibne: l.conditional(kNe, true); return;
    case L::Ibltz: l.conditional(kL, false); return;
    case L::Ibgtz: l.conditional(kG, false); return;
    case L::Iblez: l.conditional(kLe, false); return;
    case L::Ibgez: l.conditional(kGe, false); return;
    case L::Move:
      if (f.ft) e.vmovupsLoad(4, rsi, vfOff(f.fs));
      return;
    case L::Mr32:
      if (f.ft) {
        e.vmovupsLoad(4, rsi, vfOff(f.fs));
        e.vpermilps(4, 4, 0x39);
      }
      return;
    case L::Lqi:
    case L::Lqd:
      l.stepIndex(f.is, kind == L::Lqi);
      if (f.ft == 0) return;
      l.address();
      l.loadQuad();
      return;
    case L::Sqi:
    case L::Sqd:
      l.stepIndex(f.it, kind == L::Sqi);
      l.address();
      l.storeQuadFromVf();
      return;
    case L::Fceq:
      e.load32(rax, rsi, off.clip);
      e.andImm32(rax, 0xFFFFFF);
      e.cmpImm32(rax, f.imm24);
      l.setFlagResult(kE, 1);
      return;
    case L::Fcand:
      e.load32(rax, rsi, off.clip);
      e.testImm32(rax, f.imm24);
      l.setFlagResult(kNe, 1);
      return;
    case L::Fcor:
      e.load32(rax, rsi, off.clip);
      e.orImm32(rax, f.imm24);
      e.andImm32(rax, 0xFFFFFF);
      e.cmpImm32(rax, 0xFFFFFF);
      l.setFlagResult(kE, 1);
      return;
    case L::Fcget:
    case L::Fsand:
    case L::Fsor:
    case L::Xtop:
    case L::Xitop: {
      if (f.it == 0) return;
      const L k = kind;
      e.load32(rax, rsi, k == L::Fcget ? off.clip : k == L::Xtop ? off.top : k == L::Xitop ? off.itop : off.status);
      e.andImm32(rax, k == L::Fcget ? 0xFFF : k == L::Fsand ? (f.imm12 & 0xFFF) : k == L::Fsor ? 0xFFF : 0x3FF);
      if (k == L::Fsor) e.orImm32(rax, f.imm12);
      e.store32(rsi, viOff(f.it), rax);
      return;
    }
    case L::Fseq:
      if (f.it == 0) return;
      e.load32(rax, rsi, off.status);
      e.andImm32(rax, 0xFFF);
      e.cmpImm32(rax, f.imm12);
      l.setFlagResult(kE, f.it);
      return;
    case L::Fmeq:
      if (f.it == 0) return;
      e.loadZx16(rax, rsi, off.mac);
      e.loadZx16(rdx, rsi, viOff(f.is));
      e.cmpReg32(rax, rdx);
      l.setFlagResult(kE, f.it);
      return;
    case L::Fmand:
    case L::Fmor:
      if (f.it == 0) return;
      e.load32(rax, rsi, off.mac);
      e.loadZx16(rdx, rsi, viOff(f.is));
      if (kind == L::Fmand) e.andReg32(rax, rdx);
      else e.orReg32(rax, rdx);
      l.storeVi(f.it, rax);
      return;
    case L::Mtir:
      if (f.it == 0) return;
      e.loadSx16(rax, rsi, vfOff(f.fs, f.fsf));
      e.store32(rsi, viOff(f.it), rax);
      return;
    case L::Mfir:
      if (f.ft == 0) return;
      e.loadSx16(rax, rsi, viOff(f.is));
      l.broadcastEax();
      return;
    case L::Rnext:
      // R = its 22 low bits shifted up, bit 4 xor bit 22 shifted in.
      e.load32(rax, rsi, off.r);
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
      e.store32(rsi, off.r, rax);
      l.broadcastEax();
      return;
    case L::Rget:
      e.load32(rax, rsi, off.r);
      l.broadcastEax();
      return;
    case L::Rinit:
    case L::Rxor:
      e.load32(rax, rsi, vfOff(f.fs, f.fsf));
      if (kind == L::Rxor) {
        e.load32(rcx, rsi, off.r);
        e.xorReg32(rax, rcx);
      }
      e.andImm32(rax, 0x7FFFFF);
      e.orImm32(rax, 0x3F800000);
      e.store32(rsi, off.r, rax);
      return;
    case L::Mfp:
      if (f.ft) e.vbroadcastssMem(4, rsi, off.p);
      return;
    case L::Fcset:
    case L::Fsset:
    case L::Fdiv:
    case L::Efu:
    case L::Xgkick:
    case L::Other: return;
  }
}

void BlockBuilder::emitLowerWriteBack(u32 index) {
  const DecodedPair& pr = unit.decodedPairs[index];
  const LowerFields f(pr.lowerWord);
  using L = LowerKind;
  const L k = classifyLower(pr.lowerWord, unit.unit);
  const bool producesVf = k == L::Lq || k == L::Lqi || k == L::Lqd || k == L::Move || k == L::Mr32 ||
                          k == L::Mfir || k == L::Rnext || k == L::Rget || k == L::Mfp;
  // Upper and lower writing one register: the upper result remains.
  if (!producesVf || f.ft == 0 || f.dest == 0 || f.ft == pr.sameDestReg) return;
  emitMaskedStore(4, rsi, vfOff(f.ft), f.dest, 3);
}

}  // namespace velquor::vu::jit
