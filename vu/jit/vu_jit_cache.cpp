// Code cache of one unit: the region with its stubs, the two block tables
// (fast and exact-flags mode) and the door between the run loop and
// translated code.
#include <atomic>
#include <chrono>
#include <cstring>

#include "vu/jit/vu_jit.h"

namespace halx::vu {

namespace {

// Copies each constant into every lane, so vector code can use it as a packed operand straight
// from memory. The float limits and masks are given as bit patterns.
void fillConstants(jit::VuJitCode& c) {
  auto set = [&](int index, u32 v) {
    for (u32& lane : c.constants[index].lane) lane = v;
  };
  set(jit::kAbsMask, 0x7FFFFFFF);
  set(jit::kExpMask, 0x7F800000);
  set(jit::kSignMask, 0x80000000);
  set(jit::kFloatMaxC, 0x7F7FFFFF);
  set(jit::kMinNormal, 0x00800000);
  set(jit::kZero, 0);
  set(jit::kFtoiBound, 0x4EFFFFFF);
  set(jit::kFloatMaxLess1, 0x7F7FFFFE);
  set(jit::kScreenLow, 0x20800000);
  set(jit::kScreenHigh, 0x5E800000);
  // Steps of 2^-4, 2^-12 and 2^-15 after the 1.0. Each is a power of two and the exact inverse of
  // ftoi at the same index, so scaling by it only moves the exponent.
  const float itof[4] = {1.0f, 0.0625f, 0.000244140625f, 0.000030517578125f};
  const float ftoi[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};
  for (int k = 0; k < 4; ++k) {
    set(jit::kItofScale0 + k, floatToBits(itof[k]));
    set(jit::kFtoiScale0 + k, floatToBits(ftoi[k]));
  }
}

}  // namespace

namespace jit {

// Records where generated code finds each field, counted from one of three bases: the unit, its vf
// array (the Rel fields) or the code object itself. It has to run before a UnitOffsets is built,
// since that reads this table.
void fillFieldOffsets(VuJitCode& c, const VectorUnit& u) {
  auto set = [&](Field f, i32 at) { c.fieldOffsets[static_cast<u32>(f)] = static_cast<u32>(at); };
  // Marks every slot first, so a field that gets no offset below can be told from one whose offset
  // really is 0, such as RelVf.
  for (u32& v : c.fieldOffsets) v = kAbsentField;
  set(Field::Vf, offsetIn(&u, u.vf));
  set(Field::Cycle, offsetIn(&u, u.cycle));
  set(Field::VfReadyAt, offsetIn(&u, u.vfReadyAt));
  set(Field::ViReadyAt, offsetIn(&u, u.viReadyAt));
  set(Field::VfReadyMax, offsetIn(&u, u.vfReadyMax));
  set(Field::ViReadyMax, offsetIn(&u, u.viReadyMax));
  set(Field::FdivBusy, offsetIn(&u, u.fdivBusy));
  set(Field::FdivDue, offsetIn(&u, u.fdivDue));
  set(Field::FdivValue, offsetIn(&u, u.fdivValue));
  set(Field::FdivStatus, offsetIn(&u, u.fdivStatus));
  set(Field::XgkickActive, offsetIn(&u, u.xgkickActive));
  set(Field::EfuSlotsBusy, offsetIn(&u, u.efuSlotsBusy));
  set(Field::RunningClip, offsetIn(&u, u.runningClip));
  set(Field::ViBypassValid, offsetIn(&u, u.viBypassValid));
  set(Field::ViBypassReg, offsetIn(&u, u.viBypassReg));
  set(Field::ViBypassValue, offsetIn(&u, u.viBypassValue));
  // The entry stub keeps the address of vf in rbx, and these distances count from there. A member
  // placed before vf gives a negative distance: -16 is stored as 0xFFFFFFF0 and turns back into
  // -16 when UnitOffsets casts it to i32.
  const void* vf = &u.vf;
  set(Field::RelVf, 0);
  set(Field::RelVi, offsetIn(vf, u.vi));
  set(Field::RelAcc, offsetIn(vf, u.acc));
  set(Field::RelQ, offsetIn(vf, u.q));
  set(Field::RelP, offsetIn(vf, u.p));
  set(Field::RelI, offsetIn(vf, u.i));
  set(Field::RelR, offsetIn(vf, u.r));
  set(Field::RelPc, offsetIn(vf, u.pc));
  set(Field::RelMac, offsetIn(vf, u.mac));
  set(Field::RelClip, offsetIn(vf, u.clip));
  set(Field::RelStatus, offsetIn(vf, u.status));
  set(Field::RelExitCycle, offsetIn(vf, u.exitCycle));
  set(Field::RelEndPending, offsetIn(vf, u.endPending));
  set(Field::RelTop, offsetIn(vf, u.top));
  set(Field::RelItop, offsetIn(vf, u.itop));
  set(Field::Constants, offsetIn(&c, c.constants));
  set(Field::DataMask, offsetIn(&c, c.dataMask));
  set(Field::BlockMask, offsetIn(&c, c.blockMask));
  set(Field::ProgramEnded, offsetIn(&c, c.programEnded));
  set(Field::XgkickWindowStart, offsetIn(&c, c.xgkickWindowStart));
  set(Field::XgkickWindowEnd, offsetIn(&c, c.xgkickWindowEnd));
  set(Field::XgkickDueCycle, offsetIn(&c, c.xgkickDueCycle));
  set(Field::XgkickWindowValid, offsetIn(&c, c.xgkickWindowValid));
  set(Field::CurrentTable, offsetIn(&c, c.currentTable));
}

// Brings everything to one base, the start of the unit. A Rel field adds the offset of vf: with vf
// at 0x100 and vi 0x200 beyond it, vi becomes 0x300.
UnitOffsets::UnitOffsets(const VuJitCode& c, const VectorUnit& u) {
  auto at = [&](Field f) { return static_cast<i32>(c.offsetOf(f)); };
  auto rel = [&](Field f) { return at(Field::Vf) + at(f); };
  vf = at(Field::Vf);
  vi = rel(Field::RelVi);
  acc = rel(Field::RelAcc);
  q = rel(Field::RelQ);
  p = rel(Field::RelP);
  i = rel(Field::RelI);
  r = rel(Field::RelR);
  pc = rel(Field::RelPc);
  mac = rel(Field::RelMac);
  clip = rel(Field::RelClip);
  status = rel(Field::RelStatus);
  top = rel(Field::RelTop);
  itop = rel(Field::RelItop);
  cycle = at(Field::Cycle);
  exitCycle = rel(Field::RelExitCycle);
  vfReadyAt = at(Field::VfReadyAt);
  viReadyAt = at(Field::ViReadyAt);
  vfReadyMax = at(Field::VfReadyMax);
  viReadyMax = at(Field::ViReadyMax);
  viBypassValue = at(Field::ViBypassValue);
  viBypassReg = at(Field::ViBypassReg);
  viBypassValid = at(Field::ViBypassValid);
  // Not in the table: the translator's own bookkeeping of the unit.
  upperWord = offsetIn(&u, u.upperWord);
  branchTarget = offsetIn(&u, u.branchTarget);
  accReadyAt = offsetIn(&u, u.accReadyAt);
  accReadyMax = offsetIn(&u, u.accReadyMax);
}

namespace {
// Process-wide: the host's instruction set, and a test program's stand-in
// for a host without it (set before any unit runs).
std::atomic<bool> hostJitAllowed{true};
}  // namespace

// The processor is probed once, on the first call, but the switch is read on every call, so
// turning it off still works after the probe.
bool hostSupportsJit() {
  static const bool ok = __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma") &&
                         __builtin_cpu_supports("sse4.1");
  return ok && hostJitAllowed.load(std::memory_order_relaxed);
}

void disallowHostJitForTesting() { hostJitAllowed.store(false, std::memory_order_relaxed); }

// Stubs at the start of the region: exit (offset 0), missing block, the two
// XGKICK syncs, entry.
// The frame: eight saved registers, then 0x58 bytes (home space for helper
// calls, scratch at 32..71, xmm6 at 72); rsp stays 16-byte aligned.
bool initializeCode(VuJitCode& c, const VectorUnit& unit, u64 capacity) {
  // A valid region means all the setup below is done, so a capacity passed on a later call has no
  // effect.
  if (c.region.valid()) return true;
  if (!c.region.allocate(kCodeCapacity)) return false;
  fillConstants(c);
  fillFlagTables(c, unit);
  fillFieldOffsets(c, unit);
  // Zero asks for the full size. An override can only lower the limit the emitter works to; the
  // region itself is always allocated at kCodeCapacity.
  c.capacity = capacity ? std::min(capacity, kCodeCapacity) : kCodeCapacity;
  VuCodeEmitter e(c.region.data(), c.capacity);
  const UnitOffsets off(c, unit);
  static constexpr int kSaved[8] = {rbx, rbp, rdi, rsi, r12, r13, r14, r15};

  // Expects the unit in rsi, the current cycle in r13 and the exit code in rax, which nothing here
  // touches, so it becomes the return value of the entry call. xmm6 is reloaded before rsp moves,
  // and the pops mirror the pushes of the entry stub.
  c.exitStub = e.here();
  e.store64(rsi, off.cycle, r13);
  e.store64(rsi, off.exitCycle, r13);
  e.vmovupsLoad(6, rsp, 72);
  e.addImm64(rsp, 0x58);
  for (int k = 7; k >= 0; --k) e.pop(kSaved[k]);
  e.ret();

  // Table slots without a block point here. run() then takes the block to compile from unit.pc, so
  // pc must be stored in the unit before control gets here.
  c.missingBlockStub = e.here();
  e.movImm32(rax, kExitMissing);
  e.jumpTo(c.exitStub);

  const i32 faulted = offsetIn(&unit, unit.faulted);
  c.xgkickSyncStub = e.here();
  jit::emitXgkickSyncStub(e, nullptr, off.pc, faulted);
  c.xgkickSyncLeaveStub = e.here();
  jit::emitXgkickSyncStub(e, c.exitStub, off.pc, faulted);

  // Takes its arguments by the Windows x64 convention: rcx unit, rdx data, r8 cycle limit, r9 code
  // object. They move to registers that helper calls preserve.
  c.entryStub = e.here();
  for (int r : kSaved) e.push(r);
  // On entry rsp is 8 past a multiple of 16 and eight pushes keep it so; taking off 0x58 (88) more
  // aligns it.
  e.addImm64(rsp, -0x58);
  e.vmovupsStore(rsp, 72, 6);
  e.movReg64(rsi, rcx);
  e.movReg64(rdi, rdx);
  e.movReg64(r14, r8);
  e.movReg64(rbp, r9);
  // The exponent mask stays in xmm6 while translated code runs. The convention makes xmm6
  // callee-saved, hence the save above and the reload in the exit stub.
  e.vmovupsLoad(6, rbp, static_cast<i32>(c.offsetOf(Field::Constants) + kExpMask * sizeof(ConstVec)));
  e.lea64(rbx, rsi, off.vf);
  e.load32(r12, rbp, static_cast<i32>(c.offsetOf(Field::DataMask)));
  e.load64(r13, rsi, off.cycle);
  // pc counts bytes and a pair takes eight, so pc 0x48 selects entry 9. No test for a missing
  // block is needed, as an empty slot leads to its stub.
  e.load32(rax, rsi, off.pc);
  e.shrImm32(rax, 3);
  e.andReg32Mem(rax, rbp, static_cast<i32>(c.offsetOf(Field::BlockMask)));
  e.load64(rcx, rbp, static_cast<i32>(c.offsetOf(Field::CurrentTable)));
  e.jumpIndexed(rcx, rax);

  if (e.overflowed()) {  // a region smaller than its stubs: nothing of it may run
    c.region.release();
    return false;
  }
  // New blocks start at stubsEnd, and discardCode rewinds to it. The call also gives both tables
  // their first valid targets, so it must follow the emission of missingBlockStub.
  c.stubsEnd = c.used = e.position();
  discardCode(c);
  return true;
}

void discardCode(VuJitCode& c) {
  if (!c.region.valid()) return;
  for (auto& table : c.tables)
    for (void*& entry : table) entry = c.missingBlockStub;
  // Blocks that were refused earlier get another try after a discard.
  std::memset(c.refused, 0, sizeof(c.refused));
  c.pendingExits[0].clear();
  c.pendingExits[1].clear();
  c.used = c.stubsEnd;
}

// VF lanes still in flight go back into the interpreter's write queue, one
// write per register and due cycle, the lanes showing their settled values.
void restoreVfInFlight(VectorUnit& unit, const VuJitCode& c) {
  // vfReadyMax serves as an upper bound on all the lane times, so one compare settles the common
  // case.
  if (unit.vfReadyMax <= unit.cycle) return;
  for (u8 r = 1; r < 32; ++r) {
    u8 done = 0;
    // Groups lanes by due cycle. At cycle 100 with lanes due at 104, 104, 90 and 102, lanes 0 and
    // 1 form one write with delay 4, lane 2 is skipped and lane 3 forms another with delay 2.
    for (int k = 0; k < 4; ++k) {
      const u64 due = unit.vfReadyAt[r][k];
      if ((done & laneBit(k)) || due <= unit.cycle) continue;
      u8 mask = 0;
      for (int l = k; l < 4; ++l)
        if (unit.vfReadyAt[r][l] == due) mask |= laneBit(l);
      done |= mask;
      // Taken before the lanes fall back to their shadow values, because the queue needs the new
      // result while the register must show the old one until it is due.
      const Vec4 value = unit.vf[r];
      for (int l = 0; l < 4; ++l)
        if (mask & laneBit(l)) unit.vf[r][l] = c.vfShadow[r][l];
      unit.queueVfWrite(r, mask, value, static_cast<u32>(due - unit.cycle));
    }
  }
}

}  // namespace jit

VuJit::VuJit() = default;
VuJit::~VuJit() { delete code_; }

void VuJit::discardBlocks() {
  if (code_) jit::discardCode(*code_);
}

bool VuJit::mayTranslate() const { return !forceInterpreter && jit::hostSupportsJit(); }

// When it returns early, no translated code has run and `stopped` keeps its value. `stopped` is
// only ever set to true here, never cleared.
void VuJit::run(VectorUnit& unit, u8* data, u32 dataSize, u32 microSize, bool exact, u64 cycleLimit,
                bool& stopped) {
  if (!mayTranslate()) return;
  if (!code_) code_ = new jit::VuJitCode();
  jit::VuJitCode& c = *code_;
  if (!jit::initializeCode(c, unit, capacityOverride)) return;
  // Indices wrap by masking, so the count must be a power of two: 16384 bytes give 2048 pairs and
  // mask 0x7FF.
  const u32 count = std::min<u32>(microSize / 8, 2048);
  if (count == 0 || (count & (count - 1)) != 0) return;
  c.blockCount = count;
  c.blockMask = count - 1;
  // Works as a wrap mask for a power of two: 16384 gives 0x3FFF.
  c.dataMask = dataSize - 1;
  c.programEnded = 0;
  c.currentTable = c.tables[exact ? 1 : 0];
  c.cycleLimit = cycleLimit;
  c.xgkickSyncedCycle = unit.cycle;
  jit::computeXgkickWindow(unit, c);
  // Refusals are kept per mode, so a block refused in one may still be translated in the other.
  bool* refused = c.refused[exact ? 1 : 0];
  if (refused[(unit.pc >> 3) & c.blockMask]) return;
  auto entry = reinterpret_cast<jit::EntryFn>(c.entryStub);
  // Each pass that ends in a missing block compiles just that one and enters again. The entry stub
  // reloads pc and cycle from the unit, so execution resumes where it left off.
  for (;;) {
    u32 code = entry(&unit, data, cycleLimit, &c);
    if (code != jit::kExitMissing) break;
    const u32 index = (unit.pc >> 3) & c.blockMask;
    auto t0 = std::chrono::steady_clock::now();
    void* block = jit::compileBlock(c, unit, index, exact);
    c.compileNanos += static_cast<u64>((std::chrono::steady_clock::now() - t0).count());
    if (!block) {
      // Remembered so that later runs starting at this pair return before entering translated
      // code, until the blocks are discarded.
      refused[index] = true;
      break;
    }
    c.currentTable[index] = block;
  }
  // The end of the last pair, as the interpreter steps it: staged flags due
  // by now commit, and a running transfer catches up to now.
  if (unit.anyPipelineBusy()) unit.retireEvents();
  jit::syncXgkickTo(unit, c, unit.cycle);
  // Delayed VI writes still in flight go back into the interpreter's queue.
  for (u8 r = 1; r < 16; ++r)
    if (unit.viReadyAt[r] > unit.cycle) {
      // The register already holds the new value and viShadow the old one. Read the new value
      // first, then put the old one back: a write ready at 103 when the cycle is 100 is queued
      // with delay 3.
      const u32 value = static_cast<u32>(unit.vi[r]);
      unit.vi[r] = static_cast<i32>(c.viShadow[r]);
      unit.queueViWrite(r, value, static_cast<u32>(unit.viReadyAt[r] - unit.cycle));
    }
  if (!exact) restoreVfInFlight(unit, c);
  if (c.programEnded) stopped = true;
  unit.retiredCycle = unit.cycle;
  unit.exitCycle = unit.cycle;
}

}  // namespace halx::vu
