// A known call must be indistinguishable from dispatchBranch with kind JAL:
// every case runs both from the same state and compares all they touch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/dispatch/dispatch_test_support.h"
#include "runtime/dispatch/known_call.h"

namespace {

// The trace hook is a plain function pointer and cannot capture, so the stages are collected in a
// global.
std::vector<DispatchTraceStage> g_stages;
void recordStage(const DispatchTraceEvent& event) { g_stages.push_back(event.stage); }

// The defaults describe a state in which the inline path is taken: warm cache, ample budget, no
// poll request and no trace. A case names only what departs from that.
struct Case {
  const char* name;
  u32 target;
  GuestFunction callee;  // what the generator resolved the target to
  bool warm = true;      // the dispatch cache already holds the target
  u32 budget = 0x100000;
  u32 pollRequest = 0;
  u32 yieldOnCall = 0;
  GuestFunction overrideWith = nullptr;  // table slot replaced after warming
  bool bumpGeneration = false;
  bool traced = false;
  bool stopRequested = false;
};

// The defaulted comparison covers every member, so a new field is compared automatically. It must
// also be added, in declaration order, to the braced return in run.
struct Outcome {
  bool result;
  u32 pc;
  u64 v0;
  u32 cycleBudget, chargedCycles, pollRequest;
  u32 accountCalls;
  u64 accountedCycles;
  u32 guestYields;
  int counterCalls;
  std::string callTrace;
  std::vector<DispatchTraceStage> stages;

  bool operator==(const Outcome&) const = default;
};

class KnownCall : public DispatchTest {
 protected:
  Outcome run(const Case& c, bool known) {
    table = registerTestModule();
    // Entries from the previous run would otherwise make a cold case warm.
    rt->dispatch().cache.fill({});
    // A J fills the cache without running the target.
    if (c.warm) rt->dispatchBranch(rdram(), &ctx, c.target, 0x1000, 0, BRANCH_J, "J");
    // Both changes have to follow the warming, because the point is a cache entry that was right
    // once and is now stale.
    if (c.overrideWith) replaceDenseTableEntry(rt.get(), c.target, c.overrideWith);
    if (c.bumpGeneration) bumpTableGeneration();
    // The warming dispatch may have touched the budget, the kernel counters and ctx, so all of
    // them are put back before the case's own values are applied.
    rt->dispatch().trace = nullptr;
    rt->stopFlag().store(0);
    rt->budget().guestYields = 0;
    kernel->accountCalls = 0;
    kernel->accountedCycles = 0;
    kernel->yieldOnCall = 0;
    rt->budget().cycleBudget = 0x100000;
    rt->budget().chargedCycles = 0;
    rt->budget().pollRequest = 0;
    ctx.reset();
    ctx.gpr[GPR_RA].d[0] = 0x1008;
    rt->budget().cycleBudget = c.budget;
    rt->budget().pollRequest = c.pollRequest;
    kernel->yieldOnCall = c.yieldOnCall;
    if (c.traced) rt->dispatch().trace = &recordStage;
    if (c.stopRequested) rt->stopFlag().store(1);
    // Cleared last, so that the trace, the counter and the stages describe only the call under
    // test.
    clearCallTrace();
    g_counterCalls = 0;
    g_stages.clear();

    // Both routes expect the caller to have stored the target in pc already, as a translated JAL
    // does.
    ctx.pc = c.target;
    const bool result = known ? callKnownFunction(rt.get(), rdram(), &ctx, c.callee, c.target, 0x1000, 0x1008)
                              : rt->dispatchBranch(rdram(), &ctx, c.target, 0x1000, 0x1008, BRANCH_JAL, "JAL");
    // The next run warms its cache before doing its own resets, so a hook or stop flag left set
    // here would act on that dispatch.
    rt->dispatch().trace = nullptr;
    rt->stopFlag().store(0);
    return {result, ctx.pc, ctx.gpr[GPR_V0].d[0], rt->budget().cycleBudget, rt->budget().chargedCycles,
            rt->budget().pollRequest, kernel->accountCalls, kernel->accountedCycles, rt->budget().guestYields,
            g_counterCalls, formatCallTrace(), g_stages};
  }
};

TEST_F(KnownCall, BehavesAsDispatchBranchInEveryState) {
  // The budget cases sit on both sides of the limit: admission needs more than DISPATCH_CYCLES, so
  // one above stays inline while an equal budget goes through dispatchBranch. In the loop case pc
  // may rest at the entry because of a yield, and the changed yield count keeps that from being
  // taken for a return.
  const Case cases[] = {
      {.name = "warm cache, budget to spare", .target = kCounter, .callee = fnCounter},
      {.name = "cold cache", .target = kCounter, .callee = fnCounter, .warm = false},
      {.name = "budget one above the charge", .target = kCounter, .callee = fnCounter, .budget = DISPATCH_CYCLES + 1},
      {.name = "budget equal to the charge: kernel asked", .target = kCounter, .callee = fnCounter,
       .budget = DISPATCH_CYCLES},
      {.name = "kernel says yield: callee not run", .target = kCounter, .callee = fnCounter, .budget = 0,
       .yieldOnCall = 1},
      {.name = "poll request pending", .target = kCounter, .callee = fnCounter, .pollRequest = 1},
      {.name = "slot overridden after warming", .target = kCounter, .callee = fnCounter, .overrideWith = fnAltA},
      {.name = "generation moved on", .target = kCounter, .callee = fnCounter, .bumpGeneration = true},
      {.name = "trace hook set", .target = kCounter, .callee = fnCounter, .traced = true},
      {.name = "stop requested", .target = kCounter, .callee = fnCounter, .stopRequested = true},
      {.name = "callee leaves pc at its entry", .target = kLeavesPc, .callee = fnLeavesPc},
      {.name = "callee ends elsewhere", .target = kJumpsAway, .callee = fnJumpsAway},
      {.name = "callee returns with pc 0", .target = kZeroPc, .callee = fnReturnsZeroPc},
      {.name = "callee yields inside its loop", .target = kLoop, .callee = fnLoop, .budget = 40,
       .yieldOnCall = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // run rebuilds the state for each route, so the two outcomes can differ only through the route
    // taken.
    const Outcome viaDispatch = run(c, false);
    const Outcome viaKnown = run(c, true);
    EXPECT_TRUE(viaKnown == viaDispatch) << "pc " << std::hex << viaKnown.pc << " vs " << viaDispatch.pc
                                         << ", charged " << viaKnown.chargedCycles << " vs "
                                         << viaDispatch.chargedCycles << ", result " << viaKnown.result << " vs "
                                         << viaDispatch.result;
  }
}

// Comparing the two routes would not notice if both ran the wrong function, so this case checks
// the result itself. The stale cache entry fails admission and dispatchBranch finds fnAltB, while
// the single charge shows that the failed admission took no cycles.
TEST_F(KnownCall, OverriddenSlotRunsTheReplacement) {
  const Outcome out = run({.name = "", .target = kCounter, .callee = fnCounter, .overrideWith = fnAltB}, true);
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.v0, 0xBu);
  EXPECT_EQ(out.counterCalls, 0);
  EXPECT_EQ(out.chargedCycles, DISPATCH_CYCLES);
}

}  // namespace
