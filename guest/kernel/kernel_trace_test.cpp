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

}  // namespace
