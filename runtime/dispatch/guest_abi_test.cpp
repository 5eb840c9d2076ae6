/*
 * Drives the runtime entry points that translated guest code relies on: memory access, exceptions,
 * ERET, syscalls, TLB operations, syscall overrides and VU0 microprogram calls. Each test prepares
 * ctx, the guest register state of the fixture, calls into rt and then checks registers, RDRAM or
 * what the fake kernel recorded. A guest fault shows up as COP0 state and a new pc, not as a host
 * error. Table-driven tests reset ctx for each case, while the others carry state from step to
 * step, so the order of their statements matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "runtime/dispatch/dispatch_test_support.h"
#include "runtime/dispatch/vu0_bridge.h"

namespace {

using GuestAbi = DispatchTest;

// The offset is a byte position in the buffer, with no guest address translation and no bounds
// check: what the guest reaches at 0x20001000 is read here as 0x1000. The copy through memcpy
// allows an unaligned offset.
u32 rdramWord(u8* rdram, u32 offset) {
  u32 v;
  std::memcpy(&v, rdram + offset, 4);
  return v;
}

TEST_F(GuestAbi, SlowPathFailuresRaiseAddressErrors) {
  struct Case {
    const char* name;
    bool store;
    u32 addr;
    bool delaySlot;
  };
  const Case cases[] = {
      {"misaligned register load", false, 0x10000002, false},
      {"load through an unmapped TLB address", false, 0xC0001000, false},
      {"misaligned store in a delay slot", true, 0x70000001, true},
      {"unmapped store", true, 0xC0002000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fault leaves EXL set, and MIPS does not update EPC while EXL is set, so each case has to
    // start from a clean context.
    ctx.reset();
    ctx.pc = 0x200104;
    ctx.inDelaySlot = c.delaySlot;
    ctx.delaySlotBranchPc = 0x200100;
    if (c.store) {
      rt->guestWrite32(rdram(), &ctx, c.addr, 0x1234);
    } else {
      ctx.gpr[GPR_V0].d[0] = guestLoad32(rdram(), &ctx, rt.get(), c.addr);  // helper takes the slow path
      EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 0u);
    }
    // Cause bits 2 to 6 hold the exception code: 4 for an address error on a load, 5 on a store.
    // The unmapped TLB addresses expect these codes too, not the refill code 2.
    EXPECT_EQ((ctx.cop0Cause >> 2) & 0x1F, c.store ? 5u : 4u);
    EXPECT_EQ((ctx.cop0Cause & CAUSE_BD) != 0, c.delaySlot);
    // For a fault in a delay slot EPC names the branch at 0x200100, not the slot at 0x200104,
    // because returning to the slot alone would lose the branch.
    EXPECT_EQ(ctx.cop0Epc, c.delaySlot ? 0x200100u : 0x200104u);
    EXPECT_NE(ctx.cop0Status & STATUS_EXL, 0u);
    EXPECT_EQ(ctx.pc, 0x80000180u);
    EXPECT_EQ(ctx.inDelaySlot, 0);
  }
}

TEST_F(GuestAbi, SlowPathAccessesOfEveryWidthReachMemory) {
  const u32 base = 0x70000100;  // scratchpad
  // 0x81 and 0x8002 have their top bit set, so a read that sign-extended them would not compare
  // equal. The offsets 0, 2, 4, 8 and 16 keep each access naturally aligned and clear of the
  // others.
  rt->guestWrite8(rdram(), &ctx, base, 0x81);
  EXPECT_EQ(rt->guestRead8(rdram(), &ctx, base), 0x81);
  rt->guestWrite16(rdram(), &ctx, base + 2, 0x8002);
  EXPECT_EQ(rt->guestRead16(rdram(), &ctx, base + 2), 0x8002);
  rt->guestWrite32(rdram(), &ctx, base + 4, 0x80000004);
  EXPECT_EQ(rt->guestRead32(rdram(), &ctx, base + 4), 0x80000004u);
  rt->guestWrite64(rdram(), &ctx, base + 8, 0x1122334455667788ull);
  EXPECT_EQ(rt->guestRead64(rdram(), &ctx, base + 8), 0x1122334455667788ull);
  const u128 q = (static_cast<u128>(0xAABBCCDDu) << 96) | 0x99;
  guestStore128(rdram(), &ctx, rt.get(), base + 16, q);
  EXPECT_TRUE(guestLoad128(rdram(), &ctx, rt.get(), base + 16) == q);
  // EXL still being clear shows that none of the accesses above faulted. This has to be checked
  // before the misaligned load below, which raises an exception.
  EXPECT_EQ(ctx.cop0Status & STATUS_EXL, 0u);
  // Misaligned 128-bit load yields all zero bytes.
  EXPECT_TRUE(rt->guestRead128(rdram(), &ctx, base + 8) == 0);
  // base + 8 is 0x70000108, aligned for 8 bytes but not for 16, hence an address error on a load.
  EXPECT_EQ((ctx.cop0Cause >> 2) & 0x1F, 4u);
}

TEST_F(GuestAbi, FastPathHelpersWrapAtTheEndOfRdram) {
  // The address masks to 0x1FFFFFE, two bytes before the end of the 32 MB RDRAM. Bytes 0x11 and
  // 0x22 go there, while 0x33 and 0x44 wrap to offsets 0 and 1. The address is also misaligned,
  // yet the store completes, unlike on the slow path.
  guestStore32(rdram(), &ctx, rt.get(), 0x81FFFFFE, 0x44332211);
  EXPECT_EQ(rdram()[0x1FFFFFE], 0x11);
  EXPECT_EQ(rdram()[1], 0x44);
  EXPECT_EQ(guestLoad32(rdram(), &ctx, rt.get(), 0x81FFFFFE), 0x44332211u);
  guestStore64(rdram(), &ctx, rt.get(), 0x20001000, 0x0102030405060708ull);  // uncached mirror
  // Guest memory is little-endian, so the low half of the doubleword comes first: the bytes from
  // 0x1000 are 08 07 06 05. That gives 0x0708 for the halfword at 0x1000 and 0x07 for the byte at
  // 0x1001.
  EXPECT_EQ(rdramWord(rdram(), 0x1000), 0x05060708u);
  EXPECT_EQ(guestLoad16(rdram(), &ctx, rt.get(), 0x1000), 0x0708);
  EXPECT_EQ(guestLoad8(rdram(), &ctx, rt.get(), 0x80001001), 0x07);
}

// Posted causes stay queued until a guestWrite32 succeeds. The misaligned store and the 64-bit
// store come first to show that neither of them drains the queue.
TEST_F(GuestAbi, SuccessfulWordStoreDeliversPendingDmacCauses) {
  rt->postPendingInterrupt(1);
  rt->postPendingInterrupt(9);
  rt->guestWrite32(rdram(), &ctx, 0x70000001, 5);  // fails: nothing delivered
  EXPECT_TRUE(kernel->dmacCauses.empty());
  rt->guestWrite64(rdram(), &ctx, 0x70000008, 5);  // not a word store
  EXPECT_TRUE(kernel->dmacCauses.empty());
  rt->guestWrite32(rdram(), &ctx, 0x70000000, 5);
  EXPECT_EQ(kernel->dmacCauses, (std::vector<u32>{1, 9}));
  EXPECT_FALSE(rt->hasPendingDmacCauses());
}

TEST_F(GuestAbi, ExceptionEntriesAndVectors) {
  // The captureless lambdas give entries with different parameters one signature, so that break,
  // trap and plain signalled codes share the same checks.
  struct Case {
    const char* name;
    void (*raise)(PS2Runtime*, u8*, R5900Context*);
    u32 code;
    u32 vector;
  };
  const Case cases[] = {
      {"break", [](PS2Runtime* r, u8* m, R5900Context* c) { r->handleBreak(m, c); }, 9, 0x80000180},
      {"trap", [](PS2Runtime* r, u8* m, R5900Context* c) { r->handleTrap(m, c); }, 13, 0x80000180},
      {"overflow", [](PS2Runtime* r, u8*, R5900Context* c) { r->signalException(c, 12); }, 12, 0x80000180},
      {"refill", [](PS2Runtime* r, u8*, R5900Context* c) { r->signalException(c, 2); }, 2, 0x80000000},
  };
  for (const auto& c : cases) {
    for (bool bev : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bev ? " BEV" : ""));
      // If EXL were still set from the previous round, MIPS would keep the old EPC and send a
      // refill to the general vector, so both expectations need the reset.
      ctx.reset();
      if (bev) ctx.cop0Status |= STATUS_BEV;
      ctx.pc = 0x200300;
      c.raise(rt.get(), rdram(), &ctx);
      EXPECT_EQ((ctx.cop0Cause >> 2) & 0x1F, c.code);
      EXPECT_EQ(ctx.cop0Epc, 0x200300u);
      // BEV moves the vectors to the boot ROM area but keeps refill apart from the rest: code 2
      // goes from 0x80000000 to 0xBFC00200, the other codes from 0x80000180 to 0xBFC00380.
      const u32 want = bev ? (c.code == 2 ? 0xBFC00200u : 0xBFC00380u) : c.vector;
      EXPECT_EQ(ctx.pc, want);
    }
  }
}

TEST_F(GuestAbi, EretClearsItsScratchWord) {
  // 0x10003 has EXL (bit 1) set and ERL (bit 2) clear, so ERET resumes at EPC and drops EXL only,
  // which leaves 0x10001. The value in fcr31 is a marker that has to survive.
  ctx.cop0Status = 0x10003;
  ctx.cop0Epc = 0x200208;
  ctx.eretScratch[0] = ctx.eretScratch[1] = 0xFFFFFFFF;
  ctx.fcr31 = 0x5A5A;
  guestEret(&ctx, rt.get());
  EXPECT_EQ(ctx.pc, 0x200208u);
  EXPECT_EQ(ctx.cop0Status, 0x10001u);
  EXPECT_EQ(ctx.eretScratch[0] | ctx.eretScratch[1], 0u);
  EXPECT_EQ(ctx.fcr31, 0x5A5Au);
}

TEST_F(GuestAbi, SyscallEntry) {
  kernel->handledNumbers = {0x3C};
  ctx.pc = 0x200104;
  // The upper half of v1 is filled with ones to show that only the low 32 bits form the syscall
  // number, here 0x3C.
  ctx.gpr[GPR_V1].d[0] = 0xFFFFFFFF0000003Cull;
  rt->handleSyscall(rdram(), &ctx, 0);  // code 0: number from v1
  EXPECT_EQ(kernel->syscallsSeen, (std::vector<s32>{0x3C}));
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 0x1234u);
  EXPECT_TRUE(kernel->unimplementedCodes.empty());

  // 0x77 is not among the handled numbers, so the kernel's unimplemented path runs. It stays in v1
  // for the next call, which would take that path again if v1 won over the code.
  ctx.gpr[GPR_V1].d[0] = 0x77;
  rt->handleSyscall(rdram(), &ctx, 0);
  EXPECT_EQ(kernel->unimplementedCodes, (std::vector<u32>{0}));  // encoded value passed unchanged
  rt->handleSyscall(rdram(), &ctx, 0x3C);  // non-zero code wins over v1
  EXPECT_EQ(kernel->syscallsSeen.back(), 0x3C);

  ctx.inDelaySlot = 1;
  try {
    rt->handleSyscall(rdram(), &ctx, 0);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The whole message is compared, so rewording it in the runtime needs the same change here.
    EXPECT_STREQ(e.what(),
                 "Attempted to execute a syscall inside a branch delay slot! This breaks the atomic basic block model "
                 "and is structurally unsupported by the emulator.");
  }
}

TEST_F(GuestAbi, SyscallWithoutKernelReturnsZero) {
  rt->setScheduler(nullptr);
  // The 99 makes the final check meaningful: v0 can be 0 only if the syscall path wrote it.
  ctx.gpr[GPR_V0].d[0] = 99;
  testing::internal::CaptureStderr();
  rt->handleSyscall(rdram(), &ctx, 5);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[Syscall TODO]"), std::string::npos);
  EXPECT_EQ(ctx.gpr[GPR_V0].d[0], 0u);
}

TEST_F(GuestAbi, TlbWriteProbeReadAndMappedAccess) {
  ctx.cop0Index = 5;
  ctx.cop0EntryHi = 0xC0000000 | 0x12;  // ASID bits kept out of the entry
  // The frame number starts at bit 6, with valid at bit 1 and global at bit 0. Frame 0x100 with 4
  // KB pages is physical 0x100000, so the load from 0xC0000010 below must find the bytes placed at
  // 0x100010.
  ctx.cop0EntryLo0 = (0x100u << 6) | 0x2 | 0x1;  // pfn 0x100, valid, global
  ctx.cop0PageMask = 0;
  rt->tlbWriteIndexed(rdram(), &ctx);
  EXPECT_EQ(ctx.cop0Status & STATUS_EXL, 0u);

  std::memcpy(rdram() + 0x100010, "\x78\x56\x34\x12", 4);
  EXPECT_EQ(guestLoad32(rdram(), &ctx, rt.get(), 0xC0000010), 0x12345678u);

  // Index starts with the P bit and wrong index bits, so a hit has to replace both. The low bits
  // 0xABC in EntryHi differ from those used for the write and must not prevent the match.
  ctx.cop0Index = 0x80000000 | 0x3F;
  ctx.cop0EntryHi = 0xC0000ABC;
  rt->tlbProbe(rdram(), &ctx);
  EXPECT_EQ(ctx.cop0Index, 5u);
  ctx.cop0EntryHi = 0xC0004000;
  rt->tlbProbe(rdram(), &ctx);
  EXPECT_EQ(ctx.cop0Index, 0x80000005u);  // miss: P set, index bits kept

  // The missed probe left P set in Index, so the entry number is stored again before reading.
  ctx.cop0Index = 5;
  ctx.cop0EntryHi = 0xABC;
  ctx.cop0EntryLo0 = 0xFFFFFFFF;
  ctx.cop0EntryLo1 = 0x55;
  rt->tlbRead(rdram(), &ctx);
  EXPECT_EQ(ctx.cop0EntryHi, 0xC0000ABCu);
  // The read merges into EntryLo0: only the frame number (bits 6 to 25) and the valid bit come
  // from the entry, and the bits in 0xFC00003D keep their old value. The result is 0xFC00403F.
  // EntryHi is merged likewise, with 0xABC kept below the page number.
  EXPECT_EQ(ctx.cop0EntryLo0, 0xFC00003Du | (0x100u << 6) | 0x2);
  EXPECT_EQ(ctx.cop0PageMask, 0u);
  EXPECT_EQ(ctx.cop0EntryLo1, 0x55u);
}

TEST_F(GuestAbi, TlbBadIndexRaisesReservedInstruction) {
  // Both members need the same signature, or the braced list has no single pointer type to deduce.
  for (auto op : {&PS2Runtime::tlbRead, &PS2Runtime::tlbWriteIndexed}) {
    ctx.reset();
    // The TLB has 48 entries, so 48 is the first index out of range.
    ctx.cop0Index = 48;
    ctx.pc = 0x200000;
    (rt.get()->*op)(rdram(), &ctx);
    EXPECT_EQ((ctx.cop0Cause >> 2) & 0x1F, 10u);
    EXPECT_EQ(ctx.cop0Epc, 0x200000u);
  }
}

TEST_F(GuestAbi, TlbWriteRandomHonoursWiredAndStepsRandom) {
  struct Case {
    u32 wired, random;
    u32 index, randomAfter;
  };
  // Random below Wired is raised to it (10, 3 writes entry 10), Wired is capped at 47 (60, 5
  // writes 47), and a Random past the end is reduced modulo 48 (100 gives 4). Afterwards Random
  // steps down by one, or goes back to 47 when the entry written was the Wired bound, as in 4, 4.
  const Case cases[] = {{0, 47, 47, 46}, {10, 3, 10, 47}, {60, 5, 47, 47}, {0, 100, 4, 3}, {4, 4, 4, 47}};
  for (const auto& c : cases) {
    ctx.reset();
    ctx.cop0Wired = c.wired;
    ctx.cop0Random = c.random;
    // The ones above the low six bits must survive, because the write reports the entry it chose
    // in those six bits only: entry 10 gives 0xFFFFFFCA.
    ctx.cop0Index = 0xFFFFFFC0;
    ctx.cop0EntryHi = 0xD0000000;
    ctx.cop0EntryLo0 = 0x2;
    rt->tlbWriteRandom(rdram(), &ctx);
    EXPECT_EQ(ctx.cop0Index, 0xFFFFFFC0u | c.index) << c.wired << "/" << c.random;
    EXPECT_EQ(ctx.cop0Random, c.randomAfter) << c.wired << "/" << c.random;
    u32 vpn, pfn, mask;
    bool valid;
    ASSERT_TRUE(rt->readTlbEntry(c.index, vpn, pfn, mask, valid));
    EXPECT_EQ(vpn, 0xD0000000u);
    EXPECT_TRUE(valid);
  }
}

TEST_F(GuestAbi, SyscallOverridesCountAndMirror) {
  // The count is shared by all runtimes in the process, so the checks are relative to its value at
  // the start.
  const u32 countBefore = syscallOverrideCount.load();
  u32 handler = 0;
  EXPECT_FALSE(lookupSyscallOverride(rt.get(), 0x20, handler));
  installSyscallOverride(rt.get(), rdram(), 0x20, 0x00201000);
  installSyscallOverride(rt.get(), rdram(), 0x20, 0x00202000);  // same key: count unchanged
  EXPECT_EQ(syscallOverrideCount.load(), countBefore + 1);
  EXPECT_TRUE(lookupSyscallOverride(rt.get(), 0x20, handler));
  EXPECT_EQ(handler, 0x00202000u);
  EXPECT_EQ(rdramWord(rdram(), 0x11F80 + 4 * 0x20), 0x00202000u);

  // Removing a number that has no handler must not count down.
  installSyscallOverride(rt.get(), rdram(), 0x21, 0);
  EXPECT_EQ(syscallOverrideCount.load(), countBefore + 1);

  // Out of the mirror range: map only.
  installSyscallOverride(rt.get(), rdram(), -18401, 0x300000);
  EXPECT_TRUE(lookupSyscallOverride(rt.get(), -18401, handler));
  EXPECT_EQ(rt->syscallOverrides().mirrorOffsets.size(), 1u);
  installSyscallOverride(rt.get(), rdram(), -18400, 0x300004);  // lowest mirrored number: offset 0
  EXPECT_EQ(rdramWord(rdram(), 0), 0x300004u);
  installSyscallOverride(rt.get(), nullptr, 112671, 0x300008);  // no RDRAM: no mirror write
  EXPECT_EQ(rdramWord(rdram(), 0x7FFFC), 0u);

  // Writing the whole mirror catches up on handlers installed without RDRAM, so the entry for
  // 112671 appears only now.
  rt->writeKernelMirror(rdram());
  EXPECT_EQ(rdramWord(rdram(), 0x2F0), 0x8001u);
  EXPECT_EQ(rdramWord(rdram(), 0x2F8), 0x1F80u);
  EXPECT_EQ(rdramWord(rdram(), 0x7FFFC), 0x300008u);

  // Removal with RDRAM at hand zeroes the word and forgets its offset at once. A later mirror
  // write therefore leaves the guest's own bytes there alone.
  installSyscallOverride(rt.get(), rdram(), 0x20, 0);
  EXPECT_EQ(rdramWord(rdram(), 0x11F80 + 4 * 0x20), 0u);
  std::memset(rdram() + 0x11F80 + 4 * 0x20, 0xEE, 4);  // guest scribbles there
  installSyscallOverride(rt.get(), nullptr, 0x30, 0x500);
  rt->writeKernelMirror(rdram());
  EXPECT_EQ(rdramWord(rdram(), 0x11F80 + 4 * 0x30), 0x500u);
  EXPECT_EQ(rdramWord(rdram(), 0x11F80 + 4 * 0x20), 0xEEEEEEEEu);  // not a mirror offset any more

  // The runtime's own handlers leave the process-wide count on destruction.
  EXPECT_EQ(syscallOverrideCount.load(), countBefore + 4);
  // Four handlers are still installed: -18401, -18400, 112671 and 0x30. Destroying the runtime
  // must take exactly those off the count. A new runtime is then created so that the fixture does
  // not end with a null rt.
  rt.reset();
  EXPECT_EQ(syscallOverrideCount.load(), countBefore);
  rt = std::make_unique<PS2Runtime>();
}

// Covers the other removal path: without RDRAM the word cannot be cleared at once, so its offset
// has to be remembered until the next mirror write zeroes it.
TEST_F(GuestAbi, KernelMirrorClearsOffsetsItWroteBefore) {
  installSyscallOverride(rt.get(), rdram(), 0x40, 0x1234);
  rt->writeKernelMirror(rdram());
  installSyscallOverride(rt.get(), nullptr, 0x40, 0);  // removed without touching memory
  rt->writeKernelMirror(rdram());
  EXPECT_EQ(rdramWord(rdram(), 0x11F80 + 4 * 0x40), 0u);
  EXPECT_EQ(rdramWord(rdram(), 0x2F0), 0x8001u);
}

// Stands in for the VU0 interpreter: it records what the bridge passed in, then leaves fixed
// results for the bridge to copy back. 0x12345 in vi[1] is wider than 16 bits on purpose, as the
// context must receive 0x2345.
class FakeVu0 : public Vu0Port {
 public:
  Vu0RegisterState& registers() override { return state; }
  void startMicroprogram(u8*, u32 microSize, u8*, u32 dataSize, PS2Runtime*, u32 start, u32 top, u32 itop,
                         u32 stepLimit) override {
    ++runs;
    seenStart = start;
    seenSizes = microSize + dataSize;
    seenStepLimit = stepLimit;
    // The snapshot has to be taken before the writes below, since the bridge's inputs and the
    // results share the same state object.
    seenIn = state;
    state.vf[5].f[0] = 2.5f;
    state.vi[1] = 0x12345;
    state.pc = 0x100;
    state.stoppedByDBit = 1;
    state.clipFlag = 0xABC;
    state.r = 0x3F812345;
  }
  Vu0RegisterState state{};
  Vu0RegisterState seenIn{};
  int runs = 0;
  u32 seenStart = 0, seenSizes = 0, seenStepLimit = 0;
};

TEST_F(GuestAbi, Vu0CallRunsAndCopiesStateBack) {
  FakeVu0 vu0;
  rt->setVu0(&vu0);
  // These are leftovers of an earlier run, which the bridge has to clear before starting. The
  // context also gets a wrong vf[0].w and a full R, to show that both are normalised on the way
  // in: w becomes 1.0, and R keeps its low 23 bits under 0x3F800000.
  vu0.state.runState[2] = 7;
  vu0.state.stoppedByTBit = 1;
  ctx.vi[3] = 0x8001;
  ctx.vf[0].w[3] = 0;
  ctx.vuR[0] = 0xFFFFFFFF;
  ctx.vuFbrst = 0x4;
  ctx.vpuStat = 0x1234;
  ctx.vpuStatAux = 9;
  rt->vu0CallMicroProgram(rdram(), &ctx, 4095);  // rounds down to 4088: still fits
  ASSERT_EQ(vu0.runs, 1);
  EXPECT_EQ(vu0.seenStart, 4088u);
  EXPECT_EQ(vu0.seenSizes, 8192u);
  EXPECT_EQ(vu0.seenStepLimit, 4096u);
  EXPECT_EQ(vu0.seenIn.vi[3], 0xFFFF8001u);  // sign-extended
  EXPECT_EQ(vu0.seenIn.vf[0].w[3], 0x3F800000u);
  EXPECT_EQ(vu0.seenIn.r, 0x3FFFFFFFu);
  EXPECT_EQ(vu0.seenIn.runState[2], 0u);
  EXPECT_EQ(vu0.seenIn.stoppedByTBit, 0);
  EXPECT_EQ(vu0.seenIn.dBitEnable, 1);
  EXPECT_EQ(ctx.vf[5].f[0], 2.5f);
  EXPECT_EQ(ctx.vi[1], 0x2345);
  EXPECT_EQ(ctx.vuCallAddress, 0x100u);
  EXPECT_EQ(ctx.vuTpc, 0x100u);
  EXPECT_EQ(ctx.vuClipFlagCopy, 0xABCu);
  EXPECT_EQ(ctx.vuR[3], 0x3F812345u);
  EXPECT_EQ(ctx.vpuStat, 0x1202u);  // D stop, busy clear, high byte kept
  EXPECT_EQ(ctx.vpuStatAux, 0u);
  EXPECT_EQ(ctx.vf[0].w[3], 0x3F800000u);

  // An address past the end wraps like the unit's pc.
  rt->vu0CallMicroProgram(rdram(), &ctx, 4096 + 0x18);
  EXPECT_EQ(vu0.runs, 2);
  EXPECT_EQ(vu0.seenStart, 0x18u);
  // Without VU0 memories nothing runs and the flags reset.
  rt->setVu0(nullptr);
  // The earlier runs left a clip flag copy and a non-zero vpuStat, so the zeros below show a real
  // reset.
  rt->vu0CallMicroProgram(rdram(), &ctx, 0);
  EXPECT_EQ(ctx.vuQ, 1.0f);
  EXPECT_EQ(ctx.vuR[2], 0x3F800000u);
  EXPECT_EQ(ctx.vuClipFlag | ctx.vuClipFlagCopy | ctx.vuMacFlag | ctx.vuStatusFlag | ctx.vpuStat, 0u);
}

}  // namespace
