// Helpers of translated code and the calls that reach them. A helper runs
// the interpreter's own executor with the unit's cycle set to the
// translated cycle (r13), so staged flags, the divider, the EFU and the GIF
// path see the times the interpreter would give them. Flag slots due by
// then are committed first, which keeps the slot choice the interpreter's.
#include "vu/jit/vu_jit.h"

#include <utility>

namespace halx::vu::jit {

namespace {

// The upper result (the whole destination register after the write) into
// `out`; the register itself keeps its value for the write-back.
void runUpper(VectorUnit* u, u32 index, Vec4* out, bool flagsLive) {
  const DecodedPair& pr = u->decodedPairs[index];
  const u32 word = pr.upperWord;
  Vec4* reg = upperResultRegister(*u, word);
  const Vec4 saved = *reg;
  const bool live = u->upperFlagsLive;
  u->upperFlagsLive = flagsLive;
  u->executeUpper(pr.upperOp, word);
  *out = *reg;
  *reg = saved;
  u->upperFlagsLive = live;
}

void settle(VectorUnit* u, u64 cycle) {
  u->cycle = cycle;
  u->retireFlagSlots();
}

}  // namespace

__attribute__((ms_abi)) void jitUpperSlow(VectorUnit* u, u32 index, u64, Vec4* out) {
  runUpper(u, index, out, false);
}

__attribute__((ms_abi)) void jitUpperStaged(VectorUnit* u, u32 index, u64 cycle, Vec4* out) {
  settle(u, cycle);
  runUpper(u, index, out, true);
}

__attribute__((ms_abi)) void jitUpperInFlight(VectorUnit* u, u32 index, u64 cycle, Vec4* out) {
  VuJitCode& c = *u->jit().code();
  const u32 word = u->decodedPairs[index].upperWord;
  const u8 fs = (word >> 11) & 31, ft = (word >> 16) & 31;
  // Swapped in and back: the registers end as they were.
  auto swapInFlight = [&] {
    for (u8 r : {fs, ft}) {
      for (int k = 0; r != 0 && k < 4; ++k)
        if (u->vfReadyAt[r][k] > cycle) std::swap(u->vf[r][k], c.vfShadow[r][k]);
      if (fs == ft) break;
    }
  };
  swapInFlight();
  runUpper(u, index, out, false);
  swapInFlight();
}

__attribute__((ms_abi)) void jitLowerStaged(VectorUnit* u, u32 index, u64 cycle, Vec4*) {
  settle(u, cycle);
  const DecodedPair& pr = u->decodedPairs[index];
  u->executeLower(pr.lowerOp, pr.lowerWord, u->dataMemory, u->dataSize);
}

__attribute__((ms_abi)) void jitSettleFlags(VectorUnit* u, u32, u64 cycle, Vec4*) { settle(u, cycle); }

__attribute__((ms_abi)) void jitXgkick(VectorUnit* u, u32 index, u64 cycle, Vec4*) {
  jitLowerStaged(u, index, cycle, nullptr);
  VuJitCode& c = *u->jit().code();
  c.xgkickSyncedCycle = cycle;
  computeXgkickWindow(*u, c);
}

// rcx = unit, edx = arg, r8 = cycle, r9 = the frame's 16-byte scratch,
// which holds xmm0 across the call unless the helper writes its result there.
void BlockBuilder::emitHelperCall(const void* fn, u32 arg, bool resultToXmm0) {
  if (!resultToXmm0) e.vmovupsStore(rsp, 32, 0);
  e.movReg64(rcx, rsi);
  e.movImm32(rdx, arg);
  e.movReg64(r8, r13);
  e.lea64(r9, rsp, 32);
  e.callTo(fn);
  e.vmovupsLoad(0, rsp, 32);
}

void BlockBuilder::emitSettleFlags() {
  e.cmpMemImm8(rsi, offsetIn(&unit, unit.flagSlotsBusy), 0);
  const u64 idle = e.jccRel32(kE);
  e.cmpRegMem64(r13, rsi, offsetIn(&unit, unit.flagSlotsNextDue));
  const u64 notDue = e.jccRel32(kB);
  emitHelperCall(reinterpret_cast<const void*>(&jitSettleFlags), 0, false);
  e.patchRel32(idle, e.position());
  e.patchRel32(notDue, e.position());
}

}  // namespace halx::vu::jit
