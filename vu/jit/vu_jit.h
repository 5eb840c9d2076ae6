// Translator internals: the code cache of one unit, the operation classes
// the block translator knows, and the per-block builder.
#pragma once

#include <vector>

#include "platform/exec_memory.h"
#include "platform/x64/x64_emitter.h"
#include "vu/vector_unit.h"

namespace halx::vu::jit {

using VuCodeEmitter = platform::x64::CodeEmitter;
using enum platform::x64::Gpr;
using enum platform::x64::Cond;

constexpr u64 kCodeCapacity = 0x200000;
constexpr u64 kBlockReserve = 0x10000;
constexpr u32 kMaxBlockPairs = 64;

// Return codes of translated code.
enum ExitCode : u32 { kExitStop = 0, kExitMissing = 1, kExitLeave = 3 };

// Constant vectors the translated code reads (four equal lanes each).
enum ConstantIndex : int {
  kAbsMask, kExpMask, kSignMask, kFloatMaxC, kMinNormal, kZero, kFtoiBound,
  kFloatMaxLess1, kScreenLow, kScreenHigh, kItofScale0, kFtoiScale0 = kItofScale0 + 4, kConstantCount = kFtoiScale0 + 4
};

struct alignas(16) ConstVec {
  u32 lane[4];
};

// The byte offsets the translator addresses, in a fixed order: fields of
// the unit; fields relative to its VF file; fields of the code cache. A
// field this translator does not keep (it queues flags in the unit's slots
// and reads I and Q unclamped behind an operand screen) holds kAbsentField.
enum class Field : u8 {
  Vf, Cycle, VfReadyAt, ViReadyAt, VfReadyMax, ViReadyMax, FdivBusy, FdivDue, FdivValue, FdivStatus,
  XgkickActive, EfuSlotsBusy, RunningClip, ViBypassValid, ViBypassReg, ViBypassValue,
  RelVf, RelVi, RelAcc, RelQ, RelP, RelI, RelR, RelPc, RelMac, RelClip, RelStatus, RelExitCycle,
  RelEndPending, RelTop, RelItop,
  Constants, FlagStaging, FlagStagingBusy, VfSpecialMask, AccSpecial, DataMask, BlockMask, ProgramEnded,
  ICopy, QCopy, XgkickWindowStart, XgkickWindowEnd, XgkickDueCycle, XgkickWindowValid, CurrentTable,
  Count
};
constexpr u32 kFieldCount = static_cast<u32>(Field::Count);
constexpr u32 kAbsentField = ~0u;

struct PendingExit {
  u32 target;
  u32 position;
};

struct VuJitCode {
  ConstVec constants[kConstantCount];
  platform::ExecutableMemory region;
  u64 capacity = 0, used = 0, stubsEnd = 0;
  u8* entryStub = nullptr;
  u8* exitStub = nullptr;
  u8* missingBlockStub = nullptr;
  u8* xgkickSyncStub = nullptr;
  u8* xgkickSyncLeaveStub = nullptr;
  void* tables[2][2048] = {};
  // Start pairs that cannot start a block, so a run asks only once.
  bool refused[2][2048] = {};
  std::vector<PendingExit> pendingExits[2];
  // Per run.
  void** currentTable = nullptr;
  u32 blockCount = 0, blockMask = 0, dataMask = 0, programEnded = 0;
  // VI values before an ILW/ILWR write still in flight: translated code
  // writes at once, the interpreter only at the due cycle, and the VI
  // bypass of a later integer instruction observes the difference.
  u32 viShadow[16] = {};
  // Fast mode: VF lanes as the interpreter would hold them while a write
  // is in flight. Its fast rule clamps a whole operand register when any
  // lane has exponent 255, so a lane still being written decides what a
  // MAX, MINI or ABS of another lane returns after a hand-over.
  Vec4 vfShadow[32] = {};
  // Inline flag staging: per (sign lanes << 4 | zero lanes) in host lane
  // order, the MAC value and the status nibble; per occupancy of the
  // unit's eight flag slots, the lowest free slot: its offset from the
  // first slot and its occupancy bit (0: none free).
  u16 flagMac[256] = {}, flagStatus[256] = {};
  u16 freeSlotOffset[256] = {}, freeSlotBit[256] = {};
  // CLIP: lanes x, y, z (bits 0-2) spread to judgement bits 0, 2, 4.
  u16 clipSpread[8] = {};
  // The running transfer as translated code sees it (computeXgkickWindow):
  // stepped up to xgkickSyncedCycle; the data-memory bytes
  // [xgkickWindowStart, xgkickWindowEnd) it reads before anything else
  // happens, and the cycle by which it will have read them. A check at or
  // past that cycle, or a store into the window, steps it first.
  u64 xgkickSyncedCycle = 0, xgkickDueCycle = ~0ull;
  u32 xgkickWindowStart = 0, xgkickWindowEnd = 0;
  u8 xgkickWindowValid = 0;
  u64 cycleLimit = 0;
  u32 fieldOffsets[kFieldCount] = {};
  u32 offsetOf(Field f) const { return fieldOffsets[static_cast<u32>(f)]; }
  // Counters for the benchmark: blocks, pairs and host time of compilation.
  u64 blocksCompiled = 0, pairsCompiled = 0, compileNanos = 0;
};

// Byte offset of a member within its object (the records are not standard
// layout, so offsetof does not apply).
template <typename T>
i32 offsetIn(const void* object, const T& field) {
  return static_cast<i32>(reinterpret_cast<const u8*>(&field) - static_cast<const u8*>(object));
}

bool hostSupportsJit();
// Makes hostSupportsJit answer false from now on, as on a host without AVX:
// lets a whole-program test compare translated VU code with the interpreter.
void disallowHostJitForTesting();

// The inline flag-staging tables (the slot offsets are the unit's).
void fillFlagTables(VuJitCode& code, const VectorUnit& unit);
// The stubs out-of-line code calls to step the transfer (vu_jit_xgkick.cpp);
// with an exit stub, the form that leaves on a fault.
void emitXgkickSyncStub(VuCodeEmitter& e, const u8* exitStub, i32 pcOffset, i32 faultedOffset);
// Builds the stubs into a fresh region; false when no region can be mapped.
bool initializeCode(VuJitCode& code, const VectorUnit& unit, u64 capacity);
void discardCode(VuJitCode& code);
// Entry stub as the host calls it.
using EntryFn = u32(__attribute__((ms_abi)) *)(VectorUnit* unit, u8* data, u64 cycleLimit, VuJitCode* code);

// Translates the block starting at `start`; null when that pair cannot
// start a block (the run interprets it).
void* compileBlock(VuJitCode& code, VectorUnit& unit, u32 start, bool exact);

// The transfer's window from the unit's XGKICK state (stepped up to the
// code's synced cycle).
void computeXgkickWindow(const VectorUnit& unit, VuJitCode& code);
// Steps the transfer to `cycle` as the interpreter's per-cycle steps would
// leave it (the skipped cycles credited), then computes the window.
void syncXgkickTo(VectorUnit& unit, VuJitCode& code, u64 cycle);

// The field table of `code` for units like `unit`.
void fillFieldOffsets(VuJitCode& code, const VectorUnit& unit);

// Field offsets within the unit, from the code's field table where it has
// them; translated code addresses the unit in rsi.
struct UnitOffsets {
  UnitOffsets(const VuJitCode& code, const VectorUnit& u);
  i32 vf, vi, acc, q, p, i, r, pc, mac, clip, status, top, itop, cycle, exitCycle, upperWord, branchTarget;
  i32 vfReadyAt, viReadyAt, accReadyAt, vfReadyMax, viReadyMax, accReadyMax;
  i32 viBypassValue, viBypassReg, viBypassValid;
};

// Upper (FMAC) operations the translator knows.
using UpperKind = VuUpperKind;
enum class Operand : u8 { Vector, Broadcast, I, Q };
struct UpperOp {
  UpperKind kind = UpperKind::Other;
  Operand second = Operand::Vector;
  bool toAcc = false;
  bool producesFlags() const { return kindProducesFlags(kind); }
};
UpperOp classifyUpper(u32 upper);
UpperOp classifyUpper(VuUpperOp op);  // a decoded pair's
// The register the upper instruction's result lands in (vf0 when none).
Vec4* upperResultRegister(VectorUnit& unit, u32 upper);

// Helpers translated code calls as fn(unit, pair index, cycle, out): the
// interpreter's own executors, for work that is rare (special operands) or
// lives in the unit's pipeline (staged flags, divider, EFU, GIF path).
// They follow the convention of the entry stub.
// The upper result from the interpreter's executor, flags not computed.
__attribute__((ms_abi)) void jitUpperSlow(VectorUnit* unit, u32 index, u64 cycle, Vec4* out);
// The same, staging its flags (MAC/status or clip) as the interpreter does.
__attribute__((ms_abi)) void jitUpperStaged(VectorUnit* unit, u32 index, u64 cycle, Vec4* out);
// The upper result with its operand registers as the interpreter holds them
// at `cycle` (lanes still being written show their settled values).
__attribute__((ms_abi)) void jitUpperInFlight(VectorUnit* unit, u32 index, u64 cycle, Vec4* out);
// The lower instruction run by the interpreter's executor at `cycle`.
__attribute__((ms_abi)) void jitLowerStaged(VectorUnit* unit, u32 index, u64 cycle, Vec4* out);
// Commits the staged flag writes due by `cycle`.
__attribute__((ms_abi)) void jitSettleFlags(VectorUnit* unit, u32 index, u64 cycle, Vec4* out);
// The running transfer catches up to `cycle` (syncXgkickTo).
__attribute__((ms_abi)) void syncXgkick(VectorUnit* unit, u32 index, u64 cycle, Vec4* out);
// Before an XGKICK: the wait for the previous transfer (vu_jit_xgkick.cpp).
__attribute__((ms_abi)) void jitXgkickWait(VectorUnit* unit, u32 arg, u64 cycle, Vec4* out);
// Retires what is due at `cycle` (vu_jit_fdiv.cpp).
__attribute__((ms_abi)) void jitRetire(VectorUnit* unit, u32 index, u64 cycle, Vec4* out);
// arg = pair index | cycles the rest of the block may need << 16: the
// interpreter's EFU stall for the pair and the retirement at its end; out
// lane 0 = 1 when the pair goes back to the interpreter unrun.
__attribute__((ms_abi)) void jitEfuSync(VectorUnit* unit, u32 arg, u64 cycle, Vec4* out);
// The XGKICK itself: the interpreter's start of the transfer, then its window.
__attribute__((ms_abi)) void jitXgkick(VectorUnit* unit, u32 index, u64 cycle, Vec4* out);

// Lower operations the translator emits inline; Other is handed back. The
// order is relied on by the range tests below; the emitter table follows it.
#define VU_JIT_LOWER_KINDS(X)                                                                             \
  X(Nop) X(Lq) X(Sq) X(Ilw) X(Isw) X(Iaddiu) X(Isubiu) X(B) X(Bal) X(Jr) X(Jalr) X(Ibeq) X(Ibne) X(Ibltz) \
  X(Ibgtz) X(Iblez) X(Ibgez) X(Iadd) X(Isub) X(Iaddi) X(Iand) X(Ior) X(Move) X(Mr32) X(Lqi) X(Sqi)        \
  X(Lqd) X(Sqd) X(Fceq) X(Fcand) X(Fcor) X(Fcget) X(Fseq) X(Fsand) X(Fsor) X(Fmeq) X(Fmand) X(Fmor)       \
  X(Mtir) X(Mfir) X(Ilwr) X(Iswr) X(Xtop) X(Xitop) X(Rnext) X(Rget) X(Rinit) X(Rxor) X(Mfp)              \
  /* Run by the interpreter's lower executor from translated code (helpers). */                           \
  X(Fcset) X(Fsset) X(Fdiv) X(Efu) X(Xgkick) X(Other)
enum class LowerKind : u8 {
#define VU_JIT_KIND(name) name,
  VU_JIT_LOWER_KINDS(VU_JIT_KIND)
#undef VU_JIT_KIND
};
LowerKind classifyLower(u32 lower, u8 unit);
LowerKind classifyLower(VuLowerOp op);  // a decoded pair's
inline bool isBranch(LowerKind k) { return k >= LowerKind::B && k <= LowerKind::Ibgez; }
inline bool runsByHelper(LowerKind k) { return k >= LowerKind::Fcset && k < LowerKind::Other; }
// FDIV, EFU and XGKICK start a unit that runs beside the program. Pairs of
// the block that wait for the divider or the EFU or read their results do
// so in translated code; FSSET, and a delay slot, meeting one still
// running end the block before them, and a block that leaves one running
// hands over to the interpreter, which steps until the pipeline is clean.
// A transfer runs on across pairs and blocks; an XGKICK waits for the
// previous one. In a delay slot or an E-bit pair they end the block with
// their branch or stop.
// Reads MAC, status or clip, which staged flag writes may still change.
inline bool readsFlags(LowerKind k) { return k >= LowerKind::Fceq && k <= LowerKind::Fmor; }

// One block under translation.
struct BlockBuilder {
  BlockBuilder(VuJitCode& code, VectorUnit& unit, bool exact);

  VuJitCode& code;
  VectorUnit& unit;
  const bool exact;
  const UnitOffsets off;
  VuCodeEmitter e;
  std::vector<u32> pairs;
  // What an out-of-line path runs for its pair before it jumps back.
  enum class SlowKind : u8 {
    Upper,        // the upper result into xmm0, flags not computed
    UpperStaged,  // the same, queueing its flags
    Lower,        // the lower instruction; xmm0 survives
    UpperInFlight,  // Upper, reading the lanes still being written as settled
    XgkickSync,         // the transfer steps to r13 (through the sync stub)
    XgkickSyncOrLeave,  // the same; a fault leaves with pc on pairIndex
    XgkickStore,        // the same before a store (address in eax, kept)
    XgkickWait,         // the wait before an XGKICK; may hand the pair back
    FdivCommit,         // the interpreter retires what is due at r13
    FdivHandBack,       // leave in front of a pair whose wait the block cannot hold
    EfuSync,            // jitEfuSync; may hand the pair back
  };
  // What a leave from inside the block leaves as the block end would.
  struct LeaveState {
    u32 upperWord = 0;
    bool hasUpperWord = false, bypassValid = false;
  };
  struct SlowPath {
    u64 jumpPosition, resumePosition;
    u32 pairIndex;
    SlowKind kind = SlowKind::Upper;
    LeaveState leave{};
    u32 reserve = 0;  // XgkickWait: cycles the rest of the block may need
  };
  // The flag slot kinds translated code queues inline.
  enum class SlotKind : u8 {
    MacStatus,  // MAC ecx, status nibble edx, sticky bits r9d
    StatusSet,  // FSSET value edx
    Clip,       // clip value r8d, which also becomes the running clip
  };
  std::vector<SlowPath> slowPaths;
  std::vector<PendingExit> exits;  // target, position of the rel32
  u32 position = 0;                // in-block index of the pair being emitted
  u32 slotKick = ~0u;              // position of an XGKICK in a delay slot
  bool prevOffersBypass = false;
  u8 prevBypassReg = 0;

  i32 vfOff(u32 reg, u32 lane = 0) const { return off.vf + static_cast<i32>(reg * 16 + lane * 4); }
  i32 viOff(u32 reg) const { return off.vi + static_cast<i32>(reg * 4); }
  i32 constOff(int index) const;

  // Emission (vu_jit_upper.cpp, vu_jit_lower.cpp).
  bool upperTranslatable(u32 index) const;
  void emitUpper(u32 index);
  void emitUpperWriteBack(u32 index);
  void emitSlowPath(const SlowPath& path);
  void emitLower(u32 index);
  void emitLowerWriteBack(u32 index);
  // Upper flags the interpreter would stage (exact mode, a later reader).
  bool upperStagesFlags(u32 index) const;
  // Calls fn(unit, arg, cycle, rsp + 32); xmm0 survives unless the helper
  // writes its result there (`resultToXmm0`).
  void emitHelperCall(const void* fn, u32 arg, bool resultToXmm0);
  // Commits staged flag writes due by now before a flag reader.
  void emitSettleFlags();
  // MAC and status of the upper result in xmm0 (operands in xmm5 and xmm1)
  // queued into a free flag slot, as the interpreter queues them; lanes the
  // inline rule cannot judge go to the staging helper (vu_jit_flags.cpp).
  void emitFlagStaging(const UpperOp& op, u8 dest, u32 index);
  // A flag slot issued now, due 4 cycles later, as the unit's queue makes
  // it; with no free slot the `fallback` path runs the instruction instead.
  void emitQueueFlagSlot(SlotKind kind, u32 index, SlowKind fallback);
  // The CLIP judgement of the pair, queued (vu_jit_flags.cpp).
  void emitClip(u32 index);
  // FCSET and FSSET inline unless the pair's upper half queues a slot in the
  // same cycle, which the write would have to amend (false: use the helper).
  bool emitFlagWrite(u32 index, LowerKind kind, u32 imm);
  void emitBranchOperand(int dst, u8 reg);
  void emitMaskedStore(int value, int base, i32 disp, u8 dest, int scratch);
  // ecx = the value VI[reg] has for the interpreter (before a delayed write).
  void emitViBeforeDelayedWrite(u8 reg);
  void emitVfShadow(u8 reg, u8 mask);
  // The transfer (vu_jit_xgkick.cpp): a check at r13 against the due cycle;
  // the guard before a store at eax; the wait before an XGKICK pair.
  enum class CheckAt : u8 { Stall, PairEnd, BlockStart };
  void emitXgkickCheck(u32 pcIndex, CheckAt at);
  void emitXgkickStoreGuard(u32 index);
  void emitXgkickWait(u32 index);
  void emitXgkickSlowPath(const SlowPath& path);
  // The divider (vu_jit_fdiv.cpp): the wait and commit in front of a pair
  // that waits for it or reads its result; DIV, SQRT, RSQRT inline.
  void emitFdivSync(u32 index, bool waits);
  void emitOrdinaryOperand(u8 reg, u8 lane, bool root, int dst, u32 index);
  void emitDivision(u32 index, u32 word);
  void emitFdivSlowPath(const SlowPath& path);
  bool dividerBusy = false;  // a division of this block may still be running
  bool efuBusy = false;      // so may an EFU result
  // The EFU's wait (its instructions, WAITP) or commit (MFP) in front of a
  // pair, through jitEfuSync; hands the pair back when the block cannot
  // hold the wait (vu_jit_fdiv.cpp).
  void emitEfuSync(u32 index);
  // The state a leave in front of the current pair stores.
  LeaveState leaveState() const;
  void emitLeave(const SlowPath& path);
  // Cycles the rest of the block may take at most (its entry check's
  // reserve, from the current pair on).
  u32 reserveFromHere() const;
  // A wait through a helper fn(unit, index | reserve << 16, cycle, out)
  // that may hand the pair back (out lane 0): the path, and its code.
  void pushWaitPath(u64 jump, u32 index, SlowKind kind);
  void emitWaitHelper(const void* fn, const SlowPath& path);
};

bool pairTranslatable(const VectorUnit& unit, u32 index);

}  // namespace halx::vu::jit
