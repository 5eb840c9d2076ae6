// The IOP state: the scheduler and module fields, then the sub-object blocks
// in their fixed order. Everything of the Impl's own is read into temporaries
// and replaced only after every sub-object accepted its block.
#include "iop/emu/iop_emulator_impl.h"
#include "iop/emu/iop_state_io.h"

namespace halx::iop {
namespace {

// Written as the first word and compared for equality, so any change to the field order or widths
// below needs a new number.
constexpr uint32_t kStateVersion = 1;
// Bounds the module, interrupt and alarm counts read from a state, so a damaged count cannot drive
// a huge loop.
constexpr uint32_t kMaxRecords = kIopStateRecordLimit;
constexpr uint32_t kMaxModuleText = 4096;

// Holds the Impl's own fields while the remaining blocks are still being checked. If one of them
// is refused, this is simply dropped and the running emulator keeps its values.
struct Staged {
  std::map<int32_t, IopModuleRecord> modules;
  std::vector<IopScheduledInterrupt> interrupts;
  std::multimap<uint64_t, IopAlarm> alarms;
  uint32_t nextModuleId = 0, cursor = 0;
  uint64_t cycle = 0, executed = 0, eeRemainder = 0, rpcCredit = 0, lastSpu2Sync = 0;
  IopHandlerSlot slots[3];
};

// Must read in exactly the order and widths saveState writes, as the fields carry no tags. The
// loops also test r.ok(), so they stop at the first failed read instead of running on to the
// stored count.
bool readOwnFields(StateReader& r, Staged& s) {
  if (r.u32() != kStateVersion || !r.ok()) return false;
  const uint32_t moduleCount = r.count(kMaxRecords);
  for (uint32_t k = 0; k < moduleCount && r.ok(); ++k) {
    const int32_t key = static_cast<int32_t>(r.u32());
    IopModuleRecord m;
    m.id = static_cast<int32_t>(r.u32());
    r.string(m.path, kMaxModuleText);
    r.string(m.name, kMaxModuleText);
    m.base = r.u32();
    m.span = r.u32();
    m.entry = r.u32();
    m.gp = r.u32();
    m.resident = r.u8() ? 1 : 0;
    // Checked for each record so that a half-read module never enters the map.
    if (r.ok()) s.modules.emplace(key, std::move(m));  // a repeated key is ignored
  }
  const uint32_t interruptCount = r.count(kMaxRecords);
  for (uint32_t k = 0; k < interruptCount && r.ok(); ++k) {
    IopScheduledInterrupt i;
    i.line = r.u32();
    i.dueCycle = r.u64();
    s.interrupts.push_back(i);
  }
  const uint32_t alarmCount = r.count(kMaxRecords);
  for (uint32_t k = 0; k < alarmCount && r.ok(); ++k) {
    const uint64_t due = r.u64();
    IopAlarm a;
    a.function = r.u32();
    a.gp = r.u32();
    a.argument = r.u32();
    // Equal due cycles keep their order: a multimap inserts behind entries with the same key and
    // saveState walks it front to back, so alarms A and B both due at 500 come back as A, then B.
    s.alarms.emplace(due, a);
  }
  s.nextModuleId = r.u32();
  s.cursor = r.u32();
  s.cycle = r.u64();
  s.executed = r.u64();
  s.eeRemainder = r.u64();
  s.rpcCredit = r.u64();
  s.lastSpu2Sync = r.u64();
  for (IopHandlerSlot& slot : s.slots) {
    slot.function = r.u32();
    slot.gp = r.u32();
  }
  return r.ok();
}

}  // namespace

// Expects a settled clock, since pendingEe is not stored. The earliest due cycles are left out as
// well because loadState derives them from the lists, and the idle and call-depth fields because
// it resets them.
void IopEmulator::Impl::saveState(std::vector<uint8_t>& out) {
  StateWriter w(out);
  w.u32(kStateVersion);
  w.u32(static_cast<uint32_t>(modules.size()));
  for (const auto& [key, m] : modules) {
    w.u32(static_cast<uint32_t>(key));
    w.u32(static_cast<uint32_t>(m.id));
    w.string(m.path);
    w.string(m.name);
    w.u32(m.base);
    w.u32(m.span);
    w.u32(m.entry);
    w.u32(m.gp);
    w.u8(m.resident);
  }
  w.u32(static_cast<uint32_t>(scheduledInterrupts.size()));
  for (const IopScheduledInterrupt& i : scheduledInterrupts) {
    w.u32(i.line);
    w.u64(i.dueCycle);
  }
  w.u32(static_cast<uint32_t>(alarms.size()));
  for (const auto& [due, a] : alarms) {
    w.u64(due);
    w.u32(a.function);
    w.u32(a.gp);
    w.u32(a.argument);
  }
  w.u32(nextModuleId);
  w.u32(moduleArenaCursor);
  for (uint64_t v : {cycle, executed, eeCycleRemainder, rpcCredit, lastSpu2Sync}) w.u64(v);
  for (const IopHandlerSlot& slot : handlerSlots) {
    w.u32(slot.function);
    w.u32(slot.gp);
  }
  // The blocks have no directory, so this order is part of the format and loadState must parse in
  // the same one: cdvd sits after the root counters and before ioman.
  memory.saveState(out);
  threads.saveState(out);
  sif.saveState(out);
  imports.saveState(out);
  intrman.saveState(out);
  rootCounters.saveState(out);
  cdvd->saveState(out);
  ioman.saveState(out);
}

// Works in three phases: read everything into staging, commit memory as the last step that can
// refuse, then replace the rest without a way to fail. A new step that can fail belongs before the
// memory commit.
bool IopEmulator::Impl::loadState(const uint8_t* data, size_t size, size_t& position) {
  StateReader r(data, size, position);
  Staged s;
  if (!readOwnFields(r, s)) return false;
  // Every sub-block parses before anything commits, so a refused state changes nothing.
  size_t cursor = r.position();
  IopMemory::StagedState stagedMemory;
  IopImportTable::Registry stagedImports;
  IopIntrman::Staged stagedIntrman;
  IopThreadManager::Staged stagedThreads;
  auto stagedCounters = std::make_unique<IopRootCounters::Staged>();
  IopIoman::Staged stagedIoman;
  IopSif::Staged stagedSif;
  // Each parse moves cursor on to the next block, and the first refusal skips those after it.
  if (!memory.parseState(data, size, cursor, stagedMemory) || !threads.parseState(data, size, cursor, stagedThreads) ||
      !sif.parseState(data, size, cursor, stagedSif) || !imports.parseState(data, size, cursor, stagedImports) ||
      !intrman.parseState(data, size, cursor, stagedIntrman) ||
      !rootCounters.parseState(data, size, cursor, *stagedCounters)) {
    return false;
  }
  // The cdvd block is checked on a scratch service, then loaded at commit.
  const size_t cdvdAt = cursor;
  // The service has no separate parse step here, so a throwaway one takes the trial load; cdvdAt
  // remembers where the block starts for the second load.
  storage::IopCdvd scratchCdvd(cdvdPorts, cdvdPorts, cdvdPorts);
  if (!scratchCdvd.loadState(data, size, cursor) || !ioman.parseState(data, size, cursor, stagedIoman)) return false;
  if (!memory.commitState(stagedMemory)) {
    // Memory can still refuse here, when ioman's block is already staged, so that staging is given
    // up explicitly.
    ioman.discardStaged(stagedIoman);
    return false;
  }
  threads.commitState(std::move(stagedThreads));
  sif.commitState(std::move(stagedSif));
  imports.commitState(std::move(stagedImports));
  intrman.commitState(std::move(stagedIntrman));
  rootCounters.commitState(std::move(*stagedCounters));
  ioman.commitState(std::move(stagedIoman));
  size_t cdvdCursor = cdvdAt;
  cdvd->loadState(data, size, cdvdCursor);  // checked above, so it cannot refuse
  modules = std::move(s.modules);
  scheduledInterrupts = std::move(s.interrupts);
  earliestInterruptDue = kNever;
  // Dues of 900 and 400 give 400; an empty list leaves kNever.
  for (const IopScheduledInterrupt& i : scheduledInterrupts) earliestInterruptDue = std::min(earliestInterruptDue, i.dueCycle);
  alarms = std::move(s.alarms);
  // The multimap is sorted by due cycle, so its first key is the earliest.
  earliestAlarmDue = alarms.empty() ? kNever : alarms.begin()->first;
  nextModuleId = s.nextModuleId;
  moduleArenaCursor = s.cursor;
  cycle = s.cycle;
  executed = s.executed;
  eeCycleRemainder = s.eeRemainder;
  rpcCredit = s.rpcCredit;
  lastSpu2Sync = s.lastSpu2Sync;
  for (int k = 0; k < 3; ++k) handlerSlots[k] = s.slots[k];
  // These describe guest calls in progress on the host, which a restored state does not continue.
  currentContext = nullptr;
  inInterruptDispatch = inAlarmDispatch = 0;
  callDepth = 0;
  idle = 0;
  idleUntil = 0;
  jit.rebindMemory(memory);
  // Takes cursor, which stands past ioman's block, the last one; cdvdCursor stops earlier.
  position = cursor;
  return true;
}

}  // namespace halx::iop
