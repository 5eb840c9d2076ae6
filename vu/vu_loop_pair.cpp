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
  return p.shape != kShapeGeneral && (branch ? p.branchFlow : p.plainFlow) && !p.waits && !p.gate;
}

// Ready times relative to the run's first issue; zero: ready at entry.
struct RunReady {
  u16 vf[32][4] = {}, vi[16] = {}, acc[4] = {};

  u16 of(const LoopPair& p) const {
    u16 t = 0;
    for (u8 n = 0; n < p.readCount; ++n)
      for (int k = 0; k < 4; ++k)
        if (p.readMask[n] & laneBit(k)) t = std::max(t, vf[p.readReg[n]][k]);
    for (u32 m = p.viReads; m; m &= m - 1) t = std::max(t, vi[__builtin_ctz(m)]);
    for (int k = 0; k < 4; ++k)
      if (p.accReads & laneBit(k)) t = std::max(t, acc[k]);
    return t;
  }
  // The writes a straight path marks, issued at t.
  void mark(const LoopPair& p, u16 t) {
    for (int k = 0; k < 4; ++k) {
      if (p.loReg && (p.loMask & laneBit(k))) vf[p.loReg][k] = t + 4;
      if (p.upReg && (p.upMask & laneBit(k))) vf[p.upReg][k] = t + 4;
      if (p.accMask & laneBit(k)) acc[k] = t + 1;
    }
    for (u32 m = p.viWrites & 0xFFFE; m; m &= m - 1) vi[__builtin_ctz(m)] = t + p.viLat;
  }
};

}  // namespace

void planLoopRun(LoopPair* pairs, u32 index, u32 count) {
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
    t = issue + 1;
  };
  while (len < kRunMax && index + len < count && runsStraight(pairs[index + len])) plan(pairs[index + len]);
  head.runBranches = len + 2 <= kRunMax && index + len + 1 < count && runsStraight(pairs[index + len], true) &&
                     runsStraight(pairs[index + len + 1]);
  if (head.runBranches) {
    plan(pairs[index + len]);
    plan(pairs[index + len]);
  }
  head.runLength = fits ? len : 0;
  head.runCycles = t;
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
  p.plainFlow = !pr.eBit && !pr.dBit && !pr.tBit && (pr.iBit || lo.unitClass != static_cast<u8>(VuPipe::Branch));
  p.branchFlow = !pr.eBit && !pr.dBit && !pr.tBit && !pr.iBit && lo.unitClass == static_cast<u8>(VuPipe::Branch);
  p.viReads = lo.viReads & 0xFFFE;
  p.viWrites = lo.viWrites;
  p.accReads = up.accReadMask;
  if (lo.unitClass == 3 || lo.waitsQ) p.waits |= kWaitFdiv;
  if (lo.unitClass == 4) p.waits |= kWaitEfuAccept;
  if (lo.waitsP) p.waits |= kWaitEfuResults;
  if (lo.unitClass == 7) p.waits |= kWaitKick;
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
