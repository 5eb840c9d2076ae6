// Guest programs that drive the vector units, against their known results.
#include <gtest/gtest.h>

#include "guest/guest_run.h"

namespace {

using velquor_guest_test::binDir;
using velquor_guest_test::run;
using velquor_guest_test::RunResult;

TEST(VuGuest, Vu0RoutineStartedByVcallms) {
  const RunResult r = run(binDir() + "guest_vu_vcallms");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "sum 41300000 41b00000 42040000 42300000\n"        // 11 22 33 44
            "product 41200000 42200000 42b40000 43200000\n");  // 10 40 90 160
}

}  // namespace
