// A translated guest program makes the kernel calls a title makes and runs
// under the whole runtime; its trace is fixed by guest time alone.
#include <gtest/gtest.h>

#include <string>

#include "guest/guest_run.h"

namespace {

velquor_guest_test::RunResult run(const std::string& env) {
  return velquor_guest_test::run(env + " VELQUOR_HEADLESS=1 " + velquor_guest_test::binDir() +
                                 "guest_kernel_trace 2>/dev/null");
}

const char* const kTrace =
    "sema 1 flag 1 self 1\n"
    "started 2 3\n"
    "waiter 1 got sema 1\n"
    "waiter 2 got sema 1\n"
    "sleeper sleeps\n"
    "sleeper woke\n"
    "wakeup 0\n"
    "flag waiter mode 0x1: 0 seen 0x1\n"
    "flag waiter mode 0x10: 0 seen 0x3\n"
    "poll after waiters: -421\n"
    "rotator 1 pass 0\n"
    "rotator 2 pass 0\n"
    "rotator 1 pass 1\n"
    "rotator 2 pass 1\n"
    "alarm fired 1\n"
    "vblanks seen 1\n"
    "delete sema 1\n";

TEST(GuestKernelTrace, ThreadsSemaphoresEventFlagsAlarmsAndVBlankHandlers) {
  for (const char* env : {"VELQUOR_TURBO=1", "VELQUOR_TURBO=0"}) {
    const velquor_guest_test::RunResult r = run(env);
    EXPECT_EQ(r.code, 0) << env;
    EXPECT_EQ(r.out, kTrace) << env;
  }
}

// The console's answers: a negative handler return ends the chain of its
// interrupt (INTC and DMAC), a null status record is left unwritten.
TEST(GuestKernelConsole, HandlerChainsStopOnANegativeReturn) {
  const velquor_guest_test::RunResult r = velquor_guest_test::run(
      "VELQUOR_TURBO=1 VELQUOR_HEADLESS=1 " + velquor_guest_test::binDir() + "guest_kernel_handler_chain 2>/dev/null");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "intc 1 2 1 2 1 2\n"
            "intc-words 1 2 3 1 2 3 1 2 3\n"
            "dmac 1 2 1 2 1 2\n"
            "refer-null 0 untouched 1\n");
}

// PCCR, PCR0 and PCR1 keep what MTPS/MTPC store (counting off); BC0F/BC0T
// follow CPCOND0 over D_PCR's channels and their D_STAT bits.
TEST(GuestKernelConsole, CounterMovesAndCpcond0Branches) {
  const velquor_guest_test::RunResult r = velquor_guest_test::run(
      "VELQUOR_TURBO=1 VELQUOR_HEADLESS=1 " + velquor_guest_test::binDir() + "guest_kernel_cop0 2>/dev/null");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "counters pccr=00000000 pcr0=00012345 pcr1=00054321\n"
            "cpcond0 none=1 pending=0 ended=1 cleared=0\n");
}

}  // namespace
