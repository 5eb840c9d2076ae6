// What the interpreter loops read of a pair, derived once per decoded
// program from its decode and skip bits.
#include "vu/vu_loop_pair.h"

namespace halx::vu {

namespace {

// The straight path a pair may take (kShapeGeneral: none). Its writes and
// ready times must be the ones the path issues.
u8 loopShape(const LoopPair& p) {
  if (p.iBit || p.keepReg || p.reserved || p.viaStep || (p.viReg && p.viLat >= 2)) return kShapeGeneral;
  if (p.loMarkReg != p.loReg || p.upMarkReg != p.upReg || p.accMarkMask != p.accMask) return kShapeGeneral;
  u8 s = 0;
  if (!(p.skip & 1)) {
    if (!p.upperFast || !p.upperExact || !p.upperFlags) return kShapeGeneral;
    s |= kShapeUpper | (p.upReg ? kShapeUpperVf : 0) | (p.accMask ? kShapeAcc : 0);
  }
  if (!(p.skip & 2)) s |= kShapeLower | (p.loReg ? kShapeLowerVf : 0) | (p.viReg || p.viWrites ? kShapeVi : 0);
  else if (p.viReg || p.viWrites || p.viBypass) return kShapeGeneral;
  return s;
}

bool runsStraight(const LoopPair& p, bool branch = false) {
  return p.shape != kShapeGeneral && (branch ? p.branchFlow : p.plainFlow) && !(p.waits & kWaitKick) && !p.gate;
}

// Ready times relative to the run's first issue; zero: ready at entry.
// The divider and the EFU as the run leaves them, idle at entry.
struct RunReady {
  u16 vf[32][4] = {}, vi[16] = {}, acc[4] = {};
  u16 fdivDue = 0, efuAccept = 0, efuDue[2] = {};

  u16 of(const LoopPair& p) const {
    u16 t = 0;
    for (u8 n = 0; n < p.readCount; ++n)
      for (int k = 0; k < 4; ++k)
        if (p.readMask[n] & laneBit(k)) t = std::max(t, vf[p.readReg[n]][k]);
    for (u32 m = p.viReads; m; m &= m - 1) t = std::max(t, vi[__builtin_ctz(m)]);
    for (int k = 0; k < 4; ++k)
      if (p.accReads & laneBit(k)) t = std::max(t, acc[k]);
    if (p.waits & kWaitFdiv) t = std::max(t, fdivDue);
    if (p.waits & kWaitEfuAccept) t = std::max(t, efuAccept);
    if (p.waits & kWaitEfuResults) t = std::max({t, efuDue[0], efuDue[1]});
    return t;
  }
  // An EFU op issued at t finds a free result slot.
  bool efuFree(const LoopPair& p, u16 t) const {
    return p.unitStart != kUnitEfu || efuDue[0] <= t || efuDue[1] <= t;
  }
  // The writes a straight path marks, issued at t.
  void mark(const LoopPair& p, u16 t) {
    for (int k = 0; k < 4; ++k) {
      if (p.loReg && (p.loMask & laneBit(k))) vf[p.loReg][k] = t + 4;
      if (p.upReg && (p.upMask & laneBit(k))) vf[p.upReg][k] = t + 4;
      if (p.accMask & laneBit(k)) acc[k] = t + 1;
    }
    for (u32 m = p.viWrites & 0xFFFE; m; m &= m - 1) vi[__builtin_ctz(m)] = t + p.viLat;
    if (p.unitStart == kUnitDivider) fdivDue = t + p.unitLat;
    if (p.unitStart == kUnitEfu) {
      efuDue[efuDue[0] <= t ? 0 : 1] = t + p.unitLat;
      efuAccept = p.unitLat ? t + p.unitLat - 1 : t;
    }
  }
};

// The ready times the direct pairs leave: the last write of each lane.
struct RunMarks {
  u16 vf[32][4] = {}, vi[16] = {}, acc[4] = {};
  u8 vfSet[32] = {}, accSet = 0;
  u16 viSet = 0;

  void mark(const LoopPair& p, u16 t, LoopRun& run) {
    auto lanes = [&](u8 reg, u8 mask) {
      vfSet[reg] |= mask;
      for (int k = 0; k < 4; ++k)
        if (mask & laneBit(k)) vf[reg][k] = t + 4;
      run.maxSet |= 1;
      run.vfMax = t + 4;
    };
    if (p.loReg) lanes(p.loReg, p.loMask);
    if (p.upReg) lanes(p.upReg, p.upMask);
    if (p.viWrites) {
      run.viMax = (run.maxSet & 2) ? std::max<u16>(run.viMax, t + p.viLat) : t + p.viLat;
      run.maxSet |= 2;
    }
    for (u32 m = p.viWrites & 0xFFFE; m; m &= m - 1) {
      vi[__builtin_ctz(m)] = t + p.viLat;
      viSet |= 1u << __builtin_ctz(m);
    }
    if (p.accMask) {
      accSet |= p.accMask;
      for (int k = 0; k < 4; ++k)
        if (p.accMask & laneBit(k)) acc[k] = t + 1;
      run.maxSet |= 4;
      run.accMax = t + 1;
    }
  }
  // Lanes of one register with one ready time share a mark. False: too many.
  bool emit(LoopRun& run) const {
    auto add = [&](LoopRunMark::Kind kind, u8 reg, u8 set, const u16 (&ready)[4]) {
      for (u8 left = set; left;) {
        const int first = __builtin_clz(left) - 28;  // lane of the highest bit
        u8 mask = 0;
        for (int k = 0; k < 4; ++k)
          if ((left & laneBit(k)) && ready[k] == ready[first]) mask |= laneBit(k);
        left &= ~mask;
        if (run.markCount == LoopRun::kMarksMax) return false;
        run.mark[run.markCount++] = LoopRunMark{kind, reg, mask, ready[first]};
      }
      return true;
    };
    for (u8 r = 1; r < 32; ++r)
      if (vfSet[r] && !add(LoopRunMark::Vf, r, vfSet[r], vf[r])) return false;
    for (u32 m = viSet; m; m &= m - 1) {
      if (run.markCount == LoopRun::kMarksMax) return false;
      const u8 r = static_cast<u8>(__builtin_ctz(m));
      run.mark[run.markCount++] = LoopRunMark{LoopRunMark::Vi, r, 0, vi[r]};
    }
    return !accSet || add(LoopRunMark::Acc, 0, accSet, acc);
  }
};

LoopRunOp runOp(const LoopPair& p, u16 issue, bool flagsLive, bool branch) {
  LoopRunOp op;
  if (!(p.skip & 1)) {
    op.upper[0] = p.upperFast;
    op.upper[1] = flagsLive ? p.upperFlags : p.upperExact;
    op.upper[2] = p.upperFlags;
  }
  if (!(p.skip & 2)) op.lower = p.lower;
  op.upperWord = p.upperWord;
  op.lowerWord = p.lowerWord;
  op.upperOp = p.upperOp;
  op.issue = issue;
  op.upReg = p.upReg;
  op.viReg = p.viReg;
  if (p.upReg && op.lower && p.lowerSeesUpper) op.special |= kOpHold;
  if (p.viReg && p.viBypass) op.special |= kOpBypass;
  if (branch) op.special |= kOpBranch;
  return op;
}

// The run's pairs as it issues them entered drained: those whose VF writes
// all land by its end write at once.
LoopRun planDirect(const LoopPair* pairs, u32 index, const u8* liveFlags) {
  const LoopPair& head = pairs[index];
  LoopRun run;
  RunMarks marks;
  u16 t = 0;
  bool open = true;
  for (u8 k = 0; k < head.runLength; ++k) {
    const LoopPair& p = pairs[index + k];
    const u16 issue = t + head.runStall[k];
    t = issue + 1;
    if ((p.loReg || p.upReg) && issue + 4 > head.runCycles) open = false;
    if (!open) continue;
    run.op[k] = runOp(p, issue, liveFlags[index + k] != 0, head.runBranches && k + 2 == head.runLength);
    marks.mark(p, issue, run);
    if (!(p.skip & 1)) {
      run.upperSeen = true;
      run.upperWord = p.upperWord;
    }
    run.direct = k + 1;
    run.directCycles = t;
  }
  if (!marks.emit(run)) run.direct = 0;
  return run;
}

}  // namespace

void planLoopRun(LoopPair* pairs, u32 index, u32 count, const u8* liveFlags, std::vector<LoopRun>& runs) {
  LoopPair& head = pairs[index];
  RunReady ready;
  u16 t = 0;
  u8 len = 0;
  bool fits = true;  // every wait in a byte
  auto plan = [&](const LoopPair& p) {
    const u16 issue = std::max(t, ready.of(p));
    fits = fits && issue - t <= 255;
    head.runStall[len++] = static_cast<u8>(issue - t);
    ready.mark(p, issue);
    head.runUnits = head.runUnits || p.waits || p.unitStart;
    t = issue + 1;
  };
  // An EFU op that would find both result slots taken ends the run.
  auto next = [&](u8 at, bool branch = false) {
    const LoopPair& p = pairs[index + at];
    return runsStraight(p, branch) && ready.efuFree(p, std::max(t, ready.of(p)));
  };
  head.runUnits = false;
  while (len < kRunMax && index + len < count && next(len)) plan(pairs[index + len]);
  // A delay slot that starts the EFU is left to the general path.
  head.runBranches = len + 2 <= kRunMax && index + len + 1 < count && next(len, true) &&
                     runsStraight(pairs[index + len + 1]) && pairs[index + len + 1].unitStart != kUnitEfu;
  if (head.runBranches) {
    plan(pairs[index + len]);
    plan(pairs[index + len]);
  }
  head.runLength = fits ? len : 0;
  head.runCycles = t;
  if (!head.runLength) return;
  head.runAt = static_cast<u16>(runs.size());
  runs.push_back(planDirect(pairs, index, liveFlags));
}

LoopPair makeLoopPair(const DecodedPair& pr, u8 skip) {
  const VuDeps& lo = pr.lowerDeps;
  const VuDeps& up = pr.upperDeps;
  LoopPair p;
  p.lowerWord = pr.lowerWord;
  p.upperWord = pr.upperWord;
  p.upperOp = pr.upperOp;
  p.iBit = pr.iBit;
  p.reserved = up.reserved || lo.reserved;
  auto read = [&](u8 reg, u8 mask) {
    p.vfReads |= 1u << reg;
    p.readReg[p.readCount] = reg;
    p.readMask[p.readCount++] = mask;
  };
  for (const VuDeps* d : {&up, &lo}) {
    if (d->readCount > 0) read(d->read0Reg, d->read0Mask);
    if (d->readCount > 1) read(d->read1Reg, d->read1Mask);
  }
  p.lowerSeesUpper = pr.hazardReg != 0;
  p.plainFlow = !pr.eBit && !pr.dBit && !pr.tBit && (pr.iBit || lo.unitClass != static_cast<u8>(VuPipe::Branch));
  p.branchFlow = !pr.eBit && !pr.dBit && !pr.tBit && !pr.iBit && lo.unitClass == static_cast<u8>(VuPipe::Branch);
  p.viReads = lo.viReads & 0xFFFE;
  p.viWrites = lo.viWrites;
  p.accReads = up.accReadMask;
  if (lo.unitClass == 3 || lo.waitsQ) p.waits |= kWaitFdiv;
  if (lo.unitClass == 4) p.waits |= kWaitEfuAccept;
  if (lo.waitsP) p.waits |= kWaitEfuResults;
  if (lo.unitClass == 7) p.waits |= kWaitKick;
  // Only a lower op with a latency starts its unit (WAITQ and WAITP do not).
  if (!pr.iBit && !(skip & 2) && (lo.unitClass == 3 || lo.unitClass == 4) && lo.latency) {
    p.unitStart = lo.unitClass == 3 ? kUnitDivider : kUnitEfu;
    p.unitLat = lo.latency;
  }
  const bool lowerOff = pr.iBit || (skip & 2);
  const u8 upLat = up.vfLatency ? up.vfLatency : up.latency;
  const u8 loLat = lo.vfLatency ? lo.vfLatency : lo.latency;
  p.upReg = (skip & 1) ? 0 : up.vfWriteReg;
  p.upMask = up.vfWriteMask;
  p.loReg = (lowerOff || lo.vfWriteReg == pr.sameDestReg) ? 0 : lo.vfWriteReg;
  p.loMask = lo.vfWriteMask;
  p.keepReg = lowerOff ? 0 : pr.sameDestReg;
  // The ring holds four-cycle results only; anything else steps.
  p.viaStep = (p.upReg && upLat != 4) || (p.loReg && loLat != 4);
  p.accMask = (skip & 1) ? 0 : up.accWriteMask;
  p.viReg = pr.viWriteReg;
  p.viLat = lo.viLatency ? lo.viLatency : lo.latency;
  p.skip = skip;
  p.viBypass = lo.viBypass;
  p.marks = (skip & 3) != 3;
  if (lo.vfWriteReg && lo.vfWriteReg != pr.sameDestReg) {
    p.loMarkReg = lo.vfWriteReg;
    p.loMarkLat = loLat;
  }
  if (up.vfWriteReg) {
    p.upMarkReg = up.vfWriteReg;
    p.upMarkLat = upLat;
  }
  p.accMarkMask = up.accWriteMask;
  p.upperFast = loopUpperHandler(pr.upperOp, false, false);
  p.upperExact = loopUpperHandler(pr.upperOp, true, false);
  p.upperFlags = loopUpperHandler(pr.upperOp, true, true);
  p.lower = loopLowerExecutor(pr.lowerOp);
  p.shape = loopShape(p);
  p.gate = p.reserved || p.viaStep;
  if (__builtin_popcount(p.viWrites & 0xFFFE) == 1) p.viMarkReg = static_cast<u8>(__builtin_ctz(p.viWrites & 0xFFFE));
  return p;
}

}  // namespace halx::vu
