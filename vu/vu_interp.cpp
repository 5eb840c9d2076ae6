// The interpreter loops: pairs of the cached decode issued back to back.
// They keep the stepping executor's timing to the cycle, but land the
// four-cycle VF results through a ring of their own instead of the write
// queues, and retire the queues only when something falls due. Whatever
// the ring holds when a loop returns goes back into the queues, so the
// next run (stepping, translated or a saved state) carries on from there.
#include "vu/vu_loop_pair.h"

namespace halx::vu {

namespace {

constexpr Vec4 kVf0{{0, 0, 0, 0x3F800000}};

void setLanes(u64 (&lanes)[4], u8 mask, u64 value) {
  if (mask == 15) {
    lanes[0] = lanes[1] = lanes[2] = lanes[3] = value;
    return;
  }
  for (int k = 0; k < 4; ++k)
    if (mask & laneBit(k)) lanes[k] = value;
}

}  // namespace

// VF results due four cycles after their issue, by due cycle & 7; half 0
// the upper result, half 1 the lower. A newer write to a lane takes that
// lane out of an older entry, as the queues' stamps do.
struct FmacRing {
  struct Half {
    Vec4 value;
    u8 reg = 0, mask = 0;
  };
  struct Slot {
    u64 due = 0;
    Half half[2];
  };
  Slot slot[8];
  u32 regs[8] = {};  // registers a busy slot writes
  u32 all = 0;
  u8 busy = 0;

  static void commit(VectorUnit& u, const Half& h) {
    if (h.mask == 15) {
      u.vf[h.reg] = h.value;
      return;
    }
    for (int k = 0; k < 4; ++k)
      if (h.mask & laneBit(k)) u.vf[h.reg][k] = h.value[k];
  }
  void free(int s) {
    busy &= ~(1u << s);
    regs[s] = 0;
    all = 0;
    for (u32 m = busy; m; m &= m - 1) all |= regs[__builtin_ctz(m)];
  }
  void retire(VectorUnit& u, int s) {
    for (const Half& h : slot[s].half)
      if (h.mask) commit(u, h);
    free(s);
  }
  void retireDue(VectorUnit& u, u64 t) {
    for (u32 m = busy; m; m &= m - 1) {
      const int s = __builtin_ctz(m);
      if (slot[s].due <= t) retire(u, s);
    }
  }
  void push(VectorUnit& u, int h, u8 reg, u8 mask, const Vec4& value) {
    if (all & (1u << reg))
      for (u32 m = busy; m; m &= m - 1)
        for (Half& old : slot[__builtin_ctz(m)].half)
          if (old.reg == reg) old.mask &= ~mask;
    if (u.vfWriteSlotsBusy) setLanes(u.vfStamp[reg], mask, ++u.writeStamp);
    const int s = static_cast<int>((u.cycle + 4) & 7);
    Slot& sl = slot[s];
    if (!(busy & (1u << s))) {
      sl.due = u.cycle + 4;
      sl.half[0].mask = sl.half[1].mask = 0;
      busy |= 1u << s;
    }
    sl.half[h] = Half{value, reg, mask};
    regs[s] |= 1u << reg;
    all |= 1u << reg;
  }
  // Back into the queues, in due order.
  void flush(VectorUnit& u) {
    for (u64 due = u.cycle + 1; busy && due <= u.cycle + 8; ++due) {
      const int s = static_cast<int>(due & 7);
      if (!(busy & (1u << s))) continue;
      for (const Half& h : slot[s].half)
        if (h.mask) u.queueVfWrite(h.reg, h.mask, h.value, static_cast<u32>(due - u.cycle));
      free(s);
    }
  }
};

void VectorUnit::interpretExact(const u8* micro, u32 microSize, u8* data, u32 size, const VuHost* hostIn,
                                u64 cycleLimit, bool& stopped) {
  interpretLoop<true>(micro, microSize, data, size, hostIn, cycleLimit, stopped);
}

void VectorUnit::interpretFast(const u8* micro, u32 microSize, u8* data, u32 size, const VuHost* hostIn,
                               u64 cycleLimit, bool& stopped) {
  interpretLoop<false>(micro, microSize, data, size, hostIn, cycleLimit, stopped);
}

void VectorUnit::buildLoopPairs(u32 count) {
  if (!loopPairs) loopPairs.reset(new LoopPair[2048]);
  flushRunMarks();
  loopRuns.clear();
  for (u32 n = 0; n < count; ++n) loopPairs[n] = makeLoopPair(decodedPairs[n], jitState->skipBits[n]);
}

// A pair that may have to wait: the VF registers it reads have ring
// entries or older ready times, or a VI, ACC or unit dependency is live.
[[gnu::always_inline]] inline bool VectorUnit::mayStall(const LoopPair& lp, u32 ringRegs, u64 olderVfReady) const {
  if ((lp.vfReads & ringRegs) || (lp.vfReads && cycle < olderVfReady)) return true;
  if ((lp.viReads && cycle < viReadyMax) || (lp.accReads && cycle < accReadyMax)) return true;
  if (!lp.waits) return false;
  return ((lp.waits & kWaitFdiv) && fdivBusy) || ((lp.waits & kWaitEfuAccept) && cycle < efuBusyUntil) ||
         ((lp.waits & kWaitEfuResults) && efuSlotsBusy) || ((lp.waits & kWaitKick) && xgkickActive);
}

// The first cycle the pair may issue at, as stallUntil gives it.
[[gnu::always_inline]] inline u64 VectorUnit::loopStallUntil(const LoopPair& lp) const {
  u64 t = cycle;
  if (cycle < vfReadyMax)
    for (u8 n = 0; n < lp.readCount; ++n) {
      const u64(&lanes)[4] = vfReadyAt[lp.readReg[n]];
      const u8 mask = lp.readMask[n];
      if (mask == 15) {
        t = std::max({t, lanes[0], lanes[1], lanes[2], lanes[3]});
        continue;
      }
      for (int k = 0; k < 4; ++k)
        if (mask & laneBit(k)) t = std::max(t, lanes[k]);
    }
  if (cycle < viReadyMax)
    for (u32 m = lp.viReads; m; m &= m - 1) t = std::max(t, viReadyAt[__builtin_ctz(m)]);
  if (cycle < accReadyMax)
    for (int k = 0; k < 4; ++k)
      if (lp.accReads & laneBit(k)) t = std::max(t, accReadyAt[k]);
  if (lp.waits) {
    if ((lp.waits & kWaitFdiv) && fdivBusy) t = std::max(t, fdivDue);
    if (lp.waits & kWaitEfuAccept) t = std::max(t, efuBusyUntil);
    if (lp.waits & kWaitEfuResults)
      for (int k = 0; k < 2; ++k)
        if (efuSlotsBusy & (1u << k)) t = std::max(t, efuSlots[k].due);
    if ((lp.waits & kWaitKick) && xgkickActive) t = std::max(t, cycle + 1);
  }
  return t;
}

// Both compute only the upper flags a later pair may read, unless the run
// asks for all of them (VU0, a short budget: exact mode only).
template <bool kExact>
void VectorUnit::interpretLoop(const u8* micro, u32 microSize, u8* data, u32 size, const VuHost* hostIn,
                               u64 cycleLimit, bool& stopped) {
  dataMemory = data;
  dataSize = size;
  host = hostIn;
  VuJit& j = jit();
  const u32 count = loopPairs ? std::min<u32>({microSize / 8, decodedSize / 8, 2048}) : 0;
  // Translated code may take over whenever the pipeline is clean again,
  // but never with stop bits enabled, on micro memory not of the unit's
  // size, or once under 4096 cycles of budget are left: then planned runs
  // need not stop for it.
  const bool translate = j.mayTranslate() && translationFits(microSize);
  // Whatever translated code left in flight is due from here on.
  retireEvents();
  FmacRing ring;
  u64 olderVfReady = vfReadyMax;  // ready times the ring does not cover
  LoopPair* const pairs = loopPairs.get();
  // Set while a branch, an E, D or T bit left program flow pending: the
  // next pc and the stop then come from advancePc and decideStop.
  bool flowPending = branchPending | endPending | stopPending;
  while (!stopped && !faulted && cycle < cycleLimit) {
    const u32 index = pc / 8;
    // A pair below count lies inside micro memory.
    if ((pc & 7) || index >= count || pairs[index].gate) {
      if (static_cast<u64>(pc) + 8 > microSize) break;
      if (index < count && pairs[index].reserved) {
        const DecodedPair& pr = decodedPairs[index];
        const bool upper = pr.upperDeps.reserved;
        reportReservedInstruction(upper, upper ? pr.upperWord : pr.lowerWord);
        break;
      }
      flushRunMarks();
      ring.flush(*this);
      if (!stepPair(micro, microSize, index < count, cycleLimit, stopped)) break;
      olderVfReady = std::max(olderVfReady, vfReadyMax);
      flowPending = branchPending | endPending | stopPending;
      continue;
    }
    if (pairs[index].runLength == kRunUnplanned) planLoopRun(pairs, index, count, j.liveFlags, loopRuns);
    const LoopPair& lp = pairs[index];
    // A straight run entered with every ready time behind the cycle (and
    // its units idle) waits only on its own writes and unit ops: the waits
    // planned for it, no hazard checks.
    const bool handOver = translate && cycleLimit - cycle >= kTranslatedMinBudget;
    if (lp.runLength && !handOver && !flowPending && cycle >= vfReadyMax && cycle >= viReadyMax &&
        cycle >= accReadyMax && index + lp.runLength < count && cycle + lp.runCycles <= cycleLimit &&
        (!lp.runUnits || (!fdivBusy && !efuSlotsBusy && cycle >= efuBusyUntil))) {
      issuePlannedRun<kExact>(pairs, index, microSize, cycleLimit, ring);
      flowPending = branchPending | endPending | stopPending;
      continue;
    }
    flushRunMarks();
    if (mayStall(lp, ring.all, olderVfReady)) {
      // Only a running transfer can hold a pair back again once the cycle
      // it waited for has come.
      for (u64 t = loopStallUntil(lp); cycle < t;) {
        loopWaitTo<false>(ring, std::min(t, cycleLimit));
        if (cycle >= cycleLimit || !(lp.waits & kWaitKick)) break;
        t = loopStallUntil(lp);
      }
      if (cycle >= cycleLimit) break;
    }
    issueLoopAny<kExact>(lp, ring, kExact && (alwaysProduceFlags || j.liveFlags[index]));
    if (lp.plainFlow && !flowPending) {
      pc += 8;
      if (pc >= microSize) pc = 0;
    } else {
      advancePc(microSize);
      decideStop(decodedPairs[index], stopped);
      flowPending = branchPending | endPending | stopPending;
    }
    loopTick<false>(ring);
    if (translate && !ring.busy && !anyPipelineBusy() && translatedCodeMayRun(microSize, data, size, cycleLimit))
      break;
  }
  flushRunMarks();
  ring.flush(*this);
  // Every tick and advance leaves both at the cycle; only a saved state reads them.
  exitCycle = retiredCycle = cycle;
}

// A planned run the caller may enter. Without a transfer, a waiting store
// or a queued write, no pair of it queues anything but flag updates and
// unit results: it issues direct, and only what is still in flight at its
// end goes through the ring.
template <bool kExact>
void VectorUnit::issuePlannedRun(const LoopPair* pairs, u32 index, u32 microSize, u64 cycleLimit, FmacRing& ring) {
  const LoopPair& lp = pairs[index];
  u32 from = 0;
  if (!xgkickActive && !storeSlotsBusy && !accWriteSlotsBusy && !vfWriteSlotsBusy && !viWriteSlotsBusy && !ring.busy) {
    if (!kExact)
      issueDirectRun<0>(lp, microSize, cycleLimit);
    else if (alwaysProduceFlags)
      issueDirectRun<2>(lp, microSize, cycleLimit);
    else
      issueDirectRun<1>(lp, microSize, cycleLimit);
    from = loopRuns[lp.runAt].direct;
  }
  if (from == lp.runLength) return;
  flushRunMarks();
  const u64 left = lp.runCycles - (from ? loopRuns[lp.runAt].directCycles : 0);
  if (!xgkickActive && !storeSlotsBusy && !accWriteSlotsBusy && !lp.runUnits && cycle + left < jitState->nextEventCycle)
    issueLoopRun<kExact, true>(pairs, index, microSize, ring, from);
  else
    issueLoopRun<kExact, false>(pairs, index, microSize, ring, from);
}

// Time moves to the cycle given; what falls due by then retires. Quiet:
// no transfer runs and no queue falls due by then.
template <bool kQuiet>
[[gnu::always_inline]] inline void VectorUnit::loopWaitTo(FmacRing& ring, u64 to) {
  ring.retireDue(*this, to);
  // With nothing queued and no transfer, time only moves; with flag
  // updates alone due by then, only they retire, as per cycle below.
  if (kQuiet || (!xgkickActive && to < jitState->nextEventCycle)) {
    cycle = to;
    if (flagSlotsBusy && cycle >= flagSlotsNextDue) retireFlagSlots();
  } else if (!xgkickActive && !anyPipelineBusy()) {
    cycle = to;
  } else {
    advanceTo(to);
  }
}

// The cycle after an issue: its ring slot, the queues, a transfer.
template <bool kQuiet>
[[gnu::always_inline]] inline void VectorUnit::loopTick(FmacRing& ring) {
  cycle += 1;
  const int s = static_cast<int>(cycle & 7);
  if ((ring.busy & (1u << s)) && ring.slot[s].due <= cycle) ring.retire(*this, s);
  // Flag updates alone do not need the whole retirement: nextEventCycle
  // stays a bound on the queues' first due cycle.
  if (!kQuiet && cycle >= jitState->nextEventCycle)
    retireEvents();
  else if (flagSlotsBusy && cycle >= flagSlotsNextDue)
    retireFlagSlots();
  if (!kQuiet && xgkickActive) stepXgkick();
}

// The pairs of the straight run at index from `from` on, each after its
// planned wait.
// The caller checked the budget covers the whole run and that no pair
// can leave it; only a faulting transfer ends it early. Quiet: no
// transfer runs and no queue falls due within the run.
template <bool kExact, bool kQuiet>
void VectorUnit::issueLoopRun(const LoopPair* pairs, u32 index, u32 microSize, FmacRing& ring, u32 from) {
  const LoopPair& head = pairs[index];
  const u32 straight = head.runLength + (head.runBranches ? 0 : 2);
  for (u32 k = from; k < head.runLength; ++k) {
    if (head.runStall[k]) loopWaitTo<kQuiet>(ring, cycle + head.runStall[k]);
    issueLoopAny<kExact>(pairs[index + k], ring, kExact && (alwaysProduceFlags || jitState->liveFlags[index + k]));
    // The branch and its delay slot: no E, D or T bit, nothing pending
    // before, so only the pc moves as decideStop would leave it.
    if (k + 2 < straight)
      pc += 8;
    else
      advancePc(microSize);
    loopTick<kQuiet>(ring);
    if (!kQuiet && faulted) return;  // by the transfer
  }
}

// Issues one pair: the upper half, then the lower half on the registers as
// they were, then its results into the ring, the queues and the ready
// tables. The ACC result lands at once when no queued ACC write is older.
template <bool kExact>
[[gnu::always_inline]] inline void VectorUnit::issueLoopPair(const LoopPair& lp, FmacRing& ring, bool flagsLive) {
  const u8 viw = lp.viReg, G = lp.upReg, L = lp.loReg, K = lp.keepReg;
  const i32 oldVI = vi[viw];
  const bool accQueued = lp.accMask && accWriteSlotsBusy;
  Vec4 oldG, oldL, oldK, oldAcc, newG;
  if (G) oldG = vf[G];
  if (L) oldL = vf[L];
  if (K && K != G) oldK = vf[K];
  if (accQueued) oldAcc = acc;
  if (!(lp.skip & 1)) {
    const LoopUpper fast = !kExact ? lp.upperFast : flagsLive ? lp.upperFlags : lp.upperExact;
    upperWord = lp.upperWord;
    if (fast) {
      fast(*this, lp.upperWord, lp.upperOp);
    } else {
      upperFlagsLive = !kExact || flagsLive;
      executeUpper(lp.upperOp, lp.upperWord);
      upperFlagsLive = true;
    }
  }
  if (G) {
    newG = vf[G];
    vf[G] = oldG;
  }
  if (lp.iBit)
    i = clampFloat(lp.lowerWord);
  else if (!(lp.skip & 2))
    lp.lower(*this, lp.lowerWord, dataMemory, dataSize);
  if (L) {
    const Vec4 newL = vf[L];
    vf[L] = oldL;
    ring.push(*this, 1, L, lp.loMask, newL);
  }
  if (K) vf[K] = K == G ? oldG : oldK;
  if (G) ring.push(*this, 0, G, lp.upMask, newG);
  if (accQueued) {
    const Vec4 newAcc = acc;
    acc = oldAcc;
    queueAccWrite(newAcc, lp.accMask);
  }
  viBypassValid = false;
  if (viw) {
    if (lp.viLat >= 2) {
      const i32 newVI = vi[viw];
      vi[viw] = oldVI;
      queueViWrite(viw, static_cast<u32>(newVI), lp.viLat);
    } else if (viWriteSlotsBusy) {
      viStamp[viw] = ++writeStamp;
    }
  }
  if (lp.marks) markLoopReadyTimes(lp);
  if (viw && lp.viBypass) {
    viBypassValue = static_cast<u32>(oldVI);
    viBypassReg = viw;
    viBypassValid = true;
  }
  vf[0] = kVf0;
  vi[0] = 0;
}

// The straight path of one shape: only the halves and writes it has, in
// the general path's order.
template <bool kExact, u8 kShape>
[[gnu::always_inline]] inline void VectorUnit::issueLoopShape(const LoopPair& lp, FmacRing& ring, bool flagsLive) {
  constexpr bool kUp = kShape & kShapeUpper, kG = kShape & kShapeUpperVf, kAcc = kShape & kShapeAcc;
  constexpr bool kLo = kShape & kShapeLower, kL = kShape & kShapeLowerVf, kVi = kShape & kShapeVi;
  const u8 G = lp.upReg, L = lp.loReg, viw = lp.viReg;
  Vec4 oldG, newG;
  if constexpr (kUp) {
    upperWord = lp.upperWord;
    if constexpr (kG) oldG = vf[G];
    const LoopUpper run = !kExact ? lp.upperFast : flagsLive ? lp.upperFlags : lp.upperExact;
    run(*this, lp.upperWord, lp.upperOp);
    if constexpr (kG) {
      newG = vf[G];
      vf[G] = oldG;
    }
  }
  const i32 oldVI = kVi ? vi[viw] : 0;
  if constexpr (kLo) {
    Vec4 oldL;
    if constexpr (kL) oldL = vf[L];
    lp.lower(*this, lp.lowerWord, dataMemory, dataSize);
    if constexpr (kL) {
      const Vec4 newL = vf[L];
      vf[L] = oldL;
      ring.push(*this, 1, L, lp.loMask, newL);
    }
  }
  if constexpr (kG) ring.push(*this, 0, G, lp.upMask, newG);
  viBypassValid = false;
  if constexpr (kVi)
    if (viw && viWriteSlotsBusy) viStamp[viw] = ++writeStamp;
  if constexpr (kL || kG) {
    const u64 ready = cycle + 4;
    vfReadyMax = std::max(vfReadyMax, ready);
    if constexpr (kL) setLanes(vfReadyAt[L], lp.loMask, ready);
    if constexpr (kG) setLanes(vfReadyAt[G], lp.upMask, ready);
  }
  if constexpr (kVi) {
    if (lp.viWrites) {
      const u64 ready = cycle + lp.viLat;
      viReadyMax = std::max(viReadyMax, ready);
      if (lp.viMarkReg)
        viReadyAt[lp.viMarkReg] = ready;
      else
        for (u32 m = lp.viWrites & 0xFFFE; m; m &= m - 1) viReadyAt[__builtin_ctz(m)] = ready;
    }
    if (viw && lp.viBypass) {
      viBypassValue = static_cast<u32>(oldVI);
      viBypassReg = viw;
      viBypassValid = true;
    }
  }
  if constexpr (kAcc) {
    accReadyMax = std::max(accReadyMax, cycle + 1);
    setLanes(accReadyAt, lp.accMask, cycle + 1);
  }
  vf[0] = kVf0;
  vi[0] = 0;
}

// By the pair's shape; a queued ACC write makes the new one queue too.
template <bool kExact>
[[gnu::always_inline]] inline void VectorUnit::issueLoopAny(const LoopPair& lp, FmacRing& ring, bool flagsLive) {
  const u8 shape = (lp.shape & kShapeAcc) && accWriteSlotsBusy ? kShapeGeneral : lp.shape;
  switch (shape) {
#define SHAPE_LO(up)                                                                                          \
  case (up): return issueLoopShape<kExact, (up)>(lp, ring, flagsLive);                                      \
  case (up) | kShapeLower: return issueLoopShape<kExact, (up) | kShapeLower>(lp, ring, flagsLive);          \
  case (up) | kShapeLower | kShapeLowerVf:                                                                  \
    return issueLoopShape<kExact, (up) | kShapeLower | kShapeLowerVf>(lp, ring, flagsLive);                 \
  case (up) | kShapeLower | kShapeVi: return issueLoopShape<kExact, (up) | kShapeLower | kShapeVi>(lp, ring, flagsLive); \
  case (up) | kShapeLower | kShapeLowerVf | kShapeVi:                                                       \
    return issueLoopShape<kExact, (up) | kShapeLower | kShapeLowerVf | kShapeVi>(lp, ring, flagsLive);
    SHAPE_LO(0)
    SHAPE_LO(kShapeUpper)
    SHAPE_LO(kShapeUpper | kShapeUpperVf)
    SHAPE_LO(kShapeUpper | kShapeAcc)
    SHAPE_LO(kShapeUpper | kShapeUpperVf | kShapeAcc)
#undef SHAPE_LO
    default: return issueLoopPair<kExact>(lp, ring, flagsLive);
  }
}

[[gnu::always_inline]] inline void VectorUnit::markLoopReadyTimes(const LoopPair& lp) {
  if (lp.loMarkReg) {
    const u64 ready = cycle + lp.loMarkLat;
    vfReadyMax = std::max(vfReadyMax, ready);
    setLanes(vfReadyAt[lp.loMarkReg], lp.loMask, ready);
  }
  if (lp.upMarkReg) {
    const u64 ready = cycle + lp.upMarkLat;
    vfReadyMax = std::max(vfReadyMax, ready);
    setLanes(vfReadyAt[lp.upMarkReg], lp.upMask, ready);
  }
  if (lp.viWrites) {
    const u64 ready = cycle + lp.viLat;
    viReadyMax = std::max(viReadyMax, ready);
    for (u32 m = lp.viWrites & 0xFFFE; m; m &= m - 1) viReadyAt[__builtin_ctz(m)] = ready;
  }
  if (lp.accMarkMask) {
    accReadyMax = std::max(accReadyMax, cycle + 1);
    setLanes(accReadyAt, lp.accMarkMask, cycle + 1);
  }
}

}  // namespace halx::vu
