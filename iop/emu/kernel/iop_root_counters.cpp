/*
 * Emulates six timers and the waits tied to the video field without ticking anything: a count is
 * worked out from the cycles passed since startCycle, and compare and overflow events are stored
 * as absolute cycles. handleImport serves allocation and the hold word itself and hands calls on
 * an allocated timer to timerExport. Starting a timer or changing its count or compare value goes
 * through rescheduleEvents; update then runs the guest handlers whose cycle has come, and
 * nextEventCycle reports the earliest one pending. The field waits delay the current thread until
 * a computed cycle.
 */
#include "iop/emu/kernel/iop_root_counters.h"

#include <algorithm>

#include "iop/emu/iop_emulator.h"
#include "iop/emu/iop_state_io.h"
#include "iop/emu/kernel/iop_thread_manager.h"
#include "iop/emu/r3000_interpreter.h"

namespace halx::iop {
namespace {

constexpr uint64_t kNone = ~uint64_t{0};
constexpr uint64_t kCpuClock = kIopCyclesPerSecond;
constexpr uint32_t kHandlerBudget = 100000;
constexpr uint32_t kStateVersion = 1;
constexpr uint64_t kFieldCycles = 615014;  // one 59.94 Hz field
constexpr uint64_t kBlankEndCycles = 38438;

struct Fixed {
  uint32_t registerBase;
  uint8_t sourceMask, width;
  uint16_t maxPrescale;
  uint8_t interruptLine;
};
constexpr Fixed kFixed[6] = {
    {0xBF801100, 0x0B, 16, 1, 4},   {0xBF801110, 0x0D, 16, 1, 5},   {0xBF801120, 0x01, 16, 8, 6},
    {0xBF801480, 0x05, 32, 1, 14},  {0xBF801490, 0x01, 32, 256, 15}, {0xBF8014A0, 0x01, 32, 256, 16},
};
// Export 4 tries the timers in this order. As the width must match, a 16-bit request meets timers
// 2, 0 and 1, and a 32-bit one 5, 4 and 3.
constexpr int kAllocationOrder[6] = {2, 5, 4, 3, 0, 1};

uint64_t clockOf(const IopTimerRecord& t) { return t.source == 2 ? 13500000 : t.source == 4 ? 15734 : kCpuClock; }
uint64_t span(const IopTimerRecord& t) { return t.width == 16 ? 0x10000 : 0x100000000ull; }
// span is a power of two, so span - 1 works as a mask: a 16-bit count of 0x10005 becomes 5.
uint32_t reduce(const IopTimerRecord& t, uint64_t v) { return static_cast<uint32_t>(v & (span(t) - 1)); }

uint32_t currentCount(const IopTimerRecord& t, uint64_t now) {
  if (!t.running || now <= t.startCycle) return t.count;
  // 128-bit: the product passes 64 bits after a few hours of IOP time.
  const unsigned __int128 ticks =
      static_cast<unsigned __int128>(now - t.startCycle) * clockOf(t) / (uint64_t{t.prescale} * kCpuClock);
  return reduce(t, t.count + static_cast<uint64_t>(ticks));
}

uint64_t cyclesForTicks(const IopTimerRecord& t, uint64_t ticks) {
  // Zero ticks stands for one full turn, so a compare value equal to the current count comes due
  // after the whole span.
  const uint64_t x = (ticks ? ticks : span(t)) * t.prescale;
  const uint64_t clock = clockOf(t);
  if (clock == kCpuClock) return x ? x : 1;
  // Rounds up so that an event does not come early, and splits off whole seconds to keep the
  // products within 64 bits. At 15734 Hz, 65536 ticks are 4 whole seconds plus 2600 ticks.
  const uint64_t cycles = ((x % clock) * kCpuClock + clock - 1) / clock + (x / clock) * kCpuClock;
  return cycles ? cycles : 1;
}

void restoreFixed(IopTimerRecord& t, const Fixed& f) {
  t = IopTimerRecord{};
  t.registerBase = f.registerBase;
  t.sourceMask = f.sourceMask;
  t.width = f.width;
  t.maxPrescale = f.maxPrescale;
  t.interruptLine = f.interruptLine;
}

}  // namespace

uint32_t iopTimerId(int index, const IopTimerRecord& timer) {
  // Index 5 with base 0xBF8014A0 gives 0x6BF8014A: the top hex digit is index + 1 and the rest is
  // the base shifted right.
  return (static_cast<uint32_t>(index + 1) << 28) | (timer.registerBase >> 4);
}

void IopRootCounters::reset() {
  for (int k = 0; k < 6; ++k) restoreFixed(timers_[k], kFixed[k]);
  holdWord_ = 0;
  updating_ = 0;
}

IopTimerRecord* IopRootCounters::findTimer(uint32_t id) {
  if (id < 0x10000000 || id > 0x6FFFFFFF) return nullptr;
  // The range check above keeps the top digit within 1 to 6, so the index stays inside the table.
  // The useCount test then refuses the id of a released timer.
  IopTimerRecord& t = timers_[(id >> 28) - 1];
  return t.useCount && (id & 0x0FFFFFFF) == (t.registerBase >> 4) ? &t : nullptr;
}

void IopRootCounters::stop(IopTimerRecord& t, uint64_t now) {
  // This must come before running is cleared, as currentCount returns the stored count for a
  // stopped timer.
  t.count = currentCount(t, now);
  t.startCycle = now;
  t.running = 0;
  t.mode = 0;
  t.nextCompareEvent = t.nextOverflowEvent = kNone;
}

void IopRootCounters::rescheduleEvents(IopTimerRecord& t, uint64_t now) {
  t.nextCompareEvent = t.nextOverflowEvent = kNone;
  if (!t.running) return;
  // Banks the elapsed ticks and restarts the measurement at now, so that both distances below
  // start from the same count.
  t.count = currentCount(t, now);
  t.startCycle = now;
  // Adding span keeps the difference positive across a wrap: a 16-bit count of 0xFFF0 and a
  // compare of 0x10 give 0x20 ticks.
  if (t.compareHandler.function) t.nextCompareEvent = now + cyclesForTicks(t, reduce(t, uint64_t{t.compare} - t.count + span(t)));
  if (t.overflowHandler.function) t.nextOverflowEvent = now + cyclesForTicks(t, span(t) - t.count);
}

bool IopRootCounters::handleImport(uint16_t exportNumber, IopCpuContext& ctx, uint64_t now) {
  const uint32_t a0 = ctx.gpr[kRegA0], a1 = ctx.gpr[kRegA1], a2 = ctx.gpr[kRegA2], a3 = ctx.gpr[kRegA3];
  uint32_t& v0 = ctx.gpr[kRegV0];
  switch (exportNumber) {
    case 3: case 15: case 18: v0 = 0; return true;
    case 4:
      v0 = static_cast<uint32_t>(-150);
      for (int index : kAllocationOrder) {
        IopTimerRecord& t = timers_[index];
        if (t.useCount || !(t.sourceMask & a0 & 0xFF) || t.width != a1 || t.maxPrescale < a2) continue;
        t.useCount = 1;
        t.source = a0;
        t.startCycle = now;
        t.prescale = a2 ? a2 : 1;
        v0 = iopTimerId(index, t);
        break;
      }
      return true;
    case 5:
      v0 = static_cast<uint32_t>(-150);
      for (int index = 0; index < 6; ++index) {
        IopTimerRecord& t = timers_[index];
        // This joins a timer already in use whose mode is nonzero; a3 selects the mode bits that
        // must equal a2.
        if (!t.useCount || !t.mode || !(t.sourceMask & a0) || t.width != a1 || (a3 & t.mode) != a2) continue;
        ++t.useCount;
        v0 = iopTimerId(index, t);
        break;
      }
      return true;
    case 13:
      // The word holds eight 4-bit fields: a0 = 2 with a1 = 5 puts 5 into bits 8 to 11.
      holdWord_ = (holdWord_ & ~(0xFu << (4 * (a0 & 7)))) | ((a1 & 0xF) << (4 * (a0 & 7)));
      v0 = 0;
      return true;
    case 14: v0 = (holdWord_ >> (4 * (a0 & 7))) & 0xF; return true;
    default:
      if (exportNumber < 6 || exportNumber > 24 || exportNumber == 19) return false;
      if (IopTimerRecord* t = findTimer(a0)) return timerExport(exportNumber, *t, ctx, now);
      v0 = static_cast<uint32_t>(-151);
      return true;
  }
}

bool IopRootCounters::timerExport(uint16_t exportNumber, IopTimerRecord& t, IopCpuContext& ctx, uint64_t now) {
  const uint32_t a1 = ctx.gpr[kRegA1], a2 = ctx.gpr[kRegA2], a3 = ctx.gpr[kRegA3];
  uint32_t& v0 = ctx.gpr[kRegV0];
  v0 = 0;
  switch (exportNumber) {
    case 6:
      // findTimer lets through only timers with a nonzero useCount, so the decrement cannot wrap.
      // The last release wipes the settings and handlers.
      if (--t.useCount == 0) restoreFixed(t, kFixed[&t - timers_.data()]);
      return true;
    case 7:
      if (!a1) {
        stop(t, now);
        return true;
      }
      t.mode = a1;
      t.running = 1;
      t.startCycle = now;
      rescheduleEvents(t, now);
      return true;
    case 8: case 17: v0 = t.mode; return true;
    case 9:
      t.count = reduce(t, a1);
      // Without this, the ticks since the old start would be added to the new count.
      t.startCycle = now;
      rescheduleEvents(t, now);
      return true;
    case 10: v0 = currentCount(t, now); return true;
    case 11:
      t.compare = reduce(t, a1);
      rescheduleEvents(t, now);
      return true;
    case 12: v0 = t.compare; return true;
    case 16: v0 = t.interruptLine; return true;
    case 20:
      // Handlers can be changed only while the timer is stopped; the event cycles are worked out
      // from them when it starts.
      if (t.running) return (v0 = static_cast<uint32_t>(-156)), true;
      t.compare = reduce(t, a1);
      t.compareHandler = {a2, a3, ctx.gpr[kRegGp]};
      return true;
    case 21:
      if (t.running) return (v0 = static_cast<uint32_t>(-156)), true;
      t.overflowHandler = {a1, a2, ctx.gpr[kRegGp]};
      return true;
    case 22:
      if (t.running) v0 = static_cast<uint32_t>(-154);
      else if (a2 != 0 && a2 != 1 && a2 != 3 && a2 != 5 && a2 != 7) v0 = static_cast<uint32_t>(-405);
      else if (!(a1 & 0xFF & t.sourceMask)) v0 = static_cast<uint32_t>(-152);
      else if (a3 < 1 || a3 > t.maxPrescale) v0 = static_cast<uint32_t>(-153);
      else {
        t.source = a1;
        t.setupMode = a2;
        t.prescale = a3;
        t.setupDone = 1;
      }
      return true;
    case 23:
      if (t.running) return (v0 = static_cast<uint32_t>(-154)), true;
      if (!t.setupDone) return (v0 = static_cast<uint32_t>(-155)), true;
      t.count = 0;
      t.startCycle = now;
      t.running = 1;
      // Bit 31 keeps mode nonzero even for a setupMode of 0, which export 5 needs to find the
      // timer.
      t.mode = t.setupMode | 0x80000000;
      rescheduleEvents(t, now);
      return true;
    case 24:
      if (!t.running) return (v0 = static_cast<uint32_t>(-156)), true;
      // setupDone survives the stop, so export 23 can start the timer again without another export
      // 22.
      stop(t, now);
      return true;
    default: return false;  // 13, 14 and 15 were served by the caller
  }
}

// At most one event per timer per call: a due compare match before a due overflow.
void IopRootCounters::update(uint64_t now, IopGuestExecutor& executor) {
  // Handlers are guest code; should one lead back here, the nested call returns at once.
  if (updating_) return;
  updating_ = 1;
  for (IopTimerRecord& t : timers_) {
    if (!t.running) continue;
    const bool match = t.nextCompareEvent <= now;
    if (!match && t.nextOverflowEvent > now) continue;
    // The handler is copied and the events are cleared before the call, since guest code may
    // change this record through the exports.
    const IopTimerHandler handler = match ? t.compareHandler : t.overflowHandler;
    t.nextCompareEvent = t.nextOverflowEvent = kNone;
    const uint32_t r = handler.function
                           ? executor.callWithBudget(handler.function, handler.argument, 0, 0, 0, handler.gp, kHandlerBudget)
                           : 0;
    if (!t.running) continue;
    // The handler's result steers the timer: 0 stops it, while another value keeps it running from
    // count 0 and, after a compare match, becomes the new compare value.
    if (r == 0) {
      stop(t, now);
      continue;
    }
    if (match) t.compare = reduce(t, r);
    t.count = 0;
    t.startCycle = now;
    if (t.compareHandler.function) t.nextCompareEvent = now + cyclesForTicks(t, reduce(t, t.compare));
    if (t.overflowHandler.function) t.nextOverflowEvent = now + cyclesForTicks(t, span(t));
  }
  updating_ = 0;
}

uint64_t IopRootCounters::nextEventCycle(uint64_t bound) const {
  for (const IopTimerRecord& t : timers_) bound = std::min({bound, t.nextCompareEvent, t.nextOverflowEvent});
  return bound;
}

void IopRootCounters::saveState(std::vector<uint8_t>& out) const {
  StateWriter w(out);
  w.u32(kStateVersion);
  w.u32(holdWord_);
  for (const IopTimerRecord& t : timers_) {
    w.u32(t.registerBase);
    w.u8(t.sourceMask);
    w.u8(t.width);
    w.u16(t.maxPrescale);
    w.u8(t.interruptLine);
    w.u8(t.useCount);
    for (uint32_t v : {t.source, t.prescale, t.setupMode, t.mode, t.count, t.compare}) w.u32(v);
    for (uint64_t v : {t.startCycle, t.nextCompareEvent, t.nextOverflowEvent}) w.u64(v);
    w.u8(t.setupDone ? 1 : 0);
    w.u8(t.running ? 1 : 0);
    for (const IopTimerHandler& h : {t.compareHandler, t.overflowHandler}) {
      w.u32(h.function);
      w.u32(h.argument);
      w.u32(h.gp);
    }
  }
}

bool IopRootCounters::parseState(const uint8_t* data, size_t size, size_t& cursor, Staged& s) const {
  StateReader r(data, size, cursor);
  if (r.u32() != kStateVersion) return false;
  s.holdWord_ = r.u32();
  s.updating_ = 0;
  for (int k = 0; k < 6; ++k) {
    IopTimerRecord& t = s.timers_[k];
    t.registerBase = r.u32();
    t.sourceMask = r.u8();
    t.width = r.u8();
    t.maxPrescale = r.u16();
    t.interruptLine = r.u8();
    t.useCount = r.u8();
    for (uint32_t* v : {&t.source, &t.prescale, &t.setupMode, &t.mode, &t.count, &t.compare}) *v = r.u32();
    for (uint64_t* v : {&t.startCycle, &t.nextCompareEvent, &t.nextOverflowEvent}) *v = r.u64();
    t.setupDone = r.u8() ? 1 : 0;
    t.running = r.u8() ? 1 : 0;
    for (IopTimerHandler* h : {&t.compareHandler, &t.overflowHandler}) {
      h->function = r.u32();
      h->argument = r.u32();
      h->gp = r.u32();
    }
    // The fixed properties are not state; a block that changes them (or a
    // prescale of 0, a division by zero later) is not one this system wrote.
    const Fixed& f = kFixed[k];
    if (t.registerBase != f.registerBase || t.sourceMask != f.sourceMask || t.width != f.width ||
        t.maxPrescale != f.maxPrescale || t.interruptLine != f.interruptLine || t.prescale < 1) {
      r.fail();
    }
  }
  if (!r.ok()) return false;
  // The cursor moves only on success. After a failure s may be partly filled and must not be
  // committed.
  cursor = r.position();
  return true;
}

void IopRootCounters::commitState(Staged&& s) {
  timers_ = s.timers_;
  holdWord_ = s.holdWord_;
  updating_ = 0;
}

bool IopVblank::handleImport(uint16_t exportNumber, IopCpuContext& ctx, uint64_t now) {
  uint64_t target;
  switch (exportNumber) {
    case 4:
    // The next multiple of the field length strictly after now: at 615014 the target is 1230028,
    // not now itself.
    case 6: target = (now / kFieldCycles + 1) * kFieldCycles; break;
    case 5:
    case 7:
      // Targets lie at 38438 plus whole fields. The first needs its own case because the unsigned
      // subtraction would wrap for a smaller now. At exactly 38438 the target is 653452.
      target = now < kBlankEndCycles ? kBlankEndCycles
                                     : ((now - kBlankEndCycles) / kFieldCycles + 1) * kFieldCycles + kBlankEndCycles;
      break;
    case 8:
    case 9: ctx.gpr[kRegV0] = 0; return true;
    default: return false;
  }
  threads_->delayCurrentUntil(target, ctx);
  ctx.gpr[kRegV0] = 0;
  return true;
}

}  // namespace halx::iop
