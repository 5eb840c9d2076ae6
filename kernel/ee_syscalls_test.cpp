/*
 * Makes kernel calls the way guest code does, with a number in v1 and arguments from a0 up, then
 * checks v0, guest memory and scheduler state. Most cases call outside the thread loop on records
 * they write into RDRAM; one runs the scheduler so that a guest handler can stand in for a
 * built-in call. The number table and the record bounds are tested directly, without the fixture.
 * Registers, ids and counts carry over between the calls of a test, so their order matters.
 */
#include <cstring>

#include "kernel/ee_syscall_handlers.h"
#include "kernel/kernel_test_support.h"

namespace {

using ps2_syscalls::builtinSyscall;

class SyscallTest : public KernelTest {
 protected:
  // Later checks depend on these values: call 60 answers this sp when given no stack and keeps
  // this gp when given none, and an override handler must see a different sp.
  void SetUp() override {
    KernelTest::SetUp();
    ctx.reset();
    ctx.pc = kFnMain;
    ctx.gpr[GPR_SP].d[0] = 0x1F00000;
    ctx.gpr[GPR_GP].d[0] = 0x180000;
    ps2_syscalls::resetOsdConfigStore(*sched);
  }
  // One SYSCALL from guest code outside the loop: number in v1, code 0.
  s64 call(s32 number, std::initializer_list<u64> args = {}) {
    // The number is sign-extended to 64 bits because negative numbers are calls of their own: -26
    // goes in as 0xFFFFFFFFFFFFFFE6.
    ctx.gpr[GPR_V1].d[0] = static_cast<u64>(static_cast<s64>(number));
    u32 r = GPR_A0;
    // Registers past the given arguments keep what the previous call left, so a handler that reads
    // an omitted argument sees the old value.
    for (u64 a : args) ctx.gpr[r++].d[0] = a;
    rt->handleSyscall(rt->rdram(), &ctx, 0);
    return static_cast<s64>(ctx.gpr[GPR_V0].d[0]);
  }
  u8* ram(u32 offset) { return rt->rdram() + offset; }
  void put(u32 offset, std::initializer_list<u32> words) {
    for (u32 w : words) {
      std::memcpy(ram(offset), &w, 4);
      offset += 4;
    }
  }
  u32 word(u32 offset) {
    u32 w;
    std::memcpy(&w, ram(offset), 4);
    return w;
  }
  R5900Context ctx;
};

// The sign is part of the number and not a plain mirror: 66 has a handler while -66 has none, and
// -67 has one.
TEST(SyscallTable, EveryNumberHasAHandlerAndOthersAreNotKernelCalls) {
  const s32 known[] = {1,   2,   4,   16,  17,  18,  19,  20,  -26, 21,  -27, 22,  -28, 23,  -29, 24,  252, -30,
                       -253, 25, 254, -31, -255, 32,  33,  34,  35,  36,  37,  -38, 41,  -42, 43,  -44, 45,  -46,
                       47,  -47, 48,  -49, 50,  51,  -52, 53,  -54, 55,  -56, 57,  -58, 60,  61,  62,  64,  65,
                       -73, 66,  -67, 68,  69,  -70, 71,  -72, 74,  75,  80,  81,  82,  -83, 84,  -85, 86,  87,
                       -88, 89,  -90, 90,  91,  92,  -92, 93,  -93, 94,  -94, 95,  -95, 97,  98,  100, -104, 110,
                       111, 112, -112, 113, -113, 115, 116, 120, -120,
                       124, -124, 127, 130, 131, 133};
  for (s32 n : known) EXPECT_NE(builtinSyscall(n), nullptr) << n;
  for (s32 n : {0, 3, 5, 6, 117, 118, 119, 121, 122, 123, 128, -1, -4, -66, 200, 0x7FFFFFFF}) EXPECT_EQ(builtinSyscall(n), nullptr) << n;
  // Pairs that share one handler, and pairs that must not.
  EXPECT_EQ(builtinSyscall(4), builtinSyscall(35));
  EXPECT_EQ(builtinSyscall(47), builtinSyscall(-47));
  EXPECT_NE(builtinSyscall(66), builtinSyscall(-67));
}

TEST_F(SyscallTest, UnknownNumbersAreReportedAndAnswerZero) {
  testing::internal::CaptureStderr();
  // The nonzero v0 proves that 0 is written rather than left over, and the report must show it, so
  // the report is made before the answer is stored.
  ctx.gpr[GPR_V0].d[0] = 0x55;
  ctx.gpr[GPR_RA].d[0] = 0x100200;
  EXPECT_EQ(call(117, {1, 2, 3, 4}), 0);
  call(117);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Syscall TODO] encoded=0x0 v1=0x75 v0=0x55 a0=0x1 a1=0x2 a2=0x3 a3=0x4 pc=0x100000\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Warning: Unimplemented PS2 syscall called. PC=0x100000, RA=0x100200, Encoded=0x0, v0=0x55, "
                     "v1=0x75, Chosen=0x75\n  Args: $a0=0x1, $a1=0x2, $a2=0x3, $a3=0x4\n"),
            std::string::npos);
  EXPECT_NE(err.find("  -> Unknown syscallId=0x75 hits=1\n"), std::string::npos);
  EXPECT_EQ(err.find("hits=2"), std::string::npos);
  EXPECT_EQ(ctx.gpr[GPR_V0].d[1], 0u);
}

// A record must fit whole inside one region. At 0x2000000 - 36 a 36-byte record ends exactly at
// the end of RDRAM and passes; four bytes later it is refused. In the scratchpad the last fit is
// 0x3FDC + 36 = 0x4000. 0x1002 fails on alignment, and address 0 is accepted, so null has to be
// handled by the caller.
TEST(GuestRecordPointer, StrictBounds) {
  PS2Memory mem;
  ASSERT_TRUE(mem.initialize());
  u8* r = mem.rdram();
  struct Case {
    u32 addr;
    u32 size;
    long offset;  // -1 refused, -2 scratchpad
  } cases[] = {
      {0x2000000 - 36, 36, 0x2000000 - 36}, {0x2000000 - 32, 36, -1}, {0x40000000, 4, -1},
      {0xC0000000, 4, -1},                  {0x81000000, 4, 0x1000000}, {0x21000000, 4, 0x1000000},
      {0x1002, 4, -1},                      {0, 4, 0},                  {0x70003FDC, 36, -2},
      {0x70003FE0, 36, -1},                 {0xF0000010, 4, -2},
  };
  for (const auto& c : cases) {
    u8* p = guestRecordPointer(r, c.addr, c.size);
    if (c.offset == -1) {
      EXPECT_EQ(p, nullptr) << std::hex << c.addr;
    } else if (c.offset == -2) {
      EXPECT_TRUE(p >= mem.scratchpad() && p < mem.scratchpad() + 0x4000) << std::hex << c.addr;
    } else {
      EXPECT_EQ(p, r + c.offset) << std::hex << c.addr;
    }
  }
  EXPECT_EQ(guestRecordPointer(nullptr, 0x1000, 4), nullptr);
}

TEST_F(SyscallTest, ThreadRecordsStacksAndStatus) {
  // GuestThreadParam: status, entry, stack, stackSize, gp, initPriority, cur, attr, option
  put(0x1000, {0, kFnA, 0x2000000 - 0x1000, 0x1000, 0, 20, 0, 7, 9});
  EXPECT_EQ(call(32, {0x1000}), 2);
  put(0x1000, {0, kFnA, 0x2000000 - 0x1000, 0x1001, 0, 20, 0, 7, 9});
  EXPECT_EQ(call(32, {0x1000}), -1);  // one byte past the end of RDRAM
  put(0x1000, {0, kFnA, 0, 0x1000, 0, 20, 0, 0, 0});
  // The refused call used up no id, so this one gets 3. A stack of 0 is accepted here and filled
  // in at start.
  EXPECT_EQ(call(32, {0x1000}), 3);
  put(0x1000, {0, 0x150000, 0, 0, 0, 20, 0, 0, 0});
  EXPECT_EQ(call(32, {0x1000}), 4);
  EXPECT_EQ(call(32, {0x1002}), -1);
  EXPECT_EQ(call(32, {0}), -1);
  EXPECT_EQ(call(34, {4, 0}), -1);  // entry without translated code
  EXPECT_EQ(call(34, {3, 5}), 0);   // allocates its stack
  EXPECT_EQ(call(34, {3, 5}), KE_NOT_DORMANT);
  ASSERT_EQ(call(48, {3, 0x2000}), 0);
  const u32 stack = word(0x2008);
  EXPECT_NE(stack, 0u);
  EXPECT_EQ(stack % 16, 0u);
  EXPECT_EQ(word(0x2000), 0x02u);  // READY
  EXPECT_EQ(word(0x2014), 20u);
  EXPECT_EQ(call(37, {3}), 0);      // terminate frees the stack
  ASSERT_EQ(call(48, {3, 0x2000}), 0);
  EXPECT_EQ(word(0x2008), 0u);
  EXPECT_EQ(word(0x2000), 0x10u);   // DORMANT
  EXPECT_EQ(call(48, {99, 0x2000}), KE_UNKNOWN_THID);
  EXPECT_EQ(call(48, {3, 0x2002}), -1);
  EXPECT_EQ(call(33, {1}), KE_ILLEGAL_THID);
  EXPECT_EQ(call(47), 1);
}

// A null status record: both forms answer and leave guest address 0 alone.
TEST_F(SyscallTest, ReferThreadStatusWithoutARecordWritesNothing) {
  // Guest address 0 is a valid RDRAM offset, so a handler without its own null test would write
  // its record here. Twelve pattern words cover the 48 bytes read back below.
  put(0, {0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5,
          0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5});
  put(0x1000, {0, kFnA, 0x2000000 - 0x1000, 0x1000, 0, 20, 0, 0, 0});
  const s64 id = call(32, {0x1000});
  ASSERT_GT(id, 0);
  for (int number : {48, -49}) {
    EXPECT_EQ(call(number, {static_cast<u64>(id), 0}), 0) << number;
    EXPECT_EQ(call(number, {99, 0}), KE_UNKNOWN_THID) << number;
  }
  for (u32 at = 0; at < 48; at += 4) EXPECT_EQ(word(at), 0xA5A5A5A5u) << at;
}

TEST_F(SyscallTest, EventFlagCallChecksComeInOrder) {
  put(0x1000, {0, 0, 0x6});
  const s32 f = static_cast<s32>(call(80, {0x1000}));
  EXPECT_EQ(f, 1);
  // Flag 99 doesn't exist, yet mode 0x02 answers -405 and an empty pattern -423: both checks come
  // before the id lookup.
  EXPECT_EQ(call(86, {99, 1, 0x02, 0}), -405);
  EXPECT_EQ(call(86, {99, 0, 0, 0}), -423);
  EXPECT_EQ(call(87, {99, 1, 0, 0}), KE_UNKNOWN_EVFID);
  EXPECT_EQ(call(87, {static_cast<u64>(f), 1, 0, 0x1002}), -1);
  // The flag starts as 6. Pattern 3 shares bit 1 with it, which is enough in mode 0x11. The result
  // word gets the value before clearing, 6, and the clear then leaves 6 & ~3 = 4.
  EXPECT_EQ(call(87, {static_cast<u64>(f), 0x3, 0x11, 0x3000}), 0);
  EXPECT_EQ(word(0x3000), 0x6u);
  ASSERT_EQ(call(89, {static_cast<u64>(f), 0x3010}), 0);
  EXPECT_EQ(word(0x3010 + 12), 0x4u);
  EXPECT_EQ(call(84, {static_cast<u64>(f), 0}), 0);
  ASSERT_EQ(call(89, {static_cast<u64>(f), 0x3010}), 0);
  EXPECT_EQ(word(0x3010 + 12), 0u);
}

TEST_F(SyscallTest, SemaphoreRecords) {
  // Maximum and initial count are both 1, so the semaphore starts full: a signal overflows, and
  // the poll takes the count to 0.
  put(0x1000, {0, 1, 1, 0, 3, 4});
  const s32 s = static_cast<s32>(call(64, {0x1000}));
  EXPECT_EQ(call(66, {static_cast<u64>(s)}), KE_SEMA_OVF);
  EXPECT_EQ(call(69, {static_cast<u64>(s)}), s);
  ASSERT_EQ(call(71, {static_cast<u64>(s), 0x2000}), 0);
  EXPECT_EQ(word(0x2000), 0u);
  EXPECT_EQ(word(0x2004), 1u);
  EXPECT_EQ(word(0x2010), 3u);
  EXPECT_EQ(call(71, {99, 0x2002}), KE_UNKNOWN_SEMID);  // the id is looked up first
  EXPECT_EQ(call(65, {static_cast<u64>(s)}), s);
  EXPECT_EQ(call(64, {0}), -1);
}

// The override runs as a frame started by the call. Step 0 installs it and makes the call, the
// handler hook runs and ends with pc 0, and main resumes as step 1 with the handler's v0. Step 1
// then removes it and repeats the call.
TEST_F(SyscallTest, OverridesRunTheGuestHandlerAndRemovalRestoresTheBuiltIn) {
  s32 sema = 0;
  setHook(kFnMain, [&](R5900Context& c, u32 step) {
    // pc is set to the resume address before the call, because an overridden call only starts a
    // frame and main continues from that pc once the handler has ended.
    auto sys = [&](s32 n, u32 a0v, u32 resume) {
      c.gpr[GPR_V1].d[0] = static_cast<u64>(n);
      c.gpr[GPR_A0].d[0] = a0v;
      c.gpr[GPR_A1].d[0] = 0;
      c.pc = resume;
      rt->handleSyscall(rt->rdram(), &c, 0);
    };
    switch (step) {
      case 0: {
        EeSemaphore* unused = nullptr;
        (void)unused;
        sema = sched->createSema(0, 0, 0, 0);
        c.gpr[GPR_A1].d[0] = kFnHandler;
        c.gpr[GPR_A0].d[0] = 66;
        c.gpr[GPR_V1].d[0] = 116;  // SetSyscall(66, handler)
        rt->handleSyscall(rt->rdram(), &c, 0);
        c.gpr[GPR_A0].d[0] = 66;
        c.gpr[GPR_V1].d[0] = 91;  // GetEntryAddress(66)
        rt->handleSyscall(rt->rdram(), &c, 0);
        trace("entry " + std::to_string(c.gprLow32(GPR_V0) == kFnHandler));
        sys(66, static_cast<u32>(sema), kFnMain + kResumeOffset);  // overridden: a frame starts
        return;
      }
      case 1:
        // v0 is 1234 from the handler, not the id the built-in answers, and count 1 comes from the
        // handler's own signal.
        trace("main sees v0=" + std::to_string(v0(c)) + " count=" + std::to_string(sched->findSema(sema)->count));
        c.gpr[GPR_A1].d[0] = 0;
        c.gpr[GPR_A0].d[0] = 66;
        c.gpr[GPR_V1].d[0] = 116;  // SetSyscall(66, 0)
        rt->handleSyscall(rt->rdram(), &c, 0);
        sys(66, static_cast<u32>(sema), kFnMain + 2 * kResumeOffset);
        trace("built-in v0=" + std::to_string(v0(c)) + " count=" + std::to_string(sched->findSema(sema)->count));
        sched->requestStop();
        c.pc = 0;
        return;
    }
  });
  setHook(kFnHandler, [&](R5900Context& c, u32) {
    trace("override a0=" + std::to_string(a0(c)) + " sp ok=" + std::to_string(c.gprLow32(GPR_SP) != 0x1F00000));
    c.gpr[GPR_V1].d[0] = 66;  // the handler's own SignalSema reaches the built-in
    rt->handleSyscall(rt->rdram(), &c, 0);
    c.gpr[GPR_V0].d[0] = 1234;
    c.pc = 0;
  });
  runScheduler();
  EXPECT_EQ(joined(),
            "entry 1\n"
            "override a0=1 sp ok=1\n"
            "main sees v0=1234 count=1\n"
            "built-in v0=1 count=2");
}

TEST_F(SyscallTest, OverrideWithoutTranslatedCodeAnswersMinusOne) {
  call(116, {64, 0x150000});
  EXPECT_EQ(call(64, {0x1000}), -1);
  EXPECT_EQ(call(-65, {0}), 0);  // not a kernel call: reported, not overridden
  call(116, {64, 0});
  put(0x1000, {0, 0, 0, 0, 0, 0});
  // The first id is 1, which shows that the call answered with -1 created no semaphore.
  EXPECT_EQ(call(64, {0x1000}), 1);
}

TEST_F(SyscallTest, SystemCalls) {
  EXPECT_EQ(call(127), 0x2000000);
  EXPECT_EQ(call(60, {0, 0x100000, 0x1000}), 0x101000);
  EXPECT_EQ(ctx.gprLow32(GPR_GP), 0x180000u);
  EXPECT_EQ(call(60, {0x190000, 0, 0}), 0x1F00000);
  EXPECT_EQ(ctx.gprLow32(GPR_GP), 0x190000u);
  // The -1 form returns the top of its region, where the thread starts.
  EXPECT_EQ(call(60, {0, 0xFFFFFFFF, 0x10000}), 0x2000000);
  EXPECT_EQ(sched->findThread(1)->stack, 0x2000000u - 0x10000);

  // The heap start is rounded up to 16 bytes, 0x300001 to 0x300010, and the size counts from
  // there, so the end is 0x301010.
  EXPECT_EQ(call(61, {0x300001, 0x1000}), 0x300010);
  EXPECT_EQ(call(62), 0x301010);
  call(61, {0x300000, 0});
  EXPECT_EQ(call(62), 0x1FF8000);

  put(0x100000, {0, 0, 0x1234, 0x80001234});
  // The search stops at the earlier word 0x1234, not at the identical one at 0x10000C, so bit 31
  // plays no part in the match.
  EXPECT_EQ(call(131, {0x100001, 0x100010, 0x80001234}), 0x100008);
  EXPECT_EQ(call(131, {0x100001, 0x10000C, 0x5555}), 0);

  put(0x4000, {1, 2, 3, 4});
  // Twelve bytes move up by four. A plain forward word copy would repeat the 1 through all three
  // words.
  call(90, {0x4004, 0x4000, 12});  // overlapping copy
  EXPECT_EQ(word(0x4004), 1u);
  EXPECT_EQ(word(0x400C), 3u);
  EXPECT_EQ(call(90, {0x1FFFFFC, 0x4000, 16}), 0);  // would leave RDRAM: nothing copied
  EXPECT_EQ(word(0x1FFFFFC), 0u);

  EXPECT_EQ(call(113, {0x1'00007F00ull}), 0);
  EXPECT_EQ(call(112), 0x1'00007F00ll);
  EXPECT_EQ(ctx.gpr[GPR_V1].d[0], 1u);

  u64* gs = rt->gsPrivilegedRegisters();
  gs[0] = 0;
  call(2, {1, 2, 1});
  EXPECT_EQ(gs[2], 3u);
  EXPECT_EQ(gs[0], 1u);
  gs[0] = 2;
  call(2, {1, 2, 1});
  EXPECT_EQ(gs[0], 2u);

  ctx.cop0Wired = 5;
  call(130);
  EXPECT_EQ(ctx.cop0Random, 47u);
  EXPECT_EQ(ctx.cop0Wired, 5u);

  EXPECT_EQ(call(115, {0x100004, 0x100008}), 0);
  EXPECT_EQ(call(115, {0x100004, 0x10000C}), -1);

  ctx.gpr[GPR_V0].d[0] = 77;
  EXPECT_EQ(call(124), 77);  // Deci2Call leaves v0 alone
}

TEST_F(SyscallTest, HandlerRegistrationOrderAndMasks) {
  // Calls 16 and 18 number their handlers separately: 16 gives 1 and 2, and 18 starts again at 1.
  EXPECT_EQ(call(16, {2, kFnHandler, 0, 0}), 1);
  EXPECT_EQ(call(16, {2, kFnHandler2, 1, 0}), 2);
  EXPECT_EQ(call(18, {5, kFnHandler, 0, 0}), 1);
  EXPECT_EQ(call(20, {40}), 0);
  EXPECT_EQ(sched->causeMask(0), 0xFFFFFFFFu);
  call(21, {2});
  EXPECT_EQ(sched->causeMask(0) & 4, 0u);
  call(20, {2});
  EXPECT_EQ(sched->causeMask(0) & 4, 4u);
}

TEST_F(SyscallTest, ConsoleConfiguration) {
  ::setenv("TZ", "UTC-1", 1);  // POSIX: one hour east of UTC
  tzset();
  EXPECT_EQ(call(75, {0x1000}), 0);
  // The offset from UTC in minutes sits in the top 11 bits, from bit 21.
  EXPECT_EQ(word(0x1000), (60u << 21) | 0x12011u);
  ps2_syscalls::resetOsdConfigStore(*sched);
  ::setenv("TZ", "UTC+5", 1);
  tzset();
  call(75, {0x1000});
  // -300 minutes is stored in 11-bit two's complement, 2048 - 300 = 1748.
  EXPECT_EQ(word(0x1000), ((static_cast<u32>(-300) & 0x7FF) << 21) | 0x12011u);
  ::unsetenv("TZ");
  tzset();

  put(0x1000, {0x0000E006});
  EXPECT_EQ(call(74, {0x1000}), 0);
  call(75, {0x1004});
  EXPECT_EQ(word(0x1004), 0x00002000u);
  put(0x1008, {0xFFFFFFFF});
  EXPECT_EQ(call(111, {0x1008, 4, 0}), 0);
  // Bit 13 of the stored word is also one of the second word's flags, so the
  // image carries it in byte 1: 00 20 01 00.
  EXPECT_EQ(word(0x1008), 0x00012000u);
  put(0x1010, {0xFFFFFFFF});
  call(111, {0x1010, 2, 0});
  // A length of 2 leaves the upper half of the guest word untouched.
  EXPECT_EQ(word(0x1010), 0xFFFF2000u);

  put(0x1020, {0x25000000});
  EXPECT_EQ(call(110, {0x1020, 4, 0}), 0);
  call(75, {0x1024});
  // Byte 3 of the image is 0x25; its low five bits, 5, show up in bits 16 to 20 of the word that
  // call 75 stores.
  EXPECT_EQ((word(0x1024) >> 16) & 0x1F, 5u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(75, {0x1FFFFFE}), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "PS2 GetOsdConfigParam error: Invalid parameter address: 0x1fffffe"),
            std::string::npos);
}

}  // namespace
