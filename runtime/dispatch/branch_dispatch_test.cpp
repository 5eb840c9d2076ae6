#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/dispatch/dispatch_test_support.h"

namespace {

using BranchDispatch = DispatchTest;

TEST_F(BranchDispatch, JalCallsTargetAndContinuesAfterDelaySlot) {
  ctx.pc = kCaller;
  EXPECT_EQ(runGuest(kExitPc), 1);  // the whole chain ran inside one host entry
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 6u);
  EXPECT_EQ(ctx.gpr[GPR_V1].d[0], 106u);
  EXPECT_EQ(ctx.gpr[GPR_A1].d[0], kCallerResume);  // ra was written before the delay slot ran
  EXPECT_EQ(ctx.pc, kExitPc);
  EXPECT_EQ(rt->budget().chargedCycles, DISPATCH_CYCLES);
}

TEST_F(BranchDispatch, EntrySwitchResumesAtReturnPoint) {
  // Entered at the call's return point: nothing before it runs.
  ctx.pc = kCallerResume;
  ctx.gpr[GPR_V0].d[0] = 1;
  ctx.gpr[GPR_S0].d[0] = kExitPc;
  fnCaller(rdram(), &ctx, rt.get());
  EXPECT_EQ(ctx.gpr[GPR_V1].d[0], 101u);
  EXPECT_EQ(ctx.gpr[GPR_A0].d[0], 0u);
  EXPECT_EQ(ctx.pc, kExitPc);

  // Any pc that is not a resume point starts at the entry.
  ctx.pc = 0x12345678;
  ctx.gpr[GPR_RA].d[0] = kExitPc;
  fnCaller(rdram(), &ctx, rt.get());
  EXPECT_EQ(ctx.gpr[GPR_V1].d[0], 106u);
}

TEST_F(BranchDispatch, JalrThroughRegisterAndDelaySlotEntry) {
  ctx.pc = kJalrCaller;
  ctx.gpr[GPR_A2].d[0] = kLeaf;
  runGuest(kExitPc);
  EXPECT_EQ(ctx.gpr[GPR_V1].d[0], 42u);
  EXPECT_EQ(ctx.pc, kExitPc);

  // Dense form entered at the delay slot: the slot runs, the jump is not taken.
  ctx.reset();
  ctx.pc = kJalrDelaySlot;
  ctx.gpr[GPR_V0].d[0] = 9;
  ctx.gpr[GPR_S0].d[0] = kExitPc;
  ctx.gpr[GPR_A2].d[0] = kCounter;
  fnJalrCaller(rdram(), &ctx, rt.get());
  EXPECT_EQ(g_counterCalls, 0);
  EXPECT_EQ(ctx.gpr[GPR_A0].d[0], 41u);
  EXPECT_EQ(ctx.gpr[GPR_V1].d[0], 9u);
  EXPECT_EQ(ctx.pc, kExitPc);
}

TEST_F(BranchDispatch, CallResultDependsOnWhereTheCalleeLeftPc) {
  struct Case {
    const char* name;
    u32 target;
    bool expected;
    u32 pcAfter;
  };
  const Case cases[] = {
      {"returns to the return pc", kCounter, true, 0x1008},
      {"leaves pc at its entry: treated as returned", kLeavesPc, true, 0x1008},
      {"ends elsewhere (J into another function)", kJumpsAway, false, kLoopHead},
      {"returns with pc 0", kZeroPc, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.gpr[GPR_RA].d[0] = 0x1008;
    for (u32 kind : {u32(BRANCH_JAL), u32(BRANCH_JALR)}) {
      EXPECT_EQ(rt->dispatchBranch(rdram(), &ctx, c.target, 0x1000, 0x1008, kind, "JAL"), c.expected);
      EXPECT_EQ(ctx.pc, c.pcAfter);
    }
  }
}

// The debug hook sees each stage a call passes, with the pc of that moment.
std::vector<DispatchTraceEvent> g_traced;
void recordTrace(const DispatchTraceEvent& e) { g_traced.push_back(e); }

TEST_F(BranchDispatch, TraceHookSeesTheStagesOfACall) {
  using S = DispatchTraceStage;
  struct Case {
    const char* name;
    u32 target;
    std::vector<S> stages;
    u32 lastPc;
  };
  const Case cases[] = {
      {"returns", kCounter, {S::Entry, S::AfterTarget, S::Return}, 0x1008},
      {"leaves pc at its entry", kLeavesPc, {S::Entry, S::AfterTarget, S::EntryPcFixup, S::Return}, 0x1008},
      {"returns with pc 0", kZeroPc, {S::Entry, S::AfterTarget, S::StopReturn}, 0},
  };
  rt->dispatch().trace = recordTrace;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_traced.clear();
    ctx.gpr[GPR_RA].d[0] = 0x1008;
    rt->dispatchBranch(rdram(), &ctx, c.target, 0x1000, 0x1008, BRANCH_JAL, "JAL");
    std::vector<S> stages;
    for (const auto& e : g_traced) {
      stages.push_back(e.stage);
      EXPECT_EQ(e.target, c.target);
      EXPECT_EQ(e.returnPc, 0x1008u);
    }
    EXPECT_EQ(stages, c.stages);
    ASSERT_FALSE(g_traced.empty());
    EXPECT_EQ(g_traced.front().pc, c.target);
    EXPECT_EQ(g_traced.back().pc, c.lastPc);
  }
  rt->dispatch().trace = nullptr;
}

TEST_F(BranchDispatch, JumpsNeverCallAndReturnFalse) {
  for (u32 kind : {u32(BRANCH_J), u32(BRANCH_JR)}) {
    EXPECT_FALSE(rt->dispatchBranch(rdram(), &ctx, kCounter, 0x1000, 0, kind, kind == BRANCH_J ? "J" : "JR"));
    EXPECT_EQ(ctx.pc, kCounter);
  }
  EXPECT_EQ(g_counterCalls, 0);
  EXPECT_EQ(rt->dispatch().missingTargetReported.load(), 0);
}

TEST_F(BranchDispatch, StopRequestMakesCallReturnFalse) {
  rt->stopFlag() = 1;
  ctx.gpr[GPR_RA].d[0] = 0x1008;
  EXPECT_FALSE(rt->dispatchBranch(rdram(), &ctx, kCounter, 0x1000, 0x1008, BRANCH_JAL, "JAL"));
  EXPECT_EQ(g_counterCalls, 1);
}

TEST_F(BranchDispatch, DispatchChargeUsesBudgetThenScheduler) {
  rt->budget().cycleBudget = 9;
  rt->budget().chargedCycles = 0;
  ctx.gpr[GPR_RA].d[0] = 0x1008;
  EXPECT_TRUE(rt->dispatchBranch(rdram(), &ctx, kCounter, 0x1000, 0x1008, BRANCH_JAL, "JAL"));
  EXPECT_EQ(rt->budget().cycleBudget, 1u);
  EXPECT_EQ(rt->budget().chargedCycles, 8u);
  EXPECT_EQ(kernel->accountCalls, 0u);

  // Budget of 8 is not enough: the scheduler takes the cycles.
  rt->budget().cycleBudget = 8;
  EXPECT_TRUE(rt->dispatchBranch(rdram(), &ctx, kCounter, 0x1000, 0x1008, BRANCH_JAL, "JAL"));
  EXPECT_EQ(kernel->accountCalls, 1u);
  EXPECT_EQ(kernel->accountedCycles, 16u);
  EXPECT_EQ(rt->budget().chargedCycles, 0u);

  // A poll request forces the scheduler even with budget left; its "yield"
  // means the callee is not run and pc stays at the target.
  rt->budget().pollRequest = 1;
  kernel->yieldOnCall = 2;
  g_counterCalls = 0;
  EXPECT_FALSE(rt->dispatchBranch(rdram(), &ctx, kCounter, 0x1000, 0x1008, BRANCH_JAL, "JAL"));
  EXPECT_EQ(g_counterCalls, 0);
  EXPECT_EQ(ctx.pc, kCounter);
}

TEST_F(BranchDispatch, BackEdgeChargeBoundaries) {
  // 1000 iterations charge 999 taken back edges.
  ctx.gpr[GPR_A0].d[0] = 1000;
  ctx.pc = kLoop;
  rt->budget().chargedCycles = 0;
  fnLoop(rdram(), &ctx, rt.get());
  EXPECT_EQ(rt->budget().chargedCycles, 32u * 999);
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 500500u);
  EXPECT_EQ(kernel->accountCalls, 0u);

  struct Case {
    u32 budget;
    u32 poll;
    bool polls;
    u32 budgetAfter;
  };
  const Case cases[] = {{33, 0, false, 1}, {32, 0, true, 0x100000}, {0, 0, true, 0x100000}, {1000, 1, true, 0x100000}};
  for (const auto& c : cases) {
    rt->budget().cycleBudget = c.budget;
    rt->budget().pollRequest = c.poll;
    const u32 callsBefore = kernel->accountCalls;
    EXPECT_FALSE(guestBackEdge(rt.get()));
    EXPECT_EQ(kernel->accountCalls - callsBefore, c.polls ? 1u : 0u) << c.budget;
    EXPECT_EQ(rt->budget().cycleBudget, c.budgetAfter) << c.budget;
    rt->budget().cycleBudget = c.budget;
    rt->budget().pollRequest = c.poll;
    EXPECT_FALSE(chargeCycles(rt.get(), 32));
    EXPECT_EQ(rt->budget().cycleBudget, c.budgetAfter) << c.budget;
  }
  // chargeCycles counts 0 as 1.
  rt->budget().pollRequest = 0;
  rt->budget().cycleBudget = 5;
  EXPECT_FALSE(chargeCycles(rt.get(), 0));
  EXPECT_EQ(rt->budget().cycleBudget, 4u);
  // Without a scheduler the poll never asks for a return.
  rt->setScheduler(nullptr);
  rt->budget().cycleBudget = 0;
  EXPECT_FALSE(chargeCycles(rt.get(), 32));
}

TEST_F(BranchDispatch, YieldAtBackEdgeResumesAtLoopHeadWithRegistersIntact) {
  rt->budget().cycleBudget = 0;  // every back edge asks the scheduler
  kernel->budgetAfter = 0;
  kernel->yieldOnCall = 4;  // the JAL's charge, then the third back edge
  ctx.pc = kLoopCaller;
  ctx.gpr[GPR_S1].q = (static_cast<u128>(0xDEADBEEFu) << 64) | 0x5151;
  fnLoopCaller(rdram(), &ctx, rt.get());
  // The yield cut the whole chain: the loop returned at its head and the
  // caller's dispatchBranch answered false.
  EXPECT_EQ(ctx.pc, kLoopHead);
  EXPECT_EQ(ctx.gpr[GPR_T0].d[0], 3u);
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 6u);
  EXPECT_EQ(ctx.gpr[GPR_RA].d[0], kLoopCallerResume);
  const R5900Context atYield = ctx;

  // The scheduler re-enters by table lookup; the loop finishes and its
  // JR ra re-enters the caller at its return label.
  kernel->budgetAfter = 0x100000;
  EXPECT_EQ(runGuest(kExitPc), 2);
  EXPECT_EQ(ctx.gpr[GPR_V1].d[0], 55u);
  EXPECT_EQ(ctx.gpr[GPR_S1].q, atYield.gpr[GPR_S1].q);
  EXPECT_EQ(ctx.gpr[GPR_A0].d[0], 10u);
  EXPECT_EQ(ctx.pc, kExitPc);
}

TEST_F(BranchDispatch, MissingTargetsAreReportedOnce) {
  ctx.gpr[GPR_RA].d[0] = 0x1008;
  ctx.gpr[GPR_A0].d[0] = 0x1000;  // readable probe
  const u32 word = 0x11223344;
  std::memcpy(rdram() + 0x1000, &word, 4);
  ctx.gpr[GPR_S0].d[0] = 0x1FFFFFD;  // block past the end: unreadable
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rt->dispatchBranch(rdram(), &ctx, kUnregistered, 0x200008, 0x200010, BRANCH_JAL, "JAL"));
  const std::string first = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ctx.pc, kUnregistered);
  EXPECT_EQ(first.rfind("[guest-branch:missing-target] kind=DirectCall op=JAL source=0x200008 target=0x200800 "
                        "pc=0x200800 ra=0x1008 sp=0x0 gp=0x0 a0=0x1000",
                        0),
            0u)
      << first;
  EXPECT_NE(first.find(" a0Readable=yes a0[0]=0x11223344 a0[4]=0x0"), std::string::npos) << first;
  EXPECT_NE(first.find(" s0Readable=no"), std::string::npos);
  EXPECT_NE(first.find(" recordReadable=no record[0]=0x0"), std::string::npos);
  EXPECT_NE(first.find(" vtableReadable=no vtbl[0]=0x0"), std::string::npos);
  EXPECT_NE(first.find(" codeRegion=no policy=1 trace="), std::string::npos);
  EXPECT_EQ(first.back(), '\n');

  // A second missing target in the run prints nothing; an unaligned target
  // is never looked up.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rt->dispatchBranch(rdram(), &ctx, kLeaf + 2, 0x200008, 0x200010, BRANCH_JALR, "JALR"));
  EXPECT_FALSE(rt->dispatchBranch(rdram(), &ctx, kUnregistered, 0x200008, 0, BRANCH_JR, "JR"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ctx.pc, kUnregistered);
}

TEST_F(BranchDispatch, MissingTargetProbesFollowRecordAndVtablePointers) {
  auto put = [&](u32 offset, u32 value) { std::memcpy(rdram() + offset, &value, 4); };
  ctx.gpr[GPR_A0].d[0] = 0x1000;
  put(0x1000, 0x2000);  // a0[0]: vtable
  put(0x2000, 0xCAFE);
  put(0x200C, 0xF00D);
  ctx.gpr[GPR_S0].d[0] = 0x3000;
  put(0x3004, 0x4000);  // s0[4]: record
  put(0x4008, 0xBEEF);
  rt->registerCodeRegion(kUnregistered, kUnregistered + 0x100);
  testing::internal::CaptureStderr();
  rt->dispatchBranch(rdram(), &ctx, kUnregistered, 0x200008, 0x200010, BRANCH_JAL, "JAL");
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find(" s0Readable=yes s0[0]=0x0 s0[4]=0x4000 s0[8]=0x0 s0[c]=0x0"), std::string::npos) << out;
  EXPECT_NE(out.find(" recordReadable=yes record[0]=0x0 record[4]=0x0 record[8]=0xbeef record[c]=0x0"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" vtableReadable=yes vtbl[0]=0xcafe vtbl[4]=0x0 vtbl[8]=0x0 vtbl[c]=0xf00d"), std::string::npos)
      << out;
  EXPECT_NE(out.find(" codeRegion=yes policy=1"), std::string::npos) << out;
}

TEST_F(BranchDispatch, MissingJumpTargetUsesKindNameAndUnknownOp) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rt->dispatchBranch(rdram(), &ctx, kUnregistered, 0x200500, 0, BRANCH_J, nullptr));
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("[guest-branch:missing-target] kind=DirectJump op=<unknown> source=0x200500", 0), 0u) << out;
}

TEST_F(BranchDispatch, LookupFunctionFallbackReportsMissingPc) {
  rt->hasGuestFunction(kLeaf);
  EXPECT_FALSE(rt->hasGuestFunction(kUnregistered));
  testing::internal::CaptureStderr();
  GuestFunction fn = rt->lookupFunction(kUnregistered);
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fn, &missingFunctionFallback);
  EXPECT_EQ(line,
            "Error: No exact translated function for guest PC 0x200800 tableBase=0x200000 tableEnd=0x201000 "
            "codeRegion=no trace=0x200800\n");

  ctx.pc = kUnregistered;
  testing::internal::CaptureStderr();
  fn(rdram(), &ctx, rt.get());
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.rfind("[guest-branch:missing-target] kind=IndirectJump op=dispatch source=0x0 target=0x200800", 0),
            0u)
      << report;
  EXPECT_EQ(ctx.pc, kUnregistered);  // left unchanged
}

TEST_F(BranchDispatch, GenerationInvalidatesLookupAndDispatchCaches) {
  ctx.gpr[GPR_RA].d[0] = 0x1008;
  EXPECT_TRUE(rt->hasGuestFunction(kCounter));
  EXPECT_EQ(rt->lookupFunction(kCounter), &fnCounter);
  EXPECT_TRUE(rt->dispatchBranch(rdram(), &ctx, kCounter, 0x1000, 0x1008, BRANCH_JAL, "JAL"));
  EXPECT_EQ(g_counterCalls, 1);

  const u64 before = tableGeneration();
  ASSERT_TRUE(replaceDenseTableEntry(rt.get(), kCounter, &fnAltA));
  EXPECT_EQ(tableGeneration(), before + 1);
  EXPECT_EQ(rt->lookupFunction(kCounter), &fnAltA);
  EXPECT_TRUE(rt->dispatchBranch(rdram(), &ctx, kCounter, 0x1000, 0x1008, BRANCH_JAL, "JAL"));
  EXPECT_EQ(g_counterCalls, 1);
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 0xAu);

  // A new runtime bumps the generation, so another runtime's cache entry
  // is not trusted either.
  PS2Runtime other;
  EXPECT_GT(tableGeneration(), before + 1);
}

TEST_F(BranchDispatch, CallTraceKeepsLast64OldestFirst) {
  EXPECT_EQ(formatCallTrace(), "(empty)");
  for (u32 i = 0; i < 70; ++i) pushCallTrace(0x1000 + 4 * i);
  const std::string trace = formatCallTrace();
  EXPECT_EQ(trace.rfind("0x1018 -> 0x101c -> ", 0), 0u) << trace;
  EXPECT_EQ(trace.substr(trace.size() - 16), "0x1110 -> 0x1114");
  size_t arrows = 0;
  for (size_t at = trace.find(" -> "); at != std::string::npos; at = trace.find(" -> ", at + 1)) ++arrows;
  EXPECT_EQ(arrows, 63u);
}

}  // namespace

namespace {

// A function that calls itself twice deep: entry kSelf, return point kSelfResume.
constexpr u32 kSelf = 0x200900;
constexpr u32 kSelfResume = 0x200910;

void fnSelf(u8* rdram, R5900Context* ctx, PS2Runtime* rt) {
  if (ctx->pc == kSelf) {
    const u32 depth = gprU32(ctx, GPR_A1);
    if (depth >= 2) {
      setGprS32(ctx, GPR_V0, 7);
      ctx->pc = gprU32(ctx, GPR_RA);
      return;
    }
    setGprS32(ctx, GPR_A1, depth + 1);
    setGprS32(ctx, GPR_RA, kSelfResume);
    if (!rt->dispatchBranch(rdram, ctx, kSelf, kSelf + 8, kSelfResume, BRANCH_JAL, "JAL")) return;
  } else if (ctx->pc != kSelfResume) {
    return;
  }
  setGprS32(ctx, GPR_V1, gprU32(ctx, GPR_V1) + 1);
  ctx->pc = kExitPc;
}

}  // namespace

// A recursive call that yields at its own inner call leaves pc at the
// function's entry; that is an interrupted call, not a callee that left pc
// untouched, so no caller on the host stack may continue as if it returned.
TEST_F(BranchDispatch, RecursiveCallInterruptedAtItsOwnEntryIsNotTakenAsReturned) {
  table[(kSelf - kTestTextStart) / 4] = fnSelf;
  table[(kSelfResume - kTestTextStart) / 4] = fnSelf;
  bumpTableGeneration();
  ctx.gpr[GPR_A1].d[0] = 0;
  ctx.gpr[GPR_V1].d[0] = 0;
  rt->budget().pollRequest = 0;
  rt->budget().cycleBudget = 24;  // two dispatches on the fast path; the third asks the kernel
  kernel->yieldOnCall = 1;
  EXPECT_FALSE(rt->dispatchBranch(rdram(), &ctx, kSelf, 0x1000, kExitPc, BRANCH_JAL, "JAL"));
  EXPECT_EQ(ctx.pc, kSelf);
  EXPECT_EQ(ctx.gpr[GPR_V1].d[0], 0u);  // no caller ran its return path

  // A host function that leaves pc alone still counts as returned.
  kernel->yieldOnCall = 0;
  rt->budget().cycleBudget = 0x10000;
  EXPECT_TRUE(rt->dispatchBranch(rdram(), &ctx, kLeavesPc, 0x1000, 0x1008, BRANCH_JAL, "JAL"));
  EXPECT_EQ(ctx.pc, 0x1008u);
}
