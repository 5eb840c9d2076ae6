// The interpreter loops: pairs of the cached decode issued back to back.
// They keep the stepping executor's timing and queues to the cycle, but
// snapshot only the registers a pair writes and retire the pipelines only
// when something falls due (the queue operations keep nextEventCycle).
#include "vu/vector_unit.h"

namespace halx::vu {

namespace {

constexpr Vec4 kVf0{{0, 0, 0, 0x3F800000}};

void stampLanes(u64 (&lanes)[4], u8 mask, u64 stamp) {
  for (int k = 0; k < 4; ++k)
    if (mask & laneBit(k)) lanes[k] = stamp;
}

}  // namespace

void VectorUnit::interpretExact(const u8* micro, u32 microSize, u8* data, u32 size, const VuHost* hostIn,
                                u64 cycleLimit, bool& stopped) {
  interpretLoop<true>(micro, microSize, data, size, hostIn, cycleLimit, stopped);
}

void VectorUnit::interpretFast(const u8* micro, u32 microSize, u8* data, u32 size, const VuHost* hostIn,
                               u64 cycleLimit, bool& stopped) {
  interpretLoop<false>(micro, microSize, data, size, hostIn, cycleLimit, stopped);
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
  const u32 count = std::min<u32>({microSize / 8, decodedSize / 8, 2048});
  // Translated code may take over whenever the pipeline is clean again.
  const bool translate = j.mayTranslate();
  // Whatever translated code left in flight is due from here on.
  retireEvents();
  while (!stopped && !faulted && cycle < cycleLimit) {
    if (static_cast<u64>(pc) + 8 > microSize) return;
    const u32 index = pc / 8;
    if ((pc & 7) || index >= count) {
      if (!stepPair(micro, microSize, false, cycleLimit, stopped)) return;
      continue;
    }
    if (!issueCachedPair(index, microSize, cycleLimit, kExact && alwaysProduceFlags, stopped)) return;
    cycle += 1;
    exitCycle = cycle;
    if ((flagSlotsBusy && cycle >= flagSlotsNextDue) || cycle >= j.nextEventCycle)
      retireEvents();
    else
      retiredCycle = cycle;
    if (xgkickActive) stepXgkick();
    if (translate && !anyPipelineBusy() && translatedCodeMayRun(microSize, data, size, cycleLimit)) return;
  }
}

// One pair of the cached decode: stall, issue, queue its results, advance
// pc and decide the stop. False when it did not issue (budget, reserved).
bool VectorUnit::issueCachedPair(u32 index, u32 microSize, u64 cycleLimit, bool allFlags, bool& stopped) {
  const DecodedPair& pr = decodedPairs[index];
  if (pr.upperDeps.reserved || pr.lowerDeps.reserved) {
    const bool upper = pr.upperDeps.reserved;
    reportReservedInstruction(upper, upper ? pr.upperWord : pr.lowerWord);
    return false;
  }
  const VuDeps& lo = pr.lowerDeps;
  const VuDeps& up = pr.upperDeps;
  if (cycle < vfReadyMax || cycle < viReadyMax || cycle < accReadyMax || fdivBusy || xgkickActive ||
      lo.unitClass == 4 || lo.waitsP) {
    for (u64 t = stallUntil(pr); cycle < t; t = stallUntil(pr)) {
      advanceTo(std::min(t, cycleLimit));
      if (cycle >= cycleLimit) return false;
    }
  }
  const u8 skip = jitState->skipBits[index];
  const u8 viw = pr.viWriteReg;
  const i32 oldVI = vi[viw];
  const bool lowerOff = pr.iBit || (skip & 2);
  const u8 G = (skip & 1) ? 0 : up.vfWriteReg;
  const u8 L = (lowerOff || lo.vfWriteReg == pr.sameDestReg) ? 0 : lo.vfWriteReg;
  const u8 K = lowerOff ? 0 : pr.sameDestReg;
  const u8 A = (skip & 1) ? 0 : up.accWriteMask;
  Vec4 oldG, oldL, oldK, oldAcc, newG;
  if (G) oldG = vf[G];
  if (L) oldL = vf[L];
  if (K && K != G) oldK = vf[K];
  if (A) oldAcc = acc;

  if (!(skip & 1)) {
    upperFlagsLive = allFlags || jitState->liveFlags[index] != 0;
    executeUpper(pr.upperOp, pr.upperWord);
    upperFlagsLive = true;
  }
  if (G) {
    newG = vf[G];
    vf[G] = oldG;
  }
  if (pr.iBit)
    i = clampFloat(pr.lowerWord);
  else if (!(skip & 2))
    executeLower(pr.lowerOp, pr.lowerWord, dataMemory, dataSize);

  if (L) {
    const u32 lat = lo.vfLatency ? lo.vfLatency : lo.latency;
    if (lat >= 2) {
      const Vec4 newL = vf[L];
      vf[L] = oldL;
      queueVfWrite(L, lo.vfWriteMask, newL, lat);
    } else if (vfWriteSlotsBusy) {
      stampLanes(vfStamp[L], lo.vfWriteMask, ++writeStamp);
    }
  }
  if (K) vf[K] = K == G ? oldG : oldK;
  if (G) {
    const u32 lat = up.vfLatency ? up.vfLatency : up.latency;
    if (lat >= 2) {
      queueVfWrite(G, up.vfWriteMask, newG, lat);
    } else {
      for (int k = 0; k < 4; ++k)
        if (up.vfWriteMask & laneBit(k)) vf[G][k] = newG[k];
      if (vfWriteSlotsBusy) stampLanes(vfStamp[G], up.vfWriteMask, ++writeStamp);
    }
  }
  if (A) {
    const Vec4 newAcc = acc;
    acc = oldAcc;
    queueAccWrite(newAcc, A);
  }
  viBypassValid = false;
  if (viw) {
    const u32 lat = lo.viLatency ? lo.viLatency : lo.latency;
    if (lat >= 2) {
      const i32 newVI = vi[viw];
      vi[viw] = oldVI;
      queueViWrite(viw, static_cast<u32>(newVI), lat);
    } else if (viWriteSlotsBusy) {
      viStamp[viw] = ++writeStamp;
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
  return true;
}

}  // namespace halx::vu
