// What the interpreter loops read of a pair, derived once per decoded
// program: the hazard sets as bit masks, the writes that go through the
// FMAC ring, and the loops' own upper executor.
#pragma once

#include "vu/vector_unit.h"

namespace halx::vu {

// Runs one upper word like VectorUnit::executeUpper (the op is its decode).
using LoopUpper = void (*)(VectorUnit&, u32 word, VuUpperOp op);
// The loops' handler of an upper op by flag mode and whether its flags are
// computed (exact mode only); null: the immediate one.
LoopUpper loopUpperHandler(VuUpperOp op, bool exact, bool flags);

// Runs one lower word like VectorUnit::executeLower for the op given.
using LowerExecutor = void (*)(VectorUnit&, u32 word, u8* data, u32 dataSize);
LowerExecutor lowerExecutor(VuLowerOp op);
// The same for the interpreter loops (power-of-two data memory of at least
// 16 bytes, always given).
LowerExecutor loopLowerExecutor(VuLowerOp op);

constexpr u8 kRunMax = 16, kRunUnplanned = 0xFF;

struct LoopPair {
  u32 lowerWord = 0, upperWord = 0;
  VuUpperOp upperOp = VuUpperOp::NOP;
  bool iBit = false;
  bool reserved = false;  // either half: the pair is reported
  u32 vfReads = 0;   // VF registers either half reads
  bool lowerSeesUpper = false;  // the lower half reads the upper half's destination
  u8 readReg[4] = {}, readMask[4] = {};  // and their lanes
  u8 readCount = 0;
  bool plainFlow = false;  // no E, D or T bit, no branch: pc moves on unless one is pending
  bool branchFlow = false;  // a branch without E, D or T bit
  bool gate = false;       // reserved or viaStep
  u16 viReads = 0;
  u16 viWrites = 0;  // every VI register the lower half writes (ready times)
  u8 accReads = 0;   // ACC lanes the upper half reads
  u8 waits = 0;      // kWait* bits
  u8 unitStart = 0, unitLat = 0;  // kUnit* the lower half starts, and its latency
  u8 upReg = 0, upMask = 0;  // upper VF write, none when skipped
  u8 loReg = 0, loMask = 0;  // lower VF write that lands
  u8 keepReg = 0;    // the register both halves write: the lower's is dropped
  u8 accMask = 0;    // upper ACC write, none when skipped
  u8 viReg = 0, viLat = 0;
  u8 viMarkReg = 0;  // the one VI register viWrites holds, if one
  u8 skip = 0;       // skip bits of the pair
  bool viBypass = false;
  bool marks = false;  // ready times to set
  bool viaStep = false;  // a VF result the ring cannot hold: the pair steps
  // Ready times: the write's own lanes (upMask, loMask) and latency, also
  // where the ring skips the write.
  u8 accMarkMask = 0;
  u8 upMarkReg = 0, upMarkLat = 0;
  u8 loMarkReg = 0, loMarkLat = 0;
  LoopUpper upperFast = nullptr, upperExact = nullptr, upperFlags = nullptr;
  LowerExecutor lower = nullptr;
  u8 shape = 0;  // kShape* bits of the straight issue path, or kShapeGeneral
  // The straight run from here: pairs on a straight path with plain flow
  // and no transfer wait, and the cycles each waits before its issue when
  // the run starts with every ready time behind the cycle and the divider
  // and EFU idle. Those waits come from the run's own writes and unit ops
  // alone. It may end in such a pair that is a branch and its delay slot.
  // None: runLength 0; planned on the run's first entry, as few pairs of a
  // program ever head one.
  u8 runLength = kRunUnplanned;
  bool runBranches = false;  // ends in a branch and its delay slot
  bool runUnits = false;     // starts or waits for the divider or the EFU
  u16 runCycles = 0;  // issue and waits of the whole run
  u8 runStall[kRunMax] = {};
  u16 runAt = 0;  // its LoopRun
};

constexpr u8 kUnitDivider = 1, kUnitEfu = 2;

// A pair of a planned run as the run issues it: both halves write at once.
struct LoopRunOp {
  // By mode: fast, exact, exact with every flag computed; null: no upper half.
  LoopUpper upper[3] = {};
  LowerExecutor lower = nullptr;  // null: no lower half
  u32 upperWord = 0, lowerWord = 0;
  VuUpperOp upperOp = VuUpperOp::NOP;
  u16 issue = 0;  // cycles after the run's start
  u8 upReg = 0, viReg = 0;
  u8 special = 0;  // kOp* bits: the pair takes the longer path
};
// The lower half reads what the upper writes (it sees the old value); the
// VI write is seen through the bypass; the lower half reads the pc.
constexpr u8 kOpHold = 1, kOpBypass = 2, kOpBranch = 4;

// A ready time a run leaves, in cycles after its start.
struct LoopRunMark {
  enum Kind : u8 { Vf, Vi, Acc } kind = Vf;
  u8 reg = 0, mask = 0;
  u16 ready = 0;
};

// How a planned run entered drained and quiet issues: the pairs up to
// `direct` write their results at once, since every read inside the run
// comes after its planned wait, and the ready times they leave are set
// once at their end. The rest, whose results are still in flight when the
// run ends, go through the ring.
struct LoopRun {
  static constexpr u8 kMarksMax = 64;
  LoopRunOp op[kRunMax];
  LoopRunMark mark[kMarksMax];
  u8 markCount = 0;
  u8 direct = 0;
  u16 directCycles = 0;  // the cycle after the last direct pair's issue
  u8 maxSet = 0;  // bits 0..2: vfMax, viMax, accMax below apply
  u16 vfMax = 0, viMax = 0, accMax = 0;
  bool upperSeen = false;  // upperWord is the last direct upper half's
  u32 upperWord = 0;
};

// Pairs issued on a straight path: an upper op with a loop handler (its VF
// write, its ACC write), a lower op (its four-cycle VF write, a VI write
// that lands at once). Skip bits, the I bit, both halves writing one
// register and delayed VI writes take the general path.
constexpr u8 kShapeUpper = 1, kShapeUpperVf = 2, kShapeAcc = 4, kShapeLower = 8, kShapeLowerVf = 16,
             kShapeVi = 32, kShapeGeneral = 0xFF;

constexpr u8 kWaitFdiv = 1, kWaitEfuAccept = 2, kWaitEfuResults = 4, kWaitKick = 8;

LoopPair makeLoopPair(const DecodedPair& pr, u8 skip);
// Fills the run fields of the run at index, of pairs below count, and adds
// its LoopRun to runs (liveFlags: the program's flag liveness).
void planLoopRun(LoopPair* pairs, u32 index, u32 count, const u8* liveFlags, std::vector<LoopRun>& runs);

// Program flow after a pair, shared by the stepping executor and the loops.
inline void VectorUnit::advancePc(u32 microSize) {
  pc += 8;
  if (pc >= microSize) pc = 0;
  if (branchPending) {
    if (branchDelay == 0) {
      pc = branchTarget & pcMask();
      branchPending = false;
    } else {
      branchDelay -= 1;
    }
  }
}

// E, D and T bits of the pair just issued; a stop on a branch waits for its
// delay slot, and an E bit wins over a D/T bit on the same branch pair.
inline void VectorUnit::decideStop(const DecodedPair& pr, bool& stopped) {
  const bool d = pr.dBit && dBitEnable;
  const bool t = pr.tBit && tBitEnable;
  const bool onBranch = (d || t) && pr.lowerDeps.unitClass == 6;
  if (stopPending) {
    dStopped = pendingDStop;
    tStopped = pendingTStop;
    stopped = true;
  } else if (endPending) {
    stopped = true;
  } else if ((d || t) && !onBranch) {
    dStopped = d;
    tStopped = t;
    stopped = true;
  } else if (pr.eBit) {
    endPending = true;
  } else if (onBranch) {
    stopPending = true;
    pendingDStop = d;
    pendingTStop = t;
  }
}

}  // namespace halx::vu
