// Code cache of one unit: the region with its stubs, the two block tables
// (fast and exact-flags mode) and the door between the run loop and
// translated code.
#include <atomic>
#include <chrono>
#include <cstring>

#include "vu/jit/vu_jit.h"

namespace velquor::vu {

namespace {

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
  const float itof[4] = {1.0f, 0.0625f, 0.000244140625f, 0.000030517578125f};
  const float ftoi[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};
  for (int k = 0; k < 4; ++k) {
    set(jit::kItofScale0 + k, floatToBits(itof[k]));
    set(jit::kFtoiScale0 + k, floatToBits(ftoi[k]));
  }
}

}  // namespace

namespace jit {

UnitOffsets::UnitOffsets(const VectorUnit& u)
    : vf(offsetIn(&u, u.vf)),
      vi(offsetIn(&u, u.vi)),
      acc(offsetIn(&u, u.acc)),
      q(offsetIn(&u, u.q)),
      p(offsetIn(&u, u.p)),
      i(offsetIn(&u, u.i)),
      r(offsetIn(&u, u.r)),
      pc(offsetIn(&u, u.pc)),
      mac(offsetIn(&u, u.mac)),
      clip(offsetIn(&u, u.clip)),
      status(offsetIn(&u, u.status)),
      top(offsetIn(&u, u.top)),
      itop(offsetIn(&u, u.itop)),
      cycle(offsetIn(&u, u.cycle)),
      exitCycle(offsetIn(&u, u.exitCycle)),
      upperWord(offsetIn(&u, u.upperWord)),
      branchTarget(offsetIn(&u, u.branchTarget)),
      vfReadyAt(offsetIn(&u, u.vfReadyAt)),
      viReadyAt(offsetIn(&u, u.viReadyAt)),
      accReadyAt(offsetIn(&u, u.accReadyAt)),
      vfReadyMax(offsetIn(&u, u.vfReadyMax)),
      viReadyMax(offsetIn(&u, u.viReadyMax)),
      accReadyMax(offsetIn(&u, u.accReadyMax)),
      viBypassValue(offsetIn(&u, u.viBypassValue)),
      viBypassReg(offsetIn(&u, u.viBypassReg)),
      viBypassValid(offsetIn(&u, u.viBypassValid)) {}

namespace {
// Process-wide: the host's instruction set, and a test program's stand-in
// for a host without it (set before any unit runs).
std::atomic<bool> hostJitAllowed{true};
}  // namespace

bool hostSupportsJit() {
  static const bool ok = __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma") &&
                         __builtin_cpu_supports("sse4.1");
  return ok && hostJitAllowed.load(std::memory_order_relaxed);
}

void disallowHostJitForTesting() { hostJitAllowed.store(false, std::memory_order_relaxed); }

// Stubs at the start of the region: exit (offset 0), missing block, entry.
// The frame: eight saved registers, then 0x58 bytes (home space for helper
// calls, scratch at 32..71, xmm6 at 72); rsp stays 16-byte aligned.
bool initializeCode(VuJitCode& c, const VectorUnit& unit, u64 capacity) {
  if (c.region.valid()) return true;
  if (!c.region.allocate(kCodeCapacity)) return false;
  fillConstants(c);
  fillFlagTables(c, unit);
  c.capacity = capacity ? std::min(capacity, kCodeCapacity) : kCodeCapacity;
  VuCodeEmitter e(c.region.data(), c.capacity);
  const UnitOffsets off(unit);
  static constexpr int kSaved[8] = {rbx, rbp, rdi, rsi, r12, r13, r14, r15};

  c.exitStub = e.here();
  e.store64(rsi, off.cycle, r13);
  e.store64(rsi, off.exitCycle, r13);
  e.vmovupsLoad(6, rsp, 72);
  e.addImm64(rsp, 0x58);
  for (int k = 7; k >= 0; --k) e.pop(kSaved[k]);
  e.ret();

  c.missingBlockStub = e.here();
  e.movImm32(rax, kExitMissing);
  e.jumpTo(c.exitStub);

  c.entryStub = e.here();
  for (int r : kSaved) e.push(r);
  e.addImm64(rsp, -0x58);
  e.vmovupsStore(rsp, 72, 6);
  e.movReg64(rsi, rcx);
  e.movReg64(rdi, rdx);
  e.movReg64(r14, r8);
  e.movReg64(rbp, r9);
  e.vmovupsLoad(6, rbp, offsetIn(&c, c.constants[kExpMask]));
  e.lea64(rbx, rsi, off.vf);
  e.load32(r12, rbp, offsetIn(&c, c.dataMask));
  e.load64(r13, rsi, off.cycle);
  e.load32(rax, rsi, off.pc);
  e.shrImm32(rax, 3);
  e.andReg32Mem(rax, rbp, offsetIn(&c, c.blockMask));
  e.load64(rcx, rbp, offsetIn(&c, c.currentTable));
  e.jumpIndexed(rcx, rax);

  c.stubsEnd = c.used = e.position;
  discardCode(c);
  return true;
}

void discardCode(VuJitCode& c) {
  if (!c.region.valid()) return;
  for (auto& table : c.tables)
    for (void*& entry : table) entry = c.missingBlockStub;
  std::memset(c.refused, 0, sizeof(c.refused));
  c.pendingExits[0].clear();
  c.pendingExits[1].clear();
  c.used = c.stubsEnd;
}

}  // namespace jit

VuJit::VuJit() = default;
VuJit::~VuJit() { delete code_; }

void VuJit::discardBlocks() {
  if (code_) jit::discardCode(*code_);
}

bool VuJit::mayTranslate() const { return !forceInterpreter && jit::hostSupportsJit(); }

void VuJit::run(VectorUnit& unit, u8* data, u32 dataSize, u32 microSize, bool exact, u64 cycleLimit,
                bool& stopped) {
  if (!mayTranslate()) return;
  if (!code_) code_ = new jit::VuJitCode();
  jit::VuJitCode& c = *code_;
  if (!jit::initializeCode(c, unit, capacityOverride)) return;
  const u32 count = std::min<u32>(microSize / 8, 2048);
  if (count == 0 || (count & (count - 1)) != 0) return;
  c.blockCount = count;
  c.blockMask = count - 1;
  c.dataMask = dataSize - 1;
  c.programEnded = 0;
  c.currentTable = c.tables[exact ? 1 : 0];
  bool* refused = c.refused[exact ? 1 : 0];
  if (refused[(unit.pc >> 3) & c.blockMask]) return;
  auto entry = reinterpret_cast<jit::EntryFn>(c.entryStub);
  for (;;) {
    u32 code = entry(&unit, data, cycleLimit, &c);
    if (code != jit::kExitMissing) break;
    const u32 index = (unit.pc >> 3) & c.blockMask;
    auto t0 = std::chrono::steady_clock::now();
    void* block = jit::compileBlock(c, unit, index, exact);
    c.compileNanos += static_cast<u64>((std::chrono::steady_clock::now() - t0).count());
    if (!block) {
      refused[index] = true;
      break;
    }
    c.currentTable[index] = block;
  }
  // The end of the last pair, as the interpreter steps it: staged flags due
  // by now commit, and a transfer the last pair started takes its first step.
  if (unit.anyPipelineBusy()) unit.retireEvents();
  if (unit.xgkickActive) unit.stepXgkick();
  // Delayed VI writes still in flight go back into the interpreter's queue.
  for (u8 r = 1; r < 16; ++r)
    if (unit.viReadyAt[r] > unit.cycle) {
      const u32 value = static_cast<u32>(unit.vi[r]);
      unit.vi[r] = static_cast<i32>(c.viShadow[r]);
      unit.queueViWrite(r, value, static_cast<u32>(unit.viReadyAt[r] - unit.cycle));
    }
  if (c.programEnded) stopped = true;
  unit.retiredCycle = unit.cycle;
  unit.exitCycle = unit.cycle;
}

}  // namespace velquor::vu
