// The four EE timers. They count in whole ticks of their clock; the part of
// a tick not yet elapsed is carried in `fraction` (units of 1/EE clock), so
// splitting an advance into pieces never loses or gains ticks.
#include "runtime/memory/ee_timers.h"

#include "runtime/memory/ps2_memory.h"
#include "savestate/state_bytes.h"

namespace {

constexpr u64 kEeClock = PS2_EE_CLOCK_HZ;

// Ticks per second for the selected clock. Ticks come from cycles * rate / kEeClock, so the bus
// clock makes one tick of every 2 EE cycles (294912000 / 147456000), while the H-blank rate does
// not divide evenly and leaves a remainder in fraction.
u64 timerRate(u32 mode) {
  switch (mode & TIMER_MODE_CLKS) {
    case 0: return 147456000;  // bus clock
    case 1: return 9216000;    // bus / 16
    case 2: return 576000;     // bus / 256
    default: return 15734;     // H-blank
  }
}

// Ticks to the compare match (a full wrap when already equal) and to overflow.
void eventDistances(const EeTimer& t, u64& toCompare, u64& toOverflow) {
  const u32 c = t.count & 0xFFFF;
  const u32 k = t.compare & 0xFFFF;
  // Subtracting modulo 0x10000 also covers a compare value below the count: count 0xFFF0 with
  // compare 0 gives 0x10 ticks, the same distance as the overflow.
  toCompare = (k - c) & 0xFFFF;
  if (toCompare == 0) toCompare = 0x10000;
  toOverflow = 0x10000 - c;
}

}  // namespace

u32 EeTimers::readRegister(u32 index, u32 reg) {
  // Time is brought up to date before the register is read, otherwise the count and the flags in
  // MODE would be stale.
  memory_.signalEvent(0);
  const EeTimer& t = timers_[index];
  switch (reg) {
    case 0x00: return t.count & 0xFFFF;
    case 0x10: return t.mode & 0xFFF;
    case 0x20: return t.compare & 0xFFFF;
    default: return t.hold & 0xFFFF;
  }
}

void EeTimers::writeRegister(u32 index, u32 reg, u32 value) {
  // Elapsed cycles must be counted under the old settings before the write changes them.
  memory_.signalEvent(0);
  EeTimer& t = timers_[index];
  switch (reg) {
    case 0x00:
      t.count = value & 0xFFFF;
      t.fraction = 0;
      break;
    case 0x10: {
      const u32 old = t.mode;
      // EQUF and OVFF are write-one-to-clear.
      t.mode = (old & ~value & 0xC00) | (value & 0x3FF);
      // A partial tick is measured at the old rate, so it is dropped when the clock or the enable
      // bit changes. Rewriting MODE with both unchanged keeps it, which lets a handler clear a
      // flag without disturbing the count.
      if ((old ^ t.mode) & (TIMER_MODE_CLKS | TIMER_MODE_CUE)) t.fraction = 0;
      // The mask mirrors the CUE bits so that advance and cyclesUntilEvent can leave early when no
      // timer runs. Any other code that changes CUE has to update it as well.
      if (t.mode & TIMER_MODE_CUE)
        memory_.auxState().timerEnableMask |= u8(1u << index);
      else
        memory_.auxState().timerEnableMask &= u8(~(1u << index));
      break;
    }
    case 0x20: t.compare = value & 0xFFFF; break;
    default: t.hold = value & 0xFFFF; break;
  }
  memory_.signalEvent(1);
}

u32 EeTimers::advance(u64 eeCycles) {
  if (eeCycles == 0) return 0;
  // A pending FIFO flag is handled even when no timer is enabled: bits 24 to 28 of GIF_STAT are
  // cleared, so 0x1F000005 becomes 0x00000005. With an empty mask the loop below then does
  // nothing.
  if (memory_.auxState().gifFifoPending) {
    if (memory_.hasRegisterWord(PS2_REG_GIF_STAT))
      memory_.storeRegisterWord(PS2_REG_GIF_STAT, memory_.loadRegisterWord(PS2_REG_GIF_STAT) & 0xE0FFFFFF);
    memory_.auxState().gifFifoPending = 0;
  } else if (memory_.auxState().timerEnableMask == 0) {
    return 0;
  }

  u32 mask = 0;
  // Visits the enabled timers from the lowest bit up; bits & (bits - 1) drops the bit just
  // handled.
  for (u32 bits = memory_.auxState().timerEnableMask; bits; bits &= bits - 1) {
    const u32 i = static_cast<u32>(__builtin_ctz(bits));
    EeTimer& t = timers_[i];
    if (!(t.mode & TIMER_MODE_CUE)) continue;
    const u64 rate = timerRate(t.mode);
    u64 ticks;
    // Below one second of cycles the product stays far inside 64 bits. Three cycles of the bus
    // clock from a zero fraction give 442368000 units: one tick, with 147456000 carried.
    if (eeCycles < kEeClock) {
      const u64 total = t.fraction + eeCycles * rate;
      if (total < kEeClock) {
        t.fraction = total;
        continue;
      }
      ticks = total / kEeClock;
      t.fraction = total - ticks * kEeClock;
    } else {
      // Whole seconds are converted separately, as seconds * rate, so that a very long advance
      // does not overflow the multiplication by the rate.
      const u64 total = t.fraction + (eeCycles % kEeClock) * rate;
      ticks = (eeCycles / kEeClock) * rate + total / kEeClock;
      t.fraction = total % kEeClock;
    }
    if (ticks == 0) continue;

    u64 dC, dO;
    eventDistances(t, dC, dO);
    const u32 c = t.count & 0xFFFF;
    const u32 k = t.compare & 0xFFFF;
    bool overflowed;
    if (t.mode & TIMER_MODE_ZRET) {
      // With ZRET the counter returns to zero at the compare, so an overflow happens only if it
      // comes no later than the compare. From 0xFFF0 with compare 0xFFF8 the compare is 8 ticks
      // away and the overflow 16, so there is none.
      overflowed = ticks >= dO && dC >= dO;
      if (ticks < dC)
        t.count = u32((c + ticks) & 0xFFFF);
      else
        t.count = k ? u32((ticks - dC) % k) : u32((ticks - dC) & 0xFFFF);
    } else {
      overflowed = ticks >= dO;
      t.count = u32((c + ticks) & 0xFFFF);
    }
    // An event is reported only while its flag is clear, and several matches within one advance
    // give one report. The flag then blocks further reports until a MODE write clears it.
    if (ticks >= dC && (t.mode & TIMER_MODE_CMPE) && !(t.mode & TIMER_MODE_EQUF)) {
      t.mode |= TIMER_MODE_EQUF;
      mask |= 1u << i;
    }
    if (overflowed && (t.mode & TIMER_MODE_OVFE) && !(t.mode & TIMER_MODE_OVFF)) {
      t.mode |= TIMER_MODE_OVFF;
      mask |= 1u << i;
    }
  }
  return mask;
}

u64 EeTimers::cyclesUntilEvent() const {
  constexpr u64 kNone = ~0ull;
  if (memory_.auxState().timerEnableMask == 0) return kNone;
  u64 best = kNone;
  for (const EeTimer& t : timers_) {
    if (!(t.mode & TIMER_MODE_CUE)) continue;
    u64 dC, dO;
    eventDistances(t, dC, dO);
    u64 e = 0;
    bool defined = false;
    if ((t.mode & TIMER_MODE_CMPE) && !(t.mode & TIMER_MODE_EQUF)) {
      e = dC;
      defined = true;
    }
    // Under ZRET the overflow counts only if it is not beyond the compare, the same rule advance
    // applies; the two must agree or the predicted cycle would miss the event.
    if ((!(t.mode & TIMER_MODE_ZRET) || dO <= dC) && (t.mode & TIMER_MODE_OVFE) && !(t.mode & TIMER_MODE_OVFF) &&
        (!defined || dO < e)) {
      e = dO;
      defined = true;
    }
    if (!defined) continue;
    const u64 rate = timerRate(t.mode);
    const u64 needed = e * kEeClock;
    // A restored fraction may exceed a tick; the event is then due at once.
    u64 cycles = needed > t.fraction ? (needed - t.fraction - 1 + rate) / rate : 1;
    if (cycles < 1) cycles = 1;
    if (cycles < best) best = cycles;
  }
  return best;
}

void EeTimers::reset() {
  timers_ = {};
  memory_.auxState().gifFifoPending = 0;
  memory_.auxState().timerEnableMask = 0;
}

void EeTimers::save(savestate::ByteWriter& out) const {
  // The field order and widths here must match read exactly.
  for (const EeTimer& t : timers_) {
    out.put<u32>(t.count);
    out.put<u32>(t.mode);
    out.put<u32>(t.compare);
    out.put<u32>(t.hold);
    out.put<u64>(t.fraction);
  }
}

bool EeTimers::read(savestate::ByteReader& in, Bank& staged) {
  for (EeTimer& t : staged) {
    t.count = in.get<u32>();
    t.mode = in.get<u32>();
    t.compare = in.get<u32>();
    t.hold = in.get<u32>();
    t.fraction = in.get<u64>();
  }
  return in.ok();
}

void EeTimers::restore(const Bank& timers) {
  timers_ = timers;
  u8& mask = memory_.auxState().timerEnableMask;
  // The mask is rebuilt from the restored CUE bits, so it cannot disagree with the timers that
  // were adopted.
  mask = 0;
  for (u32 i = 0; i < 4; ++i)
    if (timers_[i].mode & TIMER_MODE_CUE) mask |= u8(1u << i);
}
