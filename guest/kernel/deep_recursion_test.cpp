// A guest recursion deep enough to use up the game thread's host stack ends
// with the crash filter's report, not a silent death.
#include <gtest/gtest.h>

#include <string>

#include "guest/guest_run.h"

namespace {

TEST(DeepRecursion, TheCrashFilterReportsTheGameThreadsStackOverflow) {
#ifdef VELQUOR_SANITIZED
  GTEST_SKIP() << "the sanitizers take the fault first";
#endif
  const velquor_guest_test::RunResult r = velquor_guest_test::run(
      "VELQUOR_HEADLESS=1 VELQUOR_TURBO=1 " + velquor_guest_test::binDir() + "guest_deep_recursion 2>&1");
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.out.find("recursing\n"), std::string::npos) << r.out;
  // Deeper than the default 8 MiB thread stack allows.
  EXPECT_NE(r.out.find("depth 300000\n"), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("[CRASH]"), std::string::npos) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_NE(r.out.find("[CRASH] Stack overflow on thread GameThread: its 64 MiB host stack is used up"),
            std::string::npos)
      << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
}

}  // namespace
