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

[[gnu::always_inline]] inline void VectorUnit::retireRunEvents() {
  if (cycle >= jitState->nextEventCycle)
    retireEvents();
  else if (flagSlotsBusy && cycle >= flagSlotsNextDue)
    retireFlagSlots();
}

// A pair that holds its upper result back from its lower half, sets the
// bypass or reads the pc.
template <int kMode>
[[gnu::noinline]] void VectorUnit::issueRunSpecial(const LoopRunOp& op, u32 pcNow) {
  if (op.special & kOpBranch) pc = pcNow;
  const i32 oldVI = vi[op.viReg];
  Vec4 held;
  if (op.special & kOpHold) held = vf[op.upReg];
  if (const LoopUpper upper = op.upper[kMode]) upper(*this, op.upperWord, op.upperOp);
  if (op.special & kOpHold) std::swap(held, vf[op.upReg]);
  if (op.lower) op.lower(*this, op.lowerWord, dataMemory, dataSize);
  if (op.special & kOpHold) vf[op.upReg] = held;
  viBypassValid = false;
  if (op.special & kOpBypass) {
    viBypassValue = static_cast<u32>(oldVI);
    viBypassReg = op.viReg;
    viBypassValid = true;
  }
}

// The caller checked: no transfer, no queued store, VF, VI or ACC write,
// nothing in the ring, the divider and the EFU idle where the run uses
// them, and budget for the whole run. Events already due inside the run
// (flag slots, results of units started before) retire at their cycle.
template <int kMode>
void VectorUnit::issueDirectRun(const LoopPair& head, u32 microSize) {
  const LoopRun& run = loopRuns[head.runAt];
  // The same run again overwrites every ready time the last one left.
  if (pendingRun && pendingRun != head.runAt + 1u) applyRunMarks();
  const u64 base = cycle;
  const u32 startPc = pc;
  for (u32 k = 0; k < run.direct; ++k) {
    const LoopRunOp& op = run.op[k];
    cycle = base + op.issue;
    retireRunEvents();
    if (op.special) {
      issueRunSpecial<kMode>(op, startPc + 8 * k);
    } else {
      if (const LoopUpper upper = op.upper[kMode]) upper(*this, op.upperWord, op.upperOp);
      if (op.lower) op.lower(*this, op.lowerWord, dataMemory, dataSize);
      viBypassValid = false;
    }
    vf[0] = kVf0;
    vi[0] = 0;
  }
  // The tick after the last direct pair.
  cycle = base + run.directCycles;
  retireRunEvents();
  pendingRun = head.runAt + 1u;
  pendingRunBase = base;
  if (run.maxSet & 1) vfReadyMax = std::max(vfReadyMax, base + run.vfMax);
  if (run.maxSet & 2) viReadyMax = std::max(viReadyMax, base + run.viMax);
  if (run.maxSet & 4) accReadyMax = std::max(accReadyMax, base + run.accMax);
  if (run.upperSeen) upperWord = run.upperWord;
  // Program flow as advancePc leaves it after the branch and its delay slot.
  pc = startPc + 8 * run.direct;
  if (pc >= microSize) pc = 0;
  const bool branchIn = head.runBranches && run.direct + 1 >= head.runLength;
  if (branchIn && branchPending) {
    branchDelay -= 1;
    if (run.direct == head.runLength) {
      pc = branchTarget & pcMask();
      branchPending = false;
    }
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

template void VectorUnit::issueDirectRun<0>(const LoopPair&, u32);
template void VectorUnit::issueDirectRun<1>(const LoopPair&, u32);
template void VectorUnit::issueDirectRun<2>(const LoopPair&, u32);

}  // namespace halx::vu
