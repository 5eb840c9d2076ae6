// The XGKICK transfer beside translated code. The interpreter steps it every
// cycle; translated code steps it only when something could tell the
// difference: at the cycle its window of still unread data runs out (a tag
// or the delivery follows), before a store into that window, before a new
// XGKICK, and when the run leaves. Between those points the transfer only
// copies data nobody changes, so one late step with the cycles credited
// copies what the per-cycle steps would have copied.
#include <algorithm>

#include "vu/jit/vu_jit.h"

namespace halx::vu::jit {

namespace {

void setWindow(VuJitCode& c, u32 start, u32 end, u64 due, bool valid) {
  c.xgkickWindowStart = start;
  c.xgkickWindowEnd = end;
  c.xgkickDueCycle = due;
  c.xgkickWindowValid = valid ? 1 : 0;
}

void windowOf(const VectorUnit& u, VuJitCode& c) {
  if (!u.xgkickActive || !u.dataMemory || u.dataSize < 16) {
    setWindow(c, 0, 0, ~0ull, false);  // no store hits it, no check fires
    return;
  }
  const u64 start = u.xgkickStart, copied = u.xgkickCopied, tagEnd = u.xgkickTagEnd, size = u.dataSize;
  const u64 credit = u.xgkickCredit;
  auto dataWindow = [&](u64 end) {
    const u64 q = end > copied ? (end - copied) / 16 : 0;
    setWindow(c, static_cast<u32>(start + copied), static_cast<u32>(start + end),
              c.xgkickSyncedCycle + (2 * q > credit ? 2 * q - credit : 0), true);
  };
  if (u.xgkickEop && tagEnd >= copied && start + u.xgkickPacketSize <= size) return dataWindow(u.xgkickPacketSize);
  if (!u.xgkickEop && tagEnd > copied && start + tagEnd <= size) return dataWindow(tagEnd);
  if (tagEnd == 0 || (!u.xgkickEop && copied >= tagEnd)) {
    const bool pow2 = (size & (size - 1)) == 0;
    const u64 a = pow2 ? (start + copied) & (size - 1) : (start + copied) % size;
    if (a + 16 <= size) {
      setWindow(c, static_cast<u32>(a), static_cast<u32>(a + 16),
                c.xgkickSyncedCycle + (credit < 2 ? 2 - credit : 0), true);
      return;
    }
  }
  // Unknown extent: every store and every check steps the transfer.
  setWindow(c, 0, ~0u, 0, false);
}

}  // namespace

void computeXgkickWindow(const VectorUnit& u, VuJitCode& c) {
  windowOf(u, c);
  // A transfer that faulted the unit: the next check leaves the run.
  if (u.faulted) c.xgkickDueCycle = 0;
}

void syncXgkickTo(VectorUnit& u, VuJitCode& c, u64 cycle) {
  if (!u.xgkickActive) {
    c.xgkickSyncedCycle = cycle;
  } else if (cycle > c.xgkickSyncedCycle) {
    const u64 skipped = cycle - c.xgkickSyncedCycle - 1;
    u.xgkickCredit += static_cast<u32>(std::min<u64>(skipped, 1u << 30));
    c.xgkickSyncedCycle = cycle;
    u.stepXgkick();
  }
  computeXgkickWindow(u, c);
}

__attribute__((ms_abi)) void syncXgkick(VectorUnit* u, u32, u64 cycle, Vec4*) {
  syncXgkickTo(*u, *u->jit().code(), cycle);
}

// arg = pair index | cycles the rest of the block may need << 16. Waits as
// the interpreter's stall before an XGKICK does, jumping from event to
// event; out lane 0 = 1 when the pair goes back to the interpreter unrun
// (the wait reached the limit, or the block would not fit after it). A
// transfer that faults during the wait ends it: the pair runs, as in the
// interpreter, and the check after it leaves.
__attribute__((ms_abi)) void jitXgkickWait(VectorUnit* u, u32 arg, u64 cycle, Vec4* out) {
  VuJitCode& c = *u->jit().code();
  const u64 limit = c.cycleLimit, reserve = arg >> 16;
  u64 now = cycle;
  syncXgkickTo(*u, c, now);
  while (u->xgkickActive) {
    const u64 next = c.xgkickWindowValid ? std::max(c.xgkickDueCycle, now + 1) : now + 1;
    now = std::min(next, limit);
    syncXgkickTo(*u, c, now);
    if (now == limit) break;
  }
  u->cycle = u->exitCycle = now;
  if (u->anyPipelineBusy()) u->retireEvents();
  const bool fits = u->faulted || (!u->xgkickActive && now + reserve < limit);
  (*out)[0] = (now >= limit || !fits) ? 1 : 0;
}

// A fault in the stall's step lets the pair run, as in the interpreter; the
// check after it leaves. A faulted unit runs again only from a new start,
// so that leave stores nothing but pc.
void BlockBuilder::emitXgkickCheck(u32 pcIndex, CheckAt at) {
  e.cmpRegMem64(r13, rbp, static_cast<i32>(code.offsetOf(Field::XgkickDueCycle)));
  slowPaths.push_back({e.jccRel32(kAe), 0, pcIndex, at == CheckAt::Stall ? SlowKind::XgkickSync : SlowKind::XgkickSyncOrLeave});
  slowPaths.back().resumePosition = e.position();
}

void BlockBuilder::emitXgkickStoreGuard(u32 index) {
  e.cmpRegMem32(rax, rbp, static_cast<i32>(code.offsetOf(Field::XgkickWindowStart)));
  const u64 below = e.jccRel32(kB);
  e.cmpRegMem32(rax, rbp, static_cast<i32>(code.offsetOf(Field::XgkickWindowEnd)));
  slowPaths.push_back({e.jccRel32(kB), 0, index, SlowKind::XgkickStore});
  e.patchRel32(below, e.position());
  slowPaths.back().resumePosition = e.position();
}

void BlockBuilder::emitXgkickWait(u32 index) {
  e.cmpMemImm8(rsi, offsetIn(&unit, unit.xgkickActive), 0);
  pushWaitPath(e.jccRel32(kNe), index, SlowKind::XgkickWait);
}

u32 BlockBuilder::reserveFromHere() const { return static_cast<u32>(5 * (pairs.size() - position) + 16); }

void BlockBuilder::pushWaitPath(u64 jump, u32 index, SlowKind kind) {
  SlowPath s{jump, e.position(), index, kind};
  s.leave = leaveState();
  s.reserve = reserveFromHere();
  slowPaths.push_back(s);
}

void BlockBuilder::emitWaitHelper(const void* fn, const SlowPath& path) {
  emitHelperCall(fn, path.pairIndex | path.reserve << 16, true);
  e.load64(r13, rsi, off.cycle);
  e.cmpMemImm8(rsp, 32, 0);
  const u64 fine = e.jccRel32(kE);
  emitLeave(path);
  e.patchRel32(fine, e.position());
}

BlockBuilder::LeaveState BlockBuilder::leaveState() const {
  LeaveState l;
  l.bypassValid = prevOffersBypass;
  for (u32 n = position; n-- > 0;)
    if (!(unit.jitState->skipBits[pairs[n]] & 1)) {
      l.upperWord = unit.decodedPairs[pairs[n]].upperWord;
      l.hasUpperWord = true;
      break;
    }
  return l;
}

// Leaves the run with pc on `pcIndex` (code 3), as a block end would.
void BlockBuilder::emitLeave(const SlowPath& path) {
  if (path.leave.hasUpperWord) e.storeImm32(rsi, off.upperWord, path.leave.upperWord);
  e.storeImm8(rsi, off.viBypassValid, path.leave.bypassValid ? 1 : 0);
  e.storeImm32(rsi, off.pc, path.pairIndex * 8);
  e.movImm32(rax, kExitLeave);
  e.jumpTo(code.exitStub);
}

// Called from a block's out-of-line code with r13 = the cycle: syncXgkick,
// rax and xmm0 kept (a store's address, an upper result). The leaving form
// takes the next pc in edx and, when the transfer faulted the unit, leaves
// the run there (code 3) instead of returning.
void emitXgkickSyncStub(VuCodeEmitter& e, const u8* exitStub, i32 pcOffset, i32 faultedOffset) {
  const bool leaves = exitStub != nullptr;
  e.addImm64(rsp, -72);  // home space, xmm0, rax, rdx; 16-byte aligned again
  e.vmovupsStore(rsp, 32, 0);
  e.store64(rsp, 48, rax);
  if (leaves) e.store64(rsp, 56, rdx);
  e.movReg64(rcx, rsi);
  e.movReg64(r8, r13);
  e.callTo(reinterpret_cast<const void*>(&syncXgkick));
  u64 fault = 0;
  if (leaves) {
    e.cmpMemImm8(rsi, faultedOffset, 0);
    fault = e.jccRel32(kNe);
  }
  e.vmovupsLoad(0, rsp, 32);
  e.load64(rax, rsp, 48);
  e.addImm64(rsp, 72);
  e.ret();
  if (!leaves) return;
  e.patchRel32(fault, e.position());
  e.load64(rdx, rsp, 56);
  e.store32(rsi, pcOffset, rdx);
  e.addImm64(rsp, 80);  // and the return address
  e.movImm32(rax, kExitLeave);
  e.jumpTo(exitStub);
}

void BlockBuilder::emitXgkickSlowPath(const SlowPath& path) {
  switch (path.kind) {
    case SlowKind::XgkickSync:
    case SlowKind::XgkickStore: e.callTo(code.xgkickSyncStub); return;
    case SlowKind::XgkickSyncOrLeave:
      e.movImm32(rdx, path.pairIndex * 8);
      e.callTo(code.xgkickSyncLeaveStub);
      return;
    case SlowKind::XgkickWait: return emitWaitHelper(reinterpret_cast<const void*>(&jitXgkickWait), path);
    default: return;
  }
}

}  // namespace halx::vu::jit
