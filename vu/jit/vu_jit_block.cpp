// Block formation and the per-pair frame of translated code: the operation
// classes read from the instruction rows (anything without an inline form is
// handed back to the interpreter), stalls against the unit's ready tables,
// the cycle count, the ready-time records the interpreter keeps, the VI
// bypass, and the block's exits and links.
#include <algorithm>

#include "vu/jit/vu_jit.h"

namespace halx::vu::jit {

namespace {

constexpr Operand kSecondOperand[4] = {Operand::Vector, Operand::Broadcast, Operand::I, Operand::Q};
static_assert(static_cast<u8>(VuSecond::Vec) == 0 && static_cast<u8>(VuSecond::Bc) == 1 &&
              static_cast<u8>(VuSecond::I) == 2 && static_cast<u8>(VuSecond::Q) == 3);

// The translator's handling of each lower row (its jit column).
constexpr LowerKind kLowerKinds[kVuLowerOpCount] = {
#define X(name, mn, match, mask, format, pipe, latency, fsRead, ftRead, vfWrite, viRead, viWrite, effects, units, \
          jit)                                                                                                \
  LowerKind::jit,
#include "vu/vu_lower_ops.def"
#undef X
    LowerKind::Other,
};

}  // namespace

UpperOp classifyUpper(u32 upper) { return classifyUpper(decodeUpper(upper)); }

UpperOp classifyUpper(VuUpperOp op) {
  const VuUpperRow& row = upperRow(op);
  return {row.kind, kSecondOperand[static_cast<u8>(row.second)], row.result == VuResult::Acc};
}

LowerKind classifyLower(u32 lower, u8 unit) { return classifyLower(decodeLower(lower, unit)); }

LowerKind classifyLower(VuLowerOp op) { return kLowerKinds[static_cast<u8>(op)]; }

bool pairTranslatable(const VectorUnit& u, u32 index) {
  const DecodedPair& pr = u.decodedPairs[index];
  if (pr.upperDeps.reserved || pr.lowerDeps.reserved) return false;
  const u8 skip = u.jitState->skipBits[index];
  if (!(skip & 1)) {
    UpperOp op = classifyUpper(pr.upperOp);
    if (op.kind == UpperKind::Other) return false;
  }
  if (pr.iBit || (skip & 2)) return true;
  return classifyLower(pr.lowerOp) != LowerKind::Other;
}

namespace {

enum class EndKind { Plain, Branch, End, StopBefore };

constexpr i32 kFrameNextBlock = 64;  // next block index written by a branch
constexpr i32 kFrameOldVi = 48;      // VI value before the pair, for the bypass

const DecodedPair& pairAt(const VectorUnit& u, u32 index) { return u.decodedPairs[index]; }

LowerKind lowerOf(const VectorUnit& u, u32 index) {
  const DecodedPair& pr = pairAt(u, index);
  if (pr.iBit || (u.jitState->skipBits[index] & 2)) return LowerKind::Nop;
  return classifyLower(pr.lowerOp);
}

bool offersBypass(const DecodedPair& pr) { return pr.viWriteReg != 0 && pr.lowerDeps.viBypass; }

// Units a pair of the block left running: later pairs of the block must
// not observe them, and the block leaves instead of chaining.
enum Busy : u8 { kDividerBusy = 1, kEfuBusy = 2, kTransferBusy = 4 };

// The unit a lower instruction starts.
u8 startedBy(LowerKind k) {
  switch (k) {
    case LowerKind::Fdiv: return kDividerBusy;
    case LowerKind::Efu: return kEfuBusy;
    case LowerKind::Xgkick: return kTransferBusy;
    default: return 0;
  }
}

bool lowerOn(const VectorUnit& u, u32 index) {
  return !pairAt(u, index).iBit && !(u.jitState->skipBits[index] & 2);
}

// How a pair meets the divider: it waits for it (DIV, SQRT, RSQRT, WAITQ),
// or reads what it delivers (Q, the status flag).
enum class DividerUse : u8 { None, Reads, Waits };
DividerUse dividerUse(const VectorUnit& u, u32 index) {
  const DecodedPair& pr = pairAt(u, index);
  const LowerKind k = lowerOf(u, index);
  if (lowerOn(u, index) && pr.lowerDeps.unitClass == 3) return DividerUse::Waits;
  if (classifyUpper(pr.upperOp).second == Operand::Q || k == LowerKind::Fseq || k == LowerKind::Fsand ||
      k == LowerKind::Fsor)
    return DividerUse::Reads;
  return DividerUse::None;
}

// The same for the EFU: its instructions and WAITP wait, MFP reads P.
DividerUse efuUse(const VectorUnit& u, u32 index) {
  if (!lowerOn(u, index)) return DividerUse::None;
  if (pairAt(u, index).lowerDeps.unitClass == 4) return DividerUse::Waits;
  return lowerOf(u, index) == LowerKind::Mfp ? DividerUse::Reads : DividerUse::None;
}

// Whether the pair reads or uses what a running divider or EFU would change
// in a way translated code leaves to the interpreter: FSSET's status, and
// in a delay slot (which may not hand back) any use of either unit.
u8 observes(const VectorUnit& u, u32 index, bool slot) {
  const LowerKind k = lowerOf(u, index);
  const bool on = lowerOn(u, index);
  u8 m = 0;
  if ((slot && dividerUse(u, index) != DividerUse::None) || (on && k == LowerKind::Fsset)) m |= kDividerBusy;
  if (slot && efuUse(u, index) != DividerUse::None) m |= kEfuBusy;
  if (on && k == LowerKind::Xgkick) m |= kTransferBusy;
  return m;
}

// The units left running after the pair: WAITQ and WAITP end what they
// wait for; a division or other start begins one.
u8 busyAfter(const VectorUnit& u, u32 index, u8 busy) {
  const VuDeps& lo = pairAt(u, index).lowerDeps;
  if (lowerOn(u, index) && lo.waitsQ) busy &= ~kDividerBusy;
  if (lowerOn(u, index) && lo.waitsP) busy &= ~kEfuBusy;
  return busy | startedBy(lowerOf(u, index));
}

struct BlockShape {
  EndKind end = EndKind::Plain;
  u8 busy = 0;               // units its pairs leave running
  u32 slotKick = ~0u;        // position of an XGKICK in a delay slot
};

// The pair list of a block starting at `start` (empty: not translatable).
// An XGKICK waits for a transfer still running (the block goes on), except
// in a delay slot, where it may not wait: there a transfer the block
// started ends the block, and one running at entry leaves at once.
BlockShape formBlock(const VectorUnit& u, u32 start, u32 mask, std::vector<u32>& pairs) {
  BlockShape shape;
  u8& busy = shape.busy;
  u32 index = start;
  auto end = [&](EndKind k) {
    shape.end = k;
    return shape;
  };
  for (;;) {
    if (!pairTranslatable(u, index) || (observes(u, index, false) & busy & ~kTransferBusy)) return end(EndKind::StopBefore);
    const DecodedPair& pr = pairAt(u, index);
    const LowerKind kind = lowerOf(u, index);
    const bool branch = isBranch(kind);
    // The pair and its delay slot end the block; a unit either starts is
    // still running at the next block (the interpreter takes over) or at
    // the stop (which runs the pipeline dry).
    if (pr.eBit || branch) {
      const u32 slot = (index + 1) & mask;
      const LowerKind slotKind = lowerOf(u, slot);
      const u8 busyInSlot = busyAfter(u, index, busy);
      const bool slotOk = pairTranslatable(u, slot) && !pairAt(u, slot).eBit && !isBranch(slotKind) &&
                          !(observes(u, slot, true) & busyInSlot);
      if ((pr.eBit && branch) || !slotOk || pairs.size() + 2 > kMaxBlockPairs) return end(EndKind::StopBefore);
      pairs.push_back(index);
      pairs.push_back(slot);
      busy = busyAfter(u, slot, busyInSlot);
      if (slotKind == LowerKind::Xgkick) shape.slotKick = static_cast<u32>(pairs.size() - 1);
      return end(pr.eBit ? EndKind::End : EndKind::Branch);
    }
    pairs.push_back(index);
    busy = busyAfter(u, index, busy);
    index = (index + 1) & mask;
    if (index == start || pairs.size() == kMaxBlockPairs) return end(EndKind::Plain);
  }
}

struct LaneRead {
  u8 reg, lane;
  bool operator==(const LaneRead&) const = default;
};

}  // namespace

BlockBuilder::BlockBuilder(VuJitCode& c, VectorUnit& u, bool exactMode)
    : code(c), unit(u), exact(exactMode), off(c, u), e(c.region.data(), c.capacity, c.used) {}

i32 BlockBuilder::constOff(int index) const {
  return static_cast<i32>(code.offsetOf(Field::Constants)) + index * static_cast<i32>(sizeof(ConstVec));
}

void BlockBuilder::emitViBeforeDelayedWrite(u8 reg) {
  e.load32(rcx, rsi, viOff(reg));
  e.load64(rdx, rsi, off.viReadyAt + reg * 8);
  e.cmpReg64(rdx, r13);
  u64 settled = e.jccRel32(kBe);
  e.load32(rcx, rbp, offsetIn(&code, code.viShadow[reg]));
  e.patchRel32(settled, e.position());
}

// shadow lane = settled ? vf lane : shadow lane, for the lanes a pair writes.
void BlockBuilder::emitVfShadow(u8 reg, u8 mask) {
  if (reg == 0) return;
  for (int k = 0; k < 4; ++k) {
    if (!(mask & laneBit(k))) continue;
    const i32 shadow = offsetIn(&code, code.vfShadow[reg][k]);
    e.load64(rax, rsi, off.vfReadyAt + (reg * 4 + k) * 8);
    e.load32(rcx, rsi, vfOff(reg, k));
    e.load32(rdx, rbp, shadow);
    e.cmpReg64(r13, rax);
    e.cmovcc64(kB, rcx, rdx);
    e.store32(rbp, shadow, rcx);
  }
}

namespace {

// r13 = max(r13, every ready time the pair reads), as the interpreter's
// stall; false when nothing can stall the pair.
bool emitStall(BlockBuilder& b, u32 index) {
  const DecodedPair& pr = pairAt(b.unit, index);
  std::vector<LaneRead> reads;
  auto add = [&](u8 reg, u8 mask) {
    if (reg == 0 || mask == 0) return;
    for (u8 k = 0; k < 4; ++k)
      if (mask & laneBit(k)) {
        LaneRead r{reg, k};
        if (std::find(reads.begin(), reads.end(), r) == reads.end()) reads.push_back(r);
      }
  };
  for (const VuDeps* d : {&pr.upperDeps, &pr.lowerDeps}) {
    if (d->readCount > 0) add(d->read0Reg, d->read0Mask);
    if (d->readCount > 1) add(d->read1Reg, d->read1Mask);
  }
  auto raiseTo = [&](i32 readyOff) {
    b.e.load64(rax, rsi, readyOff);
    b.e.cmpReg64(r13, rax);
    b.e.cmovcc64(kB, r13, rax);
  };
  const u64 before = b.e.position();
  for (const LaneRead& r : reads) raiseTo(b.off.vfReadyAt + (r.reg * 4 + r.lane) * 8);
  for (int n = 1; n < 16; ++n)
    if (pr.lowerDeps.viReads & (1u << n)) raiseTo(b.off.viReadyAt + n * 8);
  // An EFU instruction issues once the previous one has left the unit (a
  // previous one of the block: emitEfuSync waits, watching the limit).
  if (lowerOf(b.unit, index) == LowerKind::Efu && !b.efuBusy) raiseTo(offsetIn(&b.unit, b.unit.efuBusyUntil));
  return b.e.position() != before;
}

// max = max(max, rax), branch-free.
void emitRaise(BlockBuilder& b, i32 maxOff) {
  b.e.load64(rcx, rsi, maxOff);
  b.e.cmpReg64(rcx, rax);
  b.e.cmovcc64(kB, rcx, rax);
  b.e.store64(rsi, maxOff, rcx);
}

// The interpreter's markReadyTimes for the pair issued at r13.
void emitReadyRecords(BlockBuilder& b, const DecodedPair& pr) {
  auto markVf = [&](const VuDeps& d) {
    b.e.lea64(rax, r13, d.vfLatency ? d.vfLatency : d.latency);
    emitRaise(b, b.off.vfReadyMax);
    for (int k = 0; k < 4; ++k)
      if (d.vfWriteMask == 15 || (d.vfWriteMask & laneBit(k)))
        b.e.store64(rsi, b.off.vfReadyAt + (d.vfWriteReg * 4 + k) * 8, rax);
  };
  const VuDeps& lo = pr.lowerDeps;
  if (lo.vfWriteReg && lo.vfWriteReg != pr.sameDestReg) markVf(lo);
  if (pr.upperDeps.vfWriteReg) markVf(pr.upperDeps);
  if (lo.viWrites) {
    b.e.lea64(rax, r13, lo.viLatency ? lo.viLatency : lo.latency);
    emitRaise(b, b.off.viReadyMax);
    for (int n = 1; n < 16; ++n)
      if (lo.viWrites & (1u << n)) b.e.store64(rsi, b.off.viReadyAt + n * 8, rax);
  }
  if (pr.upperDeps.accWriteMask) {
    b.e.lea64(rax, r13, 1);
    emitRaise(b, b.off.accReadyMax);
    for (int k = 0; k < 4; ++k)
      if (pr.upperDeps.accWriteMask & laneBit(k)) b.e.store64(rsi, b.off.accReadyAt + k * 8, rax);
  }
}

void emitPair(BlockBuilder& b, u32 index) {
  const DecodedPair& pr = pairAt(b.unit, index);
  const u8 skip = b.unit.jitState->skipBits[index];
  // The interpreter steps a running transfer at the cycle a stall reaches,
  // then (an XGKICK) waits for it to end.
  const bool transfers = b.unit.unit == 1;
  bool stalls = emitStall(b, index);
  const DividerUse divider = dividerUse(b.unit, index);
  if (divider != DividerUse::None && b.dividerBusy) {
    b.emitFdivSync(index, divider == DividerUse::Waits);
    stalls = stalls || divider == DividerUse::Waits;
  }
  const DividerUse efu = efuUse(b.unit, index);
  if (efu != DividerUse::None && b.efuBusy) {
    b.emitEfuSync(index);
    stalls = stalls || efu == DividerUse::Waits;
  }
  const u8 busy = busyAfter(b.unit, index, (b.dividerBusy ? kDividerBusy : 0) | (b.efuBusy ? kEfuBusy : 0));
  b.dividerBusy = (busy & kDividerBusy) != 0;
  b.efuBusy = (busy & kEfuBusy) != 0;
  if (stalls && transfers) b.emitXgkickCheck(index, BlockBuilder::CheckAt::Stall);
  if (lowerOf(b.unit, index) == LowerKind::Xgkick && b.position != b.slotKick) b.emitXgkickWait(index);
  if (!b.exact) {
    if (!(skip & 1)) b.emitVfShadow(pr.upperDeps.vfWriteReg, pr.upperDeps.vfWriteMask);
    if (!(skip & 2) && !pr.iBit) b.emitVfShadow(pr.lowerDeps.vfWriteReg, pr.lowerDeps.vfWriteMask);
  }
  if (!(skip & 1)) b.emitUpper(index);
  const bool bypass = offersBypass(pr);
  if (bypass) {
    b.emitViBeforeDelayedWrite(pr.viWriteReg);
    b.e.store32(rsp, kFrameOldVi, rcx);
  }
  if (pr.iBit) b.e.storeImm32(rsi, b.off.i, clampFloat(pr.lowerWord));
  else if (!(skip & 2)) b.emitLower(index);
  if (!(skip & 1)) b.emitUpperWriteBack(index);
  if (!pr.iBit && !(skip & 2)) b.emitLowerWriteBack(index);
  if ((skip & 3) != 3) emitReadyRecords(b, pr);
  if (bypass) {
    b.e.load32(rcx, rsp, kFrameOldVi);
    b.e.store32(rsi, b.off.viBypassValue, rcx);
    b.e.storeImm8(rsi, b.off.viBypassReg, pr.viWriteReg);
  }
  b.e.addImm64(r13, 1);
  b.prevOffersBypass = bypass;
  b.prevBypassReg = pr.viWriteReg;
  // And at the end of every pair; after the last one the next block's
  // entry or the run does it. A fault of the transfer stops before the
  // next pair.
  if (transfers && b.position + 1 < b.pairs.size()) b.emitXgkickCheck(b.pairs[b.position + 1], BlockBuilder::CheckAt::PairEnd);
}

struct Exits {
  BlockBuilder& b;
  u32 start;
  u64 entry;
  bool leaveOnly;  // a unit is still running: the interpreter takes over
  void jumpToBlock(u32 target) {
    if (leaveOnly) {
      leave(target, kExitLeave);
      return;
    }
    if (target == start) {
      u64 at = b.e.jmpRel32();
      b.e.patchRel32(at, entry);
      return;
    }
    void* known = b.code.currentTable[target];
    if (known != b.code.missingBlockStub) {
      b.e.jumpTo(known);
      return;
    }
    b.exits.push_back({target, static_cast<u32>(b.e.jmpRel32())});
  }
  void leave(u32 pcIndex, u32 exitCode) {
    b.e.storeImm32(rsi, b.off.pc, pcIndex * 8);
    b.e.movImm32(rax, exitCode);
    b.e.jumpTo(b.code.exitStub);
  }
};

void emitBlockEnd(BlockBuilder& b, Exits& x, EndKind kind) {
  const u32 mask = b.code.blockMask;
  const u32 last = b.pairs.back();
  for (auto it = b.pairs.rbegin(); it != b.pairs.rend(); ++it)
    if (!(b.unit.jitState->skipBits[*it] & 1)) {
      b.e.storeImm32(rsi, b.off.upperWord, pairAt(b.unit, *it).upperWord);
      break;
    }
  b.e.storeImm8(rsi, b.off.viBypassValid, b.prevOffersBypass ? 1 : 0);
  const u32 next = (last + 1) & mask;
  switch (kind) {
    case EndKind::Plain: x.jumpToBlock(next); return;
    case EndKind::StopBefore: x.leave(next, kExitLeave); return;
    case EndKind::End:
      b.e.storeImm32(rbp, static_cast<i32>(b.code.offsetOf(Field::ProgramEnded)), 1);
      x.leave(next, kExitStop);
      return;
    case EndKind::Branch: break;
  }
  const u32 br = b.pairs[b.pairs.size() - 2];
  const DecodedPair& pr = pairAt(b.unit, br);
  const LowerKind k = lowerOf(b.unit, br);
  const i32 imm11 = static_cast<i32>(pr.lowerWord << 21) >> 21;
  const u32 target = (br + 1 + static_cast<u32>(imm11)) & mask;
  if (k == LowerKind::B || k == LowerKind::Bal) {
    x.jumpToBlock(target);
  } else if (k == LowerKind::Jr || k == LowerKind::Jalr) {
    b.e.load32(rax, rsp, kFrameNextBlock);
    b.e.movReg32(rcx, rax);
    b.e.shlImm32(rcx, 3);
    b.e.store32(rsi, b.off.pc, rcx);
    if (x.leaveOnly) {
      b.e.movImm32(rax, kExitLeave);
      b.e.jumpTo(b.code.exitStub);
      return;
    }
    b.e.load64(rcx, rbp, static_cast<i32>(b.code.offsetOf(Field::CurrentTable)));
    b.e.jumpIndexed(rcx, rax);
  } else if (target == next) {
    x.jumpToBlock(target);
  } else {
    b.e.load32(rax, rsp, kFrameNextBlock);
    b.e.cmpImm32(rax, next);
    u64 toTarget = b.e.jccRel32(kNe);
    x.jumpToBlock(next);
    b.e.patchRel32(toTarget, b.e.position());
    x.jumpToBlock(target);
  }
}

}  // namespace

void* compileBlock(VuJitCode& c, VectorUnit& unit, u32 start, bool exact) {
  if (c.used + kBlockReserve > c.capacity) discardCode(c);
  BlockBuilder b(c, unit, exact);
  const BlockShape shape = formBlock(unit, start, c.blockMask, b.pairs);
  if (b.pairs.empty()) return nullptr;
  b.slotKick = shape.slotKick;
  const u64 entry = b.e.position();
  // A divider or EFU still running at the end: the interpreter takes over.
  Exits x{b, start, entry, (shape.busy & (kDividerBusy | kEfuBusy)) != 0};
  b.e.lea64(rax, r13, static_cast<i32>(b.reserveFromHere()));  // position 0: the whole block
  b.e.cmpReg64(rax, r14);
  const u64 budget = b.e.jccRel32(kAe);
  u64 kickBusy = 0;
  if (shape.slotKick != ~0u) {
    b.e.cmpMemImm8(rsi, offsetIn(&unit, unit.xgkickActive), 0);
    kickBusy = b.e.jccRel32(kNe);
  }
  // The step at the end of the pair before the block.
  if (unit.unit == 1) b.emitXgkickCheck(start, BlockBuilder::CheckAt::BlockStart);
  for (b.position = 0; b.position < b.pairs.size(); ++b.position) emitPair(b, b.pairs[b.position]);
  emitBlockEnd(b, x, shape.end);
  b.e.patchRel32(budget, b.e.position());
  if (kickBusy) b.e.patchRel32(kickBusy, b.e.position());
  x.leave(start, kExitLeave);
  for (const BlockBuilder::SlowPath& s : b.slowPaths) {
    b.e.patchRel32(s.jumpPosition, b.e.position());
    b.emitSlowPath(s);
    u64 back = b.e.jmpRel32();
    b.e.patchRel32(back, s.resumePosition);
  }
  std::vector<PendingExit>& pending = c.pendingExits[exact ? 1 : 0];
  for (const PendingExit& p : b.exits) {
    b.e.patchRel32(p.position, b.e.position());
    b.e.storeImm32(rsi, b.off.pc, p.target * 8);
    b.e.jumpTo(c.missingBlockStub);
    pending.push_back(p);
  }
  if (b.e.overflowed()) {
    // Truncated: never run it; the next compilation starts from an empty cache.
    discardCode(c);
    return nullptr;
  }
  for (size_t n = 0; n < pending.size();) {
    if (pending[n].target == start) {
      b.e.patchRel32(pending[n].position, entry);
      pending[n] = pending.back();
      pending.pop_back();
    } else {
      ++n;
    }
  }
  c.used = b.e.position();
  c.blocksCompiled += 1;
  c.pairsCompiled += b.pairs.size();
  return c.region.data() + entry;
}

}  // namespace halx::vu::jit
