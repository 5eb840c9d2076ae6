// The quick save/load host task: retries, giving up, the notices, and a
// newer request replacing one not yet taken.
#include <gtest/gtest.h>

#include "kernel/ee_scheduler.h"
#include "platform/files.h"
#include "runtime/ps2_runtime.h"
#include "runtime/state/quick_save_load.h"
#include "runtime/testing/runtime_test_support.h"
#include "stubs/sdk_runtime_state.h"

namespace {

class QuickSaveLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rt.PS2Memory::initialize());
    ASSERT_TRUE(rt.syncCoreSubsystems());
    rt.kernel()->start(rt.rdram(), rt.bootContext);
    path = folder.path + "/slot1.ps2state";
  }
  std::string notice() {
    std::lock_guard<std::mutex> lock(rt.notice.mutex);
    return rt.notice.text;
  }
  u64 noticeCount() {
    std::lock_guard<std::mutex> lock(rt.notice.mutex);
    return rt.notice.sequence;
  }
  u32 pendingKind() {
    std::lock_guard<std::mutex> lock(rt.quickAction.mutex);
    return rt.quickAction.kind;
  }
  s32 openWriter() {
    return ps2_stubs::sdkState(&rt).files.open("host0:w.bin", 0x0602, {folder.path, folder.path, folder.path},
                                               ps2_stubs::sdkState(&rt).rom0);
  }

  runtime_test::ScratchFolder folder;
  PS2Runtime rt;
  std::string path;
};

TEST_F(QuickSaveLoad, SaveAndLoadPostTheirNotices) {
  rt.requestSaveStateAction(1, path);
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(notice(), "Saved State (slot1)");
  EXPECT_EQ(pendingKind(), 0u);
  rt.requestSaveStateAction(2, path);
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(notice(), "Loaded State (slot1)");
  EXPECT_EQ(rt.savesCompleted.load(), 2u);
}

TEST_F(QuickSaveLoad, ABlockedSaveRetriesSilentlyThenGivesUpAfter64Retries) {
  const s32 fd = openWriter();
  ASSERT_GE(fd, 0);
  rt.requestSaveStateAction(1, path);
  const u64 notices = noticeCount();
  for (int attempt = 0; attempt < 64; ++attempt) quickSaveOrLoadTask(rt);
  EXPECT_EQ(noticeCount(), notices);
  EXPECT_EQ(pendingKind(), 1u);
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(notice(), "Save blocked: Memory Card write active");
  EXPECT_EQ(pendingKind(), 0u);
  EXPECT_FALSE(platform::fileExists(path));

  rt.requestSaveStateAction(1, path);
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(pendingKind(), 1u);
  ps2_stubs::sdkState(&rt).files.close(fd);
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(notice(), "Saved State (slot1)");
}

TEST_F(QuickSaveLoad, APausedLoadDuringACardOrFileWriteGivesUpAtOnce) {
  rt.requestSaveStateAction(1, path);
  quickSaveOrLoadTask(rt);
  ASSERT_GE(openWriter(), 0);
  rt.paused.store(1);
  rt.requestSaveStateAction(2, path);
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(notice(), "Load blocked: Memory Card write active");
  EXPECT_EQ(pendingKind(), 0u);
  EXPECT_EQ(rt.savesCompleted.load(), 1u);
}

TEST_F(QuickSaveLoad, OfTwoRequestsOnlyTheSecondRuns) {
  rt.requestSaveStateAction(1, path);
  rt.requestSaveStateAction(2, folder.path + "/missing.ps2state");
  quickSaveOrLoadTask(rt);
  EXPECT_EQ(notice().rfind("Load Failed: ", 0), 0u) << notice();
  EXPECT_FALSE(platform::fileExists(path));
  quickSaveOrLoadTask(rt);
  EXPECT_FALSE(platform::fileExists(path));
}

}  // namespace
