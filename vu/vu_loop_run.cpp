// A planned run of the interpreter loops entered drained and quiet: its
// pairs issue at their planned cycles and write their results at once.
// Every read inside the run comes after its planned wait, so it sees what
// the queues would have landed by then; the ready times are set once.
#include "vu/vu_loop_pair.h"

namespace halx::vu {

namespace {

constexpr Vec4 kVf0{{0, 0, 0, 0x3F800000}};

void setLanes(u64 (&lanes)[4], u8 mask, u64 value) {
  for (int k = 0; k < 4; ++k)
    if (mask & laneBit(k)) lanes[k] = value;
}

}  // namespace

// A pair that holds its upper result back from its lower half or reads
// the pc.
template <int kMode>
[[gnu::noinline]] void VectorUnit::issueRunSpecial(const LoopRunOp& op, u32 pcNow) {
  if (op.special & kOpBranch) pc = pcNow;
  if (!(op.special & kOpHold)) {
    if (const LoopUpper upper = op.upper[kMode]) upper(*this, op.upperWord, op.upperOp);
    if (op.lower) op.lower(*this, op.lowerWord, dataMemory, dataSize);
    return;
  }
  Vec4 held = vf[op.upReg];
  if (const LoopUpper upper = op.upper[kMode]) upper(*this, op.upperWord, op.upperOp);
  std::swap(held, vf[op.upReg]);
  op.lower(*this, op.lowerWord, dataMemory, dataSize);
  vf[op.upReg] = held;
}

// The caller checked: no transfer, no queued store, VF, VI or ACC write,
// nothing in the ring, the divider and the EFU idle where the run uses
// them, and budget for the whole run. Events already due inside the run
// (flag slots, results of units started before) retire at their cycle.
// A run that branches back to its start and may enter again runs again.
template <int kMode>
void VectorUnit::issueDirectRun(const LoopPair& head, u32 microSize, u64 cycleLimit) {
  const LoopRun& run = loopRuns[head.runAt];
  // The same run again overwrites every ready time the last one left.
  if (pendingRun && pendingRun != head.runAt + 1u) applyRunMarks();
  const u32 startPc = pc;
  const u32 direct = run.direct;
  const u64& nextEvent = jitState->nextEventCycle;
  auto retireDue = [&] {
    if (cycle >= nextEvent)
      retireEvents();
    else if (flagSlotsBusy && cycle >= flagSlotsNextDue)
      retireFlagSlots();
  };
  for (;;) {
    const u64 base = cycle;
    for (u32 k = 0; k < direct; ++k) {
      const LoopRunOp& op = run.op[k];
      // A pair that waits lands what is due at the tick after the last
      // pair first, then the rest at its issue, as the stepping executor
      // does: landing order decides where a division's sticky flags and
      // an FSSET meet.
      if (k && base + op.issue > cycle + 1) {
        cycle += 1;
        retireDue();
      }
      cycle = base + op.issue;
      retireDue();
      const i32 oldVI = vi[op.viReg];
      if (op.special & (kOpHold | kOpBranch)) {
        issueRunSpecial<kMode>(op, startPc + 8 * k);
      } else {
        if (const LoopUpper upper = op.upper[kMode]) upper(*this, op.upperWord, op.upperOp);
        if (op.lower) op.lower(*this, op.lowerWord, dataMemory, dataSize);
      }
      viBypassValid = false;
      if (op.special & kOpBypass) {
        viBypassValue = static_cast<u32>(oldVI);
        viBypassReg = op.viReg;
        viBypassValid = true;
      }
      vf[0] = kVf0;
      vi[0] = 0;
    }
    // The tick after the last direct pair.
    cycle = base + run.directCycles;
    retireDue();
    pendingRun = head.runAt + 1u;
    pendingRunBase = base;
    if (run.maxSet & 1) vfReadyMax = std::max(vfReadyMax, base + run.vfMax);
    if (run.maxSet & 2) viReadyMax = std::max(viReadyMax, base + run.viMax);
    if (run.maxSet & 4) accReadyMax = std::max(accReadyMax, base + run.accMax);
    if (run.upperSeen) upperWord = run.upperWord;
    // Program flow as advancePc leaves it after the branch and its delay slot.
    pc = startPc + 8 * direct;
    if (pc >= microSize) pc = 0;
    const bool branchIn = head.runBranches && direct + 1 >= head.runLength;
    if (branchIn && branchPending) {
      branchDelay -= 1;
      if (direct == head.runLength) {
        pc = branchTarget & pcMask();
        branchPending = false;
      }
    }
    // Its writes have all landed: it may enter again as it did.
    if (pc != startPc || direct != head.runLength || faulted || cycle + head.runCycles > cycleLimit ||
        cycle < vfReadyMax || cycle < viReadyMax || cycle < accReadyMax)
      return;
    if (head.runUnits && (fdivBusy || efuSlotsBusy || cycle < efuBusyUntil)) return;
  }
}

void VectorUnit::applyRunMarks() {
  const LoopRun& run = loopRuns[pendingRun - 1];
  for (u32 n = 0; n < run.markCount; ++n) {
    const LoopRunMark& m = run.mark[n];
    const u64 ready = pendingRunBase + m.ready;
    if (m.kind == LoopRunMark::Vf)
      setLanes(vfReadyAt[m.reg], m.mask, ready);
    else if (m.kind == LoopRunMark::Vi)
      viReadyAt[m.reg] = ready;
    else
      setLanes(accReadyAt, m.mask, ready);
  }
  pendingRun = 0;
}

template void VectorUnit::issueDirectRun<0>(const LoopPair&, u32, u64);
template void VectorUnit::issueDirectRun<1>(const LoopPair&, u32, u64);
template void VectorUnit::issueDirectRun<2>(const LoopPair&, u32, u64);

}  // namespace halx::vu
