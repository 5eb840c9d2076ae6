// Delayed writes, flag slots and the advance of time.
#include <algorithm>

#include "vu/vector_unit.h"
#include "vu/vu_float.h"

namespace halx::vu {

namespace {

// Bit k of `busy` marks slot k taken; the array only supplies N, which must stay below 32 for the
// shift. With four slots and busy 0b0111 the result is 3; with all taken it is -1.
template <size_t N, typename Slot>
int lowestFree(const Slot (&)[N], u32 busy) {
  u32 free = ~busy & ((1u << N) - 1);
  return free ? __builtin_ctz(free) : -1;
}

}  // namespace

// Only ever moves the next event earlier; retireEvents recomputes it from the slots still busy.
// Flag slots do not come through here, as flagSlotsNextDue tracks them.
void VectorUnit::lowerNextEvent(u64 due) {
  if (jitState && due < jitState->nextEventCycle) jitState->nextEventCycle = due;
}

int VectorUnit::freeFlagSlot() const { return lowestFree(flagSlots, flagSlotsBusy); }

// Bits 0-3 of status are replaced, while their sticky copies in bits 6-9 only accumulate. `extra`
// reaches the sticky bits alone: value 2 with extra 1 on a zero status gives 0xC2. A statusSet
// slot instead replaces bits 6-11 and keeps bits 0-5.
void VectorUnit::commitFlagSlot(const FlagSlot& s) {
  if (s.macValid) mac = s.mac & 0xFFFF;
  if (s.statusValid) {
    u32 v = s.statusValue & 0xF;
    status = (status & 0xFF0) | (((v | s.extra) & 0xF) << 6) | v;
  }
  if (s.statusSet) status = (s.statusValue & 0xFC0) | (status & 0x3F);
  if (s.clipValid) clip = s.clipValue & 0xFFFFFF;
}

void VectorUnit::retireEfuSlot(int k) {
  p = efuSlots[k].value;
  efuSlots[k].busy = false;
  efuSlotsBusy &= ~(1u << k);
}

// Commits the flag slots due by `cycle`, in due order (issue order breaks ties).
void VectorUnit::retireFlagSlots() {
  if (!flagSlotsBusy || cycle < flagSlotsNextDue) return;
  // When time has jumped, several slots can be due at once. The newest must land last, because
  // mac, clip and the low status bits keep just the last value written.
  for (;;) {
    int best = -1;
    for (u32 m = flagSlotsBusy; m; m &= m - 1) {
      const int k = __builtin_ctz(m);
      if (flagSlots[k].due > cycle) continue;
      if (best < 0 || flagSlots[k].due < flagSlots[best].due) best = k;
    }
    if (best < 0) break;
    commitFlagSlot(flagSlots[best]);
    flagSlots[best] = FlagSlot{};
    flagSlotsBusy &= ~(1u << best);
  }
  // Zero stands for no flag slot waiting, which is why the queueing methods test for it before
  // comparing.
  flagSlotsNextDue = 0;
  for (u32 m = flagSlotsBusy; m; m &= m - 1) {
    const int k = __builtin_ctz(m);
    if (flagSlotsNextDue == 0 || flagSlots[k].due < flagSlotsNextDue) flagSlotsNextDue = flagSlots[k].due;
  }
}

// Applies every delayed result due by `cycle`. It may run late, after a jump of many cycles, so
// each group of slots either commits in due order or uses stamps to discard superseded writes.
void VectorUnit::retireEvents() {
  if (!anyPipelineBusy()) {
    retiredCycle = cycle;
    if (jitState) jitState->nextEventCycle = ~0ull;
    return;
  }
  retireFlagSlots();
  // Comes after the flag slots: a statusSet slot due by now replaces bits 10-11, and would erase
  // the sticky divide bits if it ran second.
  if (fdivBusy && cycle >= fdivDue) {
    q = fdivValue;
    // Bits 4-5 describe the latest divide only, while bits 10-11 are ORed in. A status of 0x820
    // followed by a divide without flags becomes 0x800.
    status = (status & 0xFCF) | ((fdivStatus & 0x10) ? 0x410 : 0) | ((fdivStatus & 0x20) ? 0x820 : 0);
    fdivBusy = false;
  }
  // In due order (slot order on ties), so that a retirement that comes late
  // (translated code's) leaves P as the per-cycle retirements would.
  if (efuSlotsBusy == 3 && efuSlots[1].due < efuSlots[0].due && efuSlots[0].due <= cycle) retireEfuSlot(1);
  for (int k = 0; k < 2; ++k)
    if ((efuSlotsBusy & (1u << k)) && efuSlots[k].due <= cycle) retireEfuSlot(k);
  if (storeSlotsBusy) {
    // Stores land in issue order; the lowest due first, slot order on ties.
    for (;;) {
      int best = -1;
      for (int k = 0; k < 8; ++k)
        if ((storeSlotsBusy & (1u << k)) && storeSlots[k].due <= cycle &&
            (best < 0 || storeSlots[k].due < storeSlots[best].due))
          best = k;
      if (best < 0) break;
      StoreSlot& s = storeSlots[best];
      // The sum is taken in 64 bits so a large offset cannot wrap past the check. A store outside
      // memory is dropped, but its slot is still freed.
      if (dataMemory && static_cast<u64>(s.offset) + 16 <= dataSize) {
        for (int k = 0; k < 4; ++k)
          if (s.mask & laneBit(k)) writeLe32(dataMemory + s.offset + 4 * k, s.value[k]);
      }
      s.busy = false;
      storeSlotsBusy &= ~(1u << best);
    }
  }
  retiredCycle = cycle;
  // Slot order is harmless here because a lane is written only if its stamp is still the newest.
  // If a slow write to xy is followed by a fast one to y, the slow one later changes x alone.
  for (u32 m = vfWriteSlotsBusy; m; m &= m - 1) {
    int k = __builtin_ctz(m);
    if (vfWriteSlots[k].due > cycle) continue;
    VfWriteSlot& s = vfWriteSlots[k];
    for (int l = 0; l < 4; ++l)
      if ((s.mask & laneBit(l)) && vfStamp[s.reg][l] == s.stamp) vf[s.reg][l] = s.value[l];
    s.busy = false;
    vfWriteSlotsBusy &= ~(1u << k);
  }
  for (u32 m = viWriteSlotsBusy; m; m &= m - 1) {
    int k = __builtin_ctz(m);
    if (viWriteSlots[k].due > cycle) continue;
    ViWriteSlot& s = viWriteSlots[k];
    // Keeps the low 16 bits as a signed value, so 0x8000 reads as -32768.
    if (viStamp[s.reg] == s.stamp) vi[s.reg] = static_cast<i16>(s.value);
    s.busy = false;
    viWriteSlotsBusy &= ~(1u << k);
  }
  for (u32 m = accWriteSlotsBusy; m; m &= m - 1) {
    int k = __builtin_ctz(m);
    if (accWriteSlots[k].due > cycle) continue;
    AccWriteSlot& s = accWriteSlots[k];
    for (int l = 0; l < 4; ++l)
      if ((s.mask & laneBit(l)) && accStamp[l] == s.stamp) acc[l] = s.value[l];
    s.busy = false;
    accWriteSlotsBusy &= ~(1u << k);
  }
  // Register 0 is constant in both files; this restores it should anything have written it
  // directly.
  vi[0] = 0;
  vf[0] = Vec4{{0, 0, 0, 0x3F800000}};
  // Rebuilt from scratch, since the event that set the old minimum may just have retired.
  if (jitState) {
    u64 next = ~0ull;
    auto take = [&](u64 due) { next = std::min(next, due); };
    if (fdivBusy) take(fdivDue);
    for (u32 m = efuSlotsBusy; m; m &= m - 1) take(efuSlots[__builtin_ctz(m)].due);
    for (u32 m = storeSlotsBusy; m; m &= m - 1) take(storeSlots[__builtin_ctz(m)].due);
    for (u32 m = vfWriteSlotsBusy; m; m &= m - 1) take(vfWriteSlots[__builtin_ctz(m)].due);
    for (u32 m = viWriteSlotsBusy; m; m &= m - 1) take(viWriteSlots[__builtin_ctz(m)].due);
    for (u32 m = accWriteSlotsBusy; m; m &= m - 1) take(accWriteSlots[__builtin_ctz(m)].due);
    jitState->nextEventCycle = next;
  }
}

// Retirement precedes the kick step, so stores due this cycle are in memory before stepXgkick
// runs.
void VectorUnit::stepCycle() {
  cycle += 1;
  exitCycle = cycle;
  if (anyPipelineBusy()) retireEvents();
  else retiredCycle = cycle;
  if (xgkickActive) stepXgkick();
}

void VectorUnit::advanceTo(u64 target) {
  if (cycle >= target) return;
  // With stores pending during a kick, one jump would land them all before a single kick step.
  // Stepping keeps each store at its proper place between kick steps.
  const bool mustStep = xgkickActive && storeSlotsBusy;
  if (mustStep) {
    while (cycle < target) stepCycle();
    return;
  }
  u64 old = cycle;
  cycle = target;
  exitCycle = cycle;
  retireEvents();
  if (xgkickActive) {
    // The final cycle is left to the stepXgkick call below: going from 100 to 108 adds 7 credits.
    // The cap keeps the cast within 32 bits.
    if (target - old > 1) xgkickCredit += static_cast<u32>(std::min<u64>(target - old - 1, 1u << 30));
    stepXgkick();
  }
}

// The value stays invisible until retireEvents runs at or after cycle + latency. With no free slot
// the write is reported and lost.
void VectorUnit::queueVfWrite(u8 reg, u8 mask, const Vec4& value, u32 latency) {
  if (reg == 0 || mask == 0) return;
  int k = lowestFree(vfWriteSlots, vfWriteSlotsBusy);
  if (k < 0) {
    reportReservedInstruction(false, 0xFFFFFFF7);
    return;
  }
  VfWriteSlot& s = vfWriteSlots[k];
  s.due = cycle + latency;
  s.stamp = ++writeStamp;
  s.value = value;
  s.reg = reg;
  s.mask = mask;
  s.busy = true;
  vfWriteSlotsBusy |= 1u << k;
  // Claims the lanes at issue, so any older write still pending for them is discarded when it
  // retires.
  for (int l = 0; l < 4; ++l)
    if (mask & laneBit(l)) vfStamp[reg][l] = s.stamp;
  lowerNextEvent(s.due);
}

void VectorUnit::queueViWrite(u8 reg, u32 value, u32 latency) {
  if (reg == 0) return;
  int k = lowestFree(viWriteSlots, viWriteSlotsBusy);
  if (k < 0) {
    reportReservedInstruction(false, 0xFFFFFFF6);
    return;
  }
  ViWriteSlot& s = viWriteSlots[k];
  s.due = cycle + latency;
  s.stamp = ++writeStamp;
  s.value = value;
  s.reg = reg;
  s.busy = true;
  viWriteSlotsBusy |= 1u << k;
  viStamp[reg] = s.stamp;
  lowerNextEvent(s.due);
}

void VectorUnit::queueEfuResult(u32 value, u32 latency) {
  int k = lowestFree(efuSlots, efuSlotsBusy);
  if (k < 0) {
    reportReservedInstruction(false, 0xFFFFFFF9);
    return;
  }
  EfuSlot& s = efuSlots[k];
  s.due = cycle + latency;
  // kEfuLargest skips clampResult so that this pattern reaches P unchanged.
  s.value = value == kEfuLargest ? value : clampResult(value);
  s.reserved = 0;
  s.busy = true;
  efuSlotsBusy |= 1u << k;
  // The unit counts as busy through the cycle before the result is due: latency 12 at cycle 10
  // gives 21. Latency zero is separate so that cycle 0 cannot wrap below zero.
  efuBusyUntil = latency ? cycle + latency - 1 : cycle;
  lowerNextEvent(s.due);
}

// There is one divide slot, so starting while another divide is pending replaces its quotient and
// flags before they are seen.
void VectorUnit::startFdiv(u32 value, u32 latency, u32 statusBits) {
  fdivBusy = true;
  fdivDue = cycle + latency;
  fdivValue = clampResult(value);
  fdivStatus = statusBits & 0x30;
  lowerNextEvent(fdivDue);
}

// Writes memory at once only when no kick is active and no store is waiting. Otherwise it queues
// for the next cycle, since a direct write would overtake older queued stores.
void VectorUnit::storeQuad(u32 offset, const Vec4& value, u8 mask) {
  if (xgkickActive || storeSlotsBusy) {
    int k = lowestFree(storeSlots, storeSlotsBusy);
    if (k < 0) {
      reportReservedInstruction(false, 0xFFFFFFFC);
      return;
    }
    StoreSlot& s = storeSlots[k];
    s.due = cycle + 1;
    s.offset = offset;
    s.value = value;
    s.mask = mask;
    s.busy = true;
    storeSlotsBusy |= 1u << k;
    lowerNextEvent(s.due);
    return;
  }
  if (!dataMemory || static_cast<u64>(offset) + 16 > dataSize) return;
  for (int k = 0; k < 4; ++k)
    if (mask & laneBit(k)) writeLe32(dataMemory + offset + 4 * k, value[k]);
}

// runningClip is the value as of issue, on which later judgements build; clip itself follows four
// cycles later.
void VectorUnit::queueClipWrite(u32 value) {
  runningClip = value & 0xFFFFFF;
  // Cancels a clip result already queued in this cycle, so the explicit write wins. Any other
  // flags in that slot still commit.
  for (int k = 0; k < 8; ++k)
    if ((flagSlotsBusy & (1u << k)) && flagSlots[k].issue == cycle) flagSlots[k].clipValid = false;
  int k = freeFlagSlot();
  if (k < 0) {
    reportReservedInstruction(false, 0xFFFFFFFA);
    return;
  }
  FlagSlot& s = flagSlots[k];
  s = FlagSlot{};
  s.due = cycle + 4;
  s.issue = cycle;
  s.clipValue = value & 0xFFFFFF;
  s.clipValid = true;
  s.busy = true;
  flagSlotsBusy |= 1u << k;
  if (flagSlotsNextDue == 0 || s.due < flagSlotsNextDue) flagSlotsNextDue = s.due;
}

// Must run after the same pair's arithmetic has queued its flags, or there is nothing to cancel.
// Only the status part is dropped, so the MAC flags of that operation still arrive.
void VectorUnit::queueStatusWrite(u32 value) {
  for (int k = 0; k < 8; ++k)
    if ((flagSlotsBusy & (1u << k)) && flagSlots[k].issue == cycle) flagSlots[k].statusValid = false;
  int k = freeFlagSlot();
  if (k < 0) {
    reportReservedInstruction(false, 0xFFFFFFFE);
    return;
  }
  FlagSlot& s = flagSlots[k];
  s = FlagSlot{};
  s.due = cycle + 4;
  s.issue = cycle;
  s.statusValue = value & 0xFC0;
  s.statusSet = true;
  s.busy = true;
  flagSlotsBusy |= 1u << k;
  if (flagSlotsNextDue == 0 || s.due < flagSlotsNextDue) flagSlotsNextDue = s.due;
}

void VectorUnit::queueFlagSlot(const u8 laneFlags[4], u8 mask, u32 extra) {
  u32 macBits, statusBits;
  packLaneFlags(laneFlags, mask, macBits, statusBits);
  queuePackedFlagSlot(macBits, statusBits, extra);
}

void VectorUnit::queuePackedFlagSlot(u32 macBits, u32 statusBits, u32 extra) {
  int k = freeFlagSlot();
  if (k < 0) {
    reportReservedInstruction(true, 0xFFFFFFFF);
    return;
  }
  FlagSlot& s = flagSlots[k];
  s = FlagSlot{};
  s.mac = macBits;
  s.statusValue = statusBits;
  s.extra = extra & 0xF;
  s.due = cycle + 4;
  s.issue = cycle;
  s.macValid = s.statusValid = true;
  s.busy = true;
  flagSlotsBusy |= 1u << k;
  if (flagSlotsNextDue == 0 || s.due < flagSlotsNextDue) flagSlotsNextDue = s.due;
}

// Shifts in six new bits and keeps the last four judgements: 0x123456 with judgement 1 becomes
// 0x8D1581. It starts from runningClip because clip lags, and judgements issued in quick
// succession would otherwise lose one another.
void VectorUnit::queueClipJudgement(u32 judgement) {
  runningClip = ((runningClip << 6) | (judgement & 0x3F)) & 0xFFFFFF;
  int k = freeFlagSlot();
  if (k < 0) {
    reportReservedInstruction(true, 0xFFFFFFFD);
    return;
  }
  FlagSlot& s = flagSlots[k];
  s = FlagSlot{};
  s.due = cycle + 4;
  s.issue = cycle;
  s.clipValue = runningClip;
  s.clipValid = true;
  s.busy = true;
  flagSlotsBusy |= 1u << k;
  if (flagSlotsNextDue == 0 || s.due < flagSlotsNextDue) flagSlotsNextDue = s.due;
}

}  // namespace halx::vu
