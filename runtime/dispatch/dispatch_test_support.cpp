/*
 * Small guest routines that end in a jump through ra or hand pc to another routine, so call, loop,
 * resume and yield paths can be tested with known results. Those that can be left midway switch on
 * pc at entry and keep their values in the context, so a later host entry goes on at a label.
 * registerTestModule maps entry and resume pcs to the same function, and runGuest keeps looking up
 * pc and calling until the wanted pc is reached. FakeKernel records what reaches the kernel and
 * decides when a thread yields.
 */
#include "runtime/dispatch/dispatch_test_support.h"

#include <array>

// Bumped by fnCounter and zeroed in SetUp, so a count covers one test only.
int g_counterCalls = 0;

namespace {

// Guest "jr ra" with an empty delay slot.
inline void returnToRa(R5900Context* ctx) { ctx->pc = gprU32(ctx, GPR_RA); }

}  // namespace

void fnLeaf(u8*, R5900Context* ctx, PS2Runtime*) {
  ctx->pc = 0x200100;
  setGprS32(ctx, GPR_V0, gprU32(ctx, GPR_A0) + 1);
  ctx->pc = 0x200104;
  returnToRa(ctx);
}

// 200000 move s0,ra | 200004 addiu a0,zero,5 | 200008 jal leaf
// 20000C (delay) move a1,ra | 200010 addiu v1,v0,100 | 200014 move ra,s0
// 200018 jr ra | 20001C nop
void fnCaller(u8* rdram, R5900Context* ctx, PS2Runtime* rt) {
  // A pc other than the resume point starts the routine from the top.
  switch (ctx->pc) {
    case 0x200010: goto L_200010;
    default: break;
  }
  ctx->pc = 0x200000;
  // The jal below overwrites ra with 0x200010; without this copy the final jr ra would come back
  // to the resume point for ever.
  setGprU64(ctx, GPR_S0, gprU64(ctx, GPR_RA));
  ctx->pc = 0x200004;
  setGprS32(ctx, GPR_A0, 5);
  ctx->pc = 0x200008;
  // Linked before the delay slot runs, so the slot's move a1,ra reads 0x200010 and not the
  // caller's ra.
  setGprU64(ctx, GPR_RA, 0x200010);
  enterDelaySlot(ctx, 0x20000C, 0x200008);
  setGprU64(ctx, GPR_A1, gprU64(ctx, GPR_RA));
  leaveDelaySlot(ctx);
  ctx->pc = 0x200100;
  // False means control does not continue here: return at once and leave pc alone, since the host
  // loop takes it from there and may enter again at 0x200010.
  if (!rt->dispatchBranch(rdram, ctx, 0x200100, 0x200008, 0x200010, BRANCH_JAL, "JAL")) return;
L_200010:
  ctx->pc = 0x200010;
  // With a0 = 5 the leaf returns 6, so v1 becomes 106.
  setGprS32(ctx, GPR_V1, gprU32(ctx, GPR_V0) + 100);
  ctx->pc = 0x200014;
  setGprU64(ctx, GPR_RA, gprU64(ctx, GPR_S0));
  ctx->pc = 0x200018;
  returnToRa(ctx);
}

// 200200 addiu t0,zero,0 | 200204 addiu v0,zero,0 | 200208 addiu t0,t0,1
// 20020C addu v0,v0,t0 | 200210 bne t0,a0,200208 | 200214 nop | 200218 jr ra
void fnLoop(u8*, R5900Context* ctx, PS2Runtime* rt) {
  // Re-entry at the loop head must skip the zeroing of t0 and v0, or the sum so far would be lost.
  switch (ctx->pc) {
    case 0x200208: goto L_200208;
    default: break;
  }
  ctx->pc = 0x200200;
  setGprS32(ctx, GPR_T0, 0);
  ctx->pc = 0x200204;
  setGprS32(ctx, GPR_V0, 0);
L_200208:
  ctx->pc = 0x200208;
  setGprS32(ctx, GPR_T0, gprU32(ctx, GPR_T0) + 1);
  ctx->pc = 0x20020C;
  setGprS32(ctx, GPR_V0, gprU32(ctx, GPR_V0) + gprU32(ctx, GPR_T0));
  ctx->pc = 0x200210;
  // The test follows the body, so a0 = 1 makes one pass and a0 = 3 gives 1 + 2 + 3 = 6.
  if (gprU64(ctx, GPR_T0) != gprU64(ctx, GPR_A0)) {
    // Set before the back-edge check, because a true answer leaves the function and the next entry
    // must find the loop head in pc.
    ctx->pc = 0x200208;
    if (guestBackEdge(rt)) return;
    goto L_200208;
  }
  ctx->pc = 0x200218;
  returnToRa(ctx);
}

// 200300 move s0,ra | 200304 addiu a0,zero,10 | 200308 jal loop | 20030C nop
// 200310 move v1,v0 | 200314 move ra,s0 | 200318 jr ra
void fnLoopCaller(u8* rdram, R5900Context* ctx, PS2Runtime* rt) {
  switch (ctx->pc) {
    case 0x200310: goto L_200310;
    default: break;
  }
  ctx->pc = 0x200300;
  setGprU64(ctx, GPR_S0, gprU64(ctx, GPR_RA));
  ctx->pc = 0x200304;
  setGprS32(ctx, GPR_A0, 10);
  ctx->pc = 0x200308;
  setGprU64(ctx, GPR_RA, 0x200310);
  ctx->pc = 0x200200;
  // If the loop left midway, its own later jr ra leads to 0x200310, which enters this function
  // again at the label.
  if (!rt->dispatchBranch(rdram, ctx, 0x200200, 0x200308, 0x200310, BRANCH_JAL, "JAL")) return;
L_200310:
  ctx->pc = 0x200310;
  // For a0 = 10 the sum is 55.
  setGprU64(ctx, GPR_V1, gprU64(ctx, GPR_V0));
  ctx->pc = 0x200314;
  setGprU64(ctx, GPR_RA, gprU64(ctx, GPR_S0));
  ctx->pc = 0x200318;
  returnToRa(ctx);
}

// Every-instruction form.
// 200400 move s0,ra | 200404 move t9,a2 | 200408 jalr t9
// 20040C (delay) addiu a0,zero,41 | 200410 move v1,v0 | 200414 move ra,s0
// 200418 jr ra | 20041C nop
void fnJalrCaller(u8* rdram, R5900Context* ctx, PS2Runtime* rt) {
  switch (ctx->pc) {
    case 0x200404: goto L_200404;
    case 0x200408: goto L_200408;
    case 0x20040C: goto L_20040C;
    case 0x200410: goto L_200410;
    case 0x200414: goto L_200414;
    case 0x200418: goto L_200418;
    case 0x20041C: goto L_20041C;
    default: break;
  }
  ctx->pc = 0x200400;
  setGprU64(ctx, GPR_S0, gprU64(ctx, GPR_RA));
L_200404:
  ctx->pc = 0x200404;
  setGprU64(ctx, 25, gprU64(ctx, GPR_A2));
L_200408: {
  ctx->pc = 0x200408;
  // Read before the delay slot, as jalr does, so a slot that wrote register 25 could not change
  // the destination.
  const u32 target = gprU32(ctx, 25);
  setGprU64(ctx, GPR_RA, 0x200410);
  enterDelaySlot(ctx, 0x20040C, 0x200408);
  setGprS32(ctx, GPR_A0, 41);
  leaveDelaySlot(ctx);
  ctx->pc = target;
  if (!rt->dispatchBranch(rdram, ctx, target, 0x200408, 0x200410, BRANCH_JALR, "JALR")) return;
  // Jumps over the stand-alone delay slot label, since the slot has already run.
  goto L_200410;
}
L_20040C:
  // Entered at the delay slot: only the slot runs, then straight on.
  ctx->pc = 0x20040C;
  setGprS32(ctx, GPR_A0, 41);
L_200410:
  ctx->pc = 0x200410;
  setGprU64(ctx, GPR_V1, gprU64(ctx, GPR_V0));
L_200414:
  ctx->pc = 0x200414;
  setGprU64(ctx, GPR_RA, gprU64(ctx, GPR_S0));
L_200418:
  ctx->pc = 0x200418;
L_20041C:
  returnToRa(ctx);
}

// 200500 j 200208 (the middle of fnLoop) | 200504 nop
void fnJumpsAway(u8* rdram, R5900Context* ctx, PS2Runtime* rt) {
  ctx->pc = 0x200500;
  ctx->pc = 0x200208;
  // The jump skips the loop's zeroing, so t0 and v0 count on from what the context holds. ra is
  // untouched, so the loop returns to this function's caller.
  rt->dispatchBranch(rdram, ctx, 0x200208, 0x200500, 0, BRANCH_J, "J");
}

// Under runGuest alone this would be entered again until maxEntries, as nothing moves pc.
void fnLeavesPc(u8*, R5900Context* ctx, PS2Runtime*) { setGprS32(ctx, GPR_V0, 0x77); }

void fnReturnsZeroPc(u8*, R5900Context* ctx, PS2Runtime*) { ctx->pc = 0; }

void fnCounter(u8*, R5900Context* ctx, PS2Runtime*) {
  ++g_counterCalls;
  returnToRa(ctx);
}

// registerTestModule leaves this and fnAltB out; tests install them in overlays or overrides, and
// v0 tells which one ran.
void fnAltA(u8*, R5900Context* ctx, PS2Runtime*) {
  setGprS32(ctx, GPR_V0, 0xA);
  returnToRa(ctx);
}

void fnAltB(u8*, R5900Context* ctx, PS2Runtime*) {
  setGprS32(ctx, GPR_V0, 0xB);
  returnToRa(ctx);
}

GuestFunction* registerTestModule() {
  // Static, because the registered module keeps using this storage after the return. Clearing it
  // on each call drops replacements made by an earlier test.
  static std::array<GuestFunction, kTestSlots> table;
  table.fill(nullptr);
  // One slot per instruction: 0x200010 goes to slot 4. The pc must lie within the test text, as
  // there is no bounds check.
  auto put = [](u32 pc, GuestFunction fn) { table[(pc - kTestTextStart) / 4] = fn; };
  put(kLeaf, fnLeaf);
  put(kCaller, fnCaller);
  put(kCallerResume, fnCaller);
  put(kLoop, fnLoop);
  put(kLoopHead, fnLoop);
  put(kLoopCaller, fnLoopCaller);
  put(kLoopCallerResume, fnLoopCaller);
  // Eight slots, one for each instruction from 0x200400 to 0x20041C.
  for (u32 pc = kJalrCaller; pc < kJalrCaller + 0x20; pc += 4) put(pc, fnJalrCaller);
  put(kJumpsAway, fnJumpsAway);
  put(kLeavesPc, fnLeavesPc);
  put(kZeroPc, fnReturnsZeroPc);
  put(kCounter, fnCounter);
  registerMainModule({kTestTextStart, kTestTextEnd, kTestSlots, table.data()});
  return table.data();
}

bool FakeKernel::accountCycles(u32 cycles) {
  ++accountCalls;
  // A charge of 0 counts as 1: with 7 cycles already charged it adds 8. The charged cycles are
  // then zeroed so they are not counted twice.
  accountedCycles += (cycles ? cycles : 1) + rt_->budget().chargedCycles;
  rt_->budget().chargedCycles = 0;
  rt_->budget().cycleBudget = 0;
  // A yield leaves the budget at 0. The call count is raised first, so the default yieldOnCall of
  // 0 does not match the first call.
  if (accountCalls == yieldOnCall) return true;
  rt_->budget().cycleBudget = budgetAfter;
  return false;
}

bool FakeKernel::syscallTable(s32 number, u8*, R5900Context* ctx, PS2Runtime*) {
  // Recorded before the search, so refused numbers show up too.
  syscallsSeen.push_back(number);
  for (s32 n : handledNumbers) {
    if (n == number) {
      setGprS32(ctx, GPR_V0, 0x1234);
      return true;
    }
  }
  return false;
}

void FakeKernel::reportUnimplementedSyscall(u8*, R5900Context* ctx, PS2Runtime*, u32 code) {
  // This is the encoded code, which is 0 when the number came from v1.
  unimplementedCodes.push_back(code);
  ctx->gpr[GPR_V0].d[0] = 0;
}

void FakeKernel::raiseDmacInterrupt(u8*, PS2Runtime*, u32 cause) { dmacCauses.push_back(cause); }

void DispatchTest::SetUp() {
  rt = std::make_unique<PS2Runtime>();
  ASSERT_TRUE(rt->initialize());
  kernel = std::make_unique<FakeKernel>(rt.get());
  rt->setScheduler(kernel.get());
  rt->budget().cycleBudget = 0x100000;
  table = registerTestModule();
  ctx.reset();
  // The outermost jr ra lands on kExitPc, which lies outside the test module and ends the chain.
  ctx.gpr[GPR_RA].d[0] = kExitPc;
  clearCallTrace();
  g_counterCalls = 0;
}

void DispatchTest::TearDown() {
  // Detach first, so the runtime is not destroyed with the fake kernel still attached.
  rt->setScheduler(nullptr);
  rt.reset();
}

int DispatchTest::runGuest(u32 until, int maxEntries) {
  int entries = 0;
  while (ctx.pc != until && entries < maxEntries) {
    // Stops before lookupFunction, which would log an error and hand back the fallback function
    // for an unknown pc.
    if (!rt->hasGuestFunction(ctx.pc)) break;
    GuestFunction fn = rt->lookupFunction(ctx.pc);
    fn(rdram(), &ctx, rt.get());
    ++entries;
  }
  return entries;
}
