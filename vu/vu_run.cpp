// Microprogram start/continue, the run loop and its per-pair executor.
#include <cstdio>

#include "vu/vu_loop_pair.h"

namespace halx::vu {

namespace {

// Runs vector-unit microprograms in slices bounded by a cycle budget. A start resets the unit and
// a continue keeps its pc; both end in execute, which moves between translated code, an exact or a
// fast interpreter, and stepPair as the general path. Results with latency wait in slots or as
// ready times measured against the shared cycle counter, and stallUntil checks a pair's operands
// against those times before it issues. A slice that runs out of budget keeps its pipeline and
// sets cut, so that finishMicroprogram can carry on, whereas a stop drains it. The VU0 entry
// copies registers in and out around the same path.
constexpr Vec4 kVf0{{0, 0, 0, 0x3F800000}};

// Latest ready cycle among the lanes chosen by mask. An empty mask gives 0, which cannot raise the
// caller's std::max, so an operand that reads no lanes causes no stall.
u64 maxReady(const u64 (&lanes)[4], u8 mask) {
  u64 t = 0;
  for (int k = 0; k < 4; ++k)
    if (mask == 15 || (mask & laneBit(k))) t = std::max(t, lanes[k]);
  return t;
}

}  // namespace

// Pending stops and branches are cleared before execute, because a leftover branch would redirect
// the new program after its first pairs. The start pc is wrapped by pcMask but not rounded to a
// pair boundary here.
void VectorUnit::startMicroprogram(const u8* micro, u32 microSize, u8* data, u32 size,
                                   const VuHost* hostIn, u32 startPc, u32 topValue, u32 itopValue,
                                   u64 budget) {
  resetPipeline();
  endPending = stopPending = dStopped = tStopped = false;
  pc = startPc & pcMask();
  top = topValue;
  itop = itopValue;
  branchTarget = branchDelay = 0;
  branchPending = false;
  vf[0] = kVf0;
  execute(micro, microSize, data, size, hostIn, budget);
}

// Leaves pc, the pipeline and any pending branch or end as the last slice left them; the D and T
// stop marks are cleared so that they describe this run alone.
void VectorUnit::continueMicroprogram(const u8* micro, u32 microSize, u8* data, u32 size,
                                      const VuHost* hostIn, u32 topValue, u32 itopValue,
                                      u64 budget) {
  top = topValue;
  itop = itopValue;
  dStopped = tStopped = false;
  execute(micro, microSize, data, size, hostIn, budget);
}

// Runs to completion as far as the slice limit of finishMicroprogram allows. The start is also
// rounded down to an 8-byte pair, so 0x1C becomes 0x18.
void VectorUnit::callMicroprogram(const u8* micro, u32 microSize, u8* data, u32 size,
                                  const VuHost* hostIn, u32 start, u32 topValue, u32 itopValue,
                                  u64 budget) {
  startMicroprogram(micro, microSize, data, size, hostIn, start & pcMask() & ~7u, topValue, itopValue,
                    budget);
  finishMicroprogram(micro, microSize, data, size, hostIn, budget);
}

// Repeats execute from the current pc while the last slice was cut, and returns true at once if
// none was. After maxSlices it clears cut, so the abandoned program is not resumed later, and
// returns false; hangLogged limits the message to one per unit.
bool VectorUnit::finishMicroprogram(const u8* micro, u32 microSize, u8* data, u32 size,
                                    const VuHost* hostIn, u64 budget, u32 maxSlices) {
  for (u32 n = 0; cut && n < maxSlices; ++n) execute(micro, microSize, data, size, hostIn, budget);
  if (!cut) return true;
  if (!hangLogged) {
    hangLogged = true;
    char line[160];
    std::snprintf(line, sizeof(line), "[VU%c] program at pc=0x%x did not stop after %u slices; abandoned\n",
                  unit == 1 ? '1' : '0', pc, maxSlices);
    std::fputs(line, stderr);
  }
  cut = false;
  return false;
}

void VectorUnit::execute(const u8* micro, u32 microSize, u8* data, u32 size, const VuHost* hostIn,
                         u64 budget) {
  dataMemory = data;
  dataSize = size;
  host = hostIn;
  // The decode cache and translated code apply just to the host's own micro memory. Any other
  // pointer is decoded pair by pair in stepPair, with exact flags.
  const bool ownMicro = hostIn && micro && micro == hostIn->microMemory;
  VuJit& j = jit();
  u32 count = 0;
  if (ownMicro) {
    u64 generation = hostIn->microGeneration ? hostIn->microGeneration->load() : 0;
    // The unit and its jit state each remember what they were decoded from, and a mismatch in
    // either forces a new decode. The generation catches rewritten contents behind an unchanged
    // pointer.
    if (!decodedValid || decodedMicro != micro || decodedHost != hostIn || decodedSize != microSize ||
        decodedGeneration != generation || j.decodedMicro != micro || j.decodedHost != hostIn ||
        j.decodedGeneration != generation)
      decodeProgram(micro, microSize, hostIn, generation);
    // One pair takes 8 bytes, so 16384 bytes give 2048 pairs, the most the cache is indexed for.
    count = std::min<u32>(microSize / 8, 2048);
    if (unit == 0 || count == 0) {
      exactFlags = true;
    } else {
      // The class belongs to the entry point, not the whole program: 0 means not classified yet
      // and 2 asks for exact flags. The modulo keeps the index inside the table when pc lies past
      // the end.
      u32 index = (pc / 8) % count;
      u8 cls = j.programClass[index];
      if (cls == 0) cls = classifyProgram(index, count);
      exactFlags = cls == 2;
    }
  } else {
    exactFlags = true;
  }
  alwaysProduceFlags = unit == 0 || budget < 4096 || !ownMicro;
  VuFloatMode floatMode(exactFlags);
  const u64 startCycle = cycle;
  // The budget is relative to the running cycle counter, which carries on across slices.
  const u64 cycleLimit = cycle + budget;
  bool stopped = false;
  retireEvents();
  vf[0] = kVf0;
  vi[0] = 0;
  // Translated code runs whenever the pipeline is clean again: after the
  // interpreter has stepped over a pair it could not take, it takes over.
  const bool translate = ownMicro && count > 0 && j.mayTranslate();
  // The size test accepts powers of two: 4096 & 4095 is 0, while 6144 & 6143 is 4096 and sends the
  // program to stepPair.
  const bool interpret = ownMicro && count > 0 && !j.forceStepping && microSize <= 16384 && data &&
                         size >= 16 && (size & (size - 1)) == 0;
  while (cycle < cycleLimit && !stopped && !faulted) {
    if (translate && translatedCodeMayRun(microSize, data, size, cycleLimit)) {
      j.run(*this, data, size, microSize, exactFlags, cycleLimit, stopped);
      // Without a stop or an exhausted budget, control falls through to the interpreter in the
      // same pass, so a pair the translated code could not take still makes progress.
      if (stopped || cycle >= cycleLimit) break;
    }
    if (interpret && (pc & 7) == 0) {
      const u64 before = cycle;
      const u32 beforePc = pc;
      if (exactFlags)
        interpretExact(micro, microSize, data, size, hostIn, cycleLimit, stopped);
      else
        interpretFast(micro, microSize, data, size, hostIn, cycleLimit, stopped);
      // Returned without issuing a pair: the pc left memory or a pair is reserved.
      if (cycle == before && pc == beforePc && !stopped) break;
      continue;
    }
    if (!stepPair(micro, microSize, ownMicro && count > 0, cycleLimit, stopped)) break;
  }
  // A cut slice must not drain, since its in-flight results have to land at the same cycles after
  // it resumes.
  if (stopped) drain();
  if (unit == 1 && vuProfilingEnabled()) {
    vuProfileCounters().vu1Cycles += cycle - startCycle;
    if (!stopped && cycle >= cycleLimit) vuProfileCounters().vu1BudgetCaps += 1;
  }
  // A fault, or a pc outside memory with budget left, does not count as cut, so finishMicroprogram
  // will not retry it.
  cut = !stopped && !faulted && cycle >= cycleLimit;
  exitCycle = cycle;
}

// Translated code starts only with a clean pipeline (a running transfer
// aside: it keeps it in step), no stop enables, its unit's own micro-memory
// size and a data memory it can mask into.
bool VectorUnit::translatedCodeMayRun(u32 microSize, const u8* data, u32 size, u64 cycleLimit) const {
  if (faulted || !translationFits(microSize) || branchPending || stopPending || endPending) return false;
  // The subtraction is unsigned and relies on the caller having checked cycle < cycleLimit.
  if (anyPipelineBusy() || cycleLimit - cycle < kTranslatedMinBudget || (pc & 7) != 0) return false;
  if (!data || size < 16 || (size & (size - 1)) != 0) return false;
  return true;
}

// Earliest cycle at which the pair may issue, or the current cycle if nothing holds it. The
// *ReadyMax values let whole register files be skipped once their latest result is ready. At cycle
// 100, a source lane ready at 103 gives 103.
u64 VectorUnit::stallUntil(const DecodedPair& pr) const {
  u64 t = cycle;
  const VuDeps* deps[2] = {&pr.upperDeps, &pr.lowerDeps};
  if (cycle < vfReadyMax) {
    for (const VuDeps* d : deps) {
      if (d->readCount > 0) t = std::max(t, maxReady(vfReadyAt[d->read0Reg], d->read0Mask));
      if (d->readCount > 1) t = std::max(t, maxReady(vfReadyAt[d->read1Reg], d->read1Mask));
    }
  }
  if (cycle < viReadyMax)
    for (int n = 1; n < 16; ++n)
      if (pr.lowerDeps.viReads & (1u << n)) t = std::max(t, viReadyAt[n]);
  if (cycle < accReadyMax)
    for (int k = 0; k < 4; ++k)
      if (pr.upperDeps.accReadMask & laneBit(k)) t = std::max(t, accReadyAt[k]);
  const VuDeps& lo = pr.lowerDeps;
  if (lo.unitClass == 3 && fdivBusy) t = std::max(t, fdivDue);
  if (lo.unitClass == 4) t = std::max(t, efuBusyUntil);
  if (lo.waitsQ && fdivBusy) t = std::max(t, fdivDue);
  if (lo.waitsP)
    for (int k = 0; k < 2; ++k)
      if (efuSlotsBusy & (1u << k)) t = std::max(t, efuSlots[k].due);
  // A running transfer has no known end here, so the answer is just one cycle ahead and the caller
  // must ask again after advancing.
  if (lo.unitClass == 7 && xgkickActive) t = std::max(t, cycle + 1);
  return t;
}

// Must run before cycle is incremented, as ready times count from the issue cycle: latency 4 at
// cycle 10 gives 14. A lower write to the register the upper half also writes is dropped, so it
// sets no time. Register 0 is skipped because it is constant.
void VectorUnit::markReadyTimes(const DecodedPair& pr) {
  auto markVf = [&](const VuDeps& d) {
    u64 ready = cycle + (d.vfLatency ? d.vfLatency : d.latency);
    vfReadyMax = std::max(vfReadyMax, ready);
    for (int k = 0; k < 4; ++k)
      if (d.vfWriteMask == 15 || (d.vfWriteMask & laneBit(k))) vfReadyAt[d.vfWriteReg][k] = ready;
  };
  const VuDeps& lo = pr.lowerDeps;
  if (lo.vfWriteReg && lo.vfWriteReg != pr.sameDestReg) markVf(lo);
  if (pr.upperDeps.vfWriteReg) markVf(pr.upperDeps);
  if (lo.viWrites) {
    u64 ready = cycle + (lo.viLatency ? lo.viLatency : lo.latency);
    viReadyMax = std::max(viReadyMax, ready);
    for (int n = 1; n < 16; ++n)
      if (lo.viWrites & (1u << n)) viReadyAt[n] = ready;
  }
  if (pr.upperDeps.accWriteMask) {
    u64 ready = cycle + 1;
    accReadyMax = std::max(accReadyMax, ready);
    for (int k = 0; k < 4; ++k)
      if (pr.upperDeps.accWriteMask & laneBit(k)) accReadyAt[k] = ready;
  }
}

// Issues one pair and returns true. False means nothing was issued: a fault, a pc outside memory,
// a reserved instruction, or a budget used up while stalling. In that last case pc is unchanged
// and the next slice retries the pair.
bool VectorUnit::stepPair(const u8* micro, u32 microSize, bool cached, u64 cycleLimit,
                          bool& stopped) {
  // Widening to 64 bits keeps pc + 8 from wrapping for a pc near the top of the 32-bit range.
  if (faulted || static_cast<u64>(pc) + 8 > microSize) return false;
  DecodedPair local;
  const DecodedPair* prp;
  u8 skip = 0;
  const bool fromCache = cached && (pc & 7) == 0 && pc / 8 < 2048 && pc / 8 < decodedSize / 8;
  if (fromCache) {
    prp = &decodedPairs[pc / 8];
    skip = jitState->skipBits[pc / 8];
  } else {
    local = decodePair(micro, pc, unit);
    prp = &local;
  }
  const DecodedPair& pr = *prp;
  if (pr.upperDeps.reserved) {
    reportReservedInstruction(true, pr.upperWord);
    return false;
  }
  if (pr.lowerDeps.reserved) {
    reportReservedInstruction(false, pr.lowerWord);
    return false;
  }
  const VuDeps& lo = pr.lowerDeps;
  const VuDeps& up = pr.upperDeps;
  // Shortcut around stallUntil. The EFU conditions are listed separately because none of the other
  // tests reflects a busy EFU.
  if (cycle < vfReadyMax || cycle < viReadyMax || cycle < accReadyMax || fdivBusy || xgkickActive ||
      lo.unitClass == 4 || lo.waitsP) {
    u64 t = stallUntil(pr);
    while (cycle < t) {
      // A stall reaching past the budget is clamped to the limit, so the slice ends exactly there.
      if (t >= cycleLimit) {
        advanceTo(cycleLimit);
        break;
      }
      advanceTo(t);
      t = stallUntil(pr);
    }
    if (cycle >= cycleLimit) return false;
  }

  const u8 viw = pr.viWriteReg;
  const i32 oldVI = viw ? vi[viw] : 0;
  const bool lowerOff = pr.iBit || (skip & 2);
  const u8 G = (skip & 1) ? 0 : up.vfWriteReg;
  const u8 H = up.vfWriteMask;
  u8 L = lo.vfWriteReg;
  if (lowerOff || L == pr.sameDestReg) L = 0;
  const u8 J = lo.vfWriteMask;
  const u8 K = lowerOff ? 0 : pr.sameDestReg;
  const u8 A = (skip & 1) ? 0 : up.accWriteMask;
  const Vec4 oldG = vf[G], oldL = vf[L], oldK = vf[K], oldAcc = acc;
  Vec4 newG;

  // Flags nothing can read are not computed (the registers keep theirs).
  upperFlagsLive = !fromCache || alwaysProduceFlags || jitState->liveFlags[pc / 8] != 0;
  if (!(skip & 1)) executeUpper(pr.upperOp, pr.upperWord);
  upperFlagsLive = true;
  // The upper result is set aside and the old value put back, so that the lower half reads the
  // registers as they were before the pair.
  if (G) {
    newG = vf[G];
    vf[G] = oldG;
  }
  if (pr.iBit) {
    i = clampFloat(pr.lowerWord);
  } else if (!(skip & 2)) {
    executeLower(pr.lowerOp, pr.lowerWord, dataMemory, dataSize);
  }

  if (L) {
    Vec4 newL = vf[L];
    u32 lat = lo.vfLatency ? lo.vfLatency : lo.latency;
    // A latency below 2 leaves the result in place. If older writes are still queued, its lanes
    // take a newer stamp to mark this write as the later one.
    if (lat < 2) {
      if (vfWriteSlotsBusy) {
        ++writeStamp;
        for (int k = 0; k < 4; ++k)
          if (J & laneBit(k)) vfStamp[L][k] = writeStamp;
      }
    } else {
      vf[L] = oldL;
      queueVfWrite(L, J, newL, lat);
    }
  }
  // Both halves target this register and the upper one wins, so the lower result is undone before
  // the upper lanes are merged.
  if (K) vf[K] = (K == G) ? oldG : oldK;
  if (G) {
    u32 lat = up.vfLatency ? up.vfLatency : up.latency;
    if (lat < 2) {
      for (int k = 0; k < 4; ++k)
        if (H & laneBit(k)) vf[G][k] = newG[k];
      if (vfWriteSlotsBusy) {
        ++writeStamp;
        for (int k = 0; k < 4; ++k)
          if (H & laneBit(k)) vfStamp[G][k] = writeStamp;
      }
    } else {
      vf[G] = oldG;
      queueVfWrite(G, H, newG, lat);
    }
  }
  if (A) {
    Vec4 newAcc = acc;
    acc = oldAcc;
    queueAccWrite(newAcc, A);
  }
  // The bypass holds the integer value from before the write and lasts until the next pair reaches
  // this line.
  viBypassValid = false;
  if (viw) {
    u32 lat = lo.viLatency ? lo.viLatency : lo.latency;
    if (lat < 2) {
      if (viWriteSlotsBusy) viStamp[viw] = ++writeStamp;
    } else {
      i32 newVI = vi[viw];
      vi[viw] = oldVI;
      queueViWrite(viw, static_cast<u32>(newVI), lat);
    }
  }
  if ((skip & 3) != 3) markReadyTimes(pr);
  if (viw && lo.viBypass) {
    viBypassValue = static_cast<u32>(oldVI);
    viBypassReg = viw;
    viBypassValid = true;
  }
  vf[0] = kVf0;
  vi[0] = 0;

  advancePc(microSize);
  decideStop(pr, stopped);
  cycle += 1;
  exitCycle = cycle;
  if (anyPipelineBusy()) retireEvents();
  else retiredCycle = cycle;
  if (xgkickActive) stepXgkick();
  return true;
}

// Takes the first free of 8 slots, due one cycle later. The lane stamps record which queued write
// is the latest for each lane. With no free slot the value is dropped and reported.
void VectorUnit::queueAccWrite(const Vec4& value, u8 mask) {
  int slot = -1;
  for (int k = 0; k < 8; ++k)
    if (!(accWriteSlotsBusy & (1u << k))) {
      slot = k;
      break;
    }
  if (slot < 0) {
    reportReservedInstruction(true, 0xFFFFFFF5);
    return;
  }
  AccWriteSlot& s = accWriteSlots[slot];
  s.due = cycle + 1;
  s.stamp = ++writeStamp;
  s.value = value;
  s.mask = mask;
  s.busy = true;
  accWriteSlotsBusy |= 1u << slot;
  for (int k = 0; k < 4; ++k)
    if (mask & laneBit(k)) accStamp[k] = s.stamp;
  lowerNextEvent(s.due);
}

// After a pair: the next pc (wrapping at the end of micro memory, taking a
// branch whose delay slot just ran).
void VectorUnit::drain() {
  // Translated code writes registers at once and leaves only ready times
  // in flight; a stop waits for those as for the queued writes.
  while (anyPipelineBusy() || cycle < vfReadyMax || cycle < viReadyMax) stepCycle();
  // The transfer gets 2 cycles per 16-byte block: with copied at 32 and the tag ending at 96, 64
  // bytes remain, so 8 cycles are granted at once. The loop ends when xgkickActive clears.
  while (xgkickActive && dataMemory && dataSize > 0) {
    u32 grant = 2;
    if (xgkickTagEnd > xgkickCopied && (xgkickTagEnd - xgkickCopied) / 16)
      grant = 2 * ((xgkickTagEnd - xgkickCopied) / 16);
    cycle += grant;
    xgkickCredit = grant;
    exitCycle = cycle;
    stepXgkick();
  }
  endPending = stopPending = false;
  pendingDStop = pendingTStop = false;
}

// Without micro or data memory nothing runs: q and r become 1.0, the flags and vpuStat are zeroed,
// and the other registers stay as they were.
void runVu0Microprogram(VectorUnit& vu, Vu0MacroRegisters& ctx, u32 start, const u8* micro,
                        u8* data, const VuHost* hostIn) {
  if (!micro || !data) {
    ctx.q = 0x3F800000;
    ctx.r = 0x3F800000;
    ctx.mac = ctx.status = ctx.clip = 0;
    ctx.vpuStat = 0;
    return;
  }
  // An out-of-range start wraps like the unit's own pc.
  const u32 startPc = start & 0xFF8;
  for (int n = 0; n < 32; ++n) vu.vf[n] = ctx.vf[n];
  // Integer registers are sign-extended on the way in and cut back to 16 bits on the way out:
  // 0xFFFF becomes -1 and returns as 0xFFFF.
  for (int n = 0; n < 16; ++n) vu.vi[n] = static_cast<i16>(ctx.vi[n]);
  vu.acc = ctx.acc;
  vu.q = ctx.q;
  vu.p = ctx.p;
  vu.i = ctx.i;
  // Keeps the 23 mantissa bits under the exponent of 1.0, so r always reads as a float from 1 up
  // to just below 2.
  vu.r = (ctx.r & 0x7FFFFF) | 0x3F800000;
  vu.pc = startPc;
  vu.mac = ctx.mac;
  vu.clip = ctx.clip;
  vu.status = ctx.status;
  vu.itop = ctx.itop;
  vu.dBitEnable = (ctx.fbrst >> 2) & 1;
  vu.tBitEnable = (ctx.fbrst >> 3) & 1;
  vu.exitCycle = 0;
  vu.endPending = vu.stopPending = vu.dStopped = vu.tStopped = false;
  vu.top = 0;
  vu.branchPending = false;
  vu.branchTarget = vu.branchDelay = 0;
  vu.vf[0] = kVf0;
  vu.vi[0] = 0;
  vu.callMicroprogram(micro, 4096, data, 4096, hostIn, startPc, 0, ctx.itop, 4096);
  for (int n = 0; n < 32; ++n) ctx.vf[n] = vu.vf[n];
  for (int n = 0; n < 16; ++n) ctx.vi[n] = static_cast<u32>(vu.vi[n]) & 0xFFFF;
  ctx.acc = vu.acc;
  ctx.q = vu.q;
  ctx.p = vu.p;
  ctx.i = vu.i;
  ctx.r = vu.r;
  ctx.mac = vu.mac;
  ctx.clip = vu.clip;
  ctx.status = vu.status;
  ctx.itop = vu.itop;
  ctx.tpc = vu.pc;
  // The low byte is rebuilt from the stop causes and bits 8 to 15 are kept: 0x0105 with a D stop
  // becomes 0x0102.
  ctx.vpuStat = (vu.tStopped ? 4u : 0u) | (vu.dStopped ? 2u : 0u) | (ctx.vpuStat & 0xFF00);
  ctx.vf[0] = kVf0;
}

}  // namespace halx::vu
