/*
 * Puts a vector unit into its starting state, creates its translator on demand and reports
 * reserved instructions. Construction and reset() take the same path: registers first, then the
 * clock, then the pipeline, whose reset reads both. The log sink and the profile counters are
 * shared by all units in the process; the mutex guards the sink alone.
 */
#include "vu/vector_unit.h"
#include "vu/vu_loop_pair.h"
#include "platform/env_flags.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace halx::vu {

namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& sinkRef() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

}  // namespace

VuProfileCounters& vuProfileCounters() {
  static VuProfileCounters counters;
  return counters;
}

bool vuProfilingEnabled() { return platform::profileEnabled(); }

void setVuLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkRef() = std::move(sink);
}

VectorUnit::VectorUnit(u8 unitNumber) : unit(unitNumber), xgkickBuffer(new u8[65536]()) {
  resetRegisters();
  cycle = 0;
  resetPipeline();
  exactFlags = true;
}

VectorUnit::~VectorUnit() = default;

void VectorUnit::resetRegisters() {
  for (auto& v : vf) v = Vec4{};
  for (auto& v : vi) v = 0;
  acc = Vec4{};
  q = p = i = r = 0;
  pc = mac = clip = status = 0;
  exitCycle = 0;
  endPending = stopPending = dBitEnable = tBitEnable = dStopped = tStopped = false;
  top = itop = 0;
  branchPending = false;
  branchTarget = branchDelay = 0;
  // Registers hold raw float bits: 0x3F800000 is 1.0, so vf0 becomes (0, 0, 0, 1), and q and r
  // lose the zero given above.
  vf[0][3] = 0x3F800000;
  q = 0x3F800000;
  r = 0x3F800000;
  cut = false;
}

void VectorUnit::reset() {
  resetRegisters();
  // The clock must rewind before resetPipeline: with vfReadyMax at 4000 and cycle left at 5000,
  // the old ready times would be kept and lie ahead of a clock restarted at 0.
  cycle = 0;
  resetPipeline();
  exactFlags = true;
}

void VectorUnit::resetPipeline() {
  // A zero busy field means no slot is in use, so the clearing can be skipped.
  if (flagSlotsBusy)
    for (auto& s : flagSlots) s = FlagSlot{};
  flagSlotsBusy = 0;
  fdivBusy = false;
  fdivDue = 0;
  if (efuSlotsBusy)
    for (auto& s : efuSlots) s = EfuSlot{};
  efuSlotsBusy = 0;
  if (storeSlotsBusy)
    for (auto& s : storeSlots) s = StoreSlot{};
  storeSlotsBusy = 0;
  if (vfWriteSlotsBusy)
    for (auto& s : vfWriteSlots) s = VfWriteSlot{};
  vfWriteSlotsBusy = 0;
  if (viWriteSlotsBusy)
    for (auto& s : viWriteSlots) s = ViWriteSlot{};
  viWriteSlotsBusy = 0;
  if (accWriteSlotsBusy)
    for (auto& s : accWriteSlots) s = AccWriteSlot{};
  accWriteSlotsBusy = 0;

  xgkickStart = xgkickPacketSize = xgkickCopied = xgkickTagEnd = xgkickCredit = 0;
  xgkickStartCycle = 0;
  xgkickActive = xgkickEop = false;

  // Ready times at or before cycle have already passed, so a table is cleared only when its
  // maximum is still ahead.
  if (vfReadyMax > cycle) std::memset(vfReadyAt, 0, sizeof(vfReadyAt));
  if (viReadyMax > cycle) std::memset(viReadyAt, 0, sizeof(viReadyAt));
  if (accReadyMax > cycle) std::memset(accReadyAt, 0, sizeof(accReadyAt));
  vfReadyMax = viReadyMax = accReadyMax = flagSlotsNextDue = efuBusyUntil = 0;

  runningClip = clip;
  retiredCycle = cycle;
  viBypassValue = 0;
  viBypassReg = 0;
  viBypassValid = false;
  faulted = pendingDStop = pendingTStop = false;
  // All ones means no event is due; jitState stays null until jit() is first called.
  if (jitState) jitState->nextEventCycle = ~0ull;
}

VuJit& VectorUnit::jit() {
  if (!jitState) jitState = std::make_unique<VuJit>();
  return *jitState;
}

void VectorUnit::reportReservedInstruction(bool isUpper, u32 value) {
  char line[160];
  std::snprintf(line, sizeof(line), "[VU%c reserved %s] cycle=%llu pc=0x%x instruction=0x%x\n",
                unit == 1 ? '1' : '0', isUpper ? "upper" : "lower",
                static_cast<unsigned long long>(cycle), pc, value);
  std::fputs(line, stderr);
  {
    // The sink runs with the lock held, so it must not call setVuLogSink itself.
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (sinkRef()) sinkRef()(line);
  }
  faulted = true;
}

}  // namespace halx::vu
