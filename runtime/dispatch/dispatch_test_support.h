// Shared fixture of the dispatch tests: a runtime with guest memory, a fake
// kernel, and a small guest module of hand-written translated functions in
// the shape the generator emits.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/ps2_runtime.h"
#include "translated/translation_helpers.h"

// Test module bounds (not the title's).
constexpr u32 kTestTextStart = 0x200000;
constexpr u32 kTestTextEnd = 0x201000;
constexpr u32 kTestSlots = (kTestTextEnd - kTestTextStart) / 4;
constexpr u32 kExitPc = 0x300000;  // host-side end of a guest call chain

// Entry and resume pcs of the hand-written functions.
constexpr u32 kLeaf = 0x200100;          // v0 = a0 + 1; jr ra
constexpr u32 kCaller = 0x200000;        // a0 = 5; jal leaf; v1 = v0 + 100
constexpr u32 kCallerResume = 0x200010;
constexpr u32 kLoop = 0x200200;          // v0 = 1 + 2 + ... + a0
constexpr u32 kLoopHead = 0x200208;
constexpr u32 kLoopCaller = 0x200300;    // a0 = 10; jal loop; v1 = v0
constexpr u32 kLoopCallerResume = 0x200310;
constexpr u32 kJalrCaller = 0x200400;    // every-instruction form; jalr a2
constexpr u32 kJalrDelaySlot = 0x20040C;
constexpr u32 kJalrResume = 0x200410;
constexpr u32 kJumpsAway = 0x200500;     // j into the loop's head
constexpr u32 kLeavesPc = 0x200600;      // host function that leaves pc untouched
constexpr u32 kZeroPc = 0x200680;        // callee that returns with pc = 0
constexpr u32 kCounter = 0x200700;       // counts calls; jr ra
constexpr u32 kUnregistered = 0x200800;

void fnLeaf(u8* rdram, R5900Context* ctx, PS2Runtime* rt);
void fnCaller(u8* rdram, R5900Context* ctx, PS2Runtime* rt);
void fnLoop(u8* rdram, R5900Context* ctx, PS2Runtime* rt);
void fnLoopCaller(u8* rdram, R5900Context* ctx, PS2Runtime* rt);
void fnJalrCaller(u8* rdram, R5900Context* ctx, PS2Runtime* rt);
void fnJumpsAway(u8* rdram, R5900Context* ctx, PS2Runtime* rt);
void fnLeavesPc(u8* rdram, R5900Context* ctx, PS2Runtime* rt);
void fnReturnsZeroPc(u8* rdram, R5900Context* ctx, PS2Runtime* rt);
void fnCounter(u8* rdram, R5900Context* ctx, PS2Runtime* rt);
void fnAltA(u8* rdram, R5900Context* ctx, PS2Runtime* rt);  // v0 = 0xA; jr ra
void fnAltB(u8* rdram, R5900Context* ctx, PS2Runtime* rt);  // v0 = 0xB; jr ra
extern int g_counterCalls;

// Fills a fresh table with the functions above and registers it as the
// main module (what a generated registrar does before main).
GuestFunction* registerTestModule();

// Kernel double: records cycle charges and answers "yield" on chosen calls.
class FakeKernel : public EeKernelPort {
 public:
  explicit FakeKernel(PS2Runtime* rt) : rt_(rt) {}
  bool accountCycles(u32 cycles) override;
  bool syscallTable(s32 number, u8* rdram, R5900Context* ctx, PS2Runtime* runtime) override;
  void reportUnimplementedSyscall(u8* rdram, R5900Context* ctx, PS2Runtime* runtime, u32 code) override;
  void raiseDmacInterrupt(u8* rdram, PS2Runtime* runtime, u32 cause) override;

  u32 accountCalls = 0;
  u64 accountedCycles = 0;
  u32 yieldOnCall = 0;          // accountCycles answers true on this call number
  u32 budgetAfter = 0x100000;   // budget handed back when the thread may go on
  std::vector<s32> handledNumbers;
  std::vector<s32> syscallsSeen;
  std::vector<u32> unimplementedCodes;
  std::vector<u32> dmacCauses;

 private:
  PS2Runtime* rt_;
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Scheduler-loop stand-in: runs functions by table lookup until pc is
  // `until`; returns the number of host entries it made.
  int runGuest(u32 until, int maxEntries = 1000);
  u8* rdram() { return rt->rdram(); }

  std::unique_ptr<PS2Runtime> rt;
  std::unique_ptr<FakeKernel> kernel;
  R5900Context ctx;
  GuestFunction* table = nullptr;
};
