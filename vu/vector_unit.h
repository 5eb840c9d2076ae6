// One PlayStation 2 vector unit: registers, pipeline and timing state,
// decoded-pair cache and the XGKICK transfer. Micro and data memory belong
// to the caller and are handed to every run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vu/vu_float.h"
#include "vu/vu_ops.h"
#include "vu/vu_types.h"

namespace halx::vu {

struct VuDeps {
  u8 read0Reg = 0, read0Mask = 0;
  u8 read1Reg = 0, read1Mask = 0;
  u8 vfWriteReg = 0, vfWriteMask = 0;
  u8 readCount = 0;
  u16 viReads = 0;
  u16 viWrites = 0;
  u8 accReadMask = 0;
  u8 accWriteMask = 0;
  u8 latency = 0;
  u8 vfLatency = 0;
  u8 viLatency = 0;
  u8 unitClass = 0;  // 0 none, 1 FMAC, 2 load/store, 3 FDIV, 4 EFU, 5 int, 6 branch, 7 XGKICK
  bool waitsQ = false;
  bool waitsP = false;
  bool readsClip = false;
  bool writesClip = false;
  bool viBypass = false;
  bool reserved = false;

  void addVfRead(u8 reg, u8 mask);
  void addVfWrite(u8 reg, u8 mask);
};

struct DecodedPair {
  u32 lowerWord = 0;
  u32 upperWord = 0;
  VuLowerOp lowerOp = VuLowerOp::NOP;  // NOP under the I bit
  VuUpperOp upperOp = VuUpperOp::NOP;
  VuDeps lowerDeps;
  VuDeps upperDeps;
  bool iBit = false, eBit = false, mBit = false, dBit = false, tBit = false;
  u8 hazardReg = 0;
  u8 sameDestReg = 0;
  u8 viWriteReg = 0;
};

struct FlagSlot {
  u64 due = 0;
  u64 issue = 0;
  u32 mac = 0;
  u32 statusValue = 0;
  u32 extra = 0;
  u32 clipValue = 0;
  bool busy = false;
  bool macValid = false;
  bool statusValid = false;
  bool statusSet = false;
  bool clipValid = false;
};
struct EfuSlot {
  u64 due = 0;
  u32 value = 0;
  u32 reserved = 0;
  bool busy = false;
};
struct StoreSlot {
  u64 due = 0;
  u32 offset = 0;
  Vec4 value;
  u8 mask = 0;
  bool busy = false;
};
struct VfWriteSlot {
  u64 due = 0;
  u64 stamp = 0;
  Vec4 value;
  u8 reg = 0;
  u8 mask = 0;
  bool busy = false;
};
struct ViWriteSlot {
  u64 due = 0;
  u64 stamp = 0;
  u32 value = 0;
  u8 reg = 0;
  bool busy = false;
};
struct AccWriteSlot {
  u64 due = 0;
  u64 stamp = 0;
  Vec4 value;
  u8 mask = 0;
  bool busy = false;
};

namespace jit {
struct VuJitCode;
}
class VectorUnit;
struct LoopPair;
struct LoopRun;
struct LoopRunOp;
struct FmacRing;

// Program analysis shared with the translator, and the translator's code
// cache (vu/jit/), created on the first run that may use translated code.
struct VuJit {
  VuJit();
  ~VuJit();
  VuJit(const VuJit&) = delete;
  VuJit& operator=(const VuJit&) = delete;

  u8 programClass[2048] = {};
  u8 skipBits[2048] = {};
  // Per pair: bit 0 its MAC value, bit 1 its status Z S U O, bit 2 its
  // sticky bits may be read later (only meaningful for flag producers).
  u8 liveFlags[2048] = {};
  bool programExactFlags = true;
  u64 nextEventCycle = ~0ull;
  const u8* decodedMicro = nullptr;
  const void* decodedHost = nullptr;
  u64 decodedGeneration = 0;

  // Test hooks: keep every run in the interpreter; shrink the code region.
  bool forceInterpreter = false;
  bool forceStepping = false;  // also keep it out of the interpreter loops
  u64 capacityOverride = 0;

  // The host and the test hook allow translated code.
  bool mayTranslate() const;
  // Forgets every translated block (new program, state load, full cache).
  void discardBlocks();
  // Runs translated code from the unit's pc; sets `stopped` when the
  // program's E bit took effect. Returns without running when the host or
  // the run cannot use translated code (the caller interprets instead).
  void run(VectorUnit& unit, u8* data, u32 dataSize, u32 microSize, bool exact, u64 cycleLimit,
           bool& stopped);
  jit::VuJitCode* code() { return code_; }

 private:
  jit::VuJitCode* code_ = nullptr;
};

// Process-wide VU1 profile counters (read and reset by the profile report).
struct VuProfileCounters {
  std::atomic<u64> vu1Cycles{0};
  std::atomic<u64> vu1BudgetCaps{0};
};
VuProfileCounters& vuProfileCounters();
bool vuProfilingEnabled();

// Receiver of report lines besides stderr (the runtime binds its log ring).
void setVuLogSink(std::function<void(const std::string&)> sink);

class VectorUnit {
 public:
  explicit VectorUnit(u8 unitNumber);
  ~VectorUnit();
  VectorUnit(const VectorUnit&) = delete;
  VectorUnit& operator=(const VectorUnit&) = delete;

  void reset();
  void resetPipeline();
  VuJit& jit();

  void startMicroprogram(const u8* micro, u32 microSize, u8* data, u32 dataSize, const VuHost* host,
                         u32 startPc, u32 topValue, u32 itopValue, u64 budget);
  void continueMicroprogram(const u8* micro, u32 microSize, u8* data, u32 dataSize,
                            const VuHost* host, u32 topValue, u32 itopValue, u64 budget);
  void execute(const u8* micro, u32 microSize, u8* data, u32 dataSize, const VuHost* host,
               u64 budget);
  // VCALLMS: starts at `start` wrapped like the unit's pc and runs the
  // program to its stop in slices of `budget` cycles under the hang guard.
  void callMicroprogram(const u8* micro, u32 microSize, u8* data, u32 dataSize, const VuHost* host,
                        u32 start, u32 topValue, u32 itopValue, u64 budget);
  // Runs further slices of a program cut by its budget until it stops;
  // gives up (logging once per unit) after `maxSlices`. True when it stopped.
  bool finishMicroprogram(const u8* micro, u32 microSize, u8* data, u32 dataSize,
                          const VuHost* host, u64 budget, u32 maxSlices = 1024);
  bool programCut() const { return cut; }

  // Interpreter loops over the cached decode (own micro memory, pc a
  // multiple of 8, power-of-two data memory), by the run's flag mode. They
  // return when the budget is spent, the program stopped (`stopped`), a
  // fault or reserved pair, pc left micro memory, or translated code may
  // take over.
  void interpretExact(const u8* micro, u32 microSize, u8* data, u32 dataSize, const VuHost* host,
                      u64 cycleLimit, bool& stopped);
  void interpretFast(const u8* micro, u32 microSize, u8* data, u32 dataSize, const VuHost* host,
                     u64 cycleLimit, bool& stopped);

  // Decode.
  void decodeProgram(const u8* micro, u32 size, const VuHost* host, u64 generation);
  static DecodedPair decodePair(const u8* micro, u32 pc, u8 unit);
  static VuDeps decodeLowerDeps(u32 lower, u8 unit);
  static VuDeps decodeUpperDeps(u32 upper);
  static VuDeps lowerDeps(VuLowerOp op, u32 lower);
  static VuDeps upperDeps(VuUpperOp op, u32 upper);
  u8 classifyProgram(u32 startIndex, u32 count);
  void analyseFlagLiveness(u32 count);

  // Immediate executors.
  void executeUpper(u32 upper);
  void executeUpper(VuUpperOp op, u32 upper);
  void executeLower(u32 lower, u8* data, u32 size);
  // The same for a word already decoded (a pair's lowerOp).
  void executeLower(VuLowerOp op, u32 lower, u8* data, u32 size);

  // Pipeline.
  void retireEvents();
  void retireFlagSlots();
  void retireEfuSlot(int k);
  void stepCycle();
  void advanceTo(u64 target);
  void queueVfWrite(u8 reg, u8 mask, const Vec4& value, u32 latency);
  void queueViWrite(u8 reg, u32 value, u32 latency);
  void queueEfuResult(u32 value, u32 latency);
  void startFdiv(u32 value, u32 latency, u32 statusBits);
  void storeQuad(u32 offset, const Vec4& value, u8 mask);
  void queueClipWrite(u32 value);
  void queueStatusWrite(u32 value);
  u32 readViBypassed(u8 reg) const {
    if (reg == 0) return 0;
    if (viBypassValid && viBypassReg == reg) return viBypassValue;
    return static_cast<u32>(vi[reg]);
  }
  void stepXgkick();

  // Float helpers bound to the unit (flag queues).
  void storeUpperVf(u8 reg, Vec4 value, u8 mask, const FmacOperands& ops);
  void storeUpperAcc(Vec4 value, u8 mask, const FmacOperands& ops);
  void queueFlagSlot(const u8 laneFlags[4], u8 mask, u32 extra);
  // The same with the MAC and sticky-free status bits already packed.
  void queuePackedFlagSlot(u32 macBits, u32 statusBits, u32 extra);
  void queueClipJudgement(u32 judgement);

  void reportReservedInstruction(bool isUpper, u32 value);

  // State chunk.
  void saveState(std::vector<u8>& out) const;
  bool loadState(const u8* data, size_t size, size_t& offset);

  // --- fields, in the order of the unit's definition ---
  u8 unit;
  bool exactFlags = true;
  std::unique_ptr<VuJit> jitState;
  Vec4 vf[32];
  i32 vi[16] = {};
  Vec4 acc;
  u32 q = 0, p = 0, i = 0, r = 0;
  u32 pc = 0;
  u32 mac = 0, clip = 0, status = 0;
  u64 exitCycle = 0;
  bool endPending = false, stopPending = false;
  bool dBitEnable = false, tBitEnable = false;
  bool dStopped = false, tStopped = false;
  u32 top = 0, itop = 0;
  bool branchPending = false;
  u32 branchTarget = 0, branchDelay = 0;
  DecodedPair decodedPairs[2048];
  const u8* decodedMicro = nullptr;
  const void* decodedHost = nullptr;
  u32 decodedSize = 0;
  u64 decodedGeneration = 0;
  bool decodedValid = false;
  FlagSlot flagSlots[8];
  u64 fdivDue = 0;
  u32 fdivValue = 0, fdivStatus = 0;
  bool fdivBusy = false;
  EfuSlot efuSlots[2];
  StoreSlot storeSlots[8];
  VfWriteSlot vfWriteSlots[16];
  ViWriteSlot viWriteSlots[8];
  AccWriteSlot accWriteSlots[8];
  std::unique_ptr<u8[]> xgkickBuffer;  // 65536 bytes
  u32 xgkickStart = 0, xgkickPacketSize = 0, xgkickCopied = 0, xgkickTagEnd = 0, xgkickCredit = 0;
  u64 xgkickStartCycle = 0;
  bool xgkickActive = false, xgkickEop = false;
  u64 vfReadyAt[32][4] = {};
  u64 viReadyAt[16] = {};
  u64 accReadyAt[4] = {};
  u64 vfStamp[32][4] = {};
  u64 viStamp[16] = {};
  u64 accStamp[4] = {};
  u64 retiredCycle = 0;
  u64 cycle = 0;
  u64 writeStamp = 0;
  u64 vfReadyMax = 0, viReadyMax = 0, accReadyMax = 0;
  u64 flagSlotsNextDue = 0;
  u64 efuBusyUntil = 0;
  u32 flagSlotsBusy = 0, efuSlotsBusy = 0, storeSlotsBusy = 0;
  u32 vfWriteSlotsBusy = 0, viWriteSlotsBusy = 0, accWriteSlotsBusy = 0;
  u32 runningClip = 0;
  u32 upperWord = 0;
  u32 viBypassValue = 0;
  u8 viBypassReg = 0;
  bool viBypassValid = false;
  u8* dataMemory = nullptr;
  u32 dataSize = 0;
  const VuHost* host = nullptr;
  bool faulted = false;
  bool pendingDStop = false, pendingTStop = false;
  // Run-local: VU0, or a VU1 run with under 4096 cycles of budget, computes
  // every flag; otherwise only flags a later instruction may read.
  bool alwaysProduceFlags = true;
  bool upperFlagsLive = true;  // the current pair's upper flags are computed

  u32 pcMask() const { return unit == 1 ? 0x3FFF : 0xFFF; }
  bool anyPipelineBusy() const {
    return fdivBusy || flagSlotsBusy || efuSlotsBusy ||
           storeSlotsBusy || vfWriteSlotsBusy || viWriteSlotsBusy || accWriteSlotsBusy;
  }

 private:
  void resetRegisters();
  bool stepPair(const u8* micro, u32 microSize, bool ownMicro, u64 cycleLimit, bool& stopped);
  u64 stallUntil(const DecodedPair& pair) const;
  bool translatedCodeMayRun(u32 microSize, const u8* data, u32 size, u64 cycleLimit) const;
  // Translated code needs this much budget left to start.
  static constexpr u64 kTranslatedMinBudget = 4096;
  // What no cycle of a run changes about whether translated code may start.
  bool translationFits(u32 microSize) const { return !dBitEnable && !tBitEnable && microSize == pcMask() + 1; }
  void markReadyTimes(const DecodedPair& pair);
  template <bool kExact>
  void interpretLoop(const u8* micro, u32 microSize, u8* data, u32 dataSize, const VuHost* host,
                     u64 cycleLimit, bool& stopped);
  template <bool kExact>
  void issueLoopPair(const LoopPair& lp, FmacRing& ring, bool flagsLive);
  template <bool kExact, u8 kShape>
  void issueLoopShape(const LoopPair& lp, FmacRing& ring, bool flagsLive);
  template <bool kExact>
  void issueLoopAny(const LoopPair& lp, FmacRing& ring, bool flagsLive);
  bool mayStall(const LoopPair& lp, u32 ringRegs, u64 olderVfReady) const;
  u64 loopStallUntil(const LoopPair& lp) const;
  void markLoopReadyTimes(const LoopPair& lp);
  template <bool kQuiet>
  void loopWaitTo(FmacRing& ring, u64 to);
  template <bool kQuiet>
  void loopTick(FmacRing& ring);
  template <bool kExact, bool kQuiet>
  void issueLoopRun(const LoopPair* pairs, u32 index, u32 microSize, FmacRing& ring, u32 from);
  template <bool kExact>
  void issuePlannedRun(const LoopPair* pairs, u32 index, u32 microSize, u64 cycleLimit, FmacRing& ring);
  // kMode: 0 fast, 1 exact, 2 exact with every flag computed.
  template <int kMode>
  void issueDirectRun(const LoopPair& head, u32 microSize, u64 cycleLimit);
  template <int kMode>
  void issueRunSpecial(const LoopRunOp& op, u32 pcNow);
  // The ready times the last direct run left, set once another path needs them.
  void applyRunMarks();
  void flushRunMarks() {
    if (pendingRun) applyRunMarks();
  }
  void buildLoopPairs(u32 count);
  void queueAccWrite(const Vec4& value, u8 mask);
  void advancePc(u32 microSize);
  void decideStop(const DecodedPair& pair, bool& stopped);
  void drain();
  void lowerNextEvent(u64 due);
  void commitFlagSlot(const FlagSlot& s);
  int freeFlagSlot() const;

  std::unique_ptr<LoopPair[]> loopPairs;  // the loops' view of decodedPairs
  std::vector<LoopRun> loopRuns;          // the planned runs they head
  u32 pendingRun = 0;  // loopRuns index + 1 of the run whose ready times are not set yet
  u64 pendingRunBase = 0;
  bool cut = false;       // last run ended on its budget
  bool hangLogged = false;
};

// Macro-mode VU0 registers as translated EE code keeps them; the runtime's
// VCALLMS bridge copies its context into this record and back.
struct Vu0MacroRegisters {
  Vec4 vf[32];
  u32 vi[16] = {};
  Vec4 acc;
  u32 q = 0, p = 0, i = 0, r = 0;
  u32 mac = 0, clip = 0, status = 0, itop = 0;
  u32 tpc = 0;
  u32 fbrst = 0;
  u32 vpuStat = 0;
};

// VCALLMS: runs the VU0 microprogram at `start` to its stop.
void runVu0Microprogram(VectorUnit& vu0, Vu0MacroRegisters& ctx, u32 start, const u8* micro,
                        u8* data, const VuHost* host);

}  // namespace halx::vu
