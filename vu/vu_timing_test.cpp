// Pipeline timing, program flow, budgets and XGKICK stepping.
#include <xmmintrin.h>

#include "vu/vu_test_rig.h"

namespace halx::vu {
namespace {

// Runs short assembled programs on fresh rigs and compares the cycle counter, registers, flags and
// XGKICK packets with values worked out by hand. A final cycle count covers issues and stalls and
// also the last queued write, so it can exceed the cycle at which the program stopped. Budget
// tests cut a program and require the resumed run to match an uncut one. Register values are set
// between load and start, on a unit that has not yet run.
u64 runCycles(u8 unit, const std::string& program) {
  VuRig rig(unit);
  rig.load(program);
  rig.start();
  EXPECT_FALSE(rig.vu.faulted);
  return rig.vu.cycle;
}

TEST(VuTiming, ReadingAnFmacResultStallsThreeCycles) {
  // An FMAC result can be read four cycles after issue, so the dependent pair moves from cycle 1
  // to 4, the three-cycle stall.
  for (u8 unit : {0, 1}) {
    // Independent: issue 0, 1, 2; stop at 3; the last write lands at 5.
    EXPECT_EQ(runCycles(unit, "add.x vf1, vf2, vf3\n add.x vf4, vf5, vf5 [e]\n nop\n"), 5u);
    // Dependent: the second pair waits for cycle 4; its write lands at 8.
    EXPECT_EQ(runCycles(unit, "add.x vf1, vf2, vf3\n add.x vf4, vf1, vf1 [e]\n nop\n"), 8u);
    // Another lane of the register does not wait.
    EXPECT_EQ(runCycles(unit, "add.x vf1, vf2, vf3\n add.y vf4, vf1, vf1 [e]\n nop\n"), 5u);
  }
}

TEST(VuTiming, WaitqIssuesWhenQLands) {
  VuRig rig(0);
  rig.load(
      "nop | div vf1.x, vf2.x\n"
      "mulq.x vf3, vf4\n"  // still sees the old Q
      "nop | waitq\n"
      "mulq.x vf5, vf4 [e]\n"
      "nop\n");
  rig.setVf(1, 6, 0, 0, 0);
  rig.setVf(2, 2, 0, 0, 0);
  rig.setVf(4, 1, 0, 0, 0);
  rig.start();
  // 1.0 times the Q of a fresh unit, which is 1.0; the DIV is still in flight when this multiply
  // issues.
  EXPECT_EQ(rig.vu.vf[3][0], 0x3F800000u);
  // 6 / 2 = 3.0, read only after WAITQ.
  EXPECT_EQ(rig.vu.vf[5][0], 0x40400000u);
  // DIV at 0 lands at 7, WAITQ issues at 7, mulq at 8, delay slot at 9,
  // the last write lands at 12.
  EXPECT_EQ(rig.vu.cycle, 12u);
}

// WAITP at 23, its delay slot at 24 and the stop at 25 give the total.
TEST(VuTiming, BackToBackEfuOperationsWait) {
  // The second ESQRT issues at 11 (latency 12 - 1); WAITP then waits for 23.
  EXPECT_EQ(runCycles(1, "nop | esqrt vf1.x\n nop | esqrt vf1.x\n nop | waitp [e]\n nop\n"), 25u);
}

TEST(VuTiming, IntegerLoadLandsAfterFourCycles) {
  VuRig rig(1);
  rig.writeQuad(0, 42, 0, 0, 0);
  rig.load("nop | ilw.x vi1, 0(vi0)\n nop | iadd vi2, vi1, vi1 [e]\n nop\n");
  rig.start();
  // The stall shows in the value: an iadd that did not wait would read vi1 as 0 and leave 0
  // instead of 42 + 42.
  EXPECT_EQ(rig.vu.vi[2], 84);
}

TEST(VuFlow, EBitRunsItsDelaySlot) {
  VuRig rig(1);
  rig.load(
      "nop | iaddiu vi1, vi0, 1 [e]\n"
      "nop | iaddiu vi2, vi0, 2\n"
      "nop | iaddiu vi3, vi0, 3\n");
  rig.start();
  EXPECT_EQ(rig.vu.vi[1], 1);
  EXPECT_EQ(rig.vu.vi[2], 2);
  EXPECT_EQ(rig.vu.vi[3], 0);
  // Pairs are 8 bytes: the E-bit pair at 0 and its delay slot at 8 ran, so the pc rests on the
  // third pair.
  EXPECT_EQ(rig.vu.pc, 16u);
}

// The second branch replaces the first one's target before it is taken. The pair at 16 then serves
// as the second branch's delay slot and sets vi1, and flow goes on to 32, skipping `first` at 24.
TEST(VuFlow, BranchInADelaySlotTakesTheSecondTarget) {
  VuRig rig(1);
  rig.load(
      "nop | b first\n"
      "nop | b second\n"
      "nop | iaddiu vi1, vi0, 1\n"
      "first: nop | iaddiu vi2, vi0, 2\n"
      "second: nop | iaddiu vi3, vi0, 3 [e]\n"
      "nop\n");
  rig.start();
  EXPECT_EQ(rig.vu.vi[1], 1);
  EXPECT_EQ(rig.vu.vi[2], 0);
  EXPECT_EQ(rig.vu.vi[3], 3);
}

// The stop comes after the delay slot at 8, before the branch written there has used its own delay
// slot. The pending branch must therefore survive the stop.
TEST(VuFlow, EBitWithATakenBranchInItsDelaySlotResumesAtTheTarget) {
  VuRig rig(1);
  rig.load(
      "nop [e]\n"
      "nop | b target\n"
      "nop | iaddiu vi1, vi0, 1\n"
      "nop | iaddiu vi2, vi0, 2\n"
      "target: nop | iaddiu vi3, vi0, 3 [e]\n"
      "nop\n");
  rig.start();
  EXPECT_EQ(rig.vu.pc, 16u);
  EXPECT_TRUE(rig.vu.branchPending);
  // Zero with a branch pending means one more pair, the one at 16, runs before the jump to 32.
  EXPECT_EQ(rig.vu.branchDelay, 0u);
  rig.resume();
  EXPECT_EQ(rig.vu.vi[1], 1);
  EXPECT_EQ(rig.vu.vi[2], 0);
  EXPECT_EQ(rig.vu.vi[3], 3);
}

TEST(VuFlow, DBitStopsNowOrAfterTheBranchDelaySlot) {
  {
    VuRig rig(1);
    rig.load("nop | iaddiu vi1, vi0, 1 [d]\n nop | iaddiu vi2, vi0, 2 [e]\n nop\n");
    rig.vu.dBitEnable = true;
    rig.start();
    EXPECT_TRUE(rig.vu.dStopped);
    EXPECT_EQ(rig.vu.vi[2], 0);
    // Unlike the E bit, a D bit on a pair that is no branch has no delay slot: the pair at 8 never
    // ran.
    EXPECT_EQ(rig.vu.pc, 8u);
  }
  {
    VuRig rig(1);
    rig.load(
        "nop | b target [d]\n"
        "nop | iaddiu vi1, vi0, 1\n"
        "nop | iaddiu vi2, vi0, 2\n"
        "target: nop [e]\n nop\n");
    rig.vu.dBitEnable = true;
    rig.start();
    EXPECT_TRUE(rig.vu.dStopped);
    EXPECT_EQ(rig.vu.vi[1], 1);
    // The branch completes first: its delay slot sets vi1 and the pc already stands at the target,
    // 24.
    EXPECT_EQ(rig.vu.pc, 24u);
  }
  {
    VuRig rig(1);
    rig.load("nop | iaddiu vi1, vi0, 1 [t]\n nop | iaddiu vi2, vi0, 2 [e]\n nop\n");
    rig.start();  // T bit disabled: no effect
    EXPECT_FALSE(rig.vu.tStopped);
    EXPECT_EQ(rig.vu.vi[2], 2);
  }
}

TEST(VuFlow, IBitLoadsIWhateverTheLowerWord) {
  VuRig rig(1);
  rig.load(
      "muli.x vf2, vf1 | loi 2.0\n"  // reads the old I
      "muli.x vf3, vf1 | loi 0\n"    // lower word 0 still loads I
      "muli.x vf4, vf1 | loi 0x8000033c\n"
      "muli.x vf5, vf1 | loi 0x7f800000 [e]\n"
      "nop\n");
  rig.setVf(1, 1, 0, 0, 0);
  rig.vu.i = 0x40400000;
  rig.start();
  EXPECT_EQ(rig.vu.vf[2][0], 0x40400000u);
  EXPECT_EQ(rig.vu.vf[3][0], 0x40000000u);
  EXPECT_EQ(rig.vu.vf[4][0], 0u);
  EXPECT_EQ(rig.vu.vf[5][0], 0x80000000u);  // I was 0x8000033c, clamped to -0
  // The infinity loaded last is held as the largest finite float.
  EXPECT_EQ(rig.vu.i, 0x7F7FFFFFu);
}

TEST(VuFlow, UpperWinsOverLowerOnTheSameRegister) {
  VuRig rig(1);
  rig.load("add.xyzw vf1, vf2, vf2 | move.xyzw vf1, vf3 [e]\n nop\n");
  rig.setVf(2, 1, 1, 1, 1);
  rig.setVf(3, 9, 9, 9, 9);
  rig.start();
  // 1 + 1 = 2.0 from the add; the 9.0 of the move is dropped.
  EXPECT_EQ(rig.vu.vf[1][0], 0x40000000u);
}

// VU0 has 4096 bytes of micro memory. The run starts in the last pair, at 4088, and must continue
// at 0, where the E-bit pair sits. The second load copies only its own bytes, so the first program
// stays in place.
TEST(VuFlow, PcWrapsAtTheEndOfMicroMemory) {
  VuRig rig(0);
  rig.load("nop | iaddiu vi1, vi1, 1 [e]\n nop\n");
  std::string tail = "nop | iaddiu vi2, vi0, 5\n";
  rig.load(tail, 4096 - 8);
  rig.start(4096 - 8);
  EXPECT_EQ(rig.vu.vi[2], 5);
  EXPECT_EQ(rig.vu.vi[1], 1);
}

// The add reads its own last result, so a pass of three pairs takes four cycles. The branch sees
// the count from before the decrement beside it, so the body runs 3001 times, about 12,000 cycles:
// many slices for the tests below, yet within the default budget.
const char* kCountingLoop =
    "nop | iaddiu vi2, vi0, 3000\n"
    "loop: add.xyzw vf1, vf1, vf2 | isubiu vi2, vi2, 1\n"
    "nop | ibgtz vi2, loop\n"
    "nop\n"
    "mul.xyzw vf3, vf1, vf1 | sq.xyzw vf1, 7(vi0) [e]\n"
    "nop\n";

TEST(VuBudget, CutProgramResumesToTheSameState) {
  VuRig whole(1);
  whole.load(kCountingLoop);
  whole.setVf(2, 1, 2, 3, 4);
  whole.start();
  ASSERT_FALSE(whole.vu.programCut());

  VuRig sliced(1);
  sliced.load(kCountingLoop);
  sliced.setVf(2, 1, 2, 3, 4);
  // 1001 and 997 both leave 1 when divided by 4, so successive cuts move through the four-cycle
  // pass and also fall in its stall.
  sliced.start(0, 1001);
  EXPECT_TRUE(sliced.vu.programCut());
  int slices = 1;
  while (sliced.vu.programCut()) {
    sliced.resume(997);
    ++slices;
  }
  EXPECT_GT(slices, 5);
  EXPECT_EQ(sliced.vu.cycle, whole.vu.cycle);
  for (int n = 0; n < 32; ++n) EXPECT_EQ(sliced.vu.vf[n], whole.vu.vf[n]) << n;
  EXPECT_EQ(sliced.vu.vi[2], whole.vu.vi[2]);
  EXPECT_EQ(sliced.dataWord(7 * 16), whole.dataWord(7 * 16));
}

TEST(VuBudget, FinishRunsACutProgramToItsStop) {
  VuRig rig(1);
  rig.load(kCountingLoop);
  rig.start(0, 500);
  ASSERT_TRUE(rig.vu.programCut());
  // The true return means the program reached its own stop.
  EXPECT_TRUE(rig.vu.finishMicroprogram(rig.micro.data(), 16384, rig.data.data(), 16384, &rig.host, 500));
  EXPECT_EQ(rig.vu.vi[2], -1);  // the loop branch reads the count before each decrement
  EXPECT_FALSE(rig.vu.programCut());
}

TEST(VuBudget, HangGuardGivesUp) {
  VuRig rig(1);
  rig.load("loop: nop | b loop\n nop\n");
  rig.start(0, 100);
  // This loop has no exit, so the call must give up and return false. programCut() is clear after
  // a normal finish as well, so the return value is what tells the two apart.
  EXPECT_FALSE(rig.vu.finishMicroprogram(rig.micro.data(), 16384, rig.data.data(), 16384, &rig.host, 100, 4));
  EXPECT_FALSE(rig.vu.programCut());
}

TEST(VuBudget, Vu0CallMasksTheStartAndRunsToTheStop) {
  VuRig rig(0);
  rig.load("nop | iaddiu vi1, vi1, 1 [e]\n nop\n", 8);
  Vu0MacroRegisters ctx;
  ctx.vi[1] = 41;
  ctx.r = 0xFFFFFFFF;
  // 0x1008 lies past the 4096 bytes of VU0 micro memory and wraps to 8, where the program was
  // loaded. Registers go in from ctx and come back to it: 41 + 1 = 42.
  runVu0Microprogram(rig.vu, ctx, 0x1008, rig.micro.data(), rig.data.data(), &rig.host);
  EXPECT_EQ(ctx.vi[1], 42u);
  // Pair 8 with its E bit, delay slot 16, stop at 24; tpc counts bytes here.
  EXPECT_EQ(ctx.tpc, 24u);
  // R keeps its low 23 bits under a fixed exponent: 0x3F800000 | 0x7FFFFF.
  EXPECT_EQ(ctx.r, 0x3FFFFFFFu);
  EXPECT_EQ(ctx.vf[0], (Vec4{{0, 0, 0, 0x3F800000}}));
}

// GIF tag: NLOOP, EOP, PACKED, NREG 1.
void writeTag(VuRig& rig, u32 qw, u32 nloop, bool eop, u32 flg = 0, u32 nreg = 1) {
  // The size follows from these fields; an nreg of 0 stands for 16 registers.
  u64 lo = nloop | (u64(eop) << 15) | (u64(flg) << 58) | (u64(nreg) << 60);
  rig.writeQuad(qw, static_cast<u32>(lo), static_cast<u32>(lo >> 32), 0, 0);
}

TEST(VuXgkick, StepsOneQuadwordPerTwoCycles) {
  VuRig rig(1);
  writeTag(rig, 0, 3, true);
  for (u32 n = 1; n <= 3; ++n) rig.writeQuad(n, n, n, n, n);
  writeTag(rig, 4, 0, true);
  rig.load("nop | xgkick vi0\n nop | xgkick vi1 [e]\n nop\n");
  // XGKICK addresses count quadwords, so 4 picks the second tag, at byte 64.
  rig.vu.vi[1] = 4;
  rig.start();
  ASSERT_EQ(rig.packets.size(), 2u);
  EXPECT_EQ(rig.packets[0].size(), 64u);
  EXPECT_EQ(rig.packets[1].size(), 16u);
  // Byte 48 is quadword 3, the last data quadword: the packet was sent whole and in order.
  EXPECT_EQ(readLe32(rig.packets[0].data() + 48), 3u);
  // The tag at cycle 0, data at 2, 4 and 6; the second kick waits until 7.
  EXPECT_EQ(rig.vu.cycle, 9u);
}

TEST(VuXgkick, PacketSizesAndWrap) {
  struct Case {
    u32 nloop, flg, nreg;
    // Each size is the 16-byte tag plus data. Format 1 packs 8 bytes per register, rounded up to a
    // quadword: 1 * 3 * 8 = 24 becomes 32. Format 3 ignores nreg: 5 * 16 = 80. With nloop 0 the
    // tag stands alone.
    u32 bytes;
  } cases[] = {{1, 1, 3, 16 + 32}, {2, 0, 0, 16 + 2 * 16 * 16}, {5, 3, 1, 16 + 80}, {0, 0, 1, 16}};
  for (const Case& c : cases) {
    VuRig rig(1);
    writeTag(rig, 1022, c.nloop, true, c.flg, c.nreg);  // data wraps past the end
    rig.load("nop | xgkick vi1 [e]\n nop\n");
    rig.vu.vi[1] = 1022;
    rig.start();
    ASSERT_EQ(rig.packets.size(), 1u);
    EXPECT_EQ(rig.packets[0].size(), c.bytes);
  }
  VuRig rig(1);
  // Without EOP the transfer goes on to the next tag, so two tags with one data quadword each
  // leave as a single 64-byte packet.
  writeTag(rig, 0, 1, false);
  writeTag(rig, 2, 1, true);
  rig.writeQuad(1, 5, 5, 5, 5);
  rig.writeQuad(3, 6, 6, 6, 6);
  rig.load("nop | xgkick vi0 [e]\n nop\n");
  rig.start();
  ASSERT_EQ(rig.packets.size(), 1u);
  EXPECT_EQ(rig.packets[0].size(), 64u);
}

TEST(VuXgkick, OversizedPacketFaults) {
  VuRig rig(1);
  // 0x7FFF loops of 16 registers at 16 bytes each. The unit must fault without submitting a
  // partial packet.
  writeTag(rig, 0, 0x7FFF, true, 0, 0);  // 8 MiB of data
  rig.load("nop | xgkick vi0 [e]\n nop\n");
  rig.start();
  EXPECT_TRUE(rig.vu.faulted);
  EXPECT_TRUE(rig.packets.empty());
}

TEST(VuXgkick, StoresDuringATransferLandNextCycleInOrder) {
  VuRig rig(1);
  writeTag(rig, 0, 8, true);
  rig.load(
      "nop | xgkick vi0\n"
      "nop | sq.xyzw vf1, 20(vi0)\n"
      "nop | sq.xyzw vf2, 20(vi0) [e]\n"
      "nop\n");
  rig.setVfBits(1, 1, 1, 1, 1);
  rig.setVfBits(2, 2, 2, 2, 2);
  rig.start();
  // Both stores hit quadword 20, outside the packet's quadwords 0 to 8, while it is still being
  // read. A 1 here would mean they landed in the wrong order.
  EXPECT_EQ(rig.dataWord(20 * 16), 2u);
}

}  // namespace
}  // namespace halx::vu

namespace halx::vu {
namespace {

TEST(VuFaults, FullFlagSlotsAreReportedNotDropped) {
  struct Case {
    const char* program;
    const char* want;
  } cases[] = {
      {"add.x vf1, vf2, vf3 [e]\n nop\n", "[VU0 reserved upper] cycle=0 pc=0x0 instruction=0xffffffff\n"},
      {"clipw.xyz vf1, vf2 [e]\n nop\n", "[VU0 reserved upper] cycle=0 pc=0x0 instruction=0xfffffffd\n"},
      {"nop | fsset 0 [e]\n nop\n", "[VU0 reserved lower] cycle=0 pc=0x0 instruction=0xfffffffe\n"},
      {"nop | fcset 0 [e]\n nop\n", "[VU0 reserved lower] cycle=0 pc=0x0 instruction=0xfffffffa\n"},
  };
  // The instruction field in the expected text is a marker for the kind of flag write that found
  // no slot, not the program's own word.
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    setVuLogSink([&](const std::string& l) { lines.push_back(l); });
    VuRig rig(0);
    rig.load(c.program);
    for (int k = 0; k < 8; ++k) {
      rig.vu.flagSlots[k].busy = true;
      rig.vu.flagSlots[k].due = 10;
    }
    // The busy mask and the next due cycle summarise the slots and must agree with the entries set
    // above.
    rig.vu.flagSlotsBusy = 0xFF;
    rig.vu.flagSlotsNextDue = 10;
    // Four cycles end before any slot falls due at 10, so none can free up for the new flag write.
    rig.resume(4);
    // The sink refers to `lines`, which dies with this iteration, so it is removed before an
    // ASSERT can return.
    setVuLogSink(nullptr);
    EXPECT_TRUE(rig.vu.faulted) << c.program;
    ASSERT_EQ(lines.size(), 1u) << c.program;
    EXPECT_EQ(lines[0], c.want);
  }
}

TEST(VuFaults, RunRestoresTheHostFloatMode) {
  unsigned before = _mm_getcsr();
  VuRig rig(1);
  rig.load("add.x vf1, vf2, vf3 [e]\n nop\n");  // no flag reader: the flushing mode
  rig.start();
  // Shows that the run used the mode that changes the host's float control; otherwise the next
  // check would prove little.
  EXPECT_FALSE(rig.vu.exactFlags);
  EXPECT_EQ(_mm_getcsr(), before);
}

}  // namespace
}  // namespace halx::vu

namespace halx::vu {
namespace {

// The first product's overflow is read; the last one's underflow is not.
const char* kDeadFlags =
    "mul.x vf3, vf1, vf1\n nop\n nop\n nop\n"
    "nop | fsand vi1, 8\n"
    "mul.x vf4, vf2, vf2 [e]\n nop\n";

TEST(VuFlags, DeadFlagsAreNotComputedWithAFullBudget) {
  VuRig rig(1);
  rig.load(kDeadFlags);
  // The largest finite float; its square overflows. The other input below is 2^-70, whose square,
  // 2^-140, underflows.
  rig.setVfBits(1, 0x7F7FFFFF, 0, 0, 0);
  rig.setVfBits(2, 0x1C800000, 0, 0, 0);
  rig.start();
  EXPECT_TRUE(rig.vu.exactFlags);
  EXPECT_EQ(rig.vu.vi[1], 8);
  // Overflow (8) and its sticky copy (0x200), both from the first product. The final multiply left
  // status and mac untouched because nothing reads its flags.
  EXPECT_EQ(rig.vu.status, 0x208u);
  EXPECT_EQ(rig.vu.mac, 0x8000u);
  EXPECT_EQ(rig.vu.vf[4][0], 0u);  // still normalised
}

TEST(VuFlags, ShortBudgetsAndVu0ComputeEveryFlag) {
  for (u8 unit : {1, 0}) {
    VuRig rig(unit);
    rig.load(kDeadFlags);
    rig.setVfBits(1, 0x7F7FFFFF, 0, 0, 0);
    rig.setVfBits(2, 0x1C800000, 0, 0, 0);
    // VU1 drops dead flags only with a budget of at least 4096; VU0 gets exactly 4096 to show that
    // it computes them even so.
    rig.start(0, unit ? 4000 : 4096);
    // Zero and underflow of the last product (0x5), their sticky copies (0x140) and the earlier
    // sticky overflow (0x200).
    EXPECT_EQ(rig.vu.status, 0x345u) << int(unit);
    EXPECT_EQ(rig.vu.mac, 0x0808u) << int(unit);
  }
}

}  // namespace
}  // namespace halx::vu

namespace halx::vu {
namespace {

TEST(VuBudget, BudgetEndingDuringAStallLeavesThePairToIssueNext) {
  VuRig rig(1);
  rig.load("nop | div vf1.x, vf2.x\n nop | waitq\n mulq.x vf3, vf4 [e]\n nop\n");
  rig.setVf(1, 8, 0, 0, 0);
  rig.setVf(2, 2, 0, 0, 0);
  rig.setVf(4, 1, 0, 0, 0);
  rig.start(0, 4);  // WAITQ waits for cycle 7
  // The budget ends inside the stall: time has moved to 4, but the pc still points at the WAITQ,
  // which has not issued.
  EXPECT_EQ(rig.vu.cycle, 4u);
  EXPECT_EQ(rig.vu.pc, 8u);
  EXPECT_TRUE(rig.vu.fdivBusy);
  rig.resume();
  EXPECT_EQ(rig.vu.vf[3][0], floatToBits(4.0f));
  EXPECT_EQ(rig.vu.cycle, 12u);  // WAITQ at 7, mulq at 8, delay slot 9, its write lands at 12
}

}  // namespace
}  // namespace halx::vu

namespace halx::vu {
namespace {

// A program of mixed upper, integer, memory, FDIV and flag work gives the
// same complete final state on both units.
const char* kMixedProgram =
    "nop | iaddiu vi1, vi0, 3\n"
    "nop | lq.xyzw vf1, 0(vi0)\n"
    "nop | lq.xyzw vf2, 1(vi0)\n"
    "loop: mul.xyzw vf3, vf1, vf2 | isubiu vi1, vi1, 1\n"
    "addax.xyzw acc, vf3, vf0 | div vf1.x, vf2.y\n"
    "maddw.xyzw vf4, vf1, vf0 | waitq\n"
    "mulq.xyz vf5, vf4 | fmand vi2, vi1\n"
    "ftoi4.xyzw vf6, vf5 | sq.xyzw vf5, 4(vi1)\n"
    "clipw.xyz vf5, vf2 | ibgtz vi1, loop\n"
    "opmula.xyz acc, vf1, vf2 | fsand vi3, 0xfff\n"
    "opmsub.xyz vf7, vf2, vf1 | fcget vi4\n"
    "itof0.xyzw vf8, vf6 | mfir.x vf9, vi4\n"
    "max.xyzw vf10, vf7, vf0 | move.xyzw vf11, vf3 [e]\n"
    "minii.xyzw vf12, vf7 | mr32.xyzw vf13, vf1\n";

// Here several pairs separate the decrement from the branch, so the branch sees the new count and
// three passes run. The stores go to quadwords 6, 5 and 4, clear of the inputs in 0 and 1.
TEST(VuPrograms, MixedProgramEndsInTheSameStateOnBothUnits) {
  VuRig rigs[2] = {VuRig(0), VuRig(1)};
  for (VuRig& rig : rigs) {
    rig.load(kMixedProgram);
    const float q0[4] = {1.5f, -2.0f, 3.0f, 0.5f}, q1[4] = {2.0f, 4.0f, -1.0f, 8.0f};
    std::memcpy(rig.data.data(), q0, 16);
    std::memcpy(rig.data.data() + 16, q1, 16);
    rig.vu.i = floatToBits(0.25f);
    rig.start(0, 4000);  // under 4096 cycles VU1 computes every flag, as VU0 does
    ASSERT_FALSE(rig.vu.faulted);
  }
  const VectorUnit& a = rigs[0].vu;
  const VectorUnit& b = rigs[1].vu;
  for (int n = 0; n < 32; ++n) EXPECT_EQ(a.vf[n], b.vf[n]) << "vf" << n;
  for (int n = 0; n < 16; ++n) EXPECT_EQ(a.vi[n], b.vi[n]) << "vi" << n;
  EXPECT_EQ(a.acc, b.acc);
  EXPECT_EQ(a.q, b.q);
  EXPECT_EQ(a.mac, b.mac);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.clip, b.clip);
  EXPECT_EQ(a.cycle, b.cycle);
  // 4096 bytes is all of VU0's data memory and the matching part of VU1's.
  EXPECT_EQ(0, std::memcmp(rigs[0].data.data(), rigs[1].data.data(), 4096));
  // Spot values: the loop ran three times; Q = 1.5 / 4.
  EXPECT_EQ(a.vi[1], 0);
  EXPECT_EQ(a.q, floatToBits(0.375f));
  // vf11 copies vf3, the lane-by-lane product of the two input quadwords; vf13 below is the first
  // input rotated by one lane.
  EXPECT_EQ(a.vf[11], (Vec4{{floatToBits(3.0f), floatToBits(-8.0f), floatToBits(-3.0f), floatToBits(4.0f)}}));
  EXPECT_EQ(a.vf[13], (Vec4{{floatToBits(-2.0f), floatToBits(3.0f), floatToBits(0.5f), floatToBits(1.5f)}}));
}

}  // namespace
}  // namespace halx::vu
