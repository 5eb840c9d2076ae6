#include "stubs/sdk_runtime_state.h"

#include <gtest/gtest.h>

#include "kernel/ee_scheduler.h"
#include "runtime/ps2_runtime.h"

namespace ps2_stubs {
namespace {

// Two runtimes in one process: each owns its SDK libraries, its kernel with
// the kernel's tables and console words, and its cycle words; releasing one
// leaves the other.
TEST(TwoRuntimes, ShareNothing) {
  PS2Runtime a, b;
  ASSERT_TRUE(a.initialize(u64{PS2_RAM_SIZE}));
  ASSERT_TRUE(b.initialize(u64{PS2_RAM_SIZE}));

  SdkRuntimeState& sa = sdkState(&a);
  SdkRuntimeState& sb = sdkState(&b);
  EXPECT_NE(&sa, &sb);
  EXPECT_EQ(&sdkState(&a), &sa);
  sa.vagSampleSink = [](const u8*, size_t, u32) {};
  EXPECT_FALSE(sb.vagSampleSink);

  ASSERT_NE(a.kernel(), nullptr);
  ASSERT_NE(b.kernel(), nullptr);
  EXPECT_NE(a.kernel(), b.kernel());
  EXPECT_EQ(&a.kernel()->memory, static_cast<PS2Memory*>(&a));
  EXPECT_EQ(&b.kernel()->budget, &b.budget());
  a.kernel()->setExitHandlers(2, {{0x100000, 7}});
  EXPECT_TRUE(b.kernel()->takeExitHandlers(2).empty());
  const std::vector<EeExitHandler> taken = a.kernel()->takeExitHandlers(2);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].arg, 7u);
  EXPECT_TRUE(a.kernel()->takeExitHandlers(2).empty());

  a.kernel()->console.osd.configWord = 1;
  EXPECT_EQ(b.kernel()->console.osd.configWord, 0u);

  a.budget().pollRequest = 1;
  EXPECT_EQ(b.budget().pollRequest, 0u);

  releaseSdkState(&a);
  EXPECT_FALSE(sdkState(&a).vagSampleSink);
  EXPECT_EQ(&sdkState(&b), &sb);
}

}  // namespace
}  // namespace ps2_stubs
